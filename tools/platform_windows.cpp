#include "platform.h"
#include "textutil.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

int platformGuardConsole(void)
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

int platformCurrentDirectory(char *buffer, size_t size)
{
    DWORD room = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    // On success the length comes back without the terminating zero; when
    // the buffer is too small, the size it would need.
    DWORD length = GetCurrentDirectoryA(room, buffer);
    if (length != 0 && length < room)
        return PLATFORM_OK;
    if (size > 0)
        buffer[0] = '\0';
    return length == 0 ? PLATFORM_FAILED : PLATFORM_TOO_LONG;
}

int platformCreateReportFile(char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    char folder[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0)
        return PLATFORM_FAILED;
    if (length >= sizeof folder)
        return PLATFORM_TOO_LONG;
    // The name goes unquoted into the report command; a folder such as
    // "C:\Documents and Settings\..." still works there by its short name.
    // Where short names are switched off, the name stays as it is and the
    // caller refuses it.
    if (findPathFault(folder, 1, 0) >= 0) {
        char shortFolder[MAX_PATH + 1];
        DWORD shortLength = GetShortPathNameA(folder, shortFolder, sizeof shortFolder);
        if (shortLength != 0 && shortLength < sizeof shortFolder)
            copyChecked(folder, sizeof folder, shortFolder);
    }
    // Creates the file with a name not in use yet, and closes it again. It
    // lies in the user's own temporary folder, which only that user can read.
    char name[MAX_PATH];
    if (GetTempFileNameA(folder, "tvl", 0, name) == 0)
        return GetLastError() == ERROR_BUFFER_OVERFLOW ? PLATFORM_TOO_LONG : PLATFORM_FAILED;
    if (copyChecked(buffer, size, name) != 0) {
        DeleteFileA(name);
        return PLATFORM_TOO_LONG;
    }
    return PLATFORM_OK;
}

int platformBackslashIsSpecial(void)
{
    return 0;
}

int platformRunCommand(const char *command)
{
    // -1 when the interpreter could not be started, otherwise its status.
    return system(command) == 0 ? 0 : 1;
}

int platformShortPath(const char *path, char *buffer, size_t size)
{
    if (size > 0)
        buffer[0] = '\0';
    DWORD room = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    // The length without the terminating zero on success; when the buffer
    // is too small, the size it would need; 0 on failure.
    DWORD length = GetShortPathNameA(path, buffer, room);
    if (length != 0 && length < room)
        return PLATFORM_OK;
    if (size > 0)
        buffer[0] = '\0';
    return length == 0 ? PLATFORM_FAILED : PLATFORM_TOO_LONG;
}
