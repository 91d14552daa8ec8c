// SPDX-License-Identifier: MIT
// start-without - starts a program without one of its standard handles, as
// a parent without a console (a service, a scheduled task) may start it.
//
//   start-without.exe stdin|stdout PROGRAM [ARGUMENT...]
//
// The other two handles are passed on. The arguments must hold no blank
// and no double quote; the tests need none.
// Exit status: the program's; 125 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cstring>

static int appendWord(char *line, size_t size, const char *word)
{
    size_t used = strlen(line);
    int n = snprintf(line + used, size - used, used == 0 ? "\"%s\"" : " \"%s\"", word);
    return n < 0 || static_cast<size_t>(n) >= size - used;
}

static HANDLE inheritable(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

int main(int argc, char *argv[])
{
    if (argc < 3 || (strcmp(argv[1], "stdin") != 0 && strcmp(argv[1], "stdout") != 0)) {
        fputs("usage: start-without stdin|stdout PROGRAM [ARGUMENT...]\n", stderr);
        return 125;
    }
    char line[4096] = "";
    for (int i = 2; i < argc; i++) {
        if (appendWord(line, sizeof line, argv[i]) != 0) {
            fputs("start-without: the command line is too long\n", stderr);
            return 125;
        }
    }

    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = strcmp(argv[1], "stdin") == 0 ? nullptr : inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = strcmp(argv[1], "stdout") == 0 ? nullptr : inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);

    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        fprintf(stderr, "start-without: cannot start %s (error %lu)\n", argv[2],
                static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
