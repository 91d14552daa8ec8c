// SPDX-License-Identifier: MIT
// The whole run, in the flavour this harness is built in, with everything
// it reads taken from the input:
//
//   byte 0  bits 0-1 how the releases are given (0, 3: the arguments as
//           they are; 1: none, so the prompt reads standard input; 2: "-a"
//           in their place); bit 2 earlier outputs lie in the folder; bit 3
//           standard input is one of them (bits 4-5 say which); bits 6-7
//           TMPDIR: 0 a folder below the scratch folder, 1 one that does not
//           exist, 2 a relative name of one, 3 unset (empty with byte 1 bit 7)
//   byte 1  bits 0-4 unset HV_FAMILY, HV_FAMILY_CLIENT, ZELM_FAMILY,
//           ZELM_KEYS, ZELM_BECOME; bit 5 the report command fails; bit 6
//           a symbolic link at the first output name
//   byte 2  bits 0-2 a failure the system gives (0-2 none, then a
//           read-only folder; a folder at an output name; a file-size
//           limit; too few file descriptors; standard output closed or
//           full), bits 3-7 its measure; with none, bit 3 makes the
//           earlier outputs read-only files, which are replaced all the same
//   bytes 3, 4  with byte 3 bit 7, byte 4 goes into a field: bits 0-2 say
//           which (the folder name, the TMPDIR folder, the source family,
//           standard input, the report, the last, fourth or third
//           argument), bits 3-6 where in it. A byte that a rule treats
//           apart, in the one value where it matters, is then a change of
//           two header bytes, not a lucky insertion in the right place.
//   byte 5  bit 0 standard output and standard error share one log, which
//           must read in the order the lines were printed; otherwise each
//           is caught apart, which shows on which stream each line went;
//           bits 1-3 a lock at the base's lock name: 0, 1 none, 2 held by
//           a live process, 3 another user's in a folder that others may
//           write (as root), 4-7 left by a run that died, bits 4-6 at which
//           step (modulo 5: the lock alone, its new files written, the
//           first or all three in place, or past its commit point);
//           bit 7 a run that the rules let through is interrupted, in a
//           child process, at the step that byte 3 bits 0-2 pick (modulo 7:
//           the lock held, the names reserved, the first, second or third
//           file in place, the completion line out, the earlier files being
//           let go) by the signal of bits 3-4 (SIGINT, SIGTERM, SIGHUP,
//           SIGPIPE); byte 3 then puts no byte into a field
//
// then fields ended by zero bytes: the name of the folder the run is made
// in, the name of the TMPDIR folder, the source family, the target family,
// standard input, the report command's output, and the arguments after the
// command name.
//
// The run must end as the model of the documented behaviour says (the
// model the test suite uses too): status 0 when every value is valid and
// the system fails nothing, with all three files exactly as the golden
// files give them for those values and every "!" line sound; status 1
// otherwise, with the folder as it was, byte for byte. Either way every
// console line is the model's, on its stream and in its order, and the
// TMPDIR folder holds nothing, or after a failed report command just the
// report's folder with the report.
//
// Each execution costs little beyond the run itself: the run's folder and
// its TMPDIR folder stay from one execution to the next, renamed to what
// the next input names, with the earlier files that it lays out again; the
// typed list and the environment are rewritten in place; a lock is planted
// only where the rules let the run get as far as locking; and a report
// command is answered in-process.
#include "expected.h"
#include "shared.h"
#include "os.h"
#include "torvanel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <dirent.h>
#include <dlfcn.h>
#include <linux/capability.h>
#include <iterator>
#include <map>
#include <stdio_ext.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

#if !defined(TORVANEL_FUZZ_STANDIN) || !defined(TORVANEL_FUZZ_STOPS)
#error "Give the stand-in report command and the program with stops: -DTORVANEL_FUZZ_STANDIN=... -DTORVANEL_FUZZ_STOPS=..."
#endif

namespace {

const size_t ARGUMENT_LIMIT = 400;
const size_t INPUT_LIMIT = 32768;
const size_t HEADER_SIZE = 6;
// Enough for the longest console a run can print here: a report of
// 32 KiB, once as release lines and once as the failed command's output.
const int CONSOLE_PIPE_SIZE = 1 << 20;

std::string &scratch(void)
{
    static std::string base;
    return base;
}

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

// The folder primitives below read and write with descriptors and buffers
// of the harness's own: opendir and fopen each take a fresh allocation,
// which the sanitizer fills, and a path walk per name, at every execution.

// Calls visit with each name in the folder open at dir, "." and ".."
// left out; again reads it from the start once more.
template <typename Visit> void forEachEntry(int dir, Visit visit, bool again = false)
{
    alignas(dirent64) char buffer[8192];
    if (again)
        FUZZ_CHECK(lseek(dir, 0, SEEK_SET) == 0);
    for (;;) {
        ssize_t n = getdents64(dir, buffer, sizeof buffer);
        FUZZ_CHECK(n >= 0);
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                visit(name);
        }
    }
}

int openFolderAt(int dir, const char *name)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

void removeTreeAt(int dir, const char *name);

// Everything in the folder open at dir. Names go while the folder is read,
// so it is read again until a reading finds none.
void removeEntriesAt(int dir)
{
    for (bool found = true, again = false; found; again = true) {
        found = false;
        forEachEntry(
            dir,
            [&](const char *name) {
                removeTreeAt(dir, name);
                found = true;
            },
            again);
    }
}

void removeTreeAt(int dir, const char *name)
{
    if (unlinkat(dir, name, 0) == 0)
        return;
    FUZZ_CHECK(errno == EISDIR);
    // A folder the run or the harness made read-only must still go.
    FUZZ_CHECK(fchmodat(dir, name, 0700, 0) == 0);
    int inner = openFolderAt(dir, name);
    removeEntriesAt(inner);
    FUZZ_CHECK(close(inner) == 0);
    FUZZ_CHECK(unlinkat(dir, name, AT_REMOVEDIR) == 0);
}

