// SPDX-License-Identifier: MIT
#include "os.h"
#include "textutil.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// A standard descriptor that came without a usable handle has the handle
// -1, or -2 when the C runtime found none at start. The runtime leaves the
// stream of such a descriptor without any descriptor (-2).
static int descriptorUsable(int fd)
{
    intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2 && handle != 0;
}

static FILE *standardStream(int fd)
{
    return fd == 0 ? stdin : fd == 1 ? stdout : stderr;
}

static const DWORD STANDARD_HANDLES[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

int osGuardConsole(void)
{
    int stdoutClosed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        FILE *stream = standardStream(fd);
        if (descriptorUsable(fd) && _fileno(stream) == fd)
            continue;
        int nul = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (nul == -1)
            return 1;
        if (nul != fd) {
            int moved = _dup2(nul, fd);
            _close(nul);
            if (moved != 0)
                return 1;
        }
#ifndef _UCRT
        // freopen() refuses a stream without a descriptor, so the stream is
        // tied to its descriptor here; nothing has gone through it yet. A
        // UCRT build cannot reach the field, and its stream then fails
        // every read and write, which ends the run with status 1.
        stream->_file = fd;
#endif
        // Commands run through the interpreter take the process's standard
        // handles, not the C runtime's descriptors.
        SetStdHandle(STANDARD_HANDLES[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
        if (fd == 1)
            stdoutClosed = 1;
    }
    return stdoutClosed;
}

int osCloseStandardOutput(void)
{
    return _close(1) != 0;
}

int osWriteConsoleLine(const char *line, unsigned long *fault)
{
    // An event waits while the interrupts are held, so the line is out
    // whole or not at all when one acts.
    if (fputs(line, stdout) < 0 || fflush(stdout) != 0) {
        *fault = ERROR_WRITE_FAULT;
        return OS_FAILED;
    }
    return OS_OK;
}

int osSyncStandardOutput(unsigned long *fault)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return OS_OK;
    if (FlushFileBuffers(handle))
        return OS_OK;
    *fault = GetLastError();
    return OS_FAILED;
}

void osSettleStandardOutput(void)
{
    fflush(stdout);
    int nul = _open("NUL", _O_WRONLY);
    if (nul == -1)
        return;
    _dup2(nul, 1);
    _close(nul);
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
}

// The ANSI form of a name that the system gave in full (UTF-16), into
// buffer. The ANSI calls put "?" or a look-alike where the code page has
// no character, which names another file or none; such a name is told
// apart, with the "?" form in buffer.
static int ansiName(const wchar_t *wide, char *buffer, size_t size)
{
    int room = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    BOOL lost = FALSE;
    // A UTF-8 code page holds every character and takes neither the flag
    // nor the question.
    int utf8 = GetACP() == CP_UTF8;
    int length = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, buffer,
                                     room, nullptr, utf8 ? nullptr : &lost);
    if (length == 0) {
        if (size > 0)
            buffer[0] = '\0';
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? OS_TOO_LONG : OS_FAILED;
    }
    return lost ? OS_NOT_IN_CODE_PAGE : OS_OK;
}

int osCurrentDirectory(char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    wchar_t wide[MAX_PATH + 1];
    // On success the length comes back without the terminating zero; when
    // the buffer is too small, the size it would need.
    DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, wide);
    if (length == 0)
        return OS_FAILED;
    if (length > MAX_PATH)
        return OS_TOO_LONG;
    return ansiName(wide, buffer, size);
}

void osIgnoreFileSizeSignal(void)
{
    // Windows has no file-size limit that ends a process with a signal.
}

// A console event handler is given nothing but the event, so the hook of
// the run that catches it can only be reached through this one file-static
// pointer.
static InterruptHook *caughtHook;

// The hook's state: caught, held for a moment by the run, undone by an
// event, or over (the run has ended; an event changes nothing).
static const LONG HOOK_CAUGHT = 0;
static const LONG HOOK_HELD = 1;
static const LONG HOOK_UNDONE = 2;
static const LONG HOOK_OVER = 3;

static LONG *hookState(InterruptHook *hook)
{
    return const_cast<LONG *>(reinterpret_cast<volatile LONG *>(&hook->state));
}

