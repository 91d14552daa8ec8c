// SPDX-License-Identifier: MIT
// The host layer on Unix systems (Linux first; POSIX calls throughout).
//
//   the console          osGuardConsole ... osSettleStandardOutput
//   interrupts           the signals caught, their handler, holding them,
//                        the report command's group and terminal
//   fault texts          osDescribeFault, and the handler's fixed table
//   names and folders    osCurrentDirectory ... osTemporaryFolder
//   files                exclusive creates, synced closes, look-ups,
//                        attributes through the open file, placing and
//                        moving back (each call says why a name swapped
//                        meanwhile leads nowhere else)
//   the lock             an open-file-description fcntl lock and its text
//   the report command   sh -c in a process group of its own
//   small facts          process id, host name, sleeping, arguments and
//                        environment as the system gives them
#include "os.h"
#include "textutil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <fcntl.h>
#include <sys/select.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// Not every C library declares it.
extern char **environ; // NOLINT(readability-redundant-declaration)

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

// Every signal whose default ends the process and that another process
// can send, less the real-time ones, which the sets below take by range.
// SIGXFSZ is ignored instead, so that a file-size limit is a write error
// that the run reports.
static const int INTERRUPTS[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
    SIGPROF, SIGABRT, SIGSYS, SIGTRAP,
#ifdef SIGIO
    SIGIO,
#endif
#if defined(SIGPOLL) && (!defined(SIGIO) || SIGPOLL != SIGIO)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// One past the highest signal number.
#if defined(NSIG)
static const int SIGNAL_END = NSIG;
#else
static const int SIGNAL_END = 65;
#endif
static_assert(SIGNAL_END <= 64 * OS_SIGNAL_WORDS, "a bit for every signal number");

// These also come from the process's own doing (abort(), a trap, a call
// that a filter forbids): that is a fault of its own, not an interrupt.
static int faultOfItsOwn(int signal, const siginfo_t *info)
{
    if (signal != SIGABRT && signal != SIGSYS && signal != SIGTRAP)
        return 0;
    // The kernel's own (si_code above 0) or sent by this very process.
    return info == nullptr || info->si_code > 0 || info->si_pid == getpid();
}

static int bitIsSet(const unsigned long long (&bits)[OS_SIGNAL_WORDS], int signal)
{
    return (bits[signal / 64] >> (signal % 64) & 1ULL) != 0;
}

static void setBit(unsigned long long (&bits)[OS_SIGNAL_WORDS], int signal)
{
    bits[signal / 64] |= 1ULL << (signal % 64);
}

// A signal handler is given nothing but the signal, so the hook of the run
// that catches it can only be reached through this one file-static pointer.
static InterruptHook *caughtHook;

static void interruptSet(sigset_t *set)
{
    // Made at every hold: from the list and the range, not by asking of
    // every signal number whether it is one.
    sigemptyset(set);
    for (int signal : INTERRUPTS)
        sigaddset(set, signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN, last = SIGRTMAX; signal <= last; signal++)
        sigaddset(set, signal);
#endif
}

static void setDefault(int signal)
{
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
}

// How long the report command is given to end by the run's signal before
// its whole group is killed.
const long CHILD_GRACE_MILLISECONDS = 500;
const long CHILD_POLL_MILLISECONDS = 10;

static void pauseMilliseconds(long milliseconds)
{
    timespec pause = {};
    pause.tv_nsec = milliseconds * 1000000L;
    while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
    }
}

// The terminal goes back to the run's group, with SIGTTOU held: the run is
// in the background of it meanwhile.
static void takeTerminalBack(InterruptHook *hook)
{
    int terminal = static_cast<int>(hook->terminal);
    if (terminal < 0)
        return;
    sigset_t stop;
    sigset_t before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop, &before);
    tcsetpgrp(terminal, getpgrp());
    sigprocmask(SIG_SETMASK, &before, nullptr);
    hook->terminal = -1;
}