void removeTree(const std::string &path)
{
    if (access(path.c_str(), F_OK) == 0)
        removeTreeAt(AT_FDCWD, path.c_str());
}

void removeEntries(const std::string &path)
{
    int dir = openFolderAt(AT_FDCWD, path.c_str());
    removeEntriesAt(dir);
    FUZZ_CHECK(close(dir) == 0);
}

// What the folder open at dir holds: each entry's type, mode and
// contents, and for a folder what it holds in turn; again reads a folder
// that was read before from its start.
std::map<std::string, std::string> snapshotAt(int dir, bool again = false)
{
    std::map<std::string, std::string> entries;
    forEachEntry(dir, [&](const char *name) {
        struct stat info = {};
        FUZZ_CHECK(fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0);
        std::string &state = entries[name];
        state = std::to_string(info.st_mode) + ":";
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlinkat(dir, name, target, sizeof target);
            FUZZ_CHECK(n >= 0);
            state.append(target, static_cast<size_t>(n));
        } else if (S_ISREG(info.st_mode)) {
            int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            FUZZ_CHECK(fd >= 0);
            size_t start = state.size();
            // One byte more than the size, to see the end in the same read.
            state.resize(start + static_cast<size_t>(info.st_size) + 1);
            // A read that gives less than it was asked for has met the end.
            size_t got = 0;
            for (ssize_t n; (n = read(fd, &state[start + got], state.size() - start - got)) > 0;) {
                bool atEnd = static_cast<size_t>(n) < state.size() - start - got;
                got += static_cast<size_t>(n);
                if (atEnd)
                    break;
                state.resize(state.size() * 2);
            }
            FUZZ_CHECK(close(fd) == 0);
            state.resize(start + got);
        } else if (S_ISDIR(info.st_mode)) {
            int inner = openFolderAt(dir, name);
            for (const auto &entry : snapshotAt(inner))
                state += "[" + entry.first + "=" + entry.second + "]";
            FUZZ_CHECK(close(inner) == 0);
        }
    }, again);
    return entries;
}