// Runs in a thread of its own, beside the run: it waits while the run
// holds the interrupts, and the run's thread is stopped before anything is
// undone, so that no step of it comes after the undo.
static BOOL WINAPI onConsoleEvent(DWORD event)
{
    InterruptHook *hook = caughtHook;
    if (hook == nullptr)
        return FALSE;
    for (;;) {
        LONG state = InterlockedCompareExchange(hookState(hook), HOOK_UNDONE, HOOK_CAUGHT);
        if (state == HOOK_CAUGHT)
            break;
        if (state != HOOK_HELD)
            return TRUE; // undone by another event already, or over
        Sleep(1);
    }
    HANDLE thread = static_cast<HANDLE>(hook->thread);
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    // GetThreadContext() returns once the thread has stopped.
    if (SuspendThread(thread) != static_cast<DWORD>(-1))
        GetThreadContext(thread, &context);
    hook->undo(hook->context);
    // The code a process ends with when Ctrl+C ends it; nothing of the C
    // runtime runs, since the stopped thread may hold its locks.
    (void)event;
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

void osCatchInterrupts(InterruptHook *hook)
{
    HANDLE thread = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    hook->thread = thread;
    hook->state = HOOK_CAUGHT;
    hook->child = 0;
    caughtHook = hook;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void osHoldInterrupts(void)
{
    InterruptHook *hook = caughtHook;
    if (hook == nullptr)
        return;
    // An event that came first is undoing the run already and ends the
    // process; this thread is being stopped.
    if (InterlockedCompareExchange(hookState(hook), HOOK_HELD, HOOK_CAUGHT) == HOOK_UNDONE)
        Sleep(INFINITE);
}

void osLetInterrupts(void)
{
    InterruptHook *hook = caughtHook;
    if (hook != nullptr)
        InterlockedCompareExchange(hookState(hook), HOOK_CAUGHT, HOOK_HELD);
}

void osEndInterrupts(InterruptsAfter after)
{
    InterruptHook *hook = caughtHook;
    if (hook == nullptr)
        return;
    osHoldInterrupts();
    InterlockedExchange(hookState(hook), HOOK_OVER);
    // Ignored, an event is answered as handled and changes nothing; with
    // the default back, Ctrl+C ends the process as before the run.
    if (after == INTERRUPTS_DEFAULT) {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        caughtHook = nullptr;
        if (hook->thread != nullptr)
            CloseHandle(static_cast<HANDLE>(hook->thread));
        hook->thread = nullptr;
    }
}

void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(fault), 0, reason,
                                  sizeof reason, nullptr);
    if (length == 0) {
        formatOrEmpty(reason, sizeof reason, "system error %lu", fault);
        return;
    }
    // The text ends in a full stop and a line end; the message goes on.
    while (length > 0 && (reason[length - 1] == '\r' || reason[length - 1] == '\n' ||
                          reason[length - 1] == ' ' || reason[length - 1] == '.'))
        length--;
    reason[length] = '\0';
}

void osDescribeFaultSafely(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    // "system error <number>", digit by digit: FormatMessage allocates
    // and formats.
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + fault % 10);
        fault /= 10;
    } while (fault != 0 && count < sizeof digits);
    static const char PREFIX[] = "system error ";
    memcpy(reason, PREFIX, sizeof PREFIX - 1);
    size_t length = sizeof PREFIX - 1;
    while (count > 0)
        reason[length++] = digits[--count];
    reason[length] = '\0';
}

// Which absolute name fullName() gives: of the name itself, or of the
// folder it lies in.
enum FullNameOf { FULL_NAME_OF_FILE, FULL_NAME_OF_FOLDER };

// The absolute form of name or of its folder, without a trailing backslash
// except at the root of a drive.
static int fullName(const char *name, FullNameOf which, char *buffer, size_t size)
{
    char full[MAX_PATH + 1];
    char *filePart = nullptr;
    DWORD length = GetFullPathNameA(name, sizeof full, full, &filePart);
    if (length == 0)
        return OS_FAILED;
    if (length >= sizeof full)
        return OS_TOO_LONG;
    if (which == FULL_NAME_OF_FOLDER && filePart != nullptr)
        *filePart = '\0';
    length = static_cast<DWORD>(strlen(full));
    if (length > 3 && full[length - 1] == '\\')
        full[length - 1] = '\0';
    return copyOrEmpty(buffer, size, full) != 0 ? OS_TOO_LONG : OS_OK;
}

