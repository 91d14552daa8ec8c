// SPDX-License-Identifier: MIT
#include "arguments.h"
#include "expected.h"
#include "os.h"
#include "shared.h"
#include "torvanel.h"

#include <fuzzer/FuzzedDataProvider.h>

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
#error                                                                                                                 \
    "Give the stand-in report command and the program with stops: -DTORVANEL_FUZZ_STANDIN=... -DTORVANEL_FUZZ_STOPS=..."
#endif

namespace {

// Enough for the longest console a run can print here: a report of
// 32 KiB, once as release lines and once as the failed command's output.
const int CONSOLE_PIPE_SIZE = 1 << 20;

// What stays from one execution to the next. The run's folder is renamed
// to what the next input names, with what it holds (as the last snapshot
// of it gave it), and the TMPDIR folder is empty between runs: a rename
// costs less than a new folder, and many inputs lay out the earlier files
// that the one before did. The folder's descriptor stays open through the
// renames, so that the harness walks no path to reach it. libFuzzer reads
// inputs and writes crash files relative to where it was started, so the
// run goes into its folder only for its length. The console of a run goes
// into pipes, not files, so that a file-size limit cannot cut it.
struct Kept {
    std::string scratch, folder, tmp;
    int dir = -1, startingDirectory = -1;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Each name with its state, in slots that keep their room: libFuzzer
    // runs an input a second time, to look for a leak, whenever its
    // execution left more allocations than it freed, as a map that grew
    // with the folder would.
    std::vector<std::pair<std::string, std::string>> slots;
    size_t held = 0;
} kept;

// What the run wrote into the pipe. The run has ended, so a read that
// gives less than it asked for has emptied it.
std::string drain(int fd)
{
    std::string text;
    static char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        FUZZ_CHECK(n > 0 || errno == EAGAIN);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        if (n < static_cast<ssize_t>(sizeof buffer))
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
void writeFileAt(int dir, const std::string &name, const std::string &text, mode_t mode = createdMode())
{
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    if (mode != createdMode())
        FUZZ_CHECK(fchmod(fd, mode) == 0);
    FUZZ_CHECK(close(fd) == 0);
}

// Makes the run's folder hold just the files wanted (name -> mode, text),
// starting from what it held: a file that is there already, as wanted,
// stays. Making a file costs many times what reading one costs, and most
// inputs lay out what the one before did.
void layOut(const std::map<std::string, std::pair<mode_t, std::string>> &wanted)
{
    std::map<std::string, std::string> missing;
    for (const auto &entry : wanted)
        missing[entry.first] = std::to_string(S_IFREG | entry.second.first) + ":" + entry.second.second;
    for (size_t i = 0; i < kept.held; i++) {
        auto want = missing.find(kept.slots[i].first);
        if (want != missing.end() && want->second == kept.slots[i].second)
            missing.erase(want);
        else
            removeTreeAt(kept.dir, kept.slots[i].first.c_str());
    }
    for (const auto &entry : missing)
        writeFileAt(kept.dir, entry.first, wanted.at(entry.first).second, wanted.at(entry.first).first);
    kept.held = 0;
}

// Standard input for a run that reads the typed list: one file, written
// over in place and cut only where it shrinks: a file in memory that is
// emptied first gives its pages back only to take them again.
int typedList(const std::string &typed)
{
    static int writer = -1, reader = -1;
    static std::string written;
    if (writer < 0) {
        std::string path = kept.scratch + "/in/typed";
        writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        reader = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(writer >= 0 && reader >= 0);
    } else if (typed == written) {
        return reader;
    }
    FUZZ_CHECK(pwrite(writer, typed.data(), typed.size(), 0) == static_cast<ssize_t>(typed.size()));
    if (written.size() > typed.size())
        FUZZ_CHECK(ftruncate(writer, static_cast<off_t>(typed.size())) == 0);
    written = typed;
    return reader;
}

// The environment the run reads, in buffers of the harness's own: setenv
// would keep a copy of every value for good. A variable once put in the
// environment stays there, pointing into its buffer, and takes each new
// value in place until it is unset (as it is also in what the harness was
// started with).
struct EnvironmentSlot {
    const char *name;
    bool placed;
    char text[INPUT_LIMIT + PATH_MAX];
} environment[] = {{"TMPDIR", false, {}},      {"HV_FAMILY", false, {}}, {"HV_FAMILY_CLIENT", false, {}},
                   {"ZELM_FAMILY", false, {}}, {"ZELM_KEYS", false, {}}, {"ZELM_BECOME", false, {}}};

void setOrUnset(EnvironmentSlot &slot, bool set, const std::string &value)
{
    if (!set) {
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

// waitpid() that goes on when libFuzzer's clock (SIGALRM) interrupts it.
pid_t waitFor(pid_t pid, int *status, int options)
{
    pid_t ended = -1;
    while ((ended = waitpid(pid, status, options)) == -1 && errno == EINTR) {
    }
    return ended;
}

// The run as a program of its own that stops itself at step, with the
// harness's standard streams and environment, in folder, as from a shell:
// no signal blocked, none caught or ignored; it is sent the signal there.
// Gives back its exit status, or 128 and the signal that ended it.
int interruptedRun(char *argv[], const std::string &folder, const char *step, int signal)
{
    setenv("TORVANEL_STOP_AT", step, 1);
    posix_spawn_file_actions_t actions;
    FUZZ_CHECK(posix_spawn_file_actions_init(&actions) == 0);
    FUZZ_CHECK(posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0);
    posix_spawnattr_t attributes;
    FUZZ_CHECK(posix_spawnattr_init(&attributes) == 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    FUZZ_CHECK(posix_spawnattr_setsigmask(&attributes, &none) == 0);
    FUZZ_CHECK(posix_spawnattr_setsigdefault(&attributes, &all) == 0);
    FUZZ_CHECK(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0);
    static char program[] = TORVANEL_FUZZ_STOPS;
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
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
    for (int fd = 0;; fd++)
        if (fcntl(fd, F_GETFD) == -1 && free-- == 0)
            return static_cast<rlim_t>(fd);
}

// The lock, and what a run that died at that stage left beside it. A live
// holder is this process, through a description of its own: the kernel
// refuses the run's lock all the same. Gives back that description, or -1.
int plantLock(const Run &run, const std::string &base)
{
    std::string lock = base + ".lock", journal = std::string(".torvanel-") + LOCK_SUFFIX;
    writeFileAt(kept.dir, lock, std::to_string(LOCK_PROCESS) + " " + LOCK_HOST + " " + LOCK_SUFFIX + "\n");
    if (run.lock == LOCK_LIVE) {
        int fd = openat(kept.dir, lock.c_str(), O_RDWR | O_CLOEXEC);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        FUZZ_CHECK(fd >= 0 && fcntl(fd, F_OFD_SETLK, &whole) == 0);
        return fd;
    }
    if (run.lock == LOCK_FOREIGN) {
        FUZZ_CHECK(fchownat(kept.dir, lock.c_str(), OTHER_USER, OTHER_USER, 0) == 0);
        FUZZ_CHECK(fchmod(kept.dir, 01777) == 0);
    }
    if (run.lock != LOCK_DEAD || run.deadStage == DEAD_LOCK_ALONE)
        return -1;
    for (int i = 0; i < 3; i++)
        writeFileAt(kept.dir, journal + ".new" + std::to_string(i + 1), "dead new " + std::to_string(i + 1) + "\n");
    int placed = run.deadStage == DEAD_FIRST_PLACED ? 1 : run.deadStage >= DEAD_ALL_PLACED ? 3 : 0;
    for (int i = 0; i < placed; i++) {
        std::string number = std::to_string(i + 1), output = base + OUTPUT_ENDS[i];
        if (faccessat(kept.dir, output.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            FUZZ_CHECK(linkat(kept.dir, output.c_str(), kept.dir, (journal + ".old" + number).c_str(), 0) == 0);
        else
            writeFileAt(kept.dir, journal + ".none" + number, "");
        FUZZ_CHECK(renameat(kept.dir, (journal + ".new" + number).c_str(), kept.dir, output.c_str()) == 0);
    }
    if (run.deadStage != DEAD_COMMITTED)
        writeFileAt(kept.dir, journal, "");
    return -1;
}

// The time limit of one run: a run still going past it is a hang, which
// libFuzzer reports as its own timeout once its handlers are back.
std::atomic<long long> runStartedAt{0};
unsigned runSeconds = 0;
struct sigaction fuzzerHandlers[NSIG] = {};
pthread_t mainThread;

long long nowMilliseconds(void)
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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

// The failures an input may choose: none, twice as often as each other.
const Failure FAILURES[] = {FAIL_NONE,      FAIL_NONE,        FAIL_CALL,  FAIL_READ_ONLY_FOLDER, FAIL_FOLDER_AT_OUTPUT,
                            FAIL_FILE_SIZE, FAIL_DESCRIPTORS, FAIL_STDOUT};
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The texts, in the order the input gives them; the arguments follow.
enum Field { FIELD_FOLDER, FIELD_TMPDIR, FIELD_SOURCE, FIELD_TARGET, FIELD_TYPED, FIELD_REPORT, FIELDS };

// The release list starts with names that leave it 4 * (amount - 1)
// characters short of its limit, a line end after each; made once for
// each amount, as each is 20,000 characters.
void fill(Run &run, unsigned amount)
{
    static std::string lines[32];
    static std::vector<std::string> given[32];
    std::string &typed = lines[amount - 1];
    if (typed.empty()) {
        static char words[RULE_LIST_MAX + 1];
        fuzzFillWords(words, sizeof words, RULE_LIST_MAX - 4 * (amount - 1));
        for (const char *name = strtok(words, " "); name != nullptr; name = strtok(nullptr, " ")) {
            typed += std::string(name) + "\n";
            given[amount - 1].insert(given[amount - 1].end(), {"-r", name});
        }
    }
    run.typed.insert(0, typed);
    run.report.insert(0, typed);
    size_t first = firstReleaseArgument(run.args);
    if (run.args.size() > first && run.args[first] == "-r")
        run.args.insert(run.args.begin() + static_cast<long>(first), given[amount - 1].begin(),
                        given[amount - 1].end());
}

// The next text of the input's start, each ended by a backslash and any
// other byte ("\\" is a backslash), as ConsumeRandomLengthString() reads
// it, without setting aside room for the rest of the input each time. A
// text is cut at a zero byte, as an argument or a variable would be.
std::string textOf(const uint8_t *&at, const uint8_t *end)
{
    // Its length first, so that it is made at once.
    size_t length = 0;
    const uint8_t *scan = at;
    for (; scan < end && !(*scan == '\\' && scan + 1 < end && scan[1] != '\\'); length++)
        scan += *scan == '\\' && scan + 1 < end ? 2 : 1;
    std::string text;
    text.reserve(length);
    for (; at < scan; at++) {
        text += static_cast<char>(*at);
        if (*at == '\\' && at + 1 < scan)
            at++;
    }
    at = scan < end ? scan + 2 : end;
    size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

} // namespace

void setUpStage(unsigned seconds)
{
    // Root may do anything in any folder; a read-only folder fails it only
    // without the capability to override file permissions.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    FUZZ_CHECK(syscall(SYS_capget, &header, caps) == 0);
    caps[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    FUZZ_CHECK(syscall(SYS_capset, &header, caps) == 0);
    // Below TMPDIR, so that the scripts' clean-up takes what a crash
    // leaves; otherwise a file system in memory where there is one, where
    // the run's files and their syncs cost little.
    const char *parent = getenv("TMPDIR");
    std::string under = parent != nullptr && parent[0] != '\0' ? parent
                        : access("/dev/shm", W_OK) == 0        ? "/dev/shm"
                                                               : "/tmp";
    std::string pattern = under + "/torvanel-fuzz-XXXXXX";
    char absolute[PATH_MAX];
    FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr && realpath(pattern.c_str(), absolute) != nullptr);
    const std::string &base = kept.scratch = absolute;
    for (const char *sub : {"/w", "/tmp", "/bin", "/in", "/slash-tmp"})
        FUZZ_CHECK(mkdir((base + sub).c_str(), 0755) == 0);
    setDefaultTemporaryStandIn(base + "/slash-tmp");
    // The report commands: the output and status the input gives.
    for (const char *name : {"/bin/hvn", "/bin/Report"})
        FUZZ_CHECK(symlink(TORVANEL_FUZZ_STANDIN, (base + name).c_str()) == 0);
    setenv("TORVANEL_FUZZ_IN", (base + "/in").c_str(), 1);
    // What a symbolic link at an output name points to; each run that
    // plants the link checks that it is still this.
    writeFileAt(AT_FDCWD, base + "/in/target", "target\n");
    kept.startingDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(kept.startingDirectory >= 0);
    for (int *ends : {kept.out, kept.err}) {
        FUZZ_CHECK(pipe2(ends, O_CLOEXEC) == 0);
        FUZZ_CHECK(fcntl(ends[1], F_SETPIPE_SZ, CONSOLE_PIPE_SIZE) >= CONSOLE_PIPE_SIZE);
        FUZZ_CHECK(fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0);
    }
    atexit([] { removeFolderTree(kept.scratch); });
    setenv("PATH", (base + "/bin:/usr/bin:/bin").c_str(), 1);
    secondShape(false, false, queryBuildPlatform() == INTEL);
    runSeconds = seconds;
    mainThread = pthread_self();
    if (seconds > 0)
        std::thread(watch).detach();
}

bool prepareRun(const uint8_t *bytes, size_t size, Stage &stage)
{
    // The choices are taken from the input's end, the texts from its start.
    FuzzedDataProvider data(bytes, size);
    auto pick = [&](unsigned most) { return data.ConsumeIntegralInRange<unsigned>(0, most); };
    Run &run = stage.run;
    // 0: the arguments as they are; 1: none after the base, so the prompt
    // reads standard input; 2: "-a" in their place.
    unsigned releases = pick(3) % 3;
    stage.earlierOutputs = data.ConsumeBool();
    stage.earlierAsInput = data.ConsumeBool() ? static_cast<int>(pick(2)) : -1;
    unsigned mode = stage.tmpdirMode = pick(3);
    bool tmpdirEmpty = data.ConsumeBool();
    stage.unset = pick(31);
    run.reportFails = data.ConsumeBool();
    bool linkAtFirstOutput = data.ConsumeBool();
    run.failure = FAILURES[pick(7)];
    run.measure = pick(31);
    stage.earlierReadOnly = data.ConsumeBool();
    stage.callKind = pick(255) % (CALL_KINDS + 1);
    stage.callOccurrence = pick(31);
    stage.callError = pick(7);
    // A byte put into one field where a rule treats it apart: a change of
    // two choices, not a lucky insertion in the right place. The field is
    // one of the texts, or the last, fourth or third argument.
    bool insert = data.ConsumeBool();
    unsigned insertField = pick(FIELDS + 2), insertAt = pick(15);
    char insertByte = static_cast<char>(pick(255));
    run.sharedLog = data.ConsumeBool();
    run.lock = static_cast<LockKind>(pick(3));
    run.deadStage = pick(4) % DEAD_STAGES;
    // One in eight: each is a process of its own, which costs tens of runs.
    stage.interrupt = pick(7) == 7;
    run.stop = static_cast<int>(pick(6) % STOP_COUNT);
    run.signal = INTERRUPTS[pick(3) & 3];
    // Rarely: such a run writes lists of 20,000 characters.
    unsigned filled = pick(255) >= 248 ? 1 + pick(31) : 0;
    const uint8_t *at = bytes, *end = bytes + data.remaining_bytes();
    std::string fields[FIELDS];
    for (std::string &field : fields)
        field = textOf(at, end);
    while (at < end) {
        if (run.args.size() + 1 >= ARGUMENT_LIMIT)
            return false;
        run.args.push_back(textOf(at, end));
    }

    run.intel = queryBuildPlatform() == INTEL;
    run.version = TORVANEL_VERSION;
    if (!stage.interrupt && insert && insertByte != '\0') {
        size_t back = insertField - FIELDS;
        std::string *field = insertField < FIELDS                     ? &fields[insertField]
                             : back == 0 && !run.args.empty()         ? &run.args.back()
                             : back > 0 && run.args.size() > 4 - back ? &run.args[4 - back]
                                                                      : nullptr;
        if (field != nullptr)
            field->insert(insertAt % (field->size() + 1), 1, insertByte);
    }
    if (releases != 0) {
        size_t first = firstReleaseArgument(run.args);
        if (run.args.size() > first)
            run.args.resize(first);
        if (releases == 2)
            run.args.push_back("-a");
    }
    run.typed = std::move(fields[FIELD_TYPED]);
    run.report = std::move(fields[FIELD_REPORT]);
    if (filled > 0)
        fill(run, filled);
    const std::string &base = stage.base = baseOf(run.args);
    // A base name with a slash would write outside the run's folder.
    if (run.args.size() + 1 > ARGUMENT_LIMIT || base.find('/') != std::string::npos)
        return false;
    stage.reportRun = reportRun(run);
    std::string name = fields[FIELD_FOLDER], suffix = fields[FIELD_TMPDIR];
    // The Intel build takes a backslash in a folder as cmd does, but on
    // this system its report command runs through sh, where the backslash
    // escapes: a fact of the test build that the rules leave open. The run
    // folder reaches the report command through a relative TMPDIR, which
    // the run makes absolute from it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        (run.intel && mode == 2 && name.find('\\') != std::string::npos))
        name = "w";
    run.folder = kept.scratch + "/w/" + name;
    if (kept.folder.empty() ? mkdir(run.folder.c_str(), 0755) != 0
                            : run.folder != kept.folder && rename(kept.folder.c_str(), run.folder.c_str()) != 0)
        return false;
    if (kept.folder.empty())
        kept.dir = openFolderAt(AT_FDCWD, run.folder.c_str());
    kept.folder = run.folder;
    if (suffix == "." || suffix == ".." || suffix.find('/') != std::string::npos ||
        (run.intel && suffix.find('\\') != std::string::npos))
        suffix.clear();
    stage.tmpFolder = kept.scratch + "/tmp" + (suffix.empty() ? "" : "/" + suffix);
    run.tmpdirSet = mode != 3 || tmpdirEmpty;
    run.tmpdir = mode == 3 ? "" : mode == 2 ? "../../tmp" + (suffix.empty() ? "" : "/" + suffix) : stage.tmpFolder;
    // The TMPDIR folder moves to its new name by a rename where it can.
    std::string tmpWanted = mode != 1 && !suffix.empty() ? stage.tmpFolder : "";
    if (tmpWanted != kept.tmp) {
        bool moved = !kept.tmp.empty() && !tmpWanted.empty() && rename(kept.tmp.c_str(), tmpWanted.c_str()) == 0;
        if (!moved && !kept.tmp.empty())
            FUZZ_CHECK(rmdir(kept.tmp.c_str()) == 0);
        kept.tmp = moved || (!tmpWanted.empty() && mkdir(tmpWanted.c_str(), 0700) == 0) ? tmpWanted : "";
    }
    if (mode == 3)
        stage.tmpFolder = kept.scratch + "/slash-tmp";
    run.sourceSet = (stage.unset & (!run.args.empty() && run.args[0] == "-C" ? 4 : 2)) == 0;
    run.targetSet = (stage.unset & 1) == 0;
    run.keysSet = (stage.unset & 8) == 0;
    run.becomeSet = (stage.unset & 16) == 0;
    run.sourceFamily = std::move(fields[FIELD_SOURCE]);
    run.targetFamily = std::move(fields[FIELD_TARGET]);
    run.stdoutClosed = (run.measure & 1) != 0;
    leaveToTheTests(run);
    // Planted only where the run can meet it as a later run would.
    if (base.size() > RULE_BASE_MAX || (run.lock == LOCK_FOREIGN && geteuid() != 0) || stage.earlierAsInput >= 0 ||
        linkAtFirstOutput)
        run.lock = LOCK_NONE;
    // Each stream on its own shows on which one a failure's lines went.
    run.sharedLog = run.sharedLog && run.failure != FAIL_CALL;
    stage.linked = linkAtFirstOutput;
    return true;
}

void layOutStage(Stage &stage)
{
    Run &run = stage.run;
    const std::string &base = stage.base;
    bool prompted = run.args.size() <= firstReleaseArgument(run.args);
    // Standard input is the typed list, /dev/null or an earlier output.
    stage.stdinFrom = prompted ? typedList(run.typed) : fuzzNullDevice();
    // Names past the file-name limit cannot be laid out in advance.
    bool layout = base.size() <= RULE_BASE_MAX;
    std::map<std::string, std::pair<mode_t, std::string>> earlier;
    if (stage.earlierOutputs && layout) {
        mode_t fileMode = run.failure == FAIL_NONE && stage.earlierReadOnly ? 0444 : createdMode();
        for (int i = 0; i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            earlier[output] = {fileMode, stage.earlierAsInput == i ? run.typed : "earlier " + output + "\n"};
        }
        run.stdinOutput = stage.earlierAsInput;
    }
    layOut(earlier);
    stage.linked = stage.linked && layout && run.stdinOutput != 0;
    if (stage.linked) {
        std::string link = base + OUTPUT_ENDS[0];
        unlinkat(kept.dir, link.c_str(), 0);
        FUZZ_CHECK(symlinkat((kept.scratch + "/in/target").c_str(), kept.dir, link.c_str()) == 0);
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT && !layout)
        run.failure = FAIL_NONE;
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        std::string output = base + OUTPUT_ENDS[run.measure % 3];
        unlinkat(kept.dir, output.c_str(), 0);
        FUZZ_CHECK(mkdirat(kept.dir, output.c_str(), 0755) == 0);
    }
    // Whatever stands at that output's name by now.
    if (run.stdinOutput >= 0) {
        stage.stdinFrom = openat(kept.dir, (base + OUTPUT_ENDS[run.stdinOutput]).c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(stage.stdinFrom >= 0);
    }
    stage.want = expected(run);
    // A lock matters only to a run that gets as far as locking; until
    // then the folder is as the run found it, with or without one.
    if (!stage.want.reachedLock)
        run.lock = LOCK_NONE;
    stage.heldLock = run.lock != LOCK_NONE ? plantLock(run, base) : -1;
    // The folder starts empty unless the harness laid something out in it.
    if (!earlier.empty() || stage.linked || run.failure == FAIL_FOLDER_AT_OUTPUT || run.lock != LOCK_NONE)
        stage.end.before = snapshotAt(kept.dir, true);
    // An interrupt ends a process, so that run is a child's, which takes
    // the real default temporary folder: it is left out there.
    stage.interrupt = stage.interrupt && stage.want.success && stage.want.files && run.failure == FAIL_NONE &&
                      !(stage.reportRun && stage.tmpdirMode == 3);
    if (!stage.interrupt)
        run.stop = -1;
}

void executeRun(Stage &stage)
{
    Run &run = stage.run;
    const std::string yes = "YES", admin = "admin";
    const std::pair<bool, const std::string *> values[] = {{run.tmpdirSet, &run.tmpdir},
                                                           {run.targetSet, &run.targetFamily},
                                                           {(stage.unset & 2) == 0, &run.sourceFamily},
                                                           {(stage.unset & 4) == 0, &run.sourceFamily},
                                                           {run.keysSet, &yes},
                                                           {run.becomeSet, &admin}};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++)
        setOrUnset(environment[i], values[i].first, *values[i].second);
    std::vector<char *> argv;
    static char program[] = "torvanel";
    argv.push_back(program);
    for (std::string &arg : run.args)
        argv.push_back(&arg[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    FUZZ_CHECK(dup2(stage.stdinFrom, 0) == 0 && lseek(0, 0, SEEK_SET) == 0);
    if (run.stdinOutput >= 0)
        FUZZ_CHECK(close(stage.stdinFrom) == 0);
    __fpurge(stdin);
    clearerr(stdin);
    if (run.failure == FAIL_READ_ONLY_FOLDER)
        FUZZ_CHECK(fchmod(kept.dir, 0555) == 0);
    FUZZ_CHECK(fchdir(kept.dir) == 0);
    // The console goes into the pipes; the sanitizers keep reporting on
    // the real standard error.
    fflush(stdout);
    fflush(stderr);
    FUZZ_CHECK(dup2(kept.err[1], 2) == 2);
    if (run.failure == FAIL_STDOUT && run.stdoutClosed) {
        close(1);
    } else if (run.failure == FAIL_STDOUT) {
        int full = open("/dev/full", O_WRONLY);
        FUZZ_CHECK(full >= 0 && dup2(full, 1) == 1 && close(full) == 0);
    } else {
        FUZZ_CHECK(dup2(run.sharedLog ? kept.err[1] : kept.out[1], 1) == 1);
    }
    rlimit before = {};
    int limited = run.failure == FAIL_FILE_SIZE ? RLIMIT_FSIZE : run.failure == FAIL_DESCRIPTORS ? RLIMIT_NOFILE : -1;
    if (limited >= 0) {
        FUZZ_CHECK(getrlimit(limited, &before) == 0);
        rlimit limit = before;
        limit.rlim_cur = limited == RLIMIT_FSIZE ? fileSizeLimit(run) : descriptorLimit(run.measure % 4);
        FUZZ_CHECK(setrlimit(limited, &limit) == 0);
    }
    RunEnd &end = stage.end;
    if (stage.interrupt) {
        // The stand-in report command of a run of its own reads the report
        // there; an interrupted run is one that the rules let through.
        if (stage.reportRun)
            writeFileAt(AT_FDCWD, kept.scratch + "/in/report", run.report);
        end.status = interruptedRun(argv.data(), run.folder, STOPS[run.stop], run.signal);
    } else {
        // The run takes over every interrupt (and SIGCHLD and SIGXFSZ for a
        // while) and leaves them ignored or at their defaults; libFuzzer's
        // own handlers, which it sets once before the first input, are put
        // back after it wherever the run changed one (as it does through
        // sigaction() or signal(), which the harness takes over). libFuzzer's clock ticks by SIGALRM, which the run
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
        runStartedAt = nowMilliseconds();
        armCalls(run, run.failure == FAIL_CALL ? stage.callKind : CALL_KINDS, stage.callOccurrence, stage.callError);
        int stdoutLost = startProgram();
        end.status = finishProgram(runTorvanel(argc, argv.data(), stdoutLost), stdoutLost);
        end.callFailed = disarmCalls();
        runStartedAt = 0;
        uint64_t changed = signalsToPutBack(fuzzerHandlers);
        for (int taken = 1; taken < NSIG; taken++)
            if ((changed >> (taken - 1) & 1) != 0)
                sigaction(taken, &fuzzerHandlers[taken], nullptr);
        signalsToPutBack(fuzzerHandlers);
        FUZZ_CHECK(setitimer(ITIMER_REAL, &clock, nullptr) == 0);
    }
    if (limited >= 0)
        FUZZ_CHECK(setrlimit(limited, &before) == 0);
    clearerr(stdout);
    // finishProgram closed standard output.
    FUZZ_CHECK(dup2(fuzzNullDevice(), 1) == 1);
    fuzzLoud();
    FUZZ_CHECK(fchdir(kept.startingDirectory) == 0);
    if (stage.heldLock >= 0)
        FUZZ_CHECK(close(stage.heldLock) == 0);
    if (run.failure == FAIL_READ_ONLY_FOLDER || run.lock == LOCK_FOREIGN)
        FUZZ_CHECK(fchmod(kept.dir, 0755) == 0);
    end.out = drain(kept.out[0]);
    end.err = drain(kept.err[0]);
}

void checkEnd(Stage &stage)
{
    const Run &run = stage.run;
    const Expected &want = stage.want;
    RunEnd &end = stage.end;
    // The folder open at dir is still the one at the run's name: a run that
    // removed or moved its folder would otherwise look like one that left
    // it empty.
    struct stat held = {}, named = {};
    FUZZ_CHECK(fstat(kept.dir, &held) == 0 && lstat(run.folder.c_str(), &named) == 0);
    FUZZ_CHECK(held.st_dev == named.st_dev && held.st_ino == named.st_ino);
    end.after = snapshotAt(kept.dir, true);
    // No TMPDIR folder (or a name too long for one) holds nothing. The
    // harness makes a folder there, never a link.
    int tmp = open(stage.tmpFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    FUZZ_CHECK(tmp >= 0 || errno != ELOOP);
    if (tmp >= 0) {
        end.tmp = snapshotAt(tmp);
        FUZZ_CHECK(close(tmp) == 0);
    }
    static const bool trace = getenv("TORVANEL_FUZZ_TRACE") != nullptr;
    if (trace)
        fprintf(stderr, "fuzz: status %d, model %d, failure %d, call failed %d, %zu releases\n", end.status,
                want.success ? 0 : 1, static_cast<int>(run.failure), end.callFailed, want.names.size());
    std::string wrong = judgeEnd(run, want, end);
    if (!wrong.empty()) {
        fprintf(stderr, "fuzz: %s\n", wrong.c_str());
        if (end.callFailed)
            fprintf(stderr,
                    "fuzz: the call that failed: kind %u, occurrence %u\nfuzz: standard output:\n%s"
                    "fuzz: standard error:\n%sfuzz: the model's standard error:\n%s",
                    stage.callKind, stage.callOccurrence, end.out.c_str(), end.err.c_str(), want.err.c_str());
        fuzzFail("the run ends as the model says", __FILE__, __LINE__);
    }
    if (end.status == 0 && want.files && !end.callFailed) {
        checkCommandLines(secondShape(want.zelm, want.snapshot, run.intel), run.intel, want.names, want.root,
                          want.family);
        // A link at an output name is replaced, not written through.
        if (stage.linked)
            FUZZ_CHECK(snapshot(kept.scratch + "/in").at("target").find(":target\n") != std::string::npos);
        // The outputs are the run's new files, which no run lays out as
        // earlier ones: a state that no file has says so to the next.
        for (const char *output : OUTPUT_ENDS)
            end.after[stage.base + output] = "";
    }
    // What the run said stays goes as the next run's folder is laid out;
    // a failed report, left for the administrator, goes now.
    if (kept.slots.size() < end.after.size())
        kept.slots.resize(end.after.size());
    kept.held = 0;
    for (const auto &entry : end.after) {
        kept.slots[kept.held].first = entry.first;
        kept.slots[kept.held++].second = entry.second;
    }
    if (!end.tmp.empty())
        removeFolderEntries(stage.tmpFolder);
}