// The report command runs as a process group of its own: the signal goes
// to the whole group, and whatever of it has not ended after a short grace
// is killed, so that nothing it started outlives the run.
static void endChild(InterruptHook *hook, int signal)
{
    pid_t child = static_cast<pid_t>(hook->child);
    if (child <= 0)
        return;
    kill(-child, signal);
    kill(-child, SIGCONT);
    int status = 0;
    pid_t ended = 0;
    for (long waited = 0; waited < CHILD_GRACE_MILLISECONDS; waited += CHILD_POLL_MILLISECONDS) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended != 0)
            break;
        pauseMilliseconds(CHILD_POLL_MILLISECONDS);
    }
    kill(-child, SIGKILL);
    while (ended == 0 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    hook->child = 0;
    takeTerminalBack(hook);
}

static void onInterrupt(int signal, siginfo_t *info, void * /*context*/)
{
    InterruptHook *hook = caughtHook;
    if (hook != nullptr && !faultOfItsOwn(signal, info)) {
        endChild(hook, signal);
        hook->undo(hook->context);
    }
    // The signal is held while its handler runs: raised again with its
    // default behaviour, it ends the process once the handler returns, and
    // the parent sees the signal as it would have without the handler.
    setDefault(signal);
    raise(signal);
}

void osCatchInterrupts(InterruptHook *hook)
{
    for (int word = 0; word < OS_SIGNAL_WORDS; word++) {
        hook->heldAtStart[word] = 0;
        hook->ignoredAtStart[word] = 0;
    }
    hook->child = 0;
    hook->terminal = -1;
    caughtHook = hook;
    struct sigaction caught = {};
    caught.sa_sigaction = onInterrupt;
    caught.sa_flags = SA_SIGINFO;
    // A second interrupt waits until the first has undone everything.
    interruptSet(&caught.sa_mask);
    // Held while the handlers go in, each set in the same call that reads
    // what was there: one that the run was started with ignored is put
    // back at once, and one sent in that instant is dropped with it, as it
    // would have been. Those that the run was started with held stay held
    // at the end.
    sigset_t heldAtStart;
    sigemptyset(&heldAtStart);
    sigprocmask(SIG_BLOCK, &caught.sa_mask, &heldAtStart);
    for (int signal = 1; signal < SIGNAL_END; signal++) {
        if (sigismember(&caught.sa_mask, signal) != 1)
            continue;
        if (sigismember(&heldAtStart, signal) == 1)
            setBit(hook->heldAtStart, signal);
        struct sigaction before = {};
        if (sigaction(signal, &caught, &before) == 0 && before.sa_handler == SIG_IGN) {
            sigaction(signal, &before, nullptr);
            setBit(hook->ignoredAtStart, signal);
        }
    }
    sigprocmask(SIG_SETMASK, &heldAtStart, nullptr);
}