size_t osFolderPartLength(const char *name)
{
    size_t length = 0;
    for (size_t i = 0; name[i] != '\0'; i++)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':')
            length = i + 1;
    return length;
}

int osFolderOf(const char *name, char *buffer, size_t size)
{
    return fullName(name, FULL_NAME_OF_FOLDER, buffer, size);
}

int osTemporaryFolder(char *folder, size_t size, const char **variable, unsigned long *fault)
{
    // GetTempPath() takes TMP, then TEMP, then the user's profile folder.
    const char *tmp = getenv("TMP");
    const char *temp = getenv("TEMP");
    *variable = tmp != nullptr && tmp[0] != '\0'     ? "TMP"
                : temp != nullptr && temp[0] != '\0' ? "TEMP"
                                                     : nullptr;
    wchar_t wide[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, wide);
    if (length == 0) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    if (length > MAX_PATH)
        return OS_TOO_LONG;
    char given[MAX_PATH * 4 + 1];
    int named = ansiName(wide, given, sizeof given);
    if (named == OS_FAILED)
        *fault = GetLastError();
    if (named != OS_OK && named != OS_NOT_IN_CODE_PAGE)
        return named;
    int status = fullName(given, FULL_NAME_OF_FILE, folder, size);
    if (status == OS_FAILED)
        *fault = GetLastError();
    return status == OS_OK ? named : status;
}

unsigned long long osRandomSeed(void)
{
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    return static_cast<unsigned long long>(counter.QuadPart) ^
           (static_cast<unsigned long long>(GetCurrentProcessId()) << 40);
}

int osMakePrivateFile(const char *folder, const char *file, int *madeFolder,
                      unsigned long *fault)
{
    *madeFolder = 0;
    // The folder takes the permissions of the user's own temporary
    // folder, which no other user can enter.
    if (!CreateDirectoryA(folder, nullptr)) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    *madeFolder = 1;
    HANDLE handle = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    CloseHandle(handle);
    return OS_OK;
}

FILE *osCreateExclusive(const char *name, unsigned long *fault)
{
    // Default security, as a plain create would give. Others may read the
    // file meanwhile (a run that waits reads the lock).
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *fault = GetLastError();
        return nullptr;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
    if (fd == -1) {
        *fault = ERROR_TOO_MANY_OPEN_FILES;
        CloseHandle(handle);
        DeleteFileA(name);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "w");
    if (stream == nullptr) {
        *fault = ERROR_TOO_MANY_OPEN_FILES;
        _close(fd);
        DeleteFileA(name);
    }
    return stream;
}

int osFaultIsExisting(unsigned long fault)
{
    return fault == ERROR_FILE_EXISTS || fault == ERROR_ALREADY_EXISTS;
}

int osCloseSynced(FILE *stream, unsigned long *fault)
{
    *fault = 0;
    int failed = 0;
    if (fflush(stream) != 0) {
        failed = 1;
        *fault = ERROR_WRITE_FAULT;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!failed && !FlushFileBuffers(handle)) {
        failed = 1;
        *fault = GetLastError();
    }
    if (fclose(stream) != 0) {
        if (!failed)
            *fault = ERROR_WRITE_FAULT;
        failed = 1;
    }
    return failed ? OS_FAILED : OS_OK;
}

int osSyncFolder(const char * /*name*/, unsigned long * /*fault*/)
{
    // Every move that names a file is made write-through.
    return OS_OK;
}

static int kindOf(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return KIND_FOLDER;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return KIND_LINK;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return KIND_OTHER;
    return KIND_REGULAR;
}

int osLookUp(const char *name, FileFacts *facts, unsigned long *fault)
{
    *facts = FileFacts{};
    facts->kind = KIND_NONE;
    facts->owner = OS_NO_OWNER;
    facts->writeFault = 0;
    facts->replaceFault = 0;
    DWORD attributes = GetFileAttributesA(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return OS_OK;
        *fault = error;
        return OS_FAILED;
    }
    facts->kind = kindOf(attributes);
    // Neither ReplaceFile() nor MoveFileEx() replaces a read-only file.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        facts->writeFault = ERROR_ACCESS_DENIED;
    return OS_OK;
}

