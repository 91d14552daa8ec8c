// SPDX-License-Identifier: MIT
#include "os.h"
#include "textutil.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define REPORT_FOLDER_PATTERN "torvanelXXXXXX"
#define REPORT_FILE_NAME "report"

int osGuardConsole(void)
{
    int stdoutClosed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open, so open() hands back exactly fd.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return 1;
        if (fd == 1)
            stdoutClosed = 1;
    }
    return stdoutClosed;
}

void osIgnoreFileSizeSignal(void)
{
    signal(SIGXFSZ, SIG_IGN);
}

int osCloseStandardOutput(void)
{
    return close(STDOUT_FILENO) != 0;
}

static const int INTERRUPTS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

// A signal handler is given nothing but the signal, so the hook of the run
// that catches it can only be reached through this one file-static pointer.
static InterruptHook *caughtHook;

static void onInterrupt(int signal)
{
    if (caughtHook != nullptr)
        caughtHook->undo(caughtHook->context);
    // The signal is held while its handler runs: raised again with its
    // default behaviour, it ends the process once the handler returns, and
    // the parent sees the signal as it would have without the handler.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

static void interruptSet(sigset_t *set)
{
    sigemptyset(set);
    for (int signal : INTERRUPTS)
        sigaddset(set, signal);
}

void osCatchInterrupts(InterruptHook *hook)
{
    // Those that the run was started with held stay held when released.
    sigset_t heldAtStart;
    sigemptyset(&heldAtStart);
    sigprocmask(SIG_BLOCK, nullptr, &heldAtStart);
    hook->state = 0;
    for (size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; i++)
        if (sigismember(&heldAtStart, INTERRUPTS[i]) == 1)
            hook->state |= 1L << i;
    caughtHook = hook;
    struct sigaction caught = {};
    caught.sa_handler = onInterrupt;
    // A second interrupt waits until the first has undone everything.
    interruptSet(&caught.sa_mask);
    for (int signal : INTERRUPTS) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(signal, &caught, nullptr);
    }
}

void osHoldInterrupts(void)
{
    sigset_t set;
    interruptSet(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void osReleaseInterrupts(HeldInterrupts held)
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // Ignoring a signal discards it where it is pending.
    struct sigaction ignored = standard;
    ignored.sa_handler = SIG_IGN;
    sigset_t pending;
    sigemptyset(&pending);
    if (held == HELD_ARE_LOST)
        sigpending(&pending);
    for (int signal : INTERRUPTS) {
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler != onInterrupt)
            continue;
        if (sigismember(&pending, signal) == 1)
            sigaction(signal, &ignored, nullptr);
        sigaction(signal, &standard, nullptr);
    }
    sigset_t set;
    interruptSet(&set);
    if (caughtHook != nullptr)
        for (size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; i++)
            if ((caughtHook->state & (1L << i)) != 0)
                sigdelset(&set, INTERRUPTS[i]);
    caughtHook = nullptr;
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int osCurrentDirectory(char *buffer, size_t size)
{
    if (getcwd(buffer, size) != nullptr)
        return OS_OK;
    buffer[0] = '\0';
    return errno == ERANGE ? OS_TOO_LONG : OS_FAILED;
}

void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    // strerror() gives the text of the current locale, which is C here.
    const char *text = strerror(static_cast<int>(fault)); // NOLINT(concurrency-mt-unsafe)
    size_t length = strlen(text);
    if (length >= sizeof reason)
        length = sizeof reason - 1;
    memcpy(reason, text, length);
    reason[length] = '\0';
}

// The current directory followed by "/" and relative, or relative alone
// when it is absolute already.
static int absoluteName(const char *relative, size_t length, char *buffer, size_t size)
{
    if (relative[0] == '/')
        return formatOrEmpty(buffer, size, "%.*s", static_cast<int>(length), relative) != 0
                   ? OS_TOO_LONG
                   : OS_OK;
    int status = osCurrentDirectory(buffer, size);
    if (status != OS_OK || length == 0)
        return status;
    size_t used = strlen(buffer);
    const char *separator = used > 0 && buffer[used - 1] == '/' ? "" : "/";
    if (formatOrEmpty(buffer + used, size - used, "%s%.*s", separator, static_cast<int>(length),
                      relative) != 0)
        return OS_TOO_LONG;
    return OS_OK;
}

size_t osFolderPartLength(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - name) + 1;
}

int osFolderOf(const char *name, char *buffer, size_t size)
{
    const char *slash = strrchr(name, '/');
    if (slash == name)
        return copyOrEmpty(buffer, size, "/") != 0 ? OS_TOO_LONG : OS_OK;
    return absoluteName(name, slash == nullptr ? 0 : static_cast<size_t>(slash - name), buffer,
                        size);
}

