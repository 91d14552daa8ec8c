/* SPDX-License-Identifier: MIT */
/*
 * The least that a process can do to replace the three output files of a
 * run as one durable set: the same lock, journal, anchor, new names,
 * marks, second names, renames and syncs in the same order, with texts
 * that a real run wrote beforehand instead of texts made anew. bench/run.sh
 * times the run against it, so that the ratio shows what the run costs
 * beyond the steps that its durability cannot do without.
 *
 *   least FOLDER BASE CONSOLE LIST1 LIST2 INSTRUCTIONS
 *
 * FOLDER is the run's folder, BASE its base name (migrate); CONSOLE holds
 * what the run printed before its completion line, and LIST1, LIST2 and
 * INSTRUCTIONS the three texts it wrote. Exit status 0 once the set is in
 * place and every name of the transaction is gone again; 1 at the first
 * step that fails, which is named and leaves its names where they are (a
 * baseline puts nothing right: the bench stops); 2 wrong arguments.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define OUTPUTS 3
#define SUFFIX_LENGTH 6
#define SUFFIX_ATTEMPTS 100
#define COPY_BUFFER_SIZE 65536

static const char *const ENDS[OUTPUTS] = {"1.lst", "2.lst", ".txt"};
static const char COMPLETION[] = "Processing complete: Output files generated.\n";

static void fail(const char *action, const char *name)
{
    fprintf(stderr, "least: could not %s %s: %s\n", action, name, strerror(errno));
    exit(1);
}

static void joinName(char *buffer, const char *head, const char *tail)
{
    int length = snprintf(buffer, NAME_MAX + 1, "%s%s", head, tail);
    if (length < 0 || length > NAME_MAX) {
        fprintf(stderr, "least: the name %s%s is too long\n", head, tail);
        exit(2);
    }
}

static void writeAll(int fd, const char *text, size_t length, const char *what)
{
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            fail("write", what);
        }
        text += written;
        length -= (size_t)written;
    }
}

/* A file system that cannot sync a file or a folder counts as done, as it
 * does for the run. */
static void syncOrFail(int fd, const char *what)
{
    if (fsync(fd) != 0 && errno != EINVAL)
        fail("sync", what);
}

/* The golden text goes through one buffer, read once. */
static void copyText(const char *from, int to, const char *toName)
{
    char buffer[COPY_BUFFER_SIZE];
    int fd = open(from, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        fail("open", from);
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail("read", from);
        if (got == 0)
            break;
        writeAll(to, buffer, (size_t)got, toName);
    }
    close(fd);
}

static void makeSuffix(char suffix[SUFFIX_LENGTH + 1], unsigned long long seed, unsigned attempt)
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long x = seed + 0x9e3779b97f4a7c15ULL * (attempt + 1ULL);
    for (int i = 0; i < SUFFIX_LENGTH; i++) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        suffix[i] = LETTERS[(x >> 33) % (sizeof LETTERS - 1)];
    }
    suffix[SUFFIX_LENGTH] = '\0';
}

static void writeJournal(int lock, const char *lockName, const char *suffix)
{
    char host[HOST_NAME_MAX + 1] = "";
    if (gethostname(host, sizeof host) != 0 || host[0] == '\0')
        strcpy(host, "unknown");
    host[sizeof host - 1] = '\0';
    char text[64 + HOST_NAME_MAX];
    int length = snprintf(text, sizeof text, "%ld %s %s\n", (long)getpid(), host, suffix);
    if (pwrite(lock, text, (size_t)length, 0) != length || ftruncate(lock, length) != 0)
        fail("write", lockName);
    syncOrFail(lock, lockName);
}

static void makeEmpty(int dir, const char *file)
{
    int fd = openat(dir, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1 || close(fd) != 0)
        fail("make", file);
}

int main(int argc, char *argv[])
{
    if (argc != 7) {
        fputs("usage: least FOLDER BASE CONSOLE LIST1 LIST2 INSTRUCTIONS\n", stderr);
        return 2;
    }
    const char *folder = argv[1];
    const char *base = argv[2];
    const char *console = argv[3];
    const char *const *texts = (const char *const *)argv + 4;

    char lockName[NAME_MAX + 1];
    char finals[OUTPUTS][NAME_MAX + 1];
    joinName(lockName, base, ".lock");
    for (int i = 0; i < OUTPUTS; i++)
        joinName(finals[i], base, ENDS[i]);

    int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1)
        fail("open", folder);

    /* A lock that is there already is a run's that is running or died: the
     * journal would have to be read and put right, which no baseline
     * does. */
    int lock = openat(dir, lockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock == -1)
        fail("make", lockName);
    struct flock whole = {.l_type = F_WRLCK, .l_whence = SEEK_SET};
