// SPDX-License-Identifier: MIT
// The host layer on Windows (Win32 calls, names in the ANSI code page).
//
//   the console          the standard handles, console lines and syncs
//   interrupts           the console handler, reached through one word
//                        that a run's end waits on
//   fault texts          FormatMessage, and the handler's fixed table
//   names and folders    full names, the temporary folder, short forms
//   files                exclusive creates, synced closes, look-ups,
//                        ReplaceFile and MoveFileEx for placing
//   the lock             LockFileEx on a byte past the text, and the text
//   the report command   cmd.exe /c in a job object that an interrupt ends
//   small facts          process id, host name, devices, arguments and
//                        environment in UTF-16, converted without best fit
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
// word. Windows runs each handler in a thread of its own, which may still
// be looking at the hook when the run ends; the word says so, so that the
// run can wait for it before its hook goes out of scope. It holds the
// hook's address and, in the low bits that the hook's alignment leaves
// free, whether a handler thread is looking at the hook (one at a time;
// another waits on the word alone) and, once a run has ended with the
// interrupts ignored and no hook is left, that every event is answered as
// handled.
static void *volatile caughtWord;

static const uintptr_t WORD_IN_USE = 1;
static const uintptr_t WORD_IGNORING = 2;
static const uintptr_t WORD_FLAGS = 7;
static_assert(alignof(InterruptHook) > WORD_FLAGS, "the flags need the hook's low bits");

static uintptr_t loadWord(void)
{
    return reinterpret_cast<uintptr_t>(
        InterlockedCompareExchangePointer(const_cast<void **>(&caughtWord), nullptr, nullptr));
}

static int swapWord(uintptr_t from, uintptr_t to)
{
    void *was = InterlockedCompareExchangePointer(const_cast<void **>(&caughtWord),
                                                  reinterpret_cast<void *>(to),
                                                  reinterpret_cast<void *>(from));
    return reinterpret_cast<uintptr_t>(was) == from;
}

static InterruptHook *hookOf(uintptr_t word)
{
    return reinterpret_cast<InterruptHook *>(word & ~WORD_FLAGS);
}

// The run's own hook, for the run's thread, which owns it.
static InterruptHook *runHook(void)
{
    return hookOf(loadWord());
}

// The hook's state: caught, held for a moment by the run, undone by an
// event, or over (the run has ended, with the interrupts given their
// default back or ignored).
static const LONG HOOK_CAUGHT = 0;
static const LONG HOOK_HELD = 1;
static const LONG HOOK_UNDONE = 2;
static const LONG HOOK_OVER_DEFAULT = 3;
static const LONG HOOK_OVER_IGNORED = 4;

static LONG *hookState(InterruptHook *hook)
{
    return const_cast<LONG *>(reinterpret_cast<volatile LONG *>(&hook->state));
}

// How long the processes of a command that an interrupt ends may take to
// be gone, in steps of COMMAND_END_STEP milliseconds: a command that keeps
// the report file open would keep it from being removed.
static const int COMMAND_END_STEPS = 400;
static const DWORD COMMAND_END_STEP = 5;

// Ends every process of the command's job and waits until none is left.
static void endCommandGroup(HANDLE group)
{
    TerminateJobObject(group, static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    for (int step = 0; step < COMMAND_END_STEPS; step++) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(group, JobObjectBasicAccountingInformation, &info,
                                       sizeof info, nullptr) ||
            info.ActiveProcesses == 0)
            return;
        Sleep(COMMAND_END_STEP);
    }
}

