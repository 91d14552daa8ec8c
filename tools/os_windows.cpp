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

// The hook's state: caught, held by the run, or undone by an event.
static const LONG HOOK_CAUGHT = 0;
static const LONG HOOK_HELD = 1;
static const LONG HOOK_UNDONE = 2;

static LONG *hookState(InterruptHook *hook)
{
    return const_cast<LONG *>(reinterpret_cast<volatile LONG *>(&hook->state));
}

// Runs in a thread of its own, beside the run: the run's thread is stopped
// before anything is undone, so that no step of it comes after the undo.
static BOOL WINAPI onConsoleEvent(DWORD event)
{
    InterruptHook *hook = caughtHook;
    if (hook == nullptr)
        return FALSE;
    if (InterlockedCompareExchange(hookState(hook), HOOK_UNDONE, HOOK_CAUGHT) != HOOK_CAUGHT)
        return TRUE; // held: the run only removes files and ends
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

void osReleaseInterrupts(HeldInterrupts held)
{
    // An event that came while they were held was answered as handled, so
    // it is lost either way.
    (void)held;
    InterruptHook *hook = caughtHook;
    if (hook == nullptr)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    caughtHook = nullptr;
    if (hook->thread != nullptr)
        CloseHandle(static_cast<HANDLE>(hook->thread));
    hook->thread = nullptr;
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

int osMakeReportFile(const char *temporaryFolder, char *reportFolder, size_t folderSize,
                     char *reportFile, size_t fileSize, unsigned long *fault)
{
    size_t length = strlen(temporaryFolder);
    const char *separator = length > 0 && temporaryFolder[length - 1] == '\\' ? "" : "\\";
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[SUFFIX_SIZE];
        makeSuffix(suffix, osRandomSeed(), attempt);
        if (formatOrEmpty(reportFolder, folderSize, "%s%storvanel%s", temporaryFolder, separator,
                          suffix) != 0 ||
            formatOrEmpty(reportFile, fileSize, "%s\\report", reportFolder) != 0)
            return OS_TOO_LONG;
        // The folder takes the permissions of the user's own temporary
        // folder, which no other user can enter.
        if (!CreateDirectoryA(reportFolder, nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            *fault = GetLastError();
            return OS_FAILED;
        }
        HANDLE file = CreateFileA(reportFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            *fault = GetLastError();
            RemoveDirectoryA(reportFolder);
            return OS_FAILED;
        }
        CloseHandle(file);
        return OS_OK;
    }
    *fault = ERROR_ALREADY_EXISTS;
    return OS_FAILED;
}

void osRemoveReportFile(const char *reportFolder, const char *reportFile)
{
    DeleteFileA(reportFile);
    RemoveDirectoryA(reportFolder);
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

int osCreateLock(const char *name, const char *text, unsigned long *fault)
{
    HANDLE handle = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *fault = GetLastError();
        return OS_FAILED;
    }
    DWORD length = static_cast<DWORD>(strlen(text));
    DWORD written = 0;
    BOOL ok = WriteFile(handle, text, length, &written, nullptr) && written == length;
    *fault = GetLastError();
    CloseHandle(handle);
    if (ok)
        return OS_OK;
    DeleteFileA(name);
    return OS_FAILED;
}

int osReadLock(const char *name, char *buffer, size_t size)
{
    buffer[0] = '\0';
    HANDLE handle = CreateFileA(name, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return OS_FAILED;
    DWORD length = 0;
    BOOL ok = ReadFile(handle, buffer, static_cast<DWORD>(size - 1), &length, nullptr);
    CloseHandle(handle);
    if (!ok)
        return OS_FAILED;
    buffer[length] = '\0';
    return OS_OK;
}

int osCheckReplaceable(const char *finalName, int *exists, unsigned long *fault)
{
    *exists = 0;
    DWORD attributes = GetFileAttributesA(finalName);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return OS_OK;
        *fault = error;
        return OS_FAILED;
    }
    *exists = 1;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return OS_IS_FOLDER;
    // Neither ReplaceFile() nor MoveFileEx() replaces a read-only file.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *fault = ERROR_ACCESS_DENIED;
        return OS_FAILED;
    }
    return OS_OK;
}

int osTakeAttributes(const char *finalName, const char *newName, unsigned long *fault)
{
    // ReplaceFile() gives the new file the attributes and the security of
    // the one it replaces.
    (void)finalName;
    (void)newName;
    (void)fault;
    return OS_OK;
}

int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                unsigned long *fault)
{
    if (GetFileAttributesA(finalName) == INVALID_FILE_ATTRIBUTES) {
        if (MoveFileExA(newName, finalName, 0))
            return OS_OK;
        *fault = GetLastError();
        return OS_FAILED;
    }
    // The earlier file leaves under earlierName and the new one takes its
    // place; where the second step fails, the earlier file may stay under
    // earlierName, from where osRestoreFile() puts it back.
    if (ReplaceFileA(finalName, newName, earlierName, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
        return OS_OK;
    *fault = GetLastError();
    return OS_FAILED;
}

int osRestoreFile(const char *earlierName, const char *finalName)
{
    return MoveFileExA(earlierName, finalName, MOVEFILE_REPLACE_EXISTING) ? OS_OK : OS_FAILED;
}

int osFileExists(const char *name)
{
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

void osRemoveFile(const char *name)
{
    DeleteFileA(name);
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

int osRunCommand(const char *command)
{
    // -1 when the interpreter could not be started, otherwise its status.
    return system(command) == 0 ? 0 : 1;
}

unsigned long osProcessId(void)
{
    return GetCurrentProcessId();
}

int osProcessRunning(unsigned long id)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    int running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

void osBootIdentity(char (&id)[OS_BOOT_ID_SIZE])
{
    // Windows keeps no boot identity that a plain program can read.
    id[0] = '\0';
}

void osSleepMilliseconds(unsigned milliseconds)
{
    Sleep(milliseconds);
}

int osIsDeviceName(const char *fileName)
{
    // The part before the first dot names the device, in any case and
    // with any extension: "NUL", "nul.txt", "Com1.lst".
    static const char *const devices[] = {"con", "prn", "aux", "nul"};
    size_t length = strcspn(fileName, ".");
    while (length > 0 && fileName[length - 1] == ' ')
        length--;
    for (const char *device : devices)
        if (length == 3 && _strnicmp(fileName, device, 3) == 0)
            return 1;
    return length == 4 && (_strnicmp(fileName, "com", 3) == 0 || _strnicmp(fileName, "lpt", 3) == 0) &&
           fileName[3] >= '1' && fileName[3] <= '9';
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
