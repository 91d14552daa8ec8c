// SPDX-License-Identifier: MIT
#include "arguments_stage.h"
#include "arguments_calls.h"
#include "expected.h"
#include "listing.h"
#include "os.h"
#include "shared.h"
#include "torvanel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <linux/capability.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#if !defined(TORVANEL_FUZZ_STANDIN) || !defined(TORVANEL_FUZZ_STOPS)
#error "Give the stand-in report command and the program with stops: -DTORVANEL_FUZZ_STANDIN=... -DTORVANEL_FUZZ_STOPS=..."
#endif

std::string &scratch(void)
{
    static std::string base;
    return base;
}

const Run *&currentRun(void)
{
    static const Run *run = nullptr;
    return run;
}

namespace {

// Enough for the longest console a run can print here: a report of
// 32 KiB, once as release lines and once as the failed command's output.
const int CONSOLE_PIPE_SIZE = 1 << 20;

// libFuzzer reads inputs and writes crash files relative to where it was
// started, so the run goes into its folder only for its length.
int startingDirectory(void)
{
    static const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// The console of a run: a pipe for standard output and one for standard
// error, read once the run has ended. Pipes, not files: a file-size limit
// of the run must not cut its console.
struct ConsolePipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
};

ConsolePipes &consolePipes(void)
{
    static ConsolePipes pipes;
    return pipes;
}

void makeConsolePipe(int (&ends)[2])
{
    FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
    FUZZ_CHECK(fcntl(ends[1], F_SETPIPE_SZ, CONSOLE_PIPE_SIZE) >= CONSOLE_PIPE_SIZE);
    FUZZ_CHECK(fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0);
}

// What the run wrote into the pipe. The run has ended, so a read that
// gives less than it asked for has emptied it.
std::string drain(int fd)
{
    std::string text;
    static char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            FUZZ_CHECK(n == 0 || errno == EAGAIN);
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buffer)
            break;
    }
    return text;
}

