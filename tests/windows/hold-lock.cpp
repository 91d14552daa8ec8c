// SPDX-License-Identifier: MIT
// hold-lock - holds a lock file as a run of torvanel.exe holds it, until it
// is killed, so that a test can start a second run meanwhile.
//
//   hold-lock.exe FILE WORD...
//
// Makes FILE if there is none, writes the words, blank-separated and ended
// by a line end, as its whole text, locks the byte that the program locks
// and then prints "locked" on standard output.
// Exit status: none while it holds the lock; 125 when it cannot take it.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fputs("usage: hold-lock FILE WORD...\n", stderr);
        return 125;
    }
    char text[512] = "";
    size_t used = 0;
    for (int i = 2; i < argc; i++) {
        int n = snprintf(text + used, sizeof text - used, "%s%s", argv[i], i + 1 < argc ? " " : "\n");
        if (n < 0 || static_cast<size_t>(n) >= sizeof text - used) {
            fputs("hold-lock: the text is too long\n", stderr);
            return 125;
        }
        used += static_cast<size_t>(n);
    }
    // The program's own sharing: a run that waits may read the text.
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "hold-lock: cannot open %s (error %lu)\n", argv[1],
                static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    DWORD written = 0;
    if (!WriteFile(file, text, static_cast<DWORD>(used), &written, nullptr) || written != used ||
        !SetEndOfFile(file)) {
        fprintf(stderr, "hold-lock: cannot write %s (error %lu)\n", argv[1],
                static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    // The byte at 2^32, far past the text.
    OVERLAPPED at = {};
    at.OffsetHigh = 1;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        fprintf(stderr, "hold-lock: cannot lock %s (error %lu)\n", argv[1],
                static_cast<unsigned long>(GetLastError()));
        return 125;
    }
    fputs("locked\n", stdout);
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
