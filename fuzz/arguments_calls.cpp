// SPDX-License-Identifier: MIT
#include "arguments.h"
#include "expected.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <dlfcn.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/wait.h>

namespace {

// Errors any of these calls may give on a real system; none that the
// program reads as an answer (ENOENT, EEXIST, EINVAL).
const int ERRORS[] = {EIO, ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO, ENOSPC};

// The run in progress, the call chosen to fail, and the status of the shell
// stand-in's last command (or -1). The harness's own calls while the run is
// in progress (the stand-in's) are neither counted nor failed.
struct Arming {
    const Run *run = nullptr;
    bool suspended = false, fired = false;
    unsigned kind = CALL_KINDS, left = 0;
    int error = 0, childStatus = -1;
} arming;

// The signals whose handlers were set since the harness last put back its
// own, a bit each (bit 0: signal 1), and the handler each was given last.
uint64_t touched = 0;
sighandler_t lastHandler[NSIG];

std::string &standIn(void)
{
    static std::string folder;
    return folder;
}

// True when this call is the one to fail; errno is then set.
bool fails(unsigned kind, int fd = 3)
{
    Arming &a = arming;
    if (a.run == nullptr || a.suspended || fd <= 2 || kind != a.kind || a.fired)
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

void armCalls(const Run &run, unsigned kind, unsigned occurrence, unsigned error)
{
    arming = Arming{};
    arming.run = &run;
    arming.kind = kind;
    arming.left = occurrence;
    arming.error = ERRORS[error % (sizeof ERRORS / sizeof ERRORS[0])];
}

bool disarmCalls(void)
{
    // Every command the run started was waited for.
    FUZZ_CHECK(arming.childStatus < 0);
    arming.run = nullptr;
    return arming.fired;
}

uint64_t signalsToPutBack(const struct sigaction *kept)
{
    uint64_t changed = 0;
    for (int number = 1; number < NSIG; number++) {
        sighandler_t was = kept[number].sa_handler;
        bool same = lastHandler[number] == was && (was == SIG_DFL || was == SIG_IGN);
        if ((touched >> (number - 1) & 1) != 0 && !same)
            changed |= uint64_t(1) << (number - 1);
    }
    touched = 0;
    return changed;
}

void setDefaultTemporaryStandIn(const std::string &folder)
{
    standIn() = folder;
}

extern "C" {

// The mode that follows the flags of an open that makes a file.
#define MODE_AFTER(flags)                                                                                              \
    mode_t mode = 0;                                                                                                   \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {                                                                      \
        va_list more;                                                                                                  \
        va_start(more, flags);                                                                                         \
        mode = static_cast<mode_t>(va_arg(more, unsigned));                                                            \
        va_end(more);                                                                                                  \
    }

int open(const char *path, int flags, ...)
{
    MODE_AFTER(flags);
    static const auto next = real<int (*)(const char *, int, ...)>("open");
    std::string room;
    return fails(CALL_OPEN) ? -1 : next(mapped(path, room), flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
    MODE_AFTER(flags);
    static const auto next = real<int (*)(int, const char *, int, ...)>("openat");
    std::string room;
    return fails(CALL_OPEN) ? -1 : next(dir, mapped(path, room), flags, mode);
}

// A call that fails with failed when it is the one chosen; what comes
// after the parameters is what the call passes on.
#define FAILING(kind, fd, failed, type, name, params, ...)                                                             \
    type name params                                                                                                   \
    {                                                                                                                  \
        static const auto next = real<type(*) params>(#name);                                                          \
        std::string room;                                                                                              \
        return fails(kind, fd) ? failed : next(__VA_ARGS__);                                                           \
    }

FAILING(CALL_OPEN, 3, nullptr, FILE *, fopen, (const char *path, const char *mode), mapped(path, room), mode)
FAILING(CALL_LINK, 3, -1, int, link, (const char *from, const char *to), from, to)
FAILING(CALL_LINK, 3, -1, int, linkat, (int fromDir, const char *from, int toDir, const char *to, int flags), fromDir,
        from, toDir, to, flags)
FAILING(CALL_RENAME, 3, -1, int, rename, (const char *from, const char *to), from, to)
FAILING(CALL_UNLINK, 3, -1, int, unlink, (const char *path), mapped(path, room))
FAILING(CALL_MKDIR, 3, -1, int, mkdir, (const char *path, mode_t mode), mapped(path, room), mode)
FAILING(CALL_RMDIR, 3, -1, int, rmdir, (const char *path), mapped(path, room))
FAILING(CALL_FSYNC, fd, -1, int, fsync, (int fd), fd)
FAILING(CALL_FTRUNCATE, fd, -1, int, ftruncate, (int fd, off_t length), fd, length)
FAILING(CALL_PWRITE, fd, -1, ssize_t, pwrite, (int fd, const void *bytes, size_t size, off_t at), fd, bytes, size, at)
FAILING(CALL_WRITE, fd, -1, ssize_t, write, (int fd, const void *bytes, size_t size), fd, bytes, size)
FAILING(CALL_FCHMOD, fd, -1, int, fchmod, (int fd, mode_t mode), fd, mode)
FAILING(CALL_FCHOWN, fd, -1, int, fchown, (int fd, uid_t user, gid_t group), fd, user, group)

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

// A handler set is marked, so that the harness puts back only the handlers
// that a run changed, and then goes on to the sanitizer's own, which
// keeps its handlers for the signals it reports on.
int __interceptor_sigaction(int number, const struct sigaction *action, struct sigaction *before);
sighandler_t __interceptor_signal(int number, sighandler_t handler);

int sigaction(int number, const struct sigaction *action, struct sigaction *before)
{
    if (action != nullptr && number > 0 && number < NSIG) {
        touched |= uint64_t(1) << (number - 1);
        lastHandler[number] = action->sa_handler;
    }
    return __interceptor_sigaction(number, action, before);
}

sighandler_t signal(int number, sighandler_t handler)
{
    if (number > 0 && number < NSIG) {
        touched |= uint64_t(1) << (number - 1);
        lastHandler[number] = handler;
    }
    return __interceptor_signal(number, handler);
}

} // extern "C"

namespace {

// What a report command line holds, read as sh reads it: the words of the
// template, with the family and the report file each one literal word.
// Gives back the report file, or "" when the line reads otherwise.
std::string reportFileOf(const std::vector<ShellWord> &words, bool zelm, const std::string &family)
{
    std::vector<ShellWord> shape = shWords(reportCommand(zelm, "FAMILY", "FILE"));
    if (words.size() != shape.size())
        return "";
    std::string file;
    for (size_t i = 0; i < words.size(); i++) {
        if (shape[i].text == "FILE" && words[i].literal)
            file = words[i].text;
        else if (!(words[i] == (shape[i].text == "FAMILY" ? ShellWord{family, true} : shape[i])))
            return "";
    }
    return file;
}

// Writes size bytes onto a descriptor as a command's output would, as far
// as it takes them; 0, or 1 when a write fails.
int writeOnto(int to, const char *bytes, size_t size)
{
    for (size_t at = 0; at < size;) {
        ssize_t n = write(to, bytes + at, size - at);
        if (n <= 0)
            return 1;
        at += static_cast<size_t>(n);
    }
    return 0;
}

// What /bin/sh would do with the lines the run gives it, done here: the
// stand-in's report written where the line sends it, or a report shown on
// standard output as cat shows it. A line that reads otherwise than its
// template fails.
int runHere(const char *line)
{
    const Run &run = *arming.run;
    std::vector<ShellWord> words = shWords(line);
    for (bool zelm : {false, true}) {
        std::string file = reportFileOf(words, zelm, run.sourceFamily);
        if (file.empty())
            continue;
        int out = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        FUZZ_CHECK(out >= 0);
        int failed = writeOnto(out, run.report.data(), run.report.size());
        close(out);
        return failed || run.reportFails ? 1 : 0;
    }
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"cat", true}) {
        int in = open(words[1].text.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(in >= 0);
        char buffer[65536];
        int failed = 0;
        for (ssize_t n; !failed && (n = read(in, buffer, sizeof buffer)) > 0;)
            failed = writeOnto(1, buffer, static_cast<size_t>(n));
        close(in);
        return failed;
    }
    // What sh's own "type" says is the interpreter's; the model does not
    // read it.
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"type", true})
        return 127;
    dprintf(fuzzLoudStderr(), "fuzz: the run hands sh the line \"%s\", which reads otherwise than its template\n",
            ruleShown(line).c_str());
    fuzzFail("a command line as sh reads it", __FILE__, __LINE__);
}

// The shell stand-in's command is a child that has ended already with the
// status the line gives: its process number is one that no process can
// have, and waitpid gives its status at once. Everything else is spawned
// and waited for as ever.
const pid_t DONE_CHILD = INT_MAX;

} // namespace

extern "C" int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                           const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    if (arming.run == nullptr || strcmp(path, "/bin/sh") != 0 || argv[1] == nullptr || strcmp(argv[1], "-c") != 0 ||
        argv[2] == nullptr) {
        static const auto next = real<decltype(&posix_spawn)>("posix_spawn");
        return next(pid, path, actions, attributes, argv, envp);
    }
    // A run waits for each command before it starts the next.
    FUZZ_CHECK(arming.childStatus < 0);
    arming.suspended = true;
    int status = runHere(argv[2]);
    arming.suspended = false;
    arming.childStatus = status;
    *pid = DONE_CHILD;
    return 0;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int options)
{
    if (pid == DONE_CHILD) {
        FUZZ_CHECK(arming.childStatus >= 0);
        if (status != nullptr)
            *status = (arming.childStatus & 0xff) << 8;
        arming.childStatus = -1;
        return pid;
    }
    static const auto next = real<decltype(&waitpid)>("waitpid");
    return next(pid, status, options);
}