std::map<std::string, std::string> snapshot(const std::string &path)
{
    int dir = openFolderAt(AT_FDCWD, path.c_str());
    std::map<std::string, std::string> entries = snapshotAt(dir);
    FUZZ_CHECK(close(dir) == 0);
    return entries;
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

void hold(Holdings &holds, const std::map<std::string, std::string> &folder)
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

bool isFolder(const std::string &path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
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

enum Failure {
    FAIL_NONE,
    FAIL_READ_ONLY_FOLDER,
    FAIL_FOLDER_AT_OUTPUT,
    FAIL_FILE_SIZE,
    FAIL_DESCRIPTORS,
    FAIL_STDOUT
};

Failure failureOf(unsigned byte)
{
    static const Failure kinds[] = {FAIL_NONE,      FAIL_NONE,         FAIL_NONE,        FAIL_READ_ONLY_FOLDER,
                                    FAIL_FOLDER_AT_OUTPUT, FAIL_FILE_SIZE, FAIL_DESCRIPTORS, FAIL_STDOUT};
    return kinds[byte & 7];
}

const char *const OUTPUT_ENDS[] = {"1.lst", "2.lst", ".txt"};

// A lock planted before the run, and the steps a dead run may have reached.
enum LockKind { LOCK_NONE, LOCK_LIVE, LOCK_FOREIGN, LOCK_DEAD };
enum DeadStage { DEAD_LOCK_ALONE, DEAD_WRITTEN, DEAD_FIRST_PLACED, DEAD_ALL_PLACED, DEAD_COMMITTED, DEAD_STAGES };
// What the planted lock's text names: "<process> <host> <random part>".
const unsigned long LOCK_PROCESS = 4242;
const char LOCK_HOST[] = "fuzzhost";
const char LOCK_SUFFIX[] = "dead01";
const uid_t OTHER_USER = 65534;

// One run as the input gives it.
struct Run {
    bool intel = false;
    std::vector<std::string> args; // after the command name
    std::string folder;            // where the run is made, absolute
    bool tmpdirSet = true;
    std::string tmpdir;
    bool sourceSet = true, targetSet = true, keysSet = true, becomeSet = true;
    std::string sourceFamily, targetFamily;
    std::string typed;
    int stdinOutput = -1; // which earlier output standard input reads, or -1
    bool reportFails = false;
    std::string report;
    Failure failure = FAIL_NONE;
    unsigned measure = 0;
    bool stdoutClosed = false; // FAIL_STDOUT: closed, else a full device
    int lock = 0;               // one of the LOCK_ kinds
    unsigned deadStage = 0;     // LOCK_DEAD: how far the dead run went
};

// The console as far as one step of the run, as lengths of the model's
// texts, which only grow.
struct ConsoleSoFar {
    // What the run has written out for certain (flushed), and everything it
    // has printed: a stream buffer that fills up writes out more than the
    // run flushed, never more than it printed.
    size_t out = 0, err = 0, log = 0;
    size_t outPrinted = 0, logPrinted = 0;
};

// What the run must do: its status, its files, its console and what it
// leaves in the TMPDIR folder.
struct Expected {
    bool success = false;
    bool files = false;
    // The first list is the golden file as it stands.
    const std::string *first = nullptr;
    std::string second, instructions;
    std::vector<std::string> names;
    std::string root, family;
    bool zelm = false, snapshot = false;
    // The console: each stream, and both in the order printed.
    std::string out, err, log;
    // After a failed report command in the Intel build, what "type" prints
    // of the report is the interpreter's: the output may go on after out.
    bool outOpenEnded = false;
    // The run got as far as the lock: a planted lock is the run's to
    // refuse or to take over from there.
    bool reachedLock = false;
    // The console once the lock is held, and once the files are written,
    // as far as it is out of the run's buffer: a run ended by a signal
    // loses what it had not written out yet.
    ConsoleSoFar atLock, atPlace;
    size_t outWritten = 0, logWritten = 0;
    // A failed report command leaves its folder, with this report.
    bool reportLeft = false;
    std::string reportKept;
};

void say(Expected &want, const std::string &text)
{
    want.out += text;
    want.log += text;
}

// Standard output is written out wherever it must be: before each error
// line, so that a log of both reads in order, after the prompt and before
// anything is replaced.
void writtenOut(Expected &want)
{
    want.outWritten = want.out.size();
    want.logWritten = want.log.size();
}

void sayError(Expected &want, const std::string &text)
{
    writtenOut(want);
    want.err += text;
    want.log += text;
    want.logWritten = want.log.size();
}

ConsoleSoFar consoleSoFar(const Expected &want)
{
    return {want.outWritten, want.err.size(), want.logWritten, want.out.size(), want.log.size()};
}

std::string baseOf(const std::vector<std::string> &args)
{
    return args.size() > 3 && args[2] == "-o" ? args[3] : "migrate";
}

size_t fileSizeLimit(const Run &run)
{
    return (run.measure + 1) * 128;
}

// The run sequence as the README and the manual page give it, from the
// arguments to the files; every line it prints goes into want.
void runRules(const Run &run, Expected &want)
{
    const std::vector<std::string> &a = run.args;
    size_t argc = a.size() + 1;
    auto arg = [&](size_t i) -> const std::string & { return a[i - 1]; };
    if (argc <= 1) {
        sayError(want, usageText());
        return;
    }
    if (argc == 2 && (arg(1) == "-?" || arg(1) == "-h" || arg(1) == "--help")) {
        say(want, helpText());
        want.success = true;
        return;
    }
    if (argc == 2 && arg(1) == "--version") {
        say(want, versionText(TORVANEL_VERSION));
        want.success = true;
        return;
    }
    if (argc < 3) {
        sayError(want, usageError("Too few parameters"));
        return;
    }
    if (arg(1) != "-T" && arg(1) != "-C") {
        sayError(want, usageError("Parameter 1 must be -T or -C"));
        return;
    }
    want.zelm = arg(1) == "-C";
    char source = want.zelm ? 'C' : 'T';
    say(want, openingLines(source, 'f').substr(0, openingLines(source, 'f').find('\n') + 1));
    if (arg(2) != "-f" && arg(2) != "-c") {
        sayError(want, usageError("Parameter 2 must be -f or -c"));
        return;
    }
    want.snapshot = arg(2) == "-f";
    char view = want.snapshot ? 'f' : 'c';
    std::string opening = openingLines(source, view);
    say(want, opening.substr(opening.find('\n') + 1));

    // README "Environment".
    std::string variable = want.zelm ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT";
    if (!run.sourceSet)
        sayError(want, unsetError(variable));
    if (want.zelm && !run.keysSet) {
        sayError(want, unsetError("ZELM_KEYS"));
        say(want, KEYS_WARNING);
    }
    if (want.zelm && !run.becomeSet)
        sayError(want, unsetError("ZELM_BECOME"));
    if (!run.targetSet)
        sayError(want, unsetError("HV_FAMILY"));
    if (!run.sourceSet || !run.targetSet)
        return;
    want.family = run.sourceFamily;
    if (want.snapshot && !ruleNameAccepted(want.family)) {
        sayError(want, nameError(variable, want.family));
        return;
    }
    say(want, familyLines(want.family, run.targetFamily));

    size_t first = 3;
    std::string base = "migrate";
    if (argc > 3 && arg(3) == "-o") {
        if (argc == 4) {
            sayError(want, usageError("Output FileName required after -o"));
            return;
        }
        base = arg(4);
        std::string refused = ruleBaseError(base, run.intel);
        if (!refused.empty()) {
            sayError(want, refused);
            return;
        }
        first = 5;
    } else {
        say(want, "Using default for output filenames: migrate\n");
    }
    say(want, baseNames(base));
    if (argc <= first && run.stdinOutput >= 0) {
        sayError(want, stdinIsOutputError(base + OUTPUT_ENDS[run.stdinOutput]));
        return;
    }

    ListVerdict list;
    if (argc <= first) {
        say(want, PROMPT);
        writtenOut(want);
        PromptVerdict typed = rulePromptRead(run.typed, 0, run.intel);
        list = typed.list;
        if (!list.accepted) {
            sayError(want, list.error);
            return;
        }
        say(want, countLine(list.names.size()));
        if (typed.unread > 0)
            say(want, unreadWarning(typed.unread));
    } else if (arg(first) == "-a") {
        say(want, "Migrating all releases\n");
        if (argc > first + 1) {
            sayError(want, usageError("-a must be last parameter when used"));
            return;
        }
        if (!ruleNameAccepted(want.family)) {
            sayError(want, nameError(variable, want.family));
            return;
        }
        // README "Usage": the report's folder in TMPDIR or /tmp, a relative
        // TMPDIR taken from the current directory.
        bool named = run.tmpdirSet && !run.tmpdir.empty();
        std::string tmpVariable = named ? "TMPDIR" : "";
        std::string folder = named ? run.tmpdir : "/tmp";
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder[0] != '/')
            folder = run.folder + "/" + folder;
        if (folder.size() > FOLDER_BUFFER_SIZE - 1) {
            sayError(want, "ERROR: " + tmpdirLabel(tmpVariable, true) + " is longer than " +
                               std::to_string(FOLDER_BUFFER_SIZE - 1) + " characters\n");
            return;
        }
        size_t bad = ruleFirstPathFault(folder, true, !run.intel);
        if (bad != RULE_NONE) {
            sayError(want, pathError(tmpdirLabel(tmpVariable, true), folder, bad));
            return;
        }
        std::string reportFile = folder + (folder == "/" ? "" : "/") + REPORT_FOLDER_PATTERN + "/" + REPORT_FILE_NAME;
        if (reportFile.size() > RULE_NAME_MAX) {
            sayError(want, tmpdirTooLongError(tmpVariable, folder));
            return;
        }
        if (!isFolder(folder)) {
            sayError(want, tmpdirFolderError(tmpVariable, folder, "No such file or directory"));
            return;
        }
        bool cut = run.failure == FAIL_FILE_SIZE && run.report.size() > fileSizeLimit(run);
        if (run.reportFails || cut) {
            want.reportLeft = true;
            want.reportKept = cut ? run.report.substr(0, fileSizeLimit(run)) : run.report;
            say(want, reportFailedLines(reportCommand(want.zelm, want.family, reportFile),
                                        run.intel ? "" : want.reportKept));
            want.outOpenEnded = run.intel;
            return;
        }
        list = ruleReport(run.report, 0, run.intel);
        say(want, releaseLines(list.names));
        if (!list.accepted) {
            sayError(want, list.error);
            return;
        }
    } else {
        say(want, "Migrating list of releases\n");
        size_t used = 0;
        for (size_t p = first; p < argc; p += 2) {
            if (arg(p) != "-r") {
                sayError(want, usageError("Parameter " + std::to_string(p) + " must be -r"));
                return;
            }
            if (p + 1 == argc) {
                sayError(want, usageError("Release name missing after -r"));
                return;
            }
            ruleTake(list, used, arg(p + 1), false, run.intel);
            if (!list.accepted) {
                sayError(want, list.error);
                return;
            }
            say(want, "Migrating release: " + arg(p + 1) + "\n");
        }
        say(want, countLine(list.names.size()));
    }
    want.names = std::move(list.names);

    // README "Release names": the root directory.
    want.root = run.folder;
    if (want.root.size() > RULE_ROOT_MAX) {
        sayError(want, "ERROR: The current directory is longer than " + std::to_string(RULE_ROOT_MAX) +
                           " characters\n");
        return;
    }
    if (want.snapshot) {
        size_t bad = ruleFirstPathFault(want.root, true, !run.intel);
        if (bad != RULE_NONE) {
            sayError(want, pathError("Root directory", want.root, bad, ROOT_WHY));
            return;
        }
    }
    if (run.intel && !want.root.empty() && want.root.back() == '\\')
        want.root.pop_back();
    say(want, rootLine(want.root));
    want.reachedLock = true;
    std::string lockName = base + ".lock";
    if (run.lock == LOCK_LIVE) {
        sayError(want, lockError(lockName, run.folder, heldLockReason(LOCK_PROCESS, LOCK_HOST)));
        return;
    }
    if (run.lock == LOCK_FOREIGN) {
        sayError(want, lockError(lockName, run.folder, foreignReason(OTHER_USER)));
        return;
    }
    want.atLock = consoleSoFar(want);

    // README "Outputs": the three files, with the failures the system gives.
    std::string names[3];
    for (int i = 0; i < 3; i++)
        names[i] = base + OUTPUT_ENDS[i];
    if (run.failure == FAIL_READ_ONLY_FOLDER) {
        for (const std::string &name : names)
            sayError(want, openError(name, run.folder, "Permission denied"));
        return;
    }
    if (run.failure == FAIL_DESCRIPTORS) {
        // The lock stays open for the whole run; the set's anchor takes one
        // for a moment; then the three files are open at once.
        unsigned free = run.measure % 4;
        for (unsigned i = free < 2 ? 0 : free - 1; i < 3; i++)
            sayError(want, openError(names[i], run.folder, "Too many open files"));
        return;
    }
    want.files = true;
    want.first = &firstExpected(want.zelm, want.snapshot);
    want.second = secondFrom(secondShape(want.zelm, want.snapshot, run.intel), want.names, want.root, want.family);
    want.instructions = instructionsExpected(want.zelm, run.intel, base);
    say(want, writingLines(source));
    writtenOut(want);
    want.atPlace = consoleSoFar(want);
    if (run.failure == FAIL_FILE_SIZE) {
        const std::string *texts[] = {want.first, &want.second, &want.instructions};
        bool over = false;
        for (int i = 0; i < 3; i++)
            if (texts[i]->size() > fileSizeLimit(run)) {
                sayError(want, writeError(names[i], run.folder, "File too large"));
                over = true;
            }
        if (over)
            return;
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        sayError(want, replaceError(names[run.measure % 3], run.folder, "it is a folder"));
        return;
    }
    if (run.failure == FAIL_STDOUT)
        return;
    say(want, DONE_LINE);
    want.success = true;
}

Expected expected(const Run &run)
{
    Expected want;
    // Room for the console of most runs at once, not by doubling. Standard
    // error mostly takes one error line, and gets no room set aside.
    const size_t CONSOLE_ROOM = 1024;
    want.out.reserve(CONSOLE_ROOM);
    want.log.reserve(CONSOLE_ROOM);
    runRules(run, want);
    // README "Exit status": standard output that could not be written
    // fails the run, said last; a full device fails only what reached it.
    if (run.failure == FAIL_STDOUT) {
        bool lost = run.stdoutClosed || !want.out.empty();
        want.success = want.success && !lost;
        want.log = want.err;
        if (lost) {
            sayError(want, STDOUT_ERROR);
            want.success = false;
        }
        want.out.clear();
    }
    return want;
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

// The steps a run stops at when the input asks, and the signals it gets
// there. Before the completion line an interrupt undoes the run; after it
// the run ends as it said.
const char *const STOPS[] = {"locked0", "reserved0", "placed1", "placed2", "placed3", "complete0", "committed0"};
const size_t FIRST_STOP_AFTER_COMPLETION = 5;
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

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

// A console text that differs from the model's, shown from the first line
// that differs.
void checkConsole(const char *what, const std::string &actual, const std::string &want, bool openEnded)
{
    bool same = openEnded ? actual.compare(0, want.size(), want) == 0 : actual == want;
    if (same)
        return;
    size_t at = 0;
    while (at < actual.size() && at < want.size() && actual[at] == want[at])
        at++;
    size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    line = line == std::string::npos ? 0 : line + 1;
    fprintf(stderr, "fuzz: %s differs from the model at line %zu:\n  run:   \"%s\"\n  model: \"%s\"\n", what,
            static_cast<size_t>(std::count(want.begin(), want.begin() + static_cast<long>(line), '\n')) + 1,
            ruleShown(actual.substr(line, actual.find('\n', line) - line)).c_str(),
            ruleShown(want.substr(line, want.find('\n', line) - line)).c_str());
    fuzzFail("console as the model gives it", __FILE__, __LINE__);
}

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
    std::map<std::string, std::string> left = snapshotAt(dir);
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

// README "Outputs": a run that takes over the lock of a run that died puts
// right what that run left first. Before its commit point each earlier
// file is back and each name that had none is empty again; after it the
// dead run's files stand. Either way its own names and the lock go.
std::map<std::string, std::string> putRight(std::map<std::string, std::string> folder, const std::string &base,
                                            bool committed)
{
    std::string prefix = std::string(".torvanel-") + LOCK_SUFFIX;
    for (int i = 0; i < 3; i++) {
        std::string number = std::to_string(i + 1);
        auto earlier = folder.find(prefix + ".old" + number);
        if (!committed && earlier != folder.end())
            folder[base + OUTPUT_ENDS[i]] = earlier->second;
        else if (!committed && folder.count(prefix + ".none" + number) != 0)
            folder.erase(base + OUTPUT_ENDS[i]);
    }
    for (auto at = folder.begin(); at != folder.end();)
        at = at->first.compare(0, prefix.size(), prefix) == 0 ? folder.erase(at) : std::next(at);
    folder.erase(base + ".lock");
    return folder;
}

// The run in progress, for the report commands that it starts.
const Run *&currentRun(void)
{
    static const Run *run = nullptr;
    return run;
}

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
        if (shape[i].text == "FAMILY") {
            if (!(words[i] == ShellWord{family, true}))
                return "";
        } else if (shape[i].text == "FILE") {
            if (!words[i].literal)
                return "";
            file = words[i].text;
        } else if (!(words[i] == shape[i])) {
            return "";
        }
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

// Copies a file onto a descriptor as cat does; 0, or 1 when a write fails.
int copyOnto(const std::string &from, int to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(in >= 0);
    char buffer[65536];
    int failed = 0;
    for (ssize_t n; !failed && (n = read(in, buffer, sizeof buffer)) > 0;)
        failed = writeOnto(to, buffer, static_cast<size_t>(n));
    close(in);
    return failed;
}

// What /bin/sh would do with the lines the run gives it, done here: the
// stand-in's report written where the line sends it, or a report shown on
// standard output. A line that reads otherwise than its template fails.
int runHere(const char *line)
{
    const Run *run = currentRun();
    FUZZ_CHECK(run != nullptr);
    std::vector<ShellWord> words = shWords(line);
    for (bool zelm : {false, true}) {
        std::string file = reportFileOf(words, zelm, run->sourceFamily);
        if (file.empty())
            continue;
        int out = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        FUZZ_CHECK(out >= 0);
        int failed = writeOnto(out, run->report.data(), run->report.size());
        close(out);
        return failed || run->reportFails ? 1 : 0;
    }
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"cat", true})
        return copyOnto(words[1].text, 1);
    // What sh's own "type" says is the interpreter's; the model does not
    // read it.
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"type", true})
        return 127;
    dprintf(fuzzLoudStderr(), "fuzz: the run hands sh the line \"%s\", which reads otherwise than its template\n",
            ruleShown(line).c_str());
    fuzzFail("a command line as sh reads it", __FILE__, __LINE__);
}

} // namespace

