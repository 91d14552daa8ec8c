// SPDX-License-Identifier: MIT
#include "arguments_calls.h"
#include "harness.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Errors any of these calls may give on a real system; none that the
// program reads as an answer (ENOENT, EEXIST, EINVAL).
const int ERRORS[] = {EIO, ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, ENOSPC};

struct Arming {
    bool armed = false;
    int suspended = 0;
    unsigned kind = CALL_KINDS;
    unsigned left = 0;
    int error = 0;
    bool fired = false;
};

Arming &arming(void)
{
    static Arming state;
    return state;
}

std::string &standIn(void)
{
    static std::string folder;
    return folder;
}

// True when this call is the one to fail; errno is then set.
bool fails(unsigned kind, int fd = 3)
{
    Arming &a = arming();
    if (!a.armed || a.suspended > 0 || fd <= 2 || kind != a.kind || a.fired)
        return false;
    if (a.left > 0) {
        a.left--;
        return false;
    }
    a.fired = true;
    errno = a.error;
    return true;
}

// A name in the default temporary folder, moved below the harness's own.
const char *mapped(const char *path, std::string &room)
{
    static const char TMP[] = "/tmp/torvanel";
    if (path == nullptr || standIn().empty() || strncmp(path, TMP, sizeof TMP - 1) != 0)
        return path;
    room = standIn() + (path + 4);
    return room.c_str();
}

template <typename F> F real(const char *name)
{
    F next = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    if (next == nullptr)
        abort();
    return next;
}

} // namespace

void armCalls(unsigned kind, unsigned occurrence, int error)
{
    Arming &a = arming();
    a = Arming{};
    a.armed = true;
    a.kind = kind;
    a.left = occurrence;
    a.error = ERRORS[static_cast<unsigned>(error) % (sizeof ERRORS / sizeof ERRORS[0])];
}

bool disarmCalls(void)
{
    Arming &a = arming();
    a.armed = false;
    return a.fired;
}

HarnessCalls::HarnessCalls()
{
    arming().suspended++;
}

HarnessCalls::~HarnessCalls()
{
    arming().suspended--;
}

void setDefaultTemporaryStandIn(const std::string &folder)
{
    standIn() = folder;
}

extern "C" {

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, unsigned));
        va_end(more);
    }
    static const auto next = real<int (*)(const char *, int, ...)>("open");
    std::string room;
    return fails(CALL_OPEN) ? -1 : next(mapped(path, room), flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list more;
        va_start(more, flags);
        mode = static_cast<mode_t>(va_arg(more, unsigned));
        va_end(more);
    }
    static const auto next = real<int (*)(int, const char *, int, ...)>("openat");
    std::string room;
    return fails(CALL_OPEN) ? -1 : next(dir, mapped(path, room), flags, mode);
}

FILE *fopen(const char *path, const char *mode)
{
    static const auto next = real<FILE *(*)(const char *, const char *)>("fopen");
    std::string room;
    return fails(CALL_OPEN) ? nullptr : next(mapped(path, room), mode);
}

int link(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("link");
    return fails(CALL_LINK) ? -1 : next(from, to);
}

int linkat(int fromDir, const char *from, int toDir, const char *to, int flags)
{
    static const auto next = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    return fails(CALL_LINK) ? -1 : next(fromDir, from, toDir, to, flags);
}

int rename(const char *from, const char *to)
{
    static const auto next = real<int (*)(const char *, const char *)>("rename");
    return fails(CALL_RENAME) ? -1 : next(from, to);
}

int unlink(const char *path)
{
    static const auto next = real<int (*)(const char *)>("unlink");
    std::string room;
    return fails(CALL_UNLINK) ? -1 : next(mapped(path, room));
}

int mkdir(const char *path, mode_t mode)
{
    static const auto next = real<int (*)(const char *, mode_t)>("mkdir");
    std::string room;
    return fails(CALL_MKDIR) ? -1 : next(mapped(path, room), mode);
}

int rmdir(const char *path)
{
    static const auto next = real<int (*)(const char *)>("rmdir");
    std::string room;
    return fails(CALL_RMDIR) ? -1 : next(mapped(path, room));
}

int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    return fails(CALL_FSYNC, fd) ? -1 : next(fd);
}

int ftruncate(int fd, off_t length)
{
    static const auto next = real<int (*)(int, off_t)>("ftruncate");
    return fails(CALL_FTRUNCATE, fd) ? -1 : next(fd, length);
}

ssize_t pwrite(int fd, const void *bytes, size_t size, off_t at)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return fails(CALL_PWRITE, fd) ? -1 : next(fd, bytes, size, at);
}

ssize_t write(int fd, const void *bytes, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void *, size_t)>("write");
    return fails(CALL_WRITE, fd) ? -1 : next(fd, bytes, size);
}

// A stream whose buffer could not be written has lost it, as a full
// device would have taken it.
int fflush(FILE *stream)
{
    static const auto next = real<int (*)(FILE *)>("fflush");
    if (stream != nullptr && fails(CALL_WRITE, fileno(stream))) {
        int error = errno;
        __fpurge(stream);
        errno = error;
        return EOF;
    }
    return next(stream);
}

// A close that fails has closed all the same, as on Linux.
int close(int fd)
{
    static const auto next = real<int (*)(int)>("close");
    if (fails(CALL_CLOSE, fd)) {
        int error = errno;
        next(fd);
        errno = error;
        return -1;
    }
    return next(fd);
}

int fclose(FILE *stream)
{
    static const auto next = real<int (*)(FILE *)>("fclose");
    if (stream != nullptr && fails(CALL_CLOSE, fileno(stream))) {
        int error = errno;
        __fpurge(stream);
        next(stream);
        errno = error;
        return EOF;
    }
    return next(stream);
}

int fchmod(int fd, mode_t mode)
{
    static const auto next = real<int (*)(int, mode_t)>("fchmod");
    return fails(CALL_FCHMOD, fd) ? -1 : next(fd, mode);
}

int fchown(int fd, uid_t user, gid_t group)
{
    static const auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
    return fails(CALL_FCHOWN, fd) ? -1 : next(fd, user, group);
}

} // extern "C"