// Runs in a thread of its own, beside the run: it waits while the run
// holds the interrupts, and the run's thread is stopped before anything is
// undone, so that no step of it comes after the undo.
static BOOL WINAPI onConsoleEvent(DWORD event)
{
    InterruptHook *hook = nullptr;
    for (;;) {
        uintptr_t word = loadWord();
        if (word & WORD_IN_USE) {
            Sleep(1);
            continue;
        }
        hook = hookOf(word);
        // No run is caught: ignored after one that ended so, and otherwise
        // (the handler is being taken away) left to the next handler.
        if (hook == nullptr)
            return (word & WORD_IGNORING) ? TRUE : FALSE;
        if (swapWord(word, word | WORD_IN_USE))
            break;
    }
    for (;;) {
        LONG state = InterlockedCompareExchange(hookState(hook), HOOK_UNDONE, HOOK_CAUGHT);
        if (state == HOOK_CAUGHT)
            break;
        if (state == HOOK_HELD) {
            Sleep(1);
            continue;
        }
        // The run ended while the event waited: the hook is let go before
        // the run's end can return, and the event acts as the run's end
        // says.
        uintptr_t word = loadWord();
        swapWord(word, word & ~WORD_IN_USE);
        return state == HOOK_OVER_IGNORED ? TRUE : FALSE;
    }
    // The word stays in use: from here on the process ends.
    HANDLE thread = static_cast<HANDLE>(hook->thread);
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    // GetThreadContext() returns once the thread has stopped.
    if (SuspendThread(thread) != static_cast<DWORD>(-1))
        GetThreadContext(thread, &context);
    // The report command and whatever it started end first: none of them
    // may write after the undo, nor keep its file open.
    HANDLE group = static_cast<HANDLE>(hook->childGroup);
    if (group != nullptr)
        endCommandGroup(group);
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
    hook->childGroup = nullptr;
    // After a run that ended with the interrupts ignored, the handler is
    // still in place; no handler thread looks at a hook while none is
    // caught.
    int registered = (loadWord() & WORD_IGNORING) != 0;
    InterlockedExchangePointer(const_cast<void **>(&caughtWord), hook);
    if (!registered)
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void osHoldInterrupts(void)
{
    InterruptHook *hook = runHook();
    if (hook == nullptr)
        return;
    // An event that came first is undoing the run already and ends the
    // process; this thread is being stopped.
    if (InterlockedCompareExchange(hookState(hook), HOOK_HELD, HOOK_CAUGHT) == HOOK_UNDONE)
        Sleep(INFINITE);
}

void osLetInterrupts(void)
{
    InterruptHook *hook = runHook();
    if (hook != nullptr)
        InterlockedCompareExchange(hookState(hook), HOOK_CAUGHT, HOOK_HELD);
}

void osEndInterrupts(InterruptsAfter after)
{
    InterruptHook *hook = runHook();
    if (hook == nullptr)
        return;
    osHoldInterrupts();
    InterlockedExchange(hookState(hook),
                        after == INTERRUPTS_DEFAULT ? HOOK_OVER_DEFAULT : HOOK_OVER_IGNORED);
    // A handler thread that is looking at the hook sees the run over and
    // lets it go; until it has, the hook stays where it is. Ignored, an
    // event is answered as handled from here on, with no hook; with the
    // default back, the handler goes and Ctrl+C ends the process as before
    // the run.
    uintptr_t end = after == INTERRUPTS_IGNORED ? WORD_IGNORING : 0;
    for (;;) {
        uintptr_t word = loadWord();
        if (!(word & WORD_IN_USE) && swapWord(word, end))
            break;
        Sleep(1);
    }
    if (after == INTERRUPTS_DEFAULT)
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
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

// Windows' own texts for the faults that removing, renaming and locking
// meet, as FormatMessage gives them on an English system without the full
// stop and the line end.
struct FaultText {
    DWORD fault;
    const char *text;
};
static const FaultText FAULT_TEXTS[] = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified"},
    {ERROR_ACCESS_DENIED, "Access is denied"},
    {ERROR_INVALID_HANDLE, "The handle is invalid"},
    {ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive"},
    {ERROR_WRITE_PROTECT, "The media is write protected"},
    {ERROR_NOT_READY, "The device is not ready"},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device"},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process"},
    {ERROR_LOCK_VIOLATION, "The process cannot access the file because another process has "
                           "locked a portion of the file"},
    {ERROR_HANDLE_DISK_FULL, "The disk is full"},
    {ERROR_NETNAME_DELETED, "The specified network name is no longer available"},
    {ERROR_FILE_EXISTS, "The file exists"},
    {ERROR_DISK_FULL, "There is not enough space on the disk"},
    {ERROR_DIR_NOT_EMPTY, "The directory is not empty"},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists"},
    {ERROR_DIRECTORY, "The directory name is invalid"},
    {ERROR_DELETE_PENDING,
     "The file cannot be opened because it is in the process of being deleted"},
    {ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error"},
};

void osDescribeFaultSafely(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    // Copied byte by byte: FormatMessage allocates and formats.
    const char *text = nullptr;
    for (const FaultText &known : FAULT_TEXTS)
        if (known.fault == fault)
            text = known.text;
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != '\0' && length < sizeof reason - 1) {
            reason[length] = text[length];
            length++;
        }
        reason[length] = '\0';
        return;
    }
    // "system error <number>", as osDescribeFault gives a fault that the
    // system has no text for.
    copyNumberSafely(reason, sizeof reason, "system error ", fault);
}