// The program starts its commands through /bin/sh -c; during an
// in-process run the harness does what sh would, and the command is a
// child that has ended already with the status the line gives: its
// process number is one that no process can have, and waitpid gives its
// status at once. Everything else is spawned and waited for as ever.
const pid_t DONE_CHILD = INT_MAX;

int &doneChildStatus(void)
{
    static int status = -1;
    return status;
}

using Spawn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                      char *const[], char *const[]);
using Wait = pid_t (*)(pid_t, int *, int);

extern "C" int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                           const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    if (currentRun() == nullptr || strcmp(path, "/bin/sh") != 0 || argv[1] == nullptr || strcmp(argv[1], "-c") != 0 ||
        argv[2] == nullptr) {
        static const Spawn next = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
        FUZZ_CHECK(next != nullptr);
        return next(pid, path, actions, attributes, argv, envp);
    }
    // A run waits for each command before it starts the next.
    FUZZ_CHECK(doneChildStatus() < 0);
    doneChildStatus() = runHere(argv[2]);
    *pid = DONE_CHILD;
    return 0;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int options)
{
    if (pid == DONE_CHILD) {
        FUZZ_CHECK(doneChildStatus() >= 0);
        if (status != nullptr)
            *status = (doneChildStatus() & 0xff) << 8;
        doneChildStatus() = -1;
        return pid;
    }
    static const Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "waitpid"));
    FUZZ_CHECK(next != nullptr);
    return next(pid, status, options);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    dropPermissionOverride();
    // Below TMPDIR, so that the scripts' clean-up takes what a crash
    // leaves; otherwise a file system in memory where there is one, where
    // the run's files and their syncs cost little.
    const char *parent = getenv("TMPDIR");
    std::string under = parent != nullptr && parent[0] != '\0'                 ? parent
                        : isFolder("/dev/shm") && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                : "/tmp";
    std::string pattern = under + "/torvanel-fuzz-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    FUZZ_CHECK(mkdtemp(made.data()) != nullptr);
    char absolute[PATH_MAX];
    FUZZ_CHECK(realpath(made.data(), absolute) != nullptr);
    scratch() = absolute;
    const std::string &base = scratch();
    for (const char *sub : {"/w", "/tmp", "/bin", "/in"})
        FUZZ_CHECK(mkdir((base + sub).c_str(), 0755) == 0);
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
    atexit([] { removeTree(scratch()); });
    setenv("PATH", (base + "/bin:/usr/bin:/bin").c_str(), 1);
    secondShape(false, false, queryBuildPlatform() == INTEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < HEADER_SIZE || size > INPUT_LIMIT)
        return 0;
    const std::string &scratchBase = scratch();
    std::vector<std::string> fields = piecesOf(data + HEADER_SIZE, size - HEADER_SIZE, '\0');
    fields.resize(fields.size() < 6 ? 6 : fields.size());
    bool interrupt = (data[5] & 0x80) != 0;
    if (!interrupt && (data[3] & 0x80) != 0 && data[4] != '\0') {
        static const int fieldOf[] = {0, 1, 2, 4, 5, -1, 9, 8};
        int which = fieldOf[data[3] & 7];
        size_t index = which >= 0 ? static_cast<size_t>(which) : fields.size() - 1;
        if (index < fields.size()) {
            std::string &field = fields[index];
            field.insert(((data[3] >> 3) & 15) % (field.size() + 1), 1, static_cast<char>(data[4]));
        }
    }
    bool sharedLog = (data[5] & 1) != 0;

    Run run;
    run.intel = queryBuildPlatform() == INTEL;
    // The fields go into the run; each is read from there.
    run.args.assign(std::make_move_iterator(fields.begin() + 6), std::make_move_iterator(fields.end()));
    int way = data[0] & 3;
    if (way == 1 || way == 2) {
        // Where the run looks for the first release argument.
        size_t first = run.args.size() > 3 && run.args[2] == "-o" ? 4 : 2;
        if (run.args.size() > first)
            run.args.resize(first);
        if (way == 2)
            run.args.push_back("-a");
    }
    if (run.args.size() + 1 > ARGUMENT_LIMIT)
        return 0;
    std::string base = baseOf(run.args);
    // A base name with a slash would write outside the run's folder.
    if (base.find('/') != std::string::npos)
        return 0;
    bool reportRun = run.args.size() >= 3 && std::find(run.args.begin(), run.args.end(), "-a") != run.args.end();

    unsigned mode = data[0] >> 6;
    std::string name = std::move(fields[0]);
    // The Intel build takes a backslash in a folder as cmd does, but on
    // this system its report command runs through sh, where the backslash
    // escapes: a fact of the test build that the rules leave open. The run
    // folder reaches the report command through a relative TMPDIR, which
    // the run makes absolute from it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        (run.intel && mode == 2 && name.find('\\') != std::string::npos))
        name = "w";
    run.folder = scratchBase + "/w/" + name;
    // The folder of the last run stays for the next one, under the name
    // that run gives it, with what it holds (as the last snapshot of it
    // gave it), which the run lays out anew from there: a rename costs
    // less than a new folder, and many inputs lay out the earlier files
    // that the one before did. Its descriptor stays open through the
    // renames, so that the harness walks no path to reach it.
    static std::string kept;
    static int folder = -1;
    static Holdings holds;
    if (kept.empty()) {
        if (mkdir(run.folder.c_str(), 0755) != 0)
            return 0;
        kept = run.folder;
        folder = openFolderAt(AT_FDCWD, kept.c_str());
    } else if (run.folder != kept) {
        if (rename(kept.c_str(), run.folder.c_str()) != 0)
            return 0;
        kept = run.folder;
    }

    std::string suffix = std::move(fields[1]);
    if (suffix == "." || suffix == ".." || suffix.find('/') != std::string::npos ||
        (run.intel && suffix.find('\\') != std::string::npos))
        suffix.clear();
    std::string tmpFolder = scratchBase + "/tmp" + (suffix.empty() ? "" : "/" + suffix);
    run.tmpdirSet = mode != 3 || (data[1] & 0x80) != 0;
    run.tmpdir = mode == 3 ? "" : mode == 2 ? "../../tmp" + (suffix.empty() ? "" : "/" + suffix) : tmpFolder;
    // So does the TMPDIR folder below the scratch folder's, which is
    // empty between runs.
    static std::string tmpKept;
    std::string tmpWanted = mode != 1 && !suffix.empty() ? tmpFolder : "";
    if (tmpWanted != tmpKept) {
        bool moved = !tmpKept.empty() && !tmpWanted.empty() && rename(tmpKept.c_str(), tmpWanted.c_str()) == 0;
        if (!moved && !tmpKept.empty())
            FUZZ_CHECK(rmdir(tmpKept.c_str()) == 0);
        tmpKept.clear();
        if (moved || (!tmpWanted.empty() && mkdir(tmpWanted.c_str(), 0700) == 0))
            tmpKept = tmpWanted;
    }
    // The default folder is shared: what a failed report left there could
    // not be told from another's.
    run.reportFails = (data[1] & 0x20) != 0 && mode != 3;
    bool halvernSet = (data[1] & 2) == 0;
    bool zelmSet = (data[1] & 4) == 0;
    run.sourceSet = run.args.size() >= 1 && run.args[0] == "-C" ? zelmSet : halvernSet;
    run.targetSet = (data[1] & 1) == 0;
    run.keysSet = (data[1] & 8) == 0;
    run.becomeSet = (data[1] & 16) == 0;
    run.sourceFamily = std::move(fields[2]);
    run.targetFamily = std::move(fields[3]);
    run.typed = std::move(fields[4]);
    run.report = std::move(fields[5]);
    run.failure = failureOf(data[2]);
    run.measure = data[2] >> 3;
    run.stdoutClosed = (run.measure & 1) != 0;
    // The default folder is shared; the report's own file and command take
    // descriptors of their own; the "cat" that shows a failed report says
    // in its own words that the console is full. Those are left to the
    // tests.
    if ((mode == 3 && run.failure == FAIL_FILE_SIZE) || (reportRun && run.failure == FAIL_DESCRIPTORS) ||
        (reportRun && run.reportFails && run.failure == FAIL_STDOUT))
        run.failure = FAIL_NONE;

    unsigned lockKind = (data[5] >> 1) & 7;
    run.lock = lockKind < 2 ? LOCK_NONE : lockKind == 2 ? LOCK_LIVE : lockKind == 3 ? LOCK_FOREIGN : LOCK_DEAD;
    run.deadStage = ((data[5] >> 4) & 7) % DEAD_STAGES;
    // Planted only where the run can meet it as a later run would: with
    // the folder writable, and with no other failure on its way. A run
    // that puts right what a dead one left refuses to act on a folder at
    // an output name; that is the tests' to show.
    bool lockFits = run.failure == FAIL_NONE || run.failure == FAIL_STDOUT ||
                    (run.failure == FAIL_FOLDER_AT_OUTPUT && run.lock != LOCK_DEAD);
    if (!lockFits || base.size() > RULE_BASE_MAX || (run.lock == LOCK_FOREIGN && geteuid() != 0) ||
        (data[0] & 8) != 0 || (data[1] & 0x40) != 0)
        run.lock = LOCK_NONE;

    std::string in = scratchBase + "/in";
    bool withBase = run.args.size() > 3 && run.args[2] == "-o";
    bool prompted = run.args.size() + 1 <= (withBase ? 5U : 3U);
    // Standard input is the typed list, /dev/null or an earlier output.
    int stdinFrom = prompted ? typedList(run.typed) : fuzzNullDevice();
    // Names past the file-name limit cannot be laid out in advance.
    bool layout = base.size() <= RULE_BASE_MAX;
    std::vector<FolderEntry> earlierFiles;
    if ((data[0] & 4) && layout) {
        mode_t fileMode = run.failure == FAIL_NONE && (data[2] & 8) != 0 ? 0444 : createdMode();
        for (int i = 0; i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            earlierFiles.push_back({output, fileMode,
                               (data[0] & 8) && (data[0] >> 4) % 3 == i ? run.typed : "earlier " + output + "\n"});
        }
        if (data[0] & 8)
            run.stdinOutput = (data[0] >> 4) % 3;
    }
    layOut(folder, holds, earlierFiles);
    std::string linkTarget = in + "/target";
    bool linked = (data[1] & 0x40) != 0 && layout && run.stdinOutput != 0;
    if (linked) {
        std::string link = base + OUTPUT_ENDS[0];
        unlinkat(folder, link.c_str(), 0);
        FUZZ_CHECK(symlinkat(linkTarget.c_str(), folder, link.c_str()) == 0);
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT && !layout)
        run.failure = FAIL_NONE;
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        std::string output = base + OUTPUT_ENDS[run.measure % 3];
        unlinkat(folder, output.c_str(), 0);
        FUZZ_CHECK(mkdirat(folder, output.c_str(), 0755) == 0);
    }
    // Whatever stands at that output's name by now.
    int stdinOutput = -1;
    if (run.stdinOutput >= 0) {
        stdinOutput = openat(folder, (base + OUTPUT_ENDS[run.stdinOutput]).c_str(), O_RDONLY | O_CLOEXEC);
        FUZZ_CHECK(stdinOutput >= 0);
        stdinFrom = stdinOutput;
    }
    Expected want = expected(run);
    // A lock matters only to a run that gets as far as locking; until
    // then the folder is as the run found it, with or without one.
    if (!want.reachedLock)
        run.lock = LOCK_NONE;
    int heldLock = run.lock != LOCK_NONE ? plantLock(run, base) : -1;
    // The folder starts empty unless the harness laid something out in it.
    bool laidOut = !earlierFiles.empty() || linked || run.failure == FAIL_FOLDER_AT_OUTPUT || run.lock != LOCK_NONE;
    std::map<std::string, std::string> before;
    if (laidOut)
        before = snapshotAt(folder, true);
    // What the folder holds once a run has taken over a dead run's lock.
    std::map<std::string, std::string> start = before;
    if (run.lock == LOCK_DEAD)
        start = putRight(before, base, run.deadStage == DEAD_COMMITTED);

    static EnvironmentSlot environment[] = {{"TMPDIR", false, {}},           {"HV_FAMILY", false, {}},
                                            {"HV_FAMILY_CLIENT", false, {}}, {"ZELM_FAMILY", false, {}},
                                            {"ZELM_KEYS", false, {}},        {"ZELM_BECOME", false, {}}};
    setOrUnset(environment[0], run.tmpdirSet, run.tmpdir);
    setOrUnset(environment[1], run.targetSet, run.targetFamily);
    setOrUnset(environment[2], halvernSet, run.sourceFamily);
    setOrUnset(environment[3], zelmSet, run.sourceFamily);
    setOrUnset(environment[4], run.keysSet, "YES");
    setOrUnset(environment[5], run.becomeSet, "admin");

    std::vector<char *> argv;
    static char program[] = "torvanel";
    argv.push_back(program);
    for (std::string &arg : run.args)
        argv.push_back(&arg[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    FUZZ_CHECK(dup2(stdinFrom, 0) == 0 && lseek(0, 0, SEEK_SET) == 0);
    if (stdinOutput >= 0)
        FUZZ_CHECK(close(stdinOutput) == 0);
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
        FUZZ_CHECK(dup2(sharedLog ? pipes.err[1] : pipes.out[1], 1) == 1);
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
    // The program's own start and end, as its main calls them; an
    // interrupt ends a process, so that run is a child's.
    interrupt = interrupt && want.success && want.files && run.failure == FAIL_NONE;
    size_t stop = (data[3] & 7) % (sizeof STOPS / sizeof STOPS[0]);
    int signal = INTERRUPTS[(data[3] >> 3) & 3];
    int status = 0;
    if (interrupt) {
        // The stand-in report command of a run of its own reads the report
        // there; an interrupted run is one that the rules let through.
        if (reportRun)
            writeFile(in + "/report", run.report);
        status = interruptedRun(argv.data(), run.folder, STOPS[stop], signal);
    } else {
        // The run takes over every interrupt (and SIGCHLD and SIGXFSZ for a
        // while) and leaves them ignored or at their defaults; libFuzzer's
        // own handlers are put back after it. libFuzzer's clock ticks by
        // SIGALRM, which the run takes for an interrupt, so the clock stops
        // for the run, which waits for nothing here.
        // Every signal up to the last real-time one, whatever the run takes
        // of them (SIGABRT among them, which libFuzzer reports by).
        // libFuzzer sets its handlers once, before the first input.
        static struct sigaction handlers[NSIG] = {};
        static const bool saved = [] {
            for (int taken = 1; taken < NSIG; taken++)
                sigaction(taken, nullptr, &handlers[taken]);
            return true;
        }();
        FUZZ_CHECK(saved);
        itimerval stopped = {}, clock = {};
        FUZZ_CHECK(setitimer(ITIMER_REAL, &stopped, &clock) == 0);
        currentRun() = &run;
        int stdoutLost = startProgram();
        status = finishProgram(runTorvanel(argc, argv.data(), stdoutLost), stdoutLost);
        currentRun() = nullptr;
        // Every command the run started was waited for.
        FUZZ_CHECK(doneChildStatus() < 0);
        for (int taken = 1; taken < NSIG; taken++)
            if (taken != SIGKILL && taken != SIGSTOP)
                sigaction(taken, &handlers[taken], nullptr);
        FUZZ_CHECK(setitimer(ITIMER_REAL, &clock, nullptr) == 0);
    }
    if (limited >= 0)
        FUZZ_CHECK(setrlimit(limited, &limitBefore) == 0);
    clearerr(stdout);
    // finishProgram closed standard output.
    FUZZ_CHECK(dup2(fuzzNullDevice(), 1) == 1);
    fuzzLoud();
    FUZZ_CHECK(fchdir(startingDirectory()) == 0);
    if (heldLock >= 0)
        FUZZ_CHECK(close(heldLock) == 0);
    if (run.failure == FAIL_READ_ONLY_FOLDER || run.lock == LOCK_FOREIGN)
        FUZZ_CHECK(fchmod(folder, 0755) == 0);
    std::string out = maskReportFolders(drain(pipes.out[0]));
    std::string err = maskReportFolders(drain(pipes.err[0]));

    checkSameFolder(folder, run.folder);
    std::map<std::string, std::string> after = snapshotAt(folder, true);
    static const bool trace = getenv("TORVANEL_FUZZ_TRACE") != nullptr;
    if (trace)
        fprintf(stderr, "fuzz: status %d, rules %d, failure %d, %zu releases\n", status, want.success ? 0 : 1,
                static_cast<int>(run.failure), want.names.size());
    // README "Outputs": an interrupt at any moment before the completion
    // line puts every earlier file back; the run ends by the signal, with
    // the console as far as it had come. After that line the run stands.
    bool undone = interrupt && stop < FIRST_STOP_AFTER_COMPLETION;
    if (undone) {
        const ConsoleSoFar &so = stop < 2 ? want.atLock : want.atPlace;
        std::string outPrinted = want.out.substr(0, so.outPrinted);
        std::string logPrinted = want.log.substr(0, so.logPrinted);
        want.out.resize(so.out);
        want.err.resize(so.err);
        want.log.resize(so.log);
        want.success = false;
        if (status != 128 + signal) {
            fprintf(stderr, "fuzz: the run interrupted at %s by signal %d ended with status %d\n", STOPS[stop], signal,
                    status);
            fuzzFail("an interrupt ends the run by its signal", __FILE__, __LINE__);
        }
        status = 1;
        if (sharedLog && run.failure != FAIL_STDOUT) {
            checkConsoleCut("the console log", err, want.log, logPrinted);
        } else {
            checkConsoleCut("standard output", out, want.out, outPrinted);
            checkConsole("standard error", err, want.err, false);
        }
    } else if (sharedLog && run.failure != FAIL_STDOUT) {
        checkConsole("the console log", err, want.log, want.outOpenEnded);
    } else {
        checkConsole("standard output", out, want.out, want.outOpenEnded);
        checkConsole("standard error", err, want.err, false);
    }
    if (want.success != (status == 0) || (status != 0 && status != 1)) {
        fprintf(stderr, "fuzz: the run ended with status %d where the rules give %d\n", status,
                want.success ? 0 : 1);
        fuzzFail("status as the rules give it", __FILE__, __LINE__);
    }
    if (status != 0 || !want.files) {
        // Nothing written, nothing replaced, no temporary file left.
        // Interrupted before it put right what a dead run left, the run may
        // leave that for the next one, with the lock, whose text must still
        // name the dead run's names.
        bool leftForNext = false;
        if (undone && run.lock == LOCK_DEAD) {
            std::string lockName = base + ".lock";
            auto lock = after.find(lockName);
            std::string named = std::string(" ") + LOCK_SUFFIX + "\n";
            std::map<std::string, std::string> rest = after;
            std::map<std::string, std::string> earlier = before;
            rest.erase(lockName);
            earlier.erase(lockName);
            leftForNext = lock != after.end() && lock->second.size() >= named.size() &&
                          lock->second.compare(lock->second.size() - named.size(), named.size(), named) == 0 &&
                          rest == earlier;
        }
        if (after != start && !leftForNext)
            fprintf(stderr, "fuzz: the folder holds %zu names where it held %zu\n", after.size(), start.size());
        FUZZ_CHECK(after == start || leftForNext);
    } else {
        const std::string *texts[] = {want.first, &want.second, &want.instructions};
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
        if (linked)
            FUZZ_CHECK(snapshot(in).at("target").find(":target\n") != std::string::npos);
    }
    hold(holds, after);
    // After every run, failed or not.
    if (run.tmpdirSet && mode != 3)
        checkTemporaryFolder(tmpFolder, want);
    // A failed report is left for the administrator; here it goes.
    if (want.reportLeft && isFolder(tmpFolder))
        removeEntries(tmpFolder);
    return 0;
}