int osLookUpFolder(const char * /*name*/, FolderFacts *facts, unsigned long * /*fault*/)
{
    // A folder's security says who may do what; there is no sticky bit.
    facts->owner = OS_NO_OWNER;
    facts->othersMayWrite = 0;
    facts->sticky = 0;
    return OS_OK;
}

unsigned long osUserId(void)
{
    return 0;
}

int osTakeAttributes(const char * /*finalName*/, FILE * /*stream*/, unsigned long * /*fault*/)
{
    // ReplaceFile() gives the new file the attributes and the security of
    // the one it replaces.
    return OS_OK;
}

int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                Placing *done, unsigned long *fault)
{
    done->earlierKept = 0;
    done->earlierMoved = 0;
    done->placed = 0;
    if (GetFileAttributesA(finalName) == INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExA(newName, finalName, MOVEFILE_WRITE_THROUGH)) {
            done->placed = 1;
            return OS_OK;
        }
        *fault = GetLastError();
        return OS_FAILED;
    }
    // The earlier file leaves under earlierName and the new one takes its
    // place; where the second step fails, the earlier file may stay under
    // earlierName, from where osRestoreFile() puts it back.
    BOOL replaced = ReplaceFileA(finalName, newName, earlierName,
                                 REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!replaced)
        *fault = GetLastError();
    done->earlierMoved = GetFileAttributesA(earlierName) != INVALID_FILE_ATTRIBUTES;
    done->placed = GetFileAttributesA(newName) == INVALID_FILE_ATTRIBUTES;
    return replaced ? OS_OK : OS_FAILED;
}

int osRestoreFile(const char *earlierName, const char *finalName, unsigned long *fault)
{
    if (MoveFileExA(earlierName, finalName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return OS_OK;
    *fault = GetLastError();
    return OS_FAILED;
}

int osRemoveFile(const char *name, unsigned long *fault)
{
    if (DeleteFileA(name))
        return OS_OK;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return OS_OK;
    *fault = error;
    return OS_FAILED;
}

int osRemoveFolder(const char *name, unsigned long *fault)
{
    if (RemoveDirectoryA(name))
        return OS_OK;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return OS_OK;
    *fault = error;
    return OS_FAILED;
}

static HANDLE lockHandle(OsLock lock)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(lock));
}

int osOpenLock(const char *name, OsLock *lock, int *made, unsigned long *fault)
{
    // Others may read the text, and remove the name, while it is held.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    *made = 0;
    HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        *made = 1;
    else if (GetLastError() == ERROR_FILE_EXISTS)
        handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *fault = GetLastError();
        // A lock whose holder has just removed it and not yet closed it
        // cannot be opened until it has: the next look finds it gone.
        int named = GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
        return *fault == ERROR_ACCESS_DENIED && named ? OS_BUSY : OS_FAILED;
    }
    *lock = static_cast<OsLock>(reinterpret_cast<intptr_t>(handle));
    return OS_OK;
}

int osLookUpLock(OsLock lock, FileFacts *facts, unsigned long *fault)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(lockHandle(lock), &info)) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    *facts = FileFacts{};
    facts->kind = kindOf(info.dwFileAttributes);
    facts->owner = OS_NO_OWNER;
    facts->links = info.nNumberOfLinks;
    facts->device = info.dwVolumeSerialNumber;
    facts->index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return OS_OK;
}

// The lock covers one byte far past the text: a lock on Windows keeps
// others from reading what it covers, and the text is for them to read.
static const DWORD LOCKED_BYTE_HIGH = 1;

