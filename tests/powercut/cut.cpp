// SPDX-License-Identifier: MIT
// Cuts the power under an ext4 file system, as far as the file system can
// tell: it stops at once and its journal is not flushed, so that only what
// had been committed is found at the next mount.
//
//   torvanel-powercut FOLDER as-it-stands|after-fsync|after-sync
//
// FOLDER is the mount point. after-fsync first syncs a file of this
// program's own on that file system, which commits the journal's running
// transaction with whatever other processes had changed in it; after-sync
// first writes everything back (syncfs). Exit status 0 once the file
// system is shut down; 1 with the reason on standard error; 3 where the
// kernel cannot shut it down (not ext4, or too old a kernel).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The kernel's numbers (fs/ext4/ext4.h), which no installed header gives.
const unsigned long EXT4_IOC_SHUTDOWN = _IOR('X', 125, unsigned int);
const unsigned int EXT4_GOING_FLAGS_NOLOGFLUSH = 2;

int fail(const char *what, const std::string &path)
{
    fprintf(stderr, "torvanel-powercut: %s %s: %s\n", what, path.c_str(), strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string moment = argc == 3 ? argv[2] : "";
    if (moment != "as-it-stands" && moment != "after-fsync" && moment != "after-sync") {
        fprintf(stderr, "usage: torvanel-powercut FOLDER as-it-stands|after-fsync|after-sync\n");
        return 2;
    }
    const std::string folder = argv[1];
    int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return fail("cannot open", folder);
    if (moment == "after-fsync") {
        const std::string own = folder + "/powercut-other";
        int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "x", 1) != 1 || fsync(fd) != 0 || close(fd) != 0)
            return fail("cannot write and sync", own);
    }
    if (moment == "after-sync" && syncfs(root) != 0)
        return fail("cannot sync", folder);
    unsigned int flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
    if (ioctl(root, EXT4_IOC_SHUTDOWN, &flags) != 0) {
        int unsupported = errno == ENOTTY || errno == EOPNOTSUPP;
        fail("cannot shut down the file system at", folder);
        return unsupported ? 3 : 1;
    }
    close(root);
    return 0;
}