int osTemporaryFolder(char *folder, size_t size, const char **variable,
                      unsigned long *fault)
{
    const char *value = getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    *variable = "TMPDIR";
    if (value == nullptr || value[0] == '\0') {
        value = "/tmp";
        *variable = nullptr;
    }
    // The name goes into command lines, where a relative one such as
    // "-x" would read as an option.
    size_t length = strlen(value);
    while (length > 1 && value[length - 1] == '/')
        length--;
    int status = absoluteName(value, length, folder, size);
    if (status == OS_FAILED)
        *fault = static_cast<unsigned long>(errno);
    return status;
}

int osMakeReportFile(const char *temporaryFolder, char *reportFolder, size_t folderSize,
                     char *reportFile, size_t fileSize, unsigned long *fault)
{
    size_t length = strlen(temporaryFolder);
    const char *separator = length > 0 && temporaryFolder[length - 1] == '/' ? "" : "/";
    if (formatOrEmpty(reportFolder, folderSize, "%s%s" REPORT_FOLDER_PATTERN, temporaryFolder,
                      separator) != 0 ||
        formatOrEmpty(reportFile, fileSize, "%s/" REPORT_FILE_NAME, reportFolder) != 0)
        return OS_TOO_LONG;
    // mkdtemp() makes the folder with mode 0700: no other user can put a
    // file or a link in place of the report file.
    if (mkdtemp(reportFolder) == nullptr) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    formatOrEmpty(reportFile, fileSize, "%s/" REPORT_FILE_NAME, reportFolder);
    int fd = open(reportFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        rmdir(reportFolder);
        return OS_FAILED;
    }
    close(fd);
    return OS_OK;
}

void osRemoveReportFile(const char *reportFolder, const char *reportFile)
{
    // remove(), not unlink(): whatever took the file's place goes as well.
    remove(reportFile);
    rmdir(reportFolder);
}

unsigned long long osRandomSeed(void)
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_nsec) ^
           (static_cast<unsigned long long>(now.tv_sec) << 20) ^
           (static_cast<unsigned long long>(getpid()) << 40);
}

FILE *osCreateExclusive(const char *name, unsigned long *fault)
{
    // 0666 leaves the permissions to the umask, as a plain create does.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "w");
    if (stream == nullptr) {
        *fault = static_cast<unsigned long>(errno);
        close(fd);
        unlink(name);
    }
    return stream;
}

int osFaultIsExisting(unsigned long fault)
{
    return fault == EEXIST;
}

int osCreateLock(const char *name, const char *text, unsigned long *fault)
{
    // The target of a symbolic link is there from the moment the link is,
    // and takes no block of a full file system.
    if (symlink(text, name) == 0)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    // A file system without symbolic links (FAT, a share without Unix
    // extensions) takes a file that holds the text. A run that finds it
    // before the text is in cannot read it, and waits as for any lock it
    // cannot read.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return OS_FAILED;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    size_t length = strlen(text);
    ssize_t written = write(fd, text, length);
    // A short write of a few bytes means a full file system.
    *fault = written < 0 ? static_cast<unsigned long>(errno) : ENOSPC;
    int whole = written == static_cast<ssize_t>(length);
    if (close(fd) == 0 && whole)
        return OS_OK;
    if (whole)
        *fault = static_cast<unsigned long>(errno);
    unlink(name);
    return OS_FAILED;
}

int osReadLock(const char *name, char *buffer, size_t size)
{
    buffer[0] = '\0';
    ssize_t length = readlink(name, buffer, size - 1);
    if (length < 0 && errno == EINVAL) {
        // Not a link: the lock of a file system without them, opened
        // without waiting for a writer should a pipe stand there.
        int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1)
            return OS_FAILED;
        length = read(fd, buffer, size - 1);
        close(fd);
    }
    if (length < 0) {
        buffer[0] = '\0';
        return OS_FAILED;
    }
    buffer[length] = '\0';
    return OS_OK;
}

// The folder part of name as given, "." when it has none: asked by an
// absolute name, a folder above that this user cannot search would hide it.
static int folderAsGiven(const char *name, char (&folder)[PATH_MAX])
{
    const char *slash = strrchr(name, '/');
    if (slash == nullptr)
        return copyOrEmpty(folder, sizeof folder, ".");
    if (slash == name)
        return copyOrEmpty(folder, sizeof folder, "/");
    return formatOrEmpty(folder, sizeof folder, "%.*s", static_cast<int>(slash - name), name);
}

