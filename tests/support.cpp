// SPDX-License-Identifier: MIT
#include "support.h"
#include "model/listing.h"
#include "testbase.h"

#include "emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <ftw.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string &path, const std::string &content, int mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

bool exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    forEachEntry(fd, [&](const char *name) { names.push_back(name); });
    close(fd);
    std::sort(names.begin(), names.end());
    return names;
}

std::string golden(const std::string &name)
{
    std::string path = std::string(TORVANEL_GOLDEN_DIR) + "/" + name;
    if (!exists(path))
        ADD_FAILURE() << "missing golden file " << path;
    return readFile(path);
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string maskRandom(const std::string &text, const std::string &prefix)
{
    std::string masked = text;
    for (size_t at = masked.find(prefix); at != std::string::npos; at = masked.find(prefix, at + 1)) {
        size_t start = at + prefix.size();
        size_t n = 0;
        while (n < 6 && start + n < masked.size() && isalnum(static_cast<unsigned char>(masked[start + n])))
            n++;
        if (n == 6)
            masked.replace(start, 6, "XXXXXX");
    }
    return masked;
}

int countLines(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::string makeScratch()
{
    std::string base = TORVANEL_SCRATCH_DIR;
    mkdir(base.c_str(), 0755);
    std::string pattern = base + "/runXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return buffer.data();
}

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void removeTree(const std::string &path)
{
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Whether path is a program of the machine this suite was built for, which
// under an emulator this machine cannot start itself: the ELF class, byte
// order and machine of its header are those of the running test program
// (the emulator shows the emulated program as /proc/self/exe).
static std::string machineOf(const std::string &path)
{
    char bytes[20];
    std::ifstream in(path, std::ios::binary);
    if (!in.read(bytes, sizeof bytes) || std::string(bytes, 4) != "\x7f" "ELF")
        return "";
    return std::string(bytes + 4, 2) + std::string(bytes + 18, 2);
}

static bool ofThisMachine(const std::string &path)
{
    static const std::string own = machineOf("/proc/self/exe");
    return !own.empty() && machineOf(path) == own;
}

// Ends the test as skipped, from a helper as from the test's own body:
// gtest takes an AssertionException for a result already recorded and goes
// on with the next test.
[[noreturn]] static void skipTest(const std::string &why)
{
    [&why] { GTEST_SKIP() << why; }();
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, why.c_str()));
}

// The programs that watch the one they start from outside. The emulator
// runs the program as its own code, so they would see the emulator.
struct Watcher {
    const char *name;
    const char *why;
};
const Watcher WATCHERS[] = {
    {"strace", "strace would trace the emulator's calls, not the program's: under qemu-user the "
               "program's calls can be neither traced nor failed one by one"},
    {"valgrind", "valgrind checks programs of this machine only, and this one runs under an emulator"},
};

// Takes user, as its own group and with no other; 0 when it could.
static int becomeUser(long user)
{
    return setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 ||
           setuid(static_cast<uid_t>(user)) != 0;
}

// 0 when user can open path for reading, else the errno of the refused
// open. A user that cannot be taken gives 0: the child's own start then
// fails as it would have.
static int refusedTo(long user, const std::string &path)
{
    const char *name = path.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        if (becomeUser(user) != 0)
            _exit(0);
        _exit(open(name, O_RDONLY | O_CLOEXEC) >= 0 ? 0 : errno);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 0;
    return WEXITSTATUS(status);
}

// The command line of a child. Under an emulator a program of the build
// is started through it, and so is one that another program, such as sh
// or unshare, starts for the test. The emulator opens the program by its
// name, so another user's child must be able to reach it: where a folder
// above the build tree is closed to others (a clone in /root), the
// emulator ends with status 1 and says nothing, and the test is skipped.
static std::vector<std::string> commandLine(const Child &child)
{
    std::vector<std::string> command = {child.program};
    command.insert(command.end(), child.args.begin(), child.args.end());
    if (EMULATOR[0] == nullptr)
        return command;
    auto at = std::find_if(command.begin(), command.end(), ofThisMachine);
    if (at == command.end())
        return command;
    if (at != command.begin()) {
        std::string name = child.program.substr(child.program.rfind('/') + 1);
        for (const Watcher &watcher : WATCHERS)
            if (name == watcher.name)
                skipTest(watcher.why);
    }
    if (child.runAsUser >= 0) {
        int refused = refusedTo(child.runAsUser, *at);
        if (refused != 0)
            skipTest("under the emulator another user's run is opened by its name, and user " +
                     std::to_string(child.runAsUser) + " cannot open " + *at + ": " +
                     strerror(refused));
    }
    std::vector<std::string> emulator;
    for (const char *const *word = EMULATOR; *word != nullptr; word++)
        emulator.push_back(*word);
    command.insert(at, emulator.begin(), emulator.end());
    return command;
}

Started startChild(const Child &child)
{
    std::vector<std::string> argStrings = commandLine(child);
    std::string io = makeScratch();
    writeFile(io + "/in", child.input);
    std::string outPath = io + "/out", errPath = io + "/err";

    // Another user may not pass the folders above the build tree (a home
    // folder closed to others), so that user's child runs the program from a
    // descriptor opened before the change of user.
    std::string program = argStrings[0];
    int stalled[2] = {-1, -1};
    if (child.stdoutMode == STDOUT_STALLED_PIPE) {
        if (pipe(stalled) != 0)
            ADD_FAILURE() << "pipe: " << strerror(errno);
        // One page, filled up: the first write of the child waits.
        fcntl(stalled[1], F_SETPIPE_SZ, 4096);
        fcntl(stalled[1], F_SETFL, O_NONBLOCK);
        std::string page(4096, 'p');
        while (write(stalled[1], page.data(), page.size()) > 0) {
        }
        fcntl(stalled[1], F_SETFL, 0);
    }
    std::vector<char *> argv, envp;
    for (auto &a : argStrings)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // A sanitized suite runs sanitized programs: they must keep the options
    // that turn every report into an abort, or a finding could end in
    // status 1 and pass for an ordinary refusal.
    std::vector<std::string> envStrings = child.env;
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *value = getenv(name);
        if (value != nullptr)
            envStrings.push_back(std::string(name) + "=" + value);
    }
    for (auto &e : envStrings)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int terminal = -1;
    int terminalSide = -1;
    if (child.stdinTerminal) {
        if (openpty(&terminal, &terminalSide, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty: " << strerror(errno);
        // Typed ahead: the terminal keeps it until the child reads it.
        if (write(terminal, child.input.data(), child.input.size()) !=
            static_cast<ssize_t>(child.input.size()))
            ADD_FAILURE() << "could not type the input ahead";
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, whose parent stays in the session: a child
        // that stops itself is never in an orphaned group, which the
        // system would send SIGHUP when another child of the suite ends.
        setpgid(0, 0);
        int in = open((child.stdinPath.empty() ? io + "/in" : child.stdinPath).c_str(), O_RDONLY);
        int out = child.stdoutMode == STDOUT_FULL ? open("/dev/full", O_WRONLY)
                  : !child.stdoutPath.empty()
                      ? open(child.stdoutPath.c_str(), O_WRONLY | O_APPEND)
                      : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (child.stdoutMode == STDOUT_STALLED_PIPE) {
            close(out);
            close(stalled[0]);
            out = stalled[1];
        }
        int pipeEnds[2];
        if (child.stdoutMode == STDOUT_BROKEN_PIPE) {
            if (pipe(pipeEnds) != 0)
                _exit(204);
            close(pipeEnds[0]);
            close(out);
            out = pipeEnds[1];
        }
        if (terminalSide != -1) {
            close(in);
            in = terminalSide;
        }
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in);
        close(out);
        close(err);
        if (child.stdoutMode == STDOUT_CLOSED)
            close(1);
        if (chdir(child.dir.c_str()) != 0)
            _exit(200);
        if (child.removeDirFirst && rmdir(child.dir.c_str()) != 0)
            _exit(201);
        int programFd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
        if (child.runAsUser >= 0 && becomeUser(child.runAsUser) != 0)
            _exit(203);
        // The child starts as from a shell: with the default disposition
        // of every signal that a limit raises, and no descriptor but the three.
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        for (int fd = 3; fd < 1024; fd++)
            if (fd != programFd)
                close(fd);
        if (child.fileSizeLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(child.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (child.openFileLimit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(child.openFileLimit);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (child.runAsUser >= 0)
            fexecve(programFd, argv.data(), envp.data());
        else
            execve(program.c_str(), argv.data(), envp.data());
        _exit(202);
    }
    if (stalled[1] != -1)
        close(stalled[1]);
    if (terminalSide != -1)
        close(terminalSide);
    return {child, pid, io, terminal != -1 ? terminal : stalled[0]};
}

namespace {

// waitpid(pid, status, flags | WNOHANG) until it gives the child or fails;
// 0 once the deadline has passed. In between it sleeps until some child
// changes state: SIGCHLD is held back meanwhile and taken by sigtimedwait,
// so that a change between a look and the sleep still ends the sleep, and
// a run that ends at once is reaped at once, with no interval to wait out.
// A child started meanwhile gets the mask of the process as it was.
pid_t waitForChild(pid_t pid, int *status, int flags, std::chrono::steady_clock::time_point deadline)
{
    sigset_t childSignal, before;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childSignal, &before);
    pid_t done;
    for (;;) {
        done = waitpid(pid, status, flags | WNOHANG);
        if (done != 0 && !(done < 0 && errno == EINTR))
            break;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            done = 0;
            break;
        }
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        struct timespec timeout = {static_cast<time_t>(nanoseconds / 1000000000),
                                   static_cast<long>(nanoseconds % 1000000000)};
        sigtimedwait(&childSignal, nullptr, &timeout);
    }
    int error = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return done;
}

std::chrono::steady_clock::time_point deadlineOf(const Child &child)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(child.timeoutSeconds);
}

} // namespace

bool waitStopped(Started &started)
{
    int status = 0;
    pid_t done = waitForChild(started.pid, &status, WUNTRACED, deadlineOf(started.child));
    if (done == started.pid && WIFSTOPPED(status))
        return true;
    if (done == started.pid) {
        started.reaped = true;
        started.reapedStatus = status;
    }
    return false;
}

Outcome finishChild(Started &started)
{
    const Child &child = started.child;
    pid_t pid = started.pid;
    Outcome outcome{-1, "", ""};
    int status = started.reapedStatus;
    bool lost = false;
    if (!started.reaped) {
        pid_t done = waitForChild(pid, &status, 0, deadlineOf(child));
        if (done < 0) {
            // Never ours, or reaped elsewhere: the number may name another
            // process now, which must not be killed.
            ADD_FAILURE() << "waitpid " << pid << ": " << strerror(errno);
            lost = true;
        } else if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << child.program << " did not end within " << child.timeoutSeconds << "s";
        }
    }
    started.reaped = true;
    started.reapedStatus = status;
    if (started.heldOpen != -1)
        close(started.heldOpen);
    started.heldOpen = -1;
    outcome.status = lost ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = readFile(started.io + "/out");
    outcome.err = readFile(started.io + "/err");
    removeTree(started.io);
    return outcome;
}

Outcome runChild(const Child &child)
{
    Started started = startChild(child);
    return finishChild(started);
}

std::vector<std::string> folderState(const std::string &dir)
{
    std::vector<std::string> state;
    for (const std::string &name : listDir(dir)) {
        struct stat info = {};
        lstat((dir + "/" + name).c_str(), &info);
        char mode[16];
        snprintf(mode, sizeof mode, "%06o", static_cast<unsigned>(info.st_mode));
        std::string line = name + " " + mode + " " + std::to_string(info.st_uid) + ":" +
                           std::to_string(info.st_gid);
        if (S_ISREG(info.st_mode))
            line += " " + readFile(dir + "/" + name);
        state.push_back(line);
    }
    return state;
}

std::vector<std::string> textsIn(const std::string &dir)
{
    std::vector<std::string> texts;
    for (const std::string &name : OUTPUT_FILES)
        texts.push_back(readFile(dir + "/" + name));
    return texts;
}

void checkNoLeaksUnderPtrace(Child *child)
{
    const char *asan = getenv("ASAN_OPTIONS"); // NOLINT(concurrency-mt-unsafe)
    child->env.insert(child->env.begin(), "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                              (asan ? ":" : "") + "detect_leaks=0");
}