void osHoldInterrupts(void)
{
    sigset_t set;
    interruptSet(&set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// The interrupts less those that the run was started with held.
static void letThroughSet(sigset_t *set)
{
    interruptSet(set);
    if (caughtHook != nullptr)
        for (int signal = 1; signal < SIGNAL_END; signal++)
            if (bitIsSet(caughtHook->heldAtStart, signal))
                sigdelset(set, signal);
}

void osLetInterrupts(void)
{
    sigset_t set;
    letThroughSet(&set);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void osEndInterrupts(InterruptsAfter after)
{
    sigset_t interrupts;
    interruptSet(&interrupts);
    sigprocmask(SIG_BLOCK, &interrupts, nullptr);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    // Ignoring a signal discards it where it is pending.
    struct sigaction ignored = standard;
    ignored.sa_handler = SIG_IGN;
    for (int signal = 1; signal < SIGNAL_END; signal++) {
        if (sigismember(&interrupts, signal) != 1)
            continue;
        // A fault of the process's own still ends it: abort() and the
        // kernel's own traps take no notice of an ignored signal.
        int wasIgnored = caughtHook != nullptr && bitIsSet(caughtHook->ignoredAtStart, signal);
        sigaction(signal, after == INTERRUPTS_IGNORED || wasIgnored ? &ignored : &standard,
                  nullptr);
    }
    sigset_t set;
    letThroughSet(&set);
    caughtHook = nullptr;
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// The mask in force less the interrupts that the run lets through (those
// it was started with held stay held).
static void maskLettingThrough(sigset_t *mask)
{
    sigprocmask(SIG_BLOCK, nullptr, mask);
    sigset_t ours;
    letThroughSet(&ours);
    for (int signal = 1; signal < SIGNAL_END; signal++)
        if (sigismember(&ours, signal) == 1)
            sigdelset(mask, signal);
}

// Waits until standard output can take more, with the interrupts let
// through meanwhile: 0, or -1 with errno set.
static int waitForRoom(const sigset_t *waiting)
{
    for (;;) {
        fd_set room;
        FD_ZERO(&room);
        FD_SET(STDOUT_FILENO, &room);
        if (pselect(STDOUT_FILENO + 1, nullptr, &room, nullptr, nullptr, waiting) != -1)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int osWriteConsoleLine(const char *line, unsigned long *fault)
{
    // Only the wait lets the interrupts through: the write itself either
    // puts the line out or fails, with them held.
    sigset_t waiting;
    maskLettingThrough(&waiting);
    size_t left = strlen(line);
    while (left > 0) {
        if (waitForRoom(&waiting) != 0) {
            *fault = static_cast<unsigned long>(errno);
            return OS_FAILED;
        }
        ssize_t written = write(STDOUT_FILENO, line, left);
        if (written < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (written <= 0) {
            *fault = written < 0 ? static_cast<unsigned long>(errno) : ENOSPC;
            return OS_FAILED;
        }
        line += written;
        left -= static_cast<size_t>(written);
    }
    return OS_OK;
}

int osSyncStandardOutput(unsigned long *fault)
{
    struct stat info = {};
    if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode))
        return OS_OK;
    if (fsync(STDOUT_FILENO) == 0 || errno == EINVAL || errno == EROFS)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

void osSettleStandardOutput(void)
{
    // What a close can still report has been reported by the sync, or
    // there is nothing behind the descriptor that could lose a line.
    close(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null != -1 && null != STDOUT_FILENO) {
        dup2(null, STDOUT_FILENO);
        close(null);
    }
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

// The faults that removing, renaming and syncing meet, with the texts that
// strerror() gives for them in the C locale.
struct FaultText {
    int fault;
    const char *text;
};
static const FaultText FAULT_TEXTS[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {EINTR, "Interrupted system call"},
    {EIO, "Input/output error"},
    {EBADF, "Bad file descriptor"},
    {EAGAIN, "Resource temporarily unavailable"},
    {ENOMEM, "Cannot allocate memory"},
    {EACCES, "Permission denied"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Invalid cross-device link"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ETXTBSY, "Text file busy"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {ENAMETOOLONG, "File name too long"},
    {ENOSYS, "Function not implemented"},
    {ENOTEMPTY, "Directory not empty"},
    {ELOOP, "Too many levels of symbolic links"},
    {EOVERFLOW, "Value too large for defined data type"},
    {EOPNOTSUPP, "Operation not supported"},
    {ESTALE, "Stale file handle"},
    {EDQUOT, "Disk quota exceeded"},
};

void osDescribeFaultSafely(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    // A plain loop: nothing from <algorithm> is promised safe in a handler.
    for (const FaultText &known : FAULT_TEXTS)
        // cppcheck-suppress useStlAlgorithm
        if (static_cast<unsigned long>(known.fault) == fault) {
            size_t length = strlen(known.text);
            memcpy(reason, known.text, length + 1);
            return;
        }
    copyNumberSafely(reason, sizeof reason, "error ", fault);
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
    // Absolute and without a trailing separator, as Windows gives it.
    size_t length = strlen(value);
    while (length > 1 && value[length - 1] == '/')
        length--;
    int status = absoluteName(value, length, folder, size);
    if (status == OS_FAILED)
        *fault = static_cast<unsigned long>(errno);
    return status;
}

int osMakePrivateFile(const char *folder, const char *file, int *madeFolder,
                      unsigned long *fault)
{
    *madeFolder = 0;
    // Mode 0700: no other user can put a file or a link in place of the
    // file in it.
    if (mkdir(folder, 0700) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    *madeFolder = 1;
    // The folder is this user's alone from its making: nothing can stand
    // at the file's name but what this process puts there.
    int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    if (close(fd) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    return OS_OK;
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
    // An exclusive create never follows a symbolic link and never opens a
    // file that is there already: a name swapped before the call only
    // makes it fail. 0666 leaves the permissions to the umask, as a plain
    // create does.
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

int osCloseSynced(FILE *stream, unsigned long *fault)
{
    *fault = 0;
    int failed = 0;
    errno = 0;
    if (fflush(stream) != 0) {
        failed = 1;
        *fault = static_cast<unsigned long>(errno);
    }
    errno = 0;
    if (!failed && fsync(fileno(stream)) != 0 && errno != EINVAL) {
        failed = 1;
        *fault = static_cast<unsigned long>(errno);
    }
    errno = 0;
    if (fclose(stream) != 0) {
        if (!failed)
            *fault = static_cast<unsigned long>(errno);
        failed = 1;
    }
    return failed ? OS_FAILED : OS_OK;
}

// The folder part of name as given, "." when it has none: asked by an
// absolute name, a folder above that this user cannot search would hide it.
// Safe in a signal handler.
static int folderAsGiven(const char *name, char (&folder)[PATH_MAX])
{
    const char *slash = strrchr(name, '/');
    size_t length = slash == nullptr ? 0 : static_cast<size_t>(slash - name);
    if (length >= sizeof folder)
        return 1;
    if (slash == nullptr)
        memcpy(folder, ".", 2);
    else if (slash == name)
        memcpy(folder, "/", 2);
    else {
        memcpy(folder, name, length);
        folder[length] = '\0';
    }
    return 0;
}

int osSyncFolder(const char *name, unsigned long *fault)
{
    char folder[PATH_MAX];
    if (folderAsGiven(name, folder) != 0) {
        *fault = ENAMETOOLONG;
        return OS_FAILED;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    int synced = fsync(fd) == 0 || errno == EINVAL;
    *fault = static_cast<unsigned long>(errno);
    close(fd);
    return synced ? OS_OK : OS_FAILED;
}

static void factsOf(const struct stat &info, uid_t user, FileFacts *facts)
{
    facts->kind = S_ISREG(info.st_mode)   ? KIND_REGULAR
                  : S_ISDIR(info.st_mode) ? KIND_FOLDER
                  : S_ISLNK(info.st_mode) ? KIND_LINK
                                          : KIND_OTHER;
    facts->owner = static_cast<unsigned long>(info.st_uid);
    facts->links = static_cast<unsigned long>(info.st_nlink);
    facts->device = static_cast<unsigned long long>(info.st_dev);
    facts->index = static_cast<unsigned long long>(info.st_ino);
    facts->othersMayOpen = (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    facts->othersOwn = info.st_uid != user;
}

int osLookUpFolder(const char *name, FolderFacts *facts, unsigned long *fault)
{
    char folder[PATH_MAX];
    struct stat info = {};
    if (folderAsGiven(name, folder) != 0) {
        *fault = ENAMETOOLONG;
        return OS_FAILED;
    }
    if (stat(folder, &info) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    facts->owner = static_cast<unsigned long>(info.st_uid);
    facts->othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    facts->sticky = (info.st_mode & S_ISVTX) != 0;
    return OS_OK;
}

// What a look tells is a fact at that moment and only ever decides a
// refusal: no call that changes anything follows from it by the same name
// (the changes go by exclusive creates, moves of names, or the open file).
int osLookUp(const char *name, FileFacts *facts, unsigned long *fault)
{
    struct stat info = {};
    *facts = FileFacts{};
    facts->kind = KIND_NONE;
    facts->owner = OS_NO_OWNER;
    if (lstat(name, &info) != 0) {
        if (errno == ENOENT)
            return OS_OK;
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    uid_t user = geteuid();
    factsOf(info, user, facts);
    // A link is replaced, never written through.
    if (facts->kind != KIND_LINK && access(name, W_OK) != 0)
        facts->writeFault = static_cast<unsigned long>(errno);
    // In a folder with the sticky bit only the owner of a name or of the
    // folder, or root, may replace or remove it.
    if (user == 0 || info.st_uid == user)
        return OS_OK;
    FolderFacts folder = {};
    if (osLookUpFolder(name, &folder, fault) != OS_OK)
        return OS_FAILED;
    if (folder.sticky && folder.owner != static_cast<unsigned long>(user))
        facts->replaceFault = EPERM;
    return OS_OK;
}

static int userInGroup(gid_t group)
{
    if (group == getegid())
        return 1;
    gid_t groups[NGROUPS_MAX];
    int count = getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < count; i++)
        if (groups[i] == group)
            return 1;
    return 0;
}

int osTakeAttributes(const char *finalName, FILE *stream, unsigned long *fault)
{
    // The earlier file is only looked at: what is changed is the open new
    // file, so that a name swapped for a link meanwhile changes nothing
    // else.
    struct stat info = {};
    if (lstat(finalName, &info) != 0 || !S_ISREG(info.st_mode))
        return OS_OK;
    int fd = fileno(stream);
    // The group goes where the system lets this user give it (root any, a
    // user one of hers); elsewhere it stays the user's own, as a file made
    // anew would have.
    if (info.st_gid != getegid() && (geteuid() == 0 || userInGroup(info.st_gid)) &&
        fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0 && errno != EPERM) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    // After the group: a change of group clears the set-group-id bit.
    if (fchmod(fd, info.st_mode & 07777) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    return OS_OK;
}

int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                Placing *done, unsigned long *fault)
{
    done->earlierKept = 0;
    done->earlierMoved = 0;
    done->placed = 0;
    // A second name keeps the earlier file in place until the new one
    // takes it over in one step. Where the file system has no second
    // names, the earlier file moves aside first.
    //
    // Each of these calls acts on names, never through them: linkat()
    // without AT_SYMLINK_FOLLOW names whatever stands at finalName, a link
    // itself included, and rename() moves names. A name that another user
    // who may write the folder swaps between the run's look and the call
    // therefore moves only what she put there, under the run's own names
    // or the output's, which she may replace herself as soon as the run
    // has ended; no file's text or attributes change, and the undo moves
    // the names back.
    if (linkat(AT_FDCWD, finalName, AT_FDCWD, earlierName, 0) == 0) {
        done->earlierKept = 1;
    } else if (errno == EEXIST) {
        *fault = EEXIST;
        return OS_FAILED;
    } else if (errno != ENOENT) {
        if (rename(finalName, earlierName) != 0) {
            *fault = static_cast<unsigned long>(errno);
            return OS_FAILED;
        }
        done->earlierMoved = 1;
    }
    if (rename(newName, finalName) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    done->placed = 1;
    return OS_OK;
}

int osRestoreFile(const char *earlierName, const char *finalName, unsigned long *fault)
{
    // A move of names, as in osPlaceFile().
    if (rename(earlierName, finalName) == 0)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

int osRemoveFile(const char *name, unsigned long *fault)
{
    // unlink() removes the name, never what a link there points to; the
    // run calls it only on its own names and on an output name that it
    // had placed.
    if (unlink(name) == 0 || errno == ENOENT)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

int osRemoveFolder(const char *name, unsigned long *fault)
{
    if (rmdir(name) == 0 || errno == ENOENT)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

int osOpenLock(const char *name, OsLock *lock, int *made, unsigned long *fault)
{
    // Made exclusively first, so that the run knows whether the name is
    // its own; a pipe or a device there is opened without waiting and then
    // refused by its kind. Everything the run then asks of the lock (its
    // kind, owner and names, the kernel's lock, its text) goes through the
    // open file, so a name swapped after this open changes nothing there.
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    *made = 0;
    // Only this user may open it: another who could would hold it and keep
    // every run out.
    int fd = open(name, flags | O_CREAT | O_EXCL, 0600);
    if (fd != -1) {
        *made = 1;
    } else if (errno == EEXIST) {
        fd = open(name, flags);
        // Its holder removed it between the two opens: the name is free
        // again, and the next try makes it anew.
        if (fd == -1 && errno == ENOENT)
            return OS_BUSY;
    }
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    *lock = fd;
    return OS_OK;
}

int osLookUpLock(OsLock lock, FileFacts *facts, unsigned long *fault)
{
    struct stat info = {};
    if (fstat(static_cast<int>(lock), &info) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    *facts = FileFacts{};
    factsOf(info, geteuid(), facts);
    return OS_OK;
}

int osTryLock(OsLock lock, unsigned long *fault)
{
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A lock of the open file description is not lost when some other
    // descriptor of the same file is closed, as a process's own lock is;
    // both are what NFS carries between machines.
#ifdef F_OFD_SETLK
    int taken = fcntl(static_cast<int>(lock), F_OFD_SETLK, &whole);
#else
    int taken = fcntl(static_cast<int>(lock), F_SETLK, &whole);
#endif
    if (taken == 0) {
        // A lock of this user's that others may open (made by hand, or
        // under another rule) is made private, once it is this run's to
        // change.
        struct stat info = {};
        int fd = static_cast<int>(lock);
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            fchmod(fd, S_IRUSR | S_IWUSR);
        return OS_OK;
    }
    if (errno == EAGAIN || errno == EACCES)
        return OS_BUSY;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

int osLockStillNamed(OsLock lock, const char *name, unsigned long *fault)
{
    struct stat open = {};
    struct stat named = {};
    if (fstat(static_cast<int>(lock), &open) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return -1;
    }
    if (lstat(name, &named) != 0) {
        if (errno == ENOENT)
            return 0;
        *fault = static_cast<unsigned long>(errno);
        return -1;
    }
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int osReadLockText(OsLock lock, char *buffer, size_t size, unsigned long *fault)
{
    ssize_t length = pread(static_cast<int>(lock), buffer, size - 1, 0);
    if (length < 0) {
        buffer[0] = '\0';
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    buffer[length] = '\0';
    return OS_OK;
}

int osWriteLockText(OsLock lock, const char *text, unsigned long *fault)
{
    // The new text goes over the old one before the rest is cut off: a
    // reader of a text cut short by a kill finds its first line whole.
    size_t length = strlen(text);
    ssize_t written = pwrite(static_cast<int>(lock), text, length, 0);
    if (written != static_cast<ssize_t>(length)) {
        *fault = written < 0 ? static_cast<unsigned long>(errno) : ENOSPC;
        return OS_FAILED;
    }
    if (ftruncate(static_cast<int>(lock), static_cast<off_t>(length)) != 0) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    return OS_OK;
}

int osSyncLock(OsLock lock, unsigned long *fault)
{
    if (fsync(static_cast<int>(lock)) == 0 || errno == EINVAL)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

void osCloseLock(OsLock lock)
{
    close(static_cast<int>(lock));
}

int osIsStandardInput(const char *name)
{
    struct stat input = {};
    struct stat file = {};
    if (fstat(0, &input) != 0 || lstat(name, &file) != 0)
        return 0;
    return input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

const char *osMoveCommand(void)
{
    return "mv -f";
}

void osWriteError(const char *text, size_t length)
{
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

char osPathSeparator(void)
{
    return '/';
}

// The terminal of which the run's group is the foreground group, among
// standard input, output and error: -1 when there is none (a run in the
// background, or without a terminal).
static int foregroundTerminal(void)
{
    for (int fd = 0; fd <= 2; fd++)
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp())
            return fd;
    return -1;
}

int osRunCommand(const char *command, InterruptHook *hook)
{
    // The command starts with the signal handling that a shell started
    // from the terminal would have: every caught interrupt at its default,
    // a file-size limit that ends it, and the mask the run began with. It
    // runs as a group of its own, so that an interrupt to the run alone
    // can end it and all it started.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return 1;
    sigset_t defaults;
    interruptSet(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    sigset_t mask;
    maskLettingThrough(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    // The report command is a shell command line by design; the family and
    // the report file in it have passed the name and path checks.
    char shell[] = "sh";
    char option[] = "-c";
    char *line = const_cast<char *>(command);
    char *arguments[] = {shell, option, line, nullptr};
    pid_t child = 0;
    // A run started with SIGCHLD ignored would find no status to wait for.
    struct sigaction reaping = {};
    reaping.sa_handler = SIG_DFL;
    sigemptyset(&reaping.sa_mask);
    struct sigaction reapingBefore = {};
    sigaction(SIGCHLD, &reaping, &reapingBefore);
    int terminal = foregroundTerminal();
    // Held until the command is recorded, so that an interrupt never
    // misses it.
    osHoldInterrupts();
    int spawned = posix_spawn(&child, "/bin/sh", nullptr, &attributes, arguments, environ);
    if (spawned == 0) {
        hook->child = child;
        // A command that reads the terminal (a password prompt) can, and
        // a Ctrl+C there reaches it as it would in a shell. A command that
        // touched the terminal before it was its own stopped; it goes on.
        if (terminal >= 0) {
            hook->terminal = terminal;
            sigset_t stop;
            sigset_t before;
            sigemptyset(&stop);
            sigaddset(&stop, SIGTTOU);
            sigprocmask(SIG_BLOCK, &stop, &before);
            tcsetpgrp(terminal, child);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            kill(-child, SIGCONT);
        }
    }
    osLetInterrupts();
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        sigaction(SIGCHLD, &reapingBefore, nullptr);
        return 1;
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, 0)) == -1 && errno == EINTR) {
    }
    osHoldInterrupts();
    hook->child = 0;
    int handedOver = hook->terminal >= 0;
    takeTerminalBack(hook);
    osLetInterrupts();
    sigaction(SIGCHLD, &reapingBefore, nullptr);
    // A Ctrl+C or Ctrl+\ at the terminal went to the command alone, which
    // had it as its own: the run ends by it as it would have with the
    // terminal its own.
    if (handedOver && ended == child && WIFSIGNALED(status) &&
        (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT))
        raise(WTERMSIG(status));
    if (ended != child || !WIFEXITED(status))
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

void osHostName(char (&name)[OS_HOST_NAME_SIZE])
{
    if (gethostname(name, sizeof name) != 0)
        name[0] = '\0';
    name[sizeof name - 1] = '\0';
}

void osSleepMilliseconds(unsigned milliseconds)
{
    timespec pause = {};
    pause.tv_sec = static_cast<time_t>(milliseconds / 1000);
    pause.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&pause, nullptr);
}

int osIsDeviceName(const char * /*fileName*/)
{
    // Every name in a folder is a name of its own here.
    return 0;
}

int osInputIsTerminal(void)
{
    return isatty(0);
}

int osNamesStream(const char * /*name*/)
{
    // A colon is a character of the name like any other.
    return 0;
}

int osEnvironmentValue(const char *name, const char **value, char * /*shown*/, size_t /*size*/)
{
    // The environment is bytes, as the program takes them.
    *value = getenv(name); // NOLINT(concurrency-mt-unsafe)
    return OS_OK;
}

int osReadArguments(int * /*argc*/, char *** /*argv*/, OsArguments * /*record*/, int *refused)
{
    // The arguments are bytes, as main got them.
    *refused = 0;
    return OS_OK;
}