#ifdef F_OFD_SETLK
    if (fcntl(lock, F_OFD_SETLK, &whole) != 0)
#else
    if (fcntl(lock, F_SETLK, &whole) != 0)
#endif
        fail("lock", lockName);

    /* The journal names the suffix before the anchor takes it; a taken
     * suffix is named anew. The lock is new, so its name needs the folder
     * synced as well. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = (unsigned long long)now.tv_nsec ^
                              ((unsigned long long)now.tv_sec << 20) ^
                              ((unsigned long long)getpid() << 40);
    char suffix[SUFFIX_LENGTH + 1];
    char anchor[NAME_MAX + 1];
    int anchorFd = -1;
    for (unsigned attempt = 0; attempt < SUFFIX_ATTEMPTS && anchorFd == -1; attempt++) {
        makeSuffix(suffix, seed, attempt);
        writeJournal(lock, lockName, suffix);
        if (attempt == 0)
            syncOrFail(dir, folder);
        joinName(anchor, ".torvanel-", suffix);
        anchorFd = openat(dir, anchor, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (anchorFd == -1 && errno != EEXIST)
            fail("make", anchor);
    }
    if (anchorFd == -1 || close(anchorFd) != 0)
        fail("make", anchor);

    char newNames[OUTPUTS][NAME_MAX + 1];
    char oldNames[OUTPUTS][NAME_MAX + 1];
    char noneNames[OUTPUTS][NAME_MAX + 1];
    int hadEarlier[OUTPUTS];
    for (int i = 0; i < OUTPUTS; i++) {
        char end[16];
        snprintf(end, sizeof end, ".new%d", i + 1);
        joinName(newNames[i], anchor, end);
        snprintf(end, sizeof end, ".old%d", i + 1);
        joinName(oldNames[i], anchor, end);
        snprintf(end, sizeof end, ".none%d", i + 1);
        joinName(noneNames[i], anchor, end);

        int fd = openat(dir, newNames[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd == -1)
            fail("make", newNames[i]);
        copyText(texts[i], fd, newNames[i]);
        struct stat earlier;
        hadEarlier[i] = fstatat(dir, finals[i], &earlier, AT_SYMLINK_NOFOLLOW) == 0;
        if (!hadEarlier[i] && errno != ENOENT)
            fail("look up", finals[i]);
        /* The group first: a change of group clears the set-group-id
         * bit. One that this user may not give stays the user's own, as
         * the run leaves it. */
        if (hadEarlier[i] && S_ISREG(earlier.st_mode)) {
            if (earlier.st_gid != getegid() && fchown(fd, (uid_t)-1, earlier.st_gid) != 0 &&
                errno != EPERM)
                fail("give the group to", newNames[i]);
            if (fchmod(fd, earlier.st_mode & 07777) != 0)
                fail("give the mode to", newNames[i]);
        }
        syncOrFail(fd, newNames[i]);
        if (close(fd) != 0)
            fail("close", newNames[i]);
    }

    for (int i = 0; i < OUTPUTS; i++)
        if (!hadEarlier[i])
            makeEmpty(dir, noneNames[i]);
    syncOrFail(dir, folder);

    /* The console goes out before anything is replaced, as the run's
     * does. */
    copyText(console, STDOUT_FILENO, "standard output");

    for (int i = 0; i < OUTPUTS; i++) {
        if (hadEarlier[i] && linkat(dir, finals[i], dir, oldNames[i], 0) != 0)
            fail("link", oldNames[i]);
        if (renameat(dir, newNames[i], dir, finals[i]) != 0)
            fail("rename", newNames[i]);
    }
    syncOrFail(dir, folder);

    writeAll(STDOUT_FILENO, COMPLETION, sizeof COMPLETION - 1, "standard output");
    struct stat out;
    if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode))
        syncOrFail(STDOUT_FILENO, "standard output");

    if (unlinkat(dir, anchor, 0) != 0)
        fail("remove", anchor);
    syncOrFail(dir, folder);

    for (int i = 0; i < OUTPUTS; i++) {
        const char *leftOver = hadEarlier[i] ? oldNames[i] : noneNames[i];
        if (unlinkat(dir, leftOver, 0) != 0)
            fail("remove", leftOver);
    }
    syncOrFail(dir, folder);

    if (unlinkat(dir, lockName, 0) != 0)
        fail("remove", lockName);
    close(lock);
    close(dir);
    return 0;
}