// The mode a file that the harness writes is made with.
mode_t createdMode(void)
{
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// Writes text into the file at name in the folder open at dir (AT_FDCWD:
// name is a path), made anew or emptied, with mode where it is not the
// one files are made with.
void writeFileAt(int dir, const char *name, const std::string &text, mode_t mode = createdMode())
{
    int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    if (mode != createdMode())
        FUZZ_CHECK(fchmod(fd, mode) == 0);
    FUZZ_CHECK(close(fd) == 0);
}

// The folder open at dir is still the one at path: a run that removed or
// moved its folder would otherwise look like one that left it empty.
void checkSameFolder(int dir, const std::string &path)
{
    struct stat held = {}, named = {};
    FUZZ_CHECK(fstat(dir, &held) == 0 && fstatat(AT_FDCWD, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0);
    FUZZ_CHECK(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
}

void writeFile(const std::string &path, const std::string &text)
{
    writeFileAt(AT_FDCWD, path.c_str(), text);
}

// A file the harness lays out in the run's folder.
struct FolderEntry {
    std::string name;
    mode_t mode;
    std::string text;
};

// What the run's folder holds between executions, each name with its
// state, as the last snapshot of it gave it. The slots keep their room
// from one execution to the next: libFuzzer runs an input a second time,
// to look for a leak, whenever its execution left more allocations than
// it freed, as a map that grew with the folder would.
struct Holdings {
    std::vector<std::pair<std::string, std::string>> slots;
    size_t count = 0;
};

void hold(Holdings &holds, const FolderState &folder)
{
    if (holds.slots.size() < folder.size())
        holds.slots.resize(folder.size());
    holds.count = 0;
    for (const auto &entry : folder) {
        holds.slots[holds.count].first = entry.first;
        holds.slots[holds.count].second = entry.second;
        holds.count++;
    }
}

// Makes the folder hold just the files wanted, starting from what it
// holds now: a file that is there already, as wanted, stays. Making a
// file costs many times what reading one costs, and most inputs lay out
// what the one before did.
void layOut(int dir, Holdings &holds, const std::vector<FolderEntry> &wanted)
{
    std::map<std::string, std::string> states;
    for (const FolderEntry &entry : wanted)
        states[entry.name] = std::to_string(S_IFREG | entry.mode) + ":" + entry.text;
    for (size_t i = 0; i < holds.count; i++) {
        const auto &held = holds.slots[i];
        auto want = states.find(held.first);
        if (want != states.end() && want->second == held.second)
            states.erase(want);
        else
            removeTreeAt(dir, held.first.c_str());
    }
    for (const FolderEntry &entry : wanted)
        if (states.count(entry.name) != 0)
            writeFileAt(dir, entry.name.c_str(), entry.text, entry.mode);
    holds.count = 0;
}

// Standard input for a run that reads the typed list: one file, written
// anew in place for each run.
int typedList(const std::string &typed)
{
    static int writer = -1, reader = -1;
    static std::string written;
    if (writer < 0) {
        std::string path = scratch() + "/in/typed";
        writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(writer >= 0 && reader >= 0);
    } else if (typed == written) {
        return reader;
    }
    // Written over in place and cut only where it shrinks: a file in
    // memory that is emptied first gives its pages back only to take them
    // again.
    FUZZ_CHECK(pwrite(writer, typed.data(), typed.size(), 0) == static_cast<ssize_t>(typed.size()));
    if (written.size() > typed.size())
        FUZZ_CHECK(ftruncate(writer, static_cast<off_t>(typed.size())) == 0);
    written = typed;
    return reader;
}

// The random part of every report folder name replaced by XXXXXX, so
// that the console of a failed report command compares in full.
std::string maskReportFolders(std::string text)
{
    const std::string prefix = "torvanel";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t start = at + prefix.size();
        size_t n = 0;
        while (n < 6 && start + n < text.size() && isalnum(static_cast<unsigned char>(text[start + n])))
            n++;
        if (n == 6 && text.compare(start + 6, 7, "/report") == 0)
            text.replace(start, 6, "XXXXXX");
    }
    return text;
}

// Root may do anything in any folder; a read-only folder fails it only
// without the capability to override file permissions.
void dropPermissionOverride(void)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    FUZZ_CHECK(syscall(SYS_capget, &header, caps) == 0);
    caps[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    FUZZ_CHECK(syscall(SYS_capset, &header, caps) == 0);
}

// The environment the run reads, in buffers of the harness's own: setenv
// would keep a copy of every value for good. A variable once put in the
// environment stays there, pointing into its buffer, and takes each new
// value in place until it is unset.
struct EnvironmentSlot {
    const char *name;
    bool placed;
    char text[INPUT_LIMIT + PATH_MAX];
};

void setOrUnset(EnvironmentSlot &slot, bool set, const std::string &value)
{
    if (!set) {
        // Also what the harness was started with.
        FUZZ_CHECK(unsetenv(slot.name) == 0);
        slot.placed = false;
        return;
    }
    size_t name = strlen(slot.name);
    FUZZ_CHECK(name + 1 + value.size() < sizeof slot.text);
    memcpy(slot.text, slot.name, name);
    slot.text[name] = '=';
    memcpy(slot.text + name + 1, value.c_str(), value.size() + 1);
    if (!slot.placed)
        FUZZ_CHECK(putenv(slot.text) == 0);
    slot.placed = true;
}

void setLimit(int resource, rlim_t value, rlimit *before)
{
    FUZZ_CHECK(getrlimit(resource, before) == 0);
    rlimit limit = *before;
    limit.rlim_cur = value;
    FUZZ_CHECK(setrlimit(resource, &limit) == 0);
}

// waitpid() that goes on when libFuzzer's clock (SIGALRM) interrupts it.
pid_t waitFor(pid_t pid, int *status, int options)
{
    pid_t ended = -1;
    while ((ended = waitpid(pid, status, options)) == -1 && errno == EINTR) {
    }
    return ended;
}

// The run as a program of its own that stops itself at step, with the
// harness's standard streams and environment, in folder; it is sent the
// signal there. Gives back its exit status, or 128 and the signal that
// ended it.
int interruptedRun(char *argv[], const std::string &folder, const char *step, int signal)
{
    setenv("TORVANEL_STOP_AT", step, 1);
    posix_spawn_file_actions_t actions;
    FUZZ_CHECK(posix_spawn_file_actions_init(&actions) == 0);
    FUZZ_CHECK(posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0);
    // As from a shell: no signal blocked, none caught or ignored.
    posix_spawnattr_t attributes;
    FUZZ_CHECK(posix_spawnattr_init(&attributes) == 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    FUZZ_CHECK(posix_spawnattr_setsigmask(&attributes, &none) == 0);
    FUZZ_CHECK(posix_spawnattr_setsigdefault(&attributes, &all) == 0);
    FUZZ_CHECK(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0);
    static char program[] = TORVANEL_FUZZ_STOPS;
    char *const *args = argv;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program, &actions, &attributes, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    unsetenv("TORVANEL_STOP_AT");
    FUZZ_CHECK(spawned == 0);
    int status = 0;
    FUZZ_CHECK(waitFor(pid, &status, WUNTRACED) == pid);
    if (WIFSTOPPED(status)) {
        FUZZ_CHECK(kill(pid, signal) == 0 && kill(pid, SIGCONT) == 0);
        FUZZ_CHECK(waitFor(pid, &status, 0) == pid);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The descriptor limit that leaves exactly free descriptors open to the run.
rlim_t descriptorLimit(unsigned free)
{
    for (int fd = 0;; fd++) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        if (free == 0)
            return static_cast<rlim_t>(fd);
        free--;
    }
}

void checkConsole(const char *what, const std::string &actual, const std::string &want, bool openEnded);

// The console of a run that a signal ended: all it flushed, and then as
// much of what it printed as its stream buffer wrote out on its own.
void checkConsoleCut(const char *what, const std::string &actual, const std::string &written,
                     const std::string &printed)
{
    if (actual.size() >= written.size() && actual.size() <= printed.size() &&
        printed.compare(0, actual.size(), actual) == 0)
        return;
    checkConsole(what, actual, actual.size() < written.size() ? written : printed, false);
}

// What the TMPDIR folder holds after a run: nothing, or after a failed
// report command one report folder with the report in it.
void checkTemporaryFolder(const std::string &folder, const Expected &want)
{
    // No folder there (or a name too long for one): nothing to look at.
    // The harness makes a folder there, never a link.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        FUZZ_CHECK(errno != ELOOP);
        return;
    }
    FolderState left = snapshotAt(dir);
    FUZZ_CHECK(close(dir) == 0);
    if (!want.reportLeft) {
        if (!left.empty())
            fprintf(stderr, "fuzz: the run left \"%s\" in the TMPDIR folder\n",
                    ruleShown(left.begin()->first).c_str());
        FUZZ_CHECK(left.empty());
        return;
    }
    FUZZ_CHECK(left.size() == 1);
    const std::string &name = left.begin()->first;
    FUZZ_CHECK(name.size() == strlen(REPORT_FOLDER_PATTERN) && name.compare(0, 8, "torvanel") == 0);
    FUZZ_CHECK(left.begin()->second == std::to_string(S_IFDIR | 0700) + ":[report=" +
                                           std::to_string(S_IFREG | 0600) + ":" + want.reportKept + "]");
}

std::string lockText(void)
{
    return std::to_string(LOCK_PROCESS) + " " + LOCK_HOST + " " + LOCK_SUFFIX + "\n";
}

std::string setName(const std::string &folder, const std::string &end)
{
    return folder + "/.torvanel-" + LOCK_SUFFIX + end;
}

// The lock, and what a run that died at that stage left beside it. A live
// holder is this process, through a description of its own: the kernel
// refuses the run's lock all the same. Gives back that description, or -1.
int plantLock(const Run &run, const std::string &base)
{
    std::string lock = run.folder + "/" + base + ".lock";
    writeFile(lock, lockText());
    if (run.lock == LOCK_LIVE) {
        int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        FUZZ_CHECK(fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0);
        return fd;
    }
    if (run.lock == LOCK_FOREIGN) {
        FUZZ_CHECK(chown(lock.c_str(), OTHER_USER, OTHER_USER) == 0);
        FUZZ_CHECK(chmod(run.folder.c_str(), 01777) == 0);
        return -1;
    }
    if (run.deadStage == DEAD_LOCK_ALONE)
        return -1;
    for (int i = 0; i < 3; i++)
        writeFile(setName(run.folder, ".new" + std::to_string(i + 1)), "dead new " + std::to_string(i + 1) + "\n");
    int placed = run.deadStage == DEAD_FIRST_PLACED ? 1 : run.deadStage >= DEAD_ALL_PLACED ? 3 : 0;
    for (int i = 0; i < placed; i++) {
        std::string output = run.folder + "/" + base + OUTPUT_ENDS[i];
        std::string number = std::to_string(i + 1);
        if (access(output.c_str(), F_OK) == 0)
            FUZZ_CHECK(link(output.c_str(), setName(run.folder, ".old" + number).c_str()) == 0);
        else
            writeFile(setName(run.folder, ".none" + number), "");
        FUZZ_CHECK(rename(setName(run.folder, ".new" + number).c_str(), output.c_str()) == 0);
    }
    if (run.deadStage != DEAD_COMMITTED)
        writeFile(setName(run.folder, ""), "");
    return -1;
}

// A console text that differs from the model's: the first line that
// differs, from a little before the first byte that does.
void checkConsole(const char *what, const std::string &actual, const std::string &want, bool openEnded)
{
    bool same = openEnded ? actual.compare(0, want.size(), want) == 0 : actual == want;
    if (same)
        return;
    size_t at = 0;
    while (at < actual.size() && at < want.size() && actual[at] == want[at])
        at++;
    size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    line = line == std::string::npos || line >= at ? 0 : line + 1;
    size_t from = at - line > 40 ? at - 40 : line;
    auto shown = [&](const std::string &text) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        return (from > line ? "..." : "") + ruleShown(text.substr(from, end - from));
    };
    fuzzLoud();
    fprintf(stderr, "fuzz: %s differs from the model at line %zu, column %zu:\n  run:   \"%s\"\n  model: \"%s\"\n",
            what, static_cast<size_t>(std::count(want.begin(), want.begin() + static_cast<long>(line), '\n')) + 1,
            at - line + 1, shown(actual).c_str(), shown(want).c_str());
    fuzzFail("console as the model gives it", __FILE__, __LINE__);
}

// The time limit of one run: a run still going past it is a hang, which
// libFuzzer reports as its own timeout once its handlers are back.
std::atomic<long long> runStartedAt{0};
unsigned runSeconds = 0;
struct sigaction fuzzerHandlers[NSIG] = {};
pthread_t mainThread;

long long nowMilliseconds(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void watch(void)
{
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long long started = runStartedAt.load();
        if (started == 0 || nowMilliseconds() - started < 1000LL * runSeconds)
            continue;
        dprintf(fuzzLoudStderr(), "fuzz: the run has taken more than %u seconds\n", runSeconds);
        // libFuzzer's own clock reports it, with the input; should the run
        // hold that signal, an abort does.
        sigaction(SIGALRM, &fuzzerHandlers[SIGALRM], nullptr);
        pthread_kill(mainThread, SIGALRM);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        sigaction(SIGABRT, &fuzzerHandlers[SIGABRT], nullptr);
        pthread_kill(mainThread, SIGABRT);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        _exit(70);
    }
}

Failure failureOf(unsigned choice)
{
    static const Failure kinds[] = {FAIL_NONE,        FAIL_NONE,        FAIL_CALL,        FAIL_READ_ONLY_FOLDER,
                                    FAIL_FOLDER_AT_OUTPUT, FAIL_FILE_SIZE, FAIL_DESCRIPTORS, FAIL_STDOUT};
    return kinds[choice & 7];
}

// The steps a run stops at when the input asks, and the signals it gets
// there. Before the completion line an interrupt undoes the run; after it
// the run ends as it said.
const char *const STOPS_AT[] = {"locked0", "reserved0", "placed1", "placed2", "placed3", "complete0", "committed0"};
const size_t FIRST_STOP_AFTER_COMPLETION = 5;
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What stays from one execution to the next: the run's folder, renamed to
// what the next input names, with what it holds (as the last snapshot of
// it gave it), and the TMPDIR folder, empty between runs. A rename costs
// less than a new folder, and many inputs lay out the earlier files that
// the one before did. The folder's descriptor stays open through the
// renames, so that the harness walks no path to reach it.
struct Kept {
    std::string folder;
    int dir = -1;
    Holdings holds;
    std::string tmp;
} kept;

bool isFolderAt(const std::string &path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string defaultTemporaryStandIn(void)
{
    return scratch() + "/slash-tmp";
}

// Names that fill the release list to want characters, a blank or a line
// end after each, so that short inputs reach its limit too.
std::vector<std::string> fillerNames(size_t want)
{
    std::vector<std::string> names;
    for (size_t used = 0; want - used >= 2;) {
        size_t block = std::min(want - used, RULE_NAME_MAX + 1);
        if (want - used - block == 1)
            block--;
        names.push_back(std::string(block - 1, 'p'));
        used += block;
    }
    return names;
}

void fill(Run &run, unsigned amount)
{
    std::vector<std::string> names = fillerNames(RULE_LIST_MAX - 4 * (amount - 1));
    std::string lines;
    for (const std::string &name : names)
        lines += name + "\n";
    run.typed = lines + run.typed;
    run.report = lines + run.report;
    size_t first = run.args.size() > 3 && run.args[2] == "-o" ? 4 : 2;
    if (run.args.size() > first && run.args[first] == "-r") {
        std::vector<std::string> given;
        for (const std::string &name : names) {
            given.push_back("-r");
            given.push_back(name);
        }
        run.args.insert(run.args.begin() + static_cast<long>(first), given.begin(), given.end());
    }
}

} // namespace

void setUpStage(unsigned seconds)
{
    dropPermissionOverride();
    // Below TMPDIR, so that the scripts' clean-up takes what a crash
    // leaves; otherwise a file system in memory where there is one, where
    // the run's files and their syncs cost little.
    const char *parent = getenv("TMPDIR");
    struct stat shm = {};
    std::string under = parent != nullptr && parent[0] != '\0' ? parent
                        : stat("/dev/shm", &shm) == 0 && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                      : "/tmp";
    std::string pattern = under + "/torvanel-fuzz-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    FUZZ_CHECK(mkdtemp(made.data()) != nullptr);
    char absolute[PATH_MAX];
    FUZZ_CHECK(realpath(made.data(), absolute) != nullptr);
    scratch() = absolute;
    const std::string &base = scratch();
    for (const char *sub : {"/w", "/tmp", "/bin", "/in", "/slash-tmp"})
        FUZZ_CHECK(mkdir((base + sub).c_str(), 0755) == 0);
    setDefaultTemporaryStandIn(defaultTemporaryStandIn());
    // The report commands: the output and status the input gives.
    for (const char *name : {"/bin/hvn", "/bin/Report"})
        FUZZ_CHECK(symlink(TORVANEL_FUZZ_STANDIN, (base + name).c_str()) == 0);
    setenv("TORVANEL_FUZZ_IN", (base + "/in").c_str(), 1);
    // What a symbolic link at an output name points to; each run that
    // plants the link checks that it is still this.
    writeFile(base + "/in/target", "target\n");
    FUZZ_CHECK(startingDirectory() >= 0);
    makeConsolePipe(consolePipes().out);
    makeConsolePipe(consolePipes().err);
    atexit([] { removeFolderTree(scratch()); });
    setenv("PATH", (base + "/bin:/usr/bin:/bin").c_str(), 1);
    secondShape(false, false, queryBuildPlatform() == INTEL);
    runSeconds = seconds;
    mainThread = pthread_self();
    if (seconds > 0)
        std::thread(watch).detach();
}

bool prepareRun(Input &in, Stage &stage)
{
    Run &run = stage.run;
    run.intel = queryBuildPlatform() == INTEL;
    run.version = TORVANEL_VERSION;
    std::string (&fields)[FIELDS] = in.fields;
    run.args = std::move(in.args);
    if (!in.interrupt && in.insert && in.insertByte != '\0') {
        // A field, or the last, fourth or third argument.
        size_t back = in.insertField - FIELDS;
        std::string *field = in.insertField < FIELDS ? &fields[in.insertField]
                             : back == 0 && !run.args.empty() ? &run.args.back()
                             : back > 0 && run.args.size() > 4 - back ? &run.args[4 - back]
                                                                      : nullptr;
        if (field != nullptr)
            field->insert(in.insertAt % (field->size() + 1), 1, in.insertByte);
    }
    if (in.releases != 0) {
        // Where the run looks for the first release argument.
        size_t first = run.args.size() > 3 && run.args[2] == "-o" ? 4 : 2;
        if (run.args.size() > first)
            run.args.resize(first);
        if (in.releases == 2)
            run.args.push_back("-a");
    }
    run.typed = std::move(fields[FIELD_TYPED]);
    run.report = std::move(fields[FIELD_REPORT]);
    if (in.fill > 0)
        fill(run, in.fill);
    if (run.args.size() + 1 > ARGUMENT_LIMIT)
        return false;
    stage.base = baseOf(run.args);
    // A base name with a slash would write outside the run's folder.
    if (stage.base.find('/') != std::string::npos)
        return false;
    stage.reportRun = run.args.size() >= 3 && std::find(run.args.begin(), run.args.end(), "-a") != run.args.end();
    unsigned mode = stage.tmpdirMode = in.tmpdir;
    std::string name = fields[FIELD_FOLDER];
    // The Intel build takes a backslash in a folder as cmd does, but on
    // this system its report command runs through sh, where the backslash
    // escapes: a fact of the test build that the rules leave open. The run
    // folder reaches the report command through a relative TMPDIR, which
    // the run makes absolute from it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        (run.intel && mode == 2 && name.find('\\') != std::string::npos))
        name = "w";
    run.folder = scratch() + "/w/" + name;
    if (kept.folder.empty()) {
        if (mkdir(run.folder.c_str(), 0755) != 0)
            return false;
        kept.folder = run.folder;
        kept.dir = openFolderAt(AT_FDCWD, kept.folder.c_str());
    } else if (run.folder != kept.folder) {
        if (rename(kept.folder.c_str(), run.folder.c_str()) != 0)
            return false;
        kept.folder = run.folder;
    }
    std::string suffix = fields[FIELD_TMPDIR];
    if (suffix == "." || suffix == ".." || suffix.find('/') != std::string::npos ||
        (run.intel && suffix.find('\\') != std::string::npos))
        suffix.clear();
    stage.tmpFolder = scratch() + "/tmp" + (suffix.empty() ? "" : "/" + suffix);
    run.tmpdirSet = mode != 3 || in.tmpdirEmpty;
    run.tmpdir = mode == 3 ? "" : mode == 2 ? "../../tmp" + (suffix.empty() ? "" : "/" + suffix) : stage.tmpFolder;
    std::string tmpWanted = mode != 1 && !suffix.empty() ? stage.tmpFolder : "";
    if (tmpWanted != kept.tmp) {
        bool moved = !kept.tmp.empty() && !tmpWanted.empty() && rename(kept.tmp.c_str(), tmpWanted.c_str()) == 0;
        if (!moved && !kept.tmp.empty())
            FUZZ_CHECK(rmdir(kept.tmp.c_str()) == 0);
        kept.tmp.clear();
        if (moved || (!tmpWanted.empty() && mkdir(tmpWanted.c_str(), 0700) == 0))
            kept.tmp = tmpWanted;
    }
    if (mode == 3)
        stage.tmpFolder = defaultTemporaryStandIn();
    run.reportFails = in.reportFails;
    run.sourceSet = !run.args.empty() && run.args[0] == "-C" ? !in.unsetZelm : !in.unsetHalvern;
    stage.halvernSet = !in.unsetHalvern;
    stage.zelmSet = !in.unsetZelm;
    run.targetSet = !in.unsetTarget;
    run.keysSet = !in.unsetKeys;
    run.becomeSet = !in.unsetBecome;
    run.sourceFamily = std::move(fields[FIELD_SOURCE]);
    run.targetFamily = std::move(fields[FIELD_TARGET]);
    run.failure = failureOf(in.failure);
    run.measure = in.measure;
    run.stdoutClosed = (run.measure & 1) != 0;
    // The report's own file and command take descriptors of their own; the
    // "cat" that shows a failed report says in its own words that the
    // console is full. Those are left to the tests.
    if ((stage.reportRun && run.failure == FAIL_DESCRIPTORS) ||
        (stage.reportRun && run.reportFails && run.failure == FAIL_STDOUT))
        run.failure = FAIL_NONE;
    run.lock = static_cast<LockKind>(in.lock);
    run.deadStage = in.deadStage % DEAD_STAGES;
    // Planted only where the run can meet it as a later run would: with
    // the folder writable, and with no other failure on its way. A run
    // that puts right what a dead one left refuses to act on a folder at
    // an output name; that is the tests' to show.
    bool lockFits = run.failure == FAIL_NONE || run.failure == FAIL_STDOUT || run.failure == FAIL_CALL ||
                    (run.failure == FAIL_FOLDER_AT_OUTPUT && run.lock != LOCK_DEAD);
    if (!lockFits || stage.base.size() > RULE_BASE_MAX || (run.lock == LOCK_FOREIGN && geteuid() != 0) ||
        in.stdinOutput >= 0 || in.linkAtFirstOutput)
        run.lock = LOCK_NONE;
    // Each stream on its own shows on which one a failure's lines went.
    stage.sharedLog = in.sharedLog && run.failure != FAIL_CALL;
    stage.callKind = in.callKind % (CALL_KINDS + 1);
    stage.callOccurrence = in.callOccurrence;
    stage.callError = in.callError;
    stage.stop = in.stop % (sizeof STOPS_AT / sizeof STOPS_AT[0]);
    stage.signal = INTERRUPTS[in.signal & 3];
    stage.interrupt = in.interrupt;
    return true;
}

void layOutStage(const Input &in, Stage &stage)
{
    Run &run = stage.run;
    const std::string &base = stage.base;
    int folder = kept.dir;
    bool withBase = run.args.size() > 3 && run.args[2] == "-o";
    bool prompted = run.args.size() + 1 <= (withBase ? 5U : 3U);
    // Standard input is the typed list, /dev/null or an earlier output.
    stage.stdinFrom = prompted ? typedList(run.typed) : fuzzNullDevice();
    // Names past the file-name limit cannot be laid out in advance.
    bool layout = base.size() <= RULE_BASE_MAX;
    std::vector<FolderEntry> earlierFiles;
    if (in.earlierOutputs && layout) {
        mode_t fileMode = run.failure == FAIL_NONE && in.earlierReadOnly ? 0444 : createdMode();
        for (int i = 0; i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            earlierFiles.push_back({output, fileMode, in.stdinOutput == i ? run.typed : "earlier " + output + "\n"});
        }
        run.stdinOutput = in.stdinOutput;
    }
    layOut(folder, kept.holds, earlierFiles);
    stage.linked = in.linkAtFirstOutput && layout && run.stdinOutput != 0;
    if (stage.linked) {
        std::string link = base + OUTPUT_ENDS[0];
        unlinkat(folder, link.c_str(), 0);
        FUZZ_CHECK(symlinkat((scratch() + "/in/target").c_str(), folder, link.c_str()) == 0);
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT && !layout)
        run.failure = FAIL_NONE;
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        std::string output = base + OUTPUT_ENDS[run.measure % 3];
        unlinkat(folder, output.c_str(), 0);
        FUZZ_CHECK(mkdirat(folder, output.c_str(), 0755) == 0);
    }
    // Whatever stands at that output's name by now.
    if (run.stdinOutput >= 0) {
        stage.stdinOutput = openat(folder, (base + OUTPUT_ENDS[run.stdinOutput]).c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(stage.stdinOutput >= 0);
        stage.stdinFrom = stage.stdinOutput;
    }
    stage.want = expected(run);
    // A lock matters only to a run that gets as far as locking; until
    // then the folder is as the run found it, with or without one.
    if (!stage.want.reachedLock)
        run.lock = LOCK_NONE;
    stage.heldLock = run.lock != LOCK_NONE ? plantLock(run, base) : -1;
    // The folder starts empty unless the harness laid something out in it.
    bool laidOut = !earlierFiles.empty() || stage.linked || run.failure == FAIL_FOLDER_AT_OUTPUT ||
                   run.lock != LOCK_NONE;
    if (laidOut)
        stage.before = snapshotAt(folder, true);
    // What the folder holds once a run has taken over a dead run's lock.
    stage.start = run.lock == LOCK_DEAD ? putRight(stage.before, base, LOCK_SUFFIX) : stage.before;
    // An interrupt ends a process, so that run is a child's, which takes
    // the real default temporary folder: it is left out there.
    stage.interrupt = stage.interrupt && stage.want.success && stage.want.files && run.failure == FAIL_NONE &&
                      !(stage.reportRun && stage.tmpdirMode == 3);
}

int executeRun(Stage &stage, bool &callFailed)
{
    Run &run = stage.run;
    int folder = kept.dir;
    static EnvironmentSlot environment[] = {{"TMPDIR", false, {}},           {"HV_FAMILY", false, {}},
                                            {"HV_FAMILY_CLIENT", false, {}}, {"ZELM_FAMILY", false, {}},
                                            {"ZELM_KEYS", false, {}},        {"ZELM_BECOME", false, {}}};
    setOrUnset(environment[0], run.tmpdirSet, run.tmpdir);
    setOrUnset(environment[1], run.targetSet, run.targetFamily);
    setOrUnset(environment[2], stage.halvernSet, run.sourceFamily);
    setOrUnset(environment[3], stage.zelmSet, run.sourceFamily);
    setOrUnset(environment[4], run.keysSet, "YES");
    setOrUnset(environment[5], run.becomeSet, "admin");

    std::vector<char *> argv;
    static char program[] = "torvanel";
    argv.push_back(program);
    for (std::string &arg : run.args)
        argv.push_back(&arg[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    FUZZ_CHECK(dup2(stage.stdinFrom, 0) == 0 && lseek(0, 0, SEEK_SET) == 0);
    if (stage.stdinOutput >= 0)
        FUZZ_CHECK(close(stage.stdinOutput) == 0);
    __fpurge(stdin);
    clearerr(stdin);
    if (run.failure == FAIL_READ_ONLY_FOLDER)
        FUZZ_CHECK(fchmod(folder, 0555) == 0);
    FUZZ_CHECK(fchdir(folder) == 0);

    // The console goes into the pipes; the sanitizers keep reporting on
    // the real standard error.
    const ConsolePipes &pipes = consolePipes();
    fflush(stdout);
    fflush(stderr);
    FUZZ_CHECK(dup2(pipes.err[1], 2) == 2);
    if (run.failure == FAIL_STDOUT && run.stdoutClosed) {
        close(1);
    } else if (run.failure == FAIL_STDOUT) {
        int full = open("/dev/full", O_WRONLY);
        FUZZ_CHECK(full >= 0 && dup2(full, 1) == 1 && close(full) == 0);
    } else {
        FUZZ_CHECK(dup2(stage.sharedLog ? pipes.err[1] : pipes.out[1], 1) == 1);
    }
    rlimit limitBefore = {};
    int limited = -1;
    if (run.failure == FAIL_FILE_SIZE) {
        limited = RLIMIT_FSIZE;
        setLimit(limited, fileSizeLimit(run), &limitBefore);
    } else if (run.failure == FAIL_DESCRIPTORS) {
        limited = RLIMIT_NOFILE;
        setLimit(limited, descriptorLimit(run.measure % 4), &limitBefore);
    }
    int status = 0;
    callFailed = false;
    if (stage.interrupt) {
        // The stand-in report command of a run of its own reads the report
        // there; an interrupted run is one that the rules let through.
        if (stage.reportRun)
            writeFile(scratch() + "/in/report", run.report);
        status = interruptedRun(argv.data(), run.folder, STOPS_AT[stage.stop], stage.signal);
    } else {
        // The run takes over every interrupt (and SIGCHLD and SIGXFSZ for a
        // while) and leaves them ignored or at their defaults; libFuzzer's
        // own handlers, which it sets once before the first input, are put
        // back after it. libFuzzer's clock ticks by SIGALRM, which the run
        // takes for an interrupt, so that clock stops for the run, and the
        // watch keeps its time instead.
        static const bool saved = [] {
            for (int taken = 1; taken < NSIG; taken++)
                sigaction(taken, nullptr, &fuzzerHandlers[taken]);
            return true;
        }();
        FUZZ_CHECK(saved);
        itimerval stopped = {}, clock = {};
        FUZZ_CHECK(setitimer(ITIMER_REAL, &stopped, &clock) == 0);
        currentRun() = &run;
        runStartedAt = nowMilliseconds();
        armCalls(run.failure == FAIL_CALL ? stage.callKind : CALL_KINDS, stage.callOccurrence,
                 static_cast<int>(stage.callError));
        int stdoutLost = startProgram();
        status = finishProgram(runTorvanel(argc, argv.data(), stdoutLost), stdoutLost);
        callFailed = disarmCalls();
        runStartedAt = 0;
        currentRun() = nullptr;
        // Every command the run started was waited for.
        FUZZ_CHECK(doneChildStatus() < 0);
        for (int taken = 1; taken < NSIG; taken++)
            if (taken != SIGKILL && taken != SIGSTOP)
                sigaction(taken, &fuzzerHandlers[taken], nullptr);
        FUZZ_CHECK(setitimer(ITIMER_REAL, &clock, nullptr) == 0);
    }
    if (limited >= 0)
        FUZZ_CHECK(setrlimit(limited, &limitBefore) == 0);
    clearerr(stdout);
    // finishProgram closed standard output.
    FUZZ_CHECK(dup2(fuzzNullDevice(), 1) == 1);
    fuzzLoud();
    FUZZ_CHECK(fchdir(startingDirectory()) == 0);
    if (stage.heldLock >= 0)
        FUZZ_CHECK(close(stage.heldLock) == 0);
    if (run.failure == FAIL_READ_ONLY_FOLDER || run.lock == LOCK_FOREIGN)
        FUZZ_CHECK(fchmod(folder, 0755) == 0);
    stage.out = maskReportFolders(drain(pipes.out[0]));
    stage.err = maskReportFolders(drain(pipes.err[0]));
    return status;
}

void checkEnd(Stage &stage, int status, bool callFailed)
{
    Run &run = stage.run;
    Expected &want = stage.want;
    const std::string &out = stage.out, &err = stage.err;
    const std::string &base = stage.base;
    checkSameFolder(kept.dir, run.folder);
    FolderState after = snapshotAt(kept.dir, true);
    static const bool trace = getenv("TORVANEL_FUZZ_TRACE") != nullptr;
    if (trace)
        fprintf(stderr, "fuzz: status %d, rules %d, failure %d, call failed %d, %zu releases\n", status,
                want.success ? 0 : 1, static_cast<int>(run.failure), callFailed, want.names.size());
    const std::string *texts[] = {want.first, &want.second, &want.instructions};
    if (callFailed) {
        CallFailureEnd end = {status, out, err, stage.start, stage.start, after};
        // A dead run's names may be put right or not when a call fails.
        for (const auto &entry : stage.before)
            if (after.count(entry.first) != 0 && after.at(entry.first) == entry.second)
                end.earlier[entry.first] = entry.second;
        // A dead run that could not be put right keeps its journal for
        // the next run: the lock, which still names the dead run's names.
        auto lock = after.find(base + ".lock");
        if (run.lock == LOCK_DEAD && lock != after.end() &&
            journalSuffix(lock->second.substr(lock->second.find(':') + 1)) == LOCK_SUFFIX)
            end.earlier[lock->first] = end.fresh[lock->first] = lock->second;
        for (int i = 0; want.files && i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            auto found = after.find(output);
            bool same = found != after.end() && found->second.compare(found->second.find(':') + 1,
                                                                      std::string::npos, *texts[i]) == 0;
            end.fresh[output] = same ? found->second : "the new " + output;
        }
        std::string wrong = checkCallFailureEnd(want, end);
        if (!wrong.empty()) {
            fprintf(stderr, "fuzz: after a failed call (kind %u, occurrence %u): %s\nfuzz: standard output:\n%s"
                    "fuzz: standard error:\n%sfuzz: the model's standard error:\n%s", stage.callKind,
                    stage.callOccurrence, wrong.c_str(), out.c_str(), err.c_str(), want.err.c_str());
            fuzzFail("a failed call ends the run in one of its ends", __FILE__, __LINE__);
        }
        // What the run said stays goes as the next run's folder is laid
        // out; a report folder left in TMPDIR goes now.
        hold(kept.holds, after);
        if (isFolderAt(stage.tmpFolder))
            removeFolderEntries(stage.tmpFolder);
        return;
    }
    // README "Outputs": an interrupt at any moment before the completion
    // line puts every earlier file back; the run ends by the signal, with
    // the console as far as it had come. After that line the run stands.
    bool undone = stage.interrupt && stage.stop < FIRST_STOP_AFTER_COMPLETION;
    bool logged = stage.sharedLog && run.failure != FAIL_STDOUT;
    if (undone) {
        const ConsoleSoFar &so = stage.stop < 2 ? want.atLock : want.atPlace;
        std::string outPrinted = want.out.substr(0, so.outPrinted);
        std::string logPrinted = want.log.substr(0, so.logPrinted);
        want.out.resize(so.out);
        want.err.resize(so.err);
        want.log.resize(so.log);
        // Interrupted before it put right what a dead run left, the run
        // leaves the lock, which still names it, for the next run, and
        // says so last.
        if (stage.stop == 0 && run.lock == LOCK_DEAD) {
            std::string left = journalLeftError(base + ".lock");
            want.err += left;
            want.log += left;
            logPrinted = want.log;
        }
        want.success = false;
        if (status != 128 + stage.signal) {
            fprintf(stderr, "fuzz: the run interrupted at %s by signal %d ended with status %d\n",
                    STOPS_AT[stage.stop], stage.signal, status);
            fuzzFail("an interrupt ends the run by its signal", __FILE__, __LINE__);
        }
        status = 1;
        if (logged) {
            checkConsoleCut("the console log", err, want.log, logPrinted);
        } else {
            checkConsoleCut("standard output", out, want.out, outPrinted);
            checkConsole("standard error", err, want.err, false);
        }
    } else if (logged) {
        checkConsole("the console log", err, want.log, want.outOpenEnded);
    } else {
        checkConsole("standard output", out, want.out, want.outOpenEnded);
        checkConsole("standard error", err, want.err, false);
    }
    if (want.success != (status == 0) || (status != 0 && status != 1)) {
        fprintf(stderr, "fuzz: the run ended with status %d where the rules give %d\n", status, want.success ? 0 : 1);
        fuzzFail("status as the rules give it", __FILE__, __LINE__);
    }
    FolderState &start = stage.start;
    if (status != 0 || !want.files) {
        // Nothing written, nothing replaced, no temporary file left.
        // Interrupted before it put right what a dead run left, the run may
        // leave that for the next one, with the lock, whose text must still
        // name the dead run's names.
        bool leftForNext = false;
        if (undone && run.lock == LOCK_DEAD) {
            std::string lockName = base + ".lock";
            auto lock = after.find(lockName);
            FolderState rest = after, earlier = stage.before;
            rest.erase(lockName);
            earlier.erase(lockName);
            leftForNext = lock != after.end() && rest == earlier &&
                          journalSuffix(lock->second.substr(lock->second.find(':') + 1)) == LOCK_SUFFIX;
        }
        if (after != start && !leftForNext) {
            for (const auto &entry : after)
                if (start.count(entry.first) == 0 || start.at(entry.first) != entry.second)
                    fprintf(stderr, "fuzz: the run left \"%s\" changed\n", ruleShown(entry.first).c_str());
            for (const auto &entry : start)
                if (after.count(entry.first) == 0)
                    fprintf(stderr, "fuzz: the run removed \"%s\"\n", ruleShown(entry.first).c_str());
        }
        FUZZ_CHECK(after == start || leftForNext);
    } else {
        for (int i = 0; i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            auto found = after.find(output);
            FUZZ_CHECK(found != after.end());
            const std::string &state = found->second;
            size_t colon = state.find(':');
            FUZZ_CHECK(S_ISREG(static_cast<mode_t>(std::stoul(state.substr(0, colon)))));
            if (state.compare(colon + 1, std::string::npos, *texts[i]) != 0) {
                fprintf(stderr, "fuzz: %s differs from the golden file for these values\n", output.c_str());
                fuzzFail("output as the golden files give it", __FILE__, __LINE__);
            }
            after.erase(output);
            start.erase(output);
        }
        FUZZ_CHECK(after == start);
        // The outputs are the run's new files, which no run lays out as
        // earlier ones: a state that no file has says so to the next.
        for (const char *end : OUTPUT_ENDS)
            after[base + end] = "";
        checkCommandLines(secondShape(want.zelm, want.snapshot, run.intel), run.intel, want.names, want.root,
                          want.family);
        // A link at an output name is replaced, not written through.
        if (stage.linked)
            FUZZ_CHECK(snapshot(scratch() + "/in").at("target").find(":target\n") != std::string::npos);
    }
    hold(kept.holds, after);
    // After every run, failed or not.
    checkTemporaryFolder(stage.tmpFolder, want);
    // A failed report is left for the administrator; here it goes.
    if (want.reportLeft && isFolderAt(stage.tmpFolder))
        removeFolderEntries(stage.tmpFolder);
}