int osCheckReplaceable(const char *finalName, int *exists, unsigned long *fault)
{
    struct stat info = {};
    *exists = 0;
    if (lstat(finalName, &info) != 0) {
        if (errno == ENOENT)
            return OS_OK;
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    *exists = 1;
    if (S_ISDIR(info.st_mode))
        return OS_IS_FOLDER;
    // A file that this user may not write was refused by an open in place,
    // and is refused so still; a link is replaced, not written through.
    if (!S_ISLNK(info.st_mode) && access(finalName, W_OK) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    // In a folder with the sticky bit, such as /tmp, only the owner of the
    // file or of the folder may replace the file.
    uid_t user = geteuid();
    if (user == 0 || info.st_uid == user)
        return OS_OK;
    char folder[PATH_MAX];
    struct stat folderInfo = {};
    if (folderAsGiven(finalName, folder) != 0) {
        *fault = ENAMETOOLONG;
        return OS_FAILED;
    }
    if (stat(folder, &folderInfo) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    if ((folderInfo.st_mode & S_ISVTX) != 0 && folderInfo.st_uid != user) {
        *fault = EPERM;
        return OS_FAILED;
    }
    return OS_OK;
}

int osTakeAttributes(const char *finalName, const char *newName, unsigned long *fault)
{
    struct stat info = {};
    if (lstat(finalName, &info) != 0 || !S_ISREG(info.st_mode))
        return OS_OK;
    // Only root may give a file away; the group goes as far as the user
    // belongs to it. What cannot be set stays the user's own.
    int same = info.st_uid == geteuid() && info.st_gid == getegid();
    if (!same && chown(newName, info.st_uid, info.st_gid) != 0 &&
        chown(newName, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // The new file stays the user's, as a file made anew would be.
    }
    // After the owner: a change of owner clears the set-id bits.
    if (chmod(newName, info.st_mode & 07777) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    return OS_OK;
}

int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                unsigned long *fault)
{
    // A second name keeps the earlier file in place until the new one
    // takes it over in one step. Where the file system has no second
    // names, the earlier file moves aside first.
    if (link(finalName, earlierName) != 0 && errno != ENOENT) {
        if (rename(finalName, earlierName) != 0) {
            *fault = static_cast<unsigned long>(errno);
            return OS_FAILED;
        }
    }
    if (rename(newName, finalName) == 0)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

int osRestoreFile(const char *earlierName, const char *finalName)
{
    return rename(earlierName, finalName) == 0 ? OS_OK : OS_FAILED;
}

int osFileExists(const char *name)
{
    struct stat info = {};
    return lstat(name, &info) == 0;
}

void osRemoveFile(const char *name)
{
    unlink(name);
}

int osIsStandardInput(const char *name)
{
    struct stat input = {};
    struct stat file = {};
    if (fstat(0, &input) != 0 || lstat(name, &file) != 0)
        return 0;
    return input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

char osPathSeparator(void)
{
    return '/';
}

int osRunCommand(const char *command)
{
    // The command and what it starts see a file-size limit as a shell
    // started from the terminal would.
    struct sigaction ignored = {};
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGXFSZ, &standard, &ignored);
    // The report command is a shell command line by design; the family and
    // the report file in it have passed the name and path checks.
    int status = system(command); // NOLINT(cert-env33-c)
    sigaction(SIGXFSZ, &ignored, nullptr);
    if (status == -1 || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

int osShortPath(const char *path, char *buffer, size_t size)
{
    return copyOrEmpty(buffer, size, path) == 0 ? OS_OK : OS_TOO_LONG;
}

unsigned long osProcessId(void)
{
    return static_cast<unsigned long>(getpid());
}

int osProcessRunning(unsigned long id)
{
    // A process of another user answers EPERM, and runs all the same.
    return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

void osBootIdentity(char (&id)[OS_BOOT_ID_SIZE])
{
    id[0] = '\0';
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return;
    ssize_t got = read(fd, id, sizeof id - 1);
    close(fd);
    if (got <= 0) {
        id[0] = '\0';
        return;
    }
    size_t length = static_cast<size_t>(got);
    id[length] = '\0';
    if (id[length - 1] == '\n')
        id[--length] = '\0';
    // Only the form the kernel gives counts; anything else is no answer.
    if (length == 0 || strspn(id, "0123456789abcdef-") != length)
        id[0] = '\0';
}

void osSleepMilliseconds(unsigned milliseconds)
{
    timespec pause = {};
    pause.tv_sec = static_cast<time_t>(milliseconds / 1000);
    pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&pause, nullptr);
}

int osIsDeviceName(const char *fileName)
{
    // Every name in a folder is a name of its own here.
    (void)fileName;
    return 0;
}

int osInputIsTerminal(void)
{
    return isatty(0);
}
