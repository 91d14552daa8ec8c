// SPDX-License-Identifier: MIT
// host-probe - asks the Windows host layer (tools/os_windows.cpp) what the
// Wine cases cannot reach through a run, and prints one line a question.
//
//   host-probe.exe relock FILE   the lock of FILE, taken twice through its
//                                handle and then tried through another
//   host-probe.exe faults        for each fault code of the handler's
//                                table, its text from the handler and from
//                                FormatMessage: "<code>|<safe>|<system>"
//
// Exit status: 0 when it could ask, 125 otherwise.
#include "os.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

static const char *statusName(int status)
{
    return status == OS_OK ? "OK" : status == OS_BUSY ? "BUSY" : "FAILED";
}

static int relock(const char *name)
{
    OsLock lock = OS_NO_LOCK;
    int made = 0;
    unsigned long fault = 0;
    if (osOpenLock(name, &lock, &made, &fault) != OS_OK) {
        fprintf(stderr, "host-probe: cannot open %s (error %lu)\n", name, fault);
        return 125;
    }
    printf("first %s\n", statusName(osTryLock(lock, &fault)));
    printf("again %s\n", statusName(osTryLock(lock, &fault)));
    OsLock other = OS_NO_LOCK;
    if (osOpenLock(name, &other, &made, &fault) != OS_OK) {
        fprintf(stderr, "host-probe: cannot open %s a second time (error %lu)\n", name, fault);
        return 125;
    }
    printf("other %s\n", statusName(osTryLock(other, &fault)));
    osCloseLock(other);
    osCloseLock(lock);
    return 0;
}

// The codes of the handler's table, and one that it leaves out.
static const unsigned long FAULTS[] = {
    ERROR_FILE_NOT_FOUND,   ERROR_PATH_NOT_FOUND,    ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE,   ERROR_NOT_SAME_DEVICE,   ERROR_WRITE_PROTECT,
    ERROR_NOT_READY,        ERROR_WRITE_FAULT,       ERROR_SHARING_VIOLATION,
    ERROR_LOCK_VIOLATION,   ERROR_HANDLE_DISK_FULL,  ERROR_NETNAME_DELETED,
    ERROR_FILE_EXISTS,      ERROR_DISK_FULL,         ERROR_DIR_NOT_EMPTY,
    ERROR_ALREADY_EXISTS,   ERROR_DIRECTORY,         ERROR_DELETE_PENDING,
    ERROR_IO_DEVICE,        ERROR_INVALID_FUNCTION,  987654321UL,
};

static int faults(void)
{
    for (unsigned long fault : FAULTS) {
        char safe[OS_REASON_SIZE];
        char system[OS_REASON_SIZE];
        osDescribeFaultSafely(fault, safe);
        osDescribeFault(fault, system);
        printf("%lu|%s|%s\n", fault, safe, system);
    }
    return 0;
}

int main(int argc, char *argv[])
{
    if (argc == 3 && strcmp(argv[1], "relock") == 0)
        return relock(argv[2]);
    if (argc == 2 && strcmp(argv[1], "faults") == 0)
        return faults();
    fputs("usage: host-probe relock FILE | faults\n", stderr);
    return 125;
}
