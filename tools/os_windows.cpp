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

unsigned osHoldInterrupts(void)
{
    // Ctrl+C and Ctrl+Break are ignored meanwhile: the window is short,
    // and the run then ends as if they had come a moment earlier or later.
    return SetConsoleCtrlHandler(nullptr, TRUE) ? 1U : 0U;
}

void osReleaseInterrupts(unsigned held)
{
    if (held != 0)
        SetConsoleCtrlHandler(nullptr, FALSE);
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

// What differs from run to run: the performance counter and the process.
static void randomSuffix(char (&suffix)[SUFFIX_SIZE], unsigned attempt)
{
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    makeSuffix(suffix,
               static_cast<unsigned long long>(counter.QuadPart) ^
                   (static_cast<unsigned long long>(GetCurrentProcessId()) << 40),
               attempt);
}

int osMakeReportFile(const char *temporaryFolder, char *reportFolder, size_t folderSize,
                     char *reportFile, size_t fileSize, unsigned long *fault)
{
    size_t length = strlen(temporaryFolder);
    const char *separator = length > 0 && temporaryFolder[length - 1] == '\\' ? "" : "\\";
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[SUFFIX_SIZE];
        randomSuffix(suffix, attempt);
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

FILE *osCreateBeside(const char *finalName, char *tempName, size_t size,
                     unsigned long *fault)
{
    int folderLength = 0;
    for (int i = 0; finalName[i] != '\0'; i++)
        if (finalName[i] == '\\' || finalName[i] == '/' || finalName[i] == ':')
            folderLength = i + 1;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[SUFFIX_SIZE];
        randomSuffix(suffix, attempt);
        if (formatOrEmpty(tempName, size, "%.*s.torvanel-%s", folderLength, finalName, suffix) !=
            0) {
            *fault = ERROR_FILENAME_EXCED_RANGE;
            return nullptr;
        }
        // Default security, as a plain create would give.
        HANDLE handle = CreateFileA(tempName, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
            continue;
        if (handle == INVALID_HANDLE_VALUE) {
            *fault = GetLastError();
            tempName[0] = '\0';
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_TEXT);
        if (fd == -1) {
            *fault = ERROR_TOO_MANY_OPEN_FILES;
            CloseHandle(handle);
            DeleteFileA(tempName);
            tempName[0] = '\0';
            return nullptr;
        }
        FILE *stream = _fdopen(fd, "w");
        if (stream == nullptr) {
            *fault = ERROR_TOO_MANY_OPEN_FILES;
            _close(fd);
            DeleteFileA(tempName);
            tempName[0] = '\0';
        }
        return stream;
    }
    *fault = ERROR_FILE_EXISTS;
    tempName[0] = '\0';
    return nullptr;
}

int osCheckReplaceable(const char *finalName, unsigned long *fault)
{
    DWORD attributes = GetFileAttributesA(finalName);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return OS_OK;
        *fault = error;
        return OS_FAILED;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return OS_IS_FOLDER;
    // MoveFileEx() does not replace a read-only file.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        *fault = ERROR_ACCESS_DENIED;
        return OS_FAILED;
    }
    return OS_OK;
}

int osReplaceFile(const char *tempName, const char *finalName, unsigned long *fault)
{
    if (MoveFileExA(tempName, finalName, MOVEFILE_REPLACE_EXISTING))
        return OS_OK;
    *fault = GetLastError();
    return OS_FAILED;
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