int osTryLock(OsLock lock, unsigned long *fault)
{
    OVERLAPPED at = {};
    at.OffsetHigh = LOCKED_BYTE_HIGH;
    if (LockFileEx(lockHandle(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &at))
        return OS_OK;
    DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return OS_BUSY;
    *fault = error;
    return OS_FAILED;
}

int osLockStillNamed(OsLock lock, const char *name, unsigned long * /*fault*/)
{
    BY_HANDLE_FILE_INFORMATION open = {};
    if (!GetFileInformationByHandle(lockHandle(lock), &open))
        return 0;
    HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION named = {};
    int same = GetFileInformationByHandle(file, &named) &&
               named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
               named.nFileIndexHigh == open.nFileIndexHigh &&
               named.nFileIndexLow == open.nFileIndexLow;
    CloseHandle(file);
    return same;
}

int osReadLockText(OsLock lock, char *buffer, size_t size, unsigned long *fault)
{
    buffer[0] = '\0';
    OVERLAPPED at = {};
    DWORD length = 0;
    if (!ReadFile(lockHandle(lock), buffer, static_cast<DWORD>(size - 1), &length, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    buffer[length] = '\0';
    return OS_OK;
}

int osWriteLockText(OsLock lock, const char *text, unsigned long *fault)
{
    HANDLE handle = lockHandle(lock);
    OVERLAPPED at = {};
    DWORD length = static_cast<DWORD>(strlen(text));
    DWORD written = 0;
    if (length > 0 && (!WriteFile(handle, text, length, &written, &at) || written != length)) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    LARGE_INTEGER end = {};
    end.QuadPart = length;
    if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    return OS_OK;
}

int osSyncLock(OsLock lock, unsigned long *fault)
{
    if (FlushFileBuffers(lockHandle(lock)))
        return OS_OK;
    *fault = GetLastError();
    return OS_FAILED;
}

void osCloseLock(OsLock lock)
{
    CloseHandle(lockHandle(lock));
}

const char *osMoveCommand(void)
{
    return "move /Y";
}

void osWriteError(const char *text, size_t length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written,
              nullptr);
}

int osIsStandardInput(const char *name)
{
    HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(0));
    BY_HANDLE_FILE_INFORMATION inputInfo = {};
    if (input == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(input, &inputInfo))
        return 0;
    // The name itself: a link there is replaced, not written through.
    HANDLE file = CreateFileA(name, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION fileInfo = {};
    int same = GetFileInformationByHandle(file, &fileInfo) &&
               fileInfo.dwVolumeSerialNumber == inputInfo.dwVolumeSerialNumber &&
               fileInfo.nFileIndexHigh == inputInfo.nFileIndexHigh &&
               fileInfo.nFileIndexLow == inputInfo.nFileIndexLow;
    CloseHandle(file);
    return same;
}

char osPathSeparator(void)
{
    return '\\';
}

int osRunCommand(const char *command, InterruptHook * /*hook*/)
{
    // The command shares the console, so Ctrl+C reaches it as it reaches
    // the run. -1 when the interpreter could not be started, otherwise its
    // status.
    return system(command) == 0 ? 0 : 1;
}

unsigned long osProcessId(void)
{
    return GetCurrentProcessId();
}

void osHostName(char (&name)[OS_HOST_NAME_SIZE])
{
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size))
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
}

void osSleepMilliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

int osIsDeviceName(const char *fileName)
{
    // The part before the first dot names the device, in any case and
    // with any extension: "NUL", "nul.txt", "Com1.lst". The system reads
    // the name in UTF-16, where COM and LPT take the superscript digits
    // too.
    wchar_t wide[MAX_PATH + 1];
    if (MultiByteToWideChar(CP_ACP, 0, fileName, -1, wide, MAX_PATH + 1) == 0)
        return 0;
    size_t length = wcscspn(wide, L".");
    while (length > 0 && wide[length - 1] == L' ')
        length--;
    static const wchar_t *const devices[] = {L"con", L"prn", L"aux", L"nul"};
    for (const wchar_t *device : devices)
        if (length == 3 && _wcsnicmp(wide, device, 3) == 0)
            return 1;
    if (length != 4 || (_wcsnicmp(wide, L"com", 3) != 0 && _wcsnicmp(wide, L"lpt", 3) != 0))
        return 0;
    wchar_t digit = wide[3];
    return (digit >= L'1' && digit <= L'9') || digit == 0x00b9 || digit == 0x00b2 ||
           digit == 0x00b3;
}

int osInputIsTerminal(void)
{
    return _isatty(0);
}

int osShortPath(const char *path, char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    DWORD room = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    // The length without the terminating zero on success; when the buffer
    // is too small, the size it would need; 0 on failure.
    DWORD length = GetShortPathNameA(path, buffer, room);
    if (length != 0 && length < room)
        return OS_OK;
    if (size > 0)
        buffer[0] = '\0';
    return length == 0 ? OS_FAILED : OS_TOO_LONG;
}