// Which absolute name fullName() gives: of the name itself, or of the
// folder it lies in.
enum FullNameOf { FULL_NAME_OF_FILE, FULL_NAME_OF_FOLDER };

// Room for the absolute form of a name: the current folder (up to
// MAX_PATH) and a base of up to 250 characters pass MAX_PATH together,
// which the long-path-aware program may reach.
static const DWORD FULL_NAME_ROOM = 4 * MAX_PATH;

// The absolute form of name or of its folder, with backslashes and
// without a trailing one except at the root of a drive. Through the wide
// call, which takes a name past MAX_PATH, where the ANSI one gives up.
static int fullName(const char *name, FullNameOf which, char *buffer, size_t size)
{
    wchar_t given[FULL_NAME_ROOM];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, given, FULL_NAME_ROOM) == 0)
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? OS_TOO_LONG : OS_FAILED;
    wchar_t full[FULL_NAME_ROOM];
    wchar_t *filePart = nullptr;
    DWORD length = GetFullPathNameW(given, FULL_NAME_ROOM, full, &filePart);
    if (length == 0)
        return OS_FAILED;
    if (length >= FULL_NAME_ROOM)
        return OS_TOO_LONG;
    if (which == FULL_NAME_OF_FOLDER && filePart != nullptr)
        *filePart = L'\0';
    length = static_cast<DWORD>(wcslen(full));
    if (length > 3 && full[length - 1] == L'\\')
        full[length - 1] = L'\0';
    // The name came in the code page, so its absolute form goes back whole.
    int status = ansiName(full, buffer, size);
    return status == OS_NOT_IN_CODE_PAGE ? OS_OK : status;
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
    // A set variable gives its size with the terminating zero: more than
    // one when it is not empty.
    *variable = GetEnvironmentVariableW(L"TMP", nullptr, 0) > 1    ? "TMP"
                : GetEnvironmentVariableW(L"TEMP", nullptr, 0) > 1 ? "TEMP"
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
    int existed = 0;
    if (handle != INVALID_HANDLE_VALUE) {
        *made = 1;
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
        existed = 1;
        handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             flags, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *fault = GetLastError();
        // One that went between the two opens is free again.
        if (existed && *fault == ERROR_FILE_NOT_FOUND)
            return OS_BUSY;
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
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        *fault = error;
        return OS_FAILED;
    }
    // A lock on Windows is not taken twice through the same handle: the
    // second try fails as if another held it. A clean-up that an interrupt
    // ran between the first try and its record asks once more; only the
    // holder can unlock the byte, and it takes it again at once.
    if (UnlockFileEx(lockHandle(lock), 0, 1, 0, &at) &&
        LockFileEx(lockHandle(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at))
        return OS_OK;
    return OS_BUSY;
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

// A standard handle as a command takes it; none where the process has none.
static HANDLE passedHandle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

int osRunCommand(const char *command, InterruptHook *hook)
{
    // The command interpreter that system() runs, with the same line.
    wchar_t interpreter[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"COMSPEC", interpreter, MAX_PATH + 1);
    const wchar_t *application = length > 0 && length <= MAX_PATH ? interpreter : nullptr;
    static const wchar_t PREFIX[] = L"cmd.exe /c ";
    const size_t prefixLength = sizeof PREFIX / sizeof PREFIX[0] - 1;
    wchar_t line[4096];
    memcpy(line, PREFIX, prefixLength * sizeof PREFIX[0]);
    if (MultiByteToWideChar(CP_ACP, 0, command, -1, line + prefixLength,
                            static_cast<int>(sizeof line / sizeof line[0] - prefixLength)) == 0)
        return 1;

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = passedHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = passedHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = passedHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    // The command and every process it starts go into a job of their own,
    // which an interrupt ends as a whole: a Ctrl+C that reaches the run
    // alone must not leave them behind it. The command is started
    // suspended and named with the interrupts held, so that no process of
    // it runs outside the job or unnamed.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    osHoldInterrupts();
    BOOL started = CreateProcessW(application, line, nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup, &process);
    if (started && hook != nullptr) {
        // Without a job of its own (one that the run's own job forbids),
        // the command runs as system() would run it.
        if (job != nullptr && AssignProcessToJobObject(job, process.hProcess))
            hook->childGroup = job;
        hook->child = static_cast<long>(process.dwProcessId);
    }
    osLetInterrupts();
    if (!started) {
        if (job != nullptr)
            CloseHandle(job);
        return 1;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    if (!GetExitCodeProcess(process.hProcess, &status))
        status = 1;
    osHoldInterrupts();
    if (hook != nullptr) {
        hook->child = 0;
        hook->childGroup = nullptr;
    }
    osLetInterrupts();
    CloseHandle(process.hProcess);
    if (job != nullptr)
        CloseHandle(job);
    return status == 0 ? 0 : 1;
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

int osNamesStream(const char *name)
{
    // "C:fam" and "C:\dir\fam" name a drive; the colon of "fam:" or
    // "dir\C:fam" names a stream.
    size_t start = 0;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
        name[1] == ':')
        start = 2;
    return strchr(name + start, ':') != nullptr;
}

// The longest value of an environment variable, terminating zero included.
static const DWORD ENVIRONMENT_VALUE_SIZE = 32767;

int osEnvironmentValue(const char *name, const char **value, char *shown, size_t size)
{
    *value = nullptr;
    if (size > 0)
        shown[0] = '\0';
    wchar_t wideName[256];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wideName, 256) == 0)
        return OS_FAILED;
    wchar_t wide[ENVIRONMENT_VALUE_SIZE];
    // An empty value gives 0 too, without an error.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName, wide, ENVIRONMENT_VALUE_SIZE);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return OS_OK;
    if (length >= ENVIRONMENT_VALUE_SIZE)
        return OS_FAILED;
    wide[length] = L'\0';
    char exact[3 * ENVIRONMENT_VALUE_SIZE];
    int status = ansiName(wide, exact, sizeof exact);
    if (status == OS_NOT_IN_CODE_PAGE) {
        size_t kept = strlen(exact);
        if (size > 0) {
            kept = kept < size - 1 ? kept : size - 1;
            memcpy(shown, exact, kept);
            shown[kept] = '\0';
        }
        return status;
    }
    if (status != OS_OK)
        return OS_FAILED;
    // The C runtime's own copy of the environment was converted from the
    // same UTF-16 at start; a value that the code page holds exactly is the
    // same there, byte for byte, and lives as long as the process.
    const char *runtime = getenv(name);
    if (runtime == nullptr || strcmp(runtime, exact) != 0)
        return OS_FAILED;
    *value = runtime;
    return OS_OK;
}

int osReadArguments(int *argc, char ***argv, OsArguments *record, int *refused)
{
    *refused = 0;
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return OS_FAILED;
    int status = OS_OK;
    size_t used = 0;
    if (static_cast<size_t>(count) > OS_ARGUMENT_COUNT_MAX)
        status = OS_FAILED;
    for (int i = 0; i < count && status != OS_FAILED; i++) {
        char *at = record->text + used;
        int converted = ansiName(wide[i], at, sizeof record->text - used);
        if (converted != OS_OK && converted != OS_NOT_IN_CODE_PAGE) {
            status = OS_FAILED;
            break;
        }
        record->values[i] = at;
        used += strlen(at) + 1;
        // The program's own name is never used as a value.
        if (converted == OS_NOT_IN_CODE_PAGE && i > 0 && *refused == 0) {
            *refused = i;
            status = OS_NOT_IN_CODE_PAGE;
        }
    }
    LocalFree(wide);
    if (status == OS_FAILED)
        return status;
    record->values[count] = nullptr;
    *argc = count;
    *argv = record->values;
    return status;
}
