// SPDX-License-Identifier: MIT
// Every file-system call that a run makes once it acts in its folder, made
// to fail, interrupted or killed, one call at a time: each end must be one
// of the two that a run may have. Status 0, the completion line and the
// new set in place; or another status and the earlier set exactly as it
// was, or, where the system refused to put an earlier file back, that file
// under the name that the error gives with the command that puts it back.
// Either way, every other name that the run left is named on its standard
// error. strace plays each fault without changing the program.
#include "common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string STRACE = "/usr/bin/strace";

// Every call that acts on a file, its data or its name, by any of the
// names a C library may use for it.
const char *const FILE_CALLS =
    "openat,open,creat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,"
    "rmdir,fsync,fdatasync,ftruncate,pwrite64,write,writev,read,pread64,close,fcntl,"
    "newfstatat,fstat,lstat,stat,statx,access,faccessat,faccessat2,chmod,fchmod,fchmodat,chown,"
    "fchown,fchownat,lchown,pselect6,getcwd";

// A ZELM run, whose files cannot be mistaken for the earlier ones.
const std::vector<std::string> ARGS = {"-C", "-c", "-r", "beta"};

// The folder a case starts from: an earlier run's three files, or none.
void prepare(const std::string &dir, bool earlier)
{
    if (!earlier)
        return;
    const char *const names[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};
    const int modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; i++)
        writeFile(dir + "/" + names[i], std::string("earlier ") + names[i] + "\n", modes[i]);
}

Child traced(const std::string &dir, const std::vector<std::string> &straceArgs)
{
    std::vector<std::string> args = {"-o", "/dev/null"};
    args.insert(args.end(), straceArgs.begin(), straceArgs.end());
    args.push_back(UNIX_BIN);
    args.insert(args.end(), ARGS.begin(), ARGS.end());
    Child child{STRACE, args, ENV_C, "", dir};
    checkNoLeaksUnderPtrace(&child);
    return child;
}

// One call of a run: its name and which call of that name it is, counted
// from the start of the process, as strace's when= counts.
struct Call {
    std::string name;
    int occurrence;
};

// The calls of a plain run from the first that names one of its files on.
std::vector<Call> callsOfRun(bool earlier)
{
    std::string dir = makeScratch();
    prepare(dir, earlier);
    std::string trace = dir + ".trace";
    Child child = traced(dir, {"-e", std::string("trace=") + FILE_CALLS});
    child.args[1] = trace;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(readFile(trace));
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool acting = false;
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        std::string name = line.substr(0, paren);
        int occurrence = ++seen[name];
        acting = acting || line.find("\"migrate") != std::string::npos;
        if (acting)
            calls.push_back({name, occurrence});
    }
    remove(trace.c_str());
    removeTree(dir);
    return calls;
}

enum Fault { FAIL_ONCE, FAIL_FROM_THEN_ON, SIGNAL_AT, KILL_AT };

struct SweepCase {
    const char *title;
    bool earlier;
    Fault fault;
};
TITLED_CASE(SweepCase)

// Whether an error or warning line names name as one that the run leaves:
// a name that a message only mentions (the folder of a failed write, say)
// does not count.
bool namedAsLeft(const std::string &err, const std::string &name)
{
    std::istringstream lines(err);
    const std::string quoted = "\"" + name + "\"";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ERROR: Could not remove file " + quoted, 0) == 0 ||
            line.rfind("WARNING: Could not remove file " + quoted, 0) == 0 ||
            line.find("the earlier file is kept as " + quoted) != std::string::npos)
            return true;
        size_t list = line.find(" could not: ");
        bool stays = (line.size() > 16 && line.compare(line.size() - 16, 16, " stay until then") == 0) ||
                     (line.size() > 17 && line.compare(line.size() - 17, 17, " stays until then") == 0);
        if (list != std::string::npos && stays && line.find(quoted, list) != std::string::npos)
            return true;
    }
    return false;
}

// The third end, which only a file system that fails its syncs gives: the
// completion line and the new set, but status 1, since the commit could
// not be made sure on the disk; what stays is named, and the next run
// finishes it.
const std::string UNSURE_COMMIT =
    "the new files are in place, but a power cut may still bring the earlier ones back";

std::string judgeUnsureCommit(const Outcome &r, const std::string &dir)
{
    if (r.out.find(DONE_LINE) == std::string::npos)
        return "an unsure commit without the completion line";
    if (textsIn(dir) != zelmHistorySet("beta"))
        return "an unsure commit without the new set";
    for (const std::string &name : listDir(dir))
        if (std::find(DEFAULT_FILES.begin(), DEFAULT_FILES.end(), name) == DEFAULT_FILES.end() &&
            !namedAsLeft(r.err, name))
            return "an unsure commit leaves " + name + " unnamed";
    Outcome next = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
    if (next.status != 0 || !next.err.empty() || listDir(dir) != DEFAULT_FILES)
        return "the run after an unsure commit ended with " + std::to_string(next.status) + ": " +
               next.err;
    return "";
}

// What a run that a fault ended must have left: "" when it is one of the
// two ends, or what is wrong. sent: a signal that the run was sent, by
// which it may end too.
std::string judge(const Outcome &r, const std::string &dir, const std::vector<std::string> &before,
                  int sent = 0)
{
    std::vector<std::string> wanted = before.empty() ? NO_FILES : DEFAULT_FILES;
    if (r.status == 1 && r.err.find(UNSURE_COMMIT) != std::string::npos)
        return judgeUnsureCommit(r, dir);
    if (r.status == 0) {
        if (r.out.size() < DONE_LINE.size() ||
            r.out.compare(r.out.size() - DONE_LINE.size(), DONE_LINE.size(), DONE_LINE) != 0)
            return "status 0 without the completion line";
        if (textsIn(dir) != zelmHistorySet("beta"))
            return "status 0 without the new set";
        for (const std::string &name : listDir(dir))
            if (std::find(DEFAULT_FILES.begin(), DEFAULT_FILES.end(), name) == DEFAULT_FILES.end() &&
                !namedAsLeft(r.err, name))
                return "status 0 leaves " + name + " without a warning";
        return "";
    }
    const int ends[] = {1, 128 + SIGTERM, 128 + SIGUSR1, 128 + SIGALRM, 128 + SIGXCPU};
    if (std::find(std::begin(ends), std::end(ends), r.status) == std::end(ends) &&
        !(sent != 0 && r.status == 128 + sent))
        return "status " + std::to_string(r.status);
    if (r.out.find(DONE_LINE) != std::string::npos)
        return "the completion line, and status " + std::to_string(r.status);
    // Each kept earlier file is put back with the command that its error
    // gives.
    std::regex putBack("put it back with mv -f (\\S+) (\\S+)");
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), putBack), end; m != end; ++m)
        if (rename((dir + "/" + (*m)[1].str()).c_str(), (dir + "/" + (*m)[2].str()).c_str()) != 0)
            return "the error's command does not put " + (*m)[1].str() + " back";
    std::vector<std::string> state;
    for (const std::string &line : folderState(dir)) {
        std::string name = line.substr(0, line.find(' '));
        bool output = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
        if (!output && !namedAsLeft(r.err, name))
            return "the run leaves " + name + " unnamed";
        if (output)
            state.push_back(line);
    }
    if (state != before)
        return "another set than the earlier one, with status " + std::to_string(r.status);
    return "";
}

// After a kill: a run that fails before it places anything shows what the
// next run finds once it has put right what the killed run left (the
// earlier set, or the killed run's new one), and a plain run then writes
// its set.
std::string judgeAfterKill(const std::string &dir, const std::vector<std::string> &before)
{
    Child failing{UNIX_BIN, ARGS, ENV_C, "", dir};
    failing.stdoutMode = STDOUT_FULL;
    Outcome f = runChild(failing);
    if (f.status != 1)
        return "the run after the kill ended with " + std::to_string(f.status) + ": " + f.err;
    bool earlier = folderState(dir) == before;
    bool fresh = listDir(dir) == DEFAULT_FILES && textsIn(dir) == zelmHistorySet("beta");
    if (!earlier && !fresh)
        return "after the kill, neither set: " + ::testing::PrintToString(listDir(dir));
    Outcome r = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
    if (r.status != 0 || !r.err.empty() || listDir(dir) != DEFAULT_FILES || textsIn(dir) != zelmHistorySet("beta"))
        return "the plain run after the kill ended with " + std::to_string(r.status) + ": " + r.err;
    return "";
}

std::vector<std::string> injections(const Call &call, Fault fault)
{
    std::string at = call.name + ":";
    std::string when = ":when=" + std::to_string(call.occurrence);
    switch (fault) {
    case FAIL_ONCE:
        return {at + "error=EIO" + when};
    case FAIL_FROM_THEN_ON:
        return {at + "error=EIO" + when + "+"};
    case SIGNAL_AT: {
        std::vector<std::string> signals = {at + "signal=SIGTERM" + when};
        // The other interrupts while the files take their names.
        if (call.name == "rename" || call.name == "linkat")
            for (const char *other : {"SIGUSR1", "SIGALRM", "SIGXCPU"})
                signals.push_back(at + "signal=" + other + when);
        return signals;
    }
    case KILL_AT:
        return {at + "signal=SIGKILL" + when};
    }
    return {};
}

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, everyCallEndsTheRunInOneOfTheTwoWays)
{
    const SweepCase &c = GetParam();
    if (access(STRACE.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    std::vector<Call> calls = callsOfRun(c.earlier);
    // Every kind of call with which the transaction makes, writes, syncs,
    // moves or removes a name is among those swept: a listing that lost
    // one would sweep too little and pass.
    std::set<std::string> kinds;
    for (const Call &call : calls)
        kinds.insert(call.name);
    std::vector<std::string> needed = {"openat", "pwrite64", "fsync", "rename", "unlink"};
    if (c.earlier)
        needed.push_back("linkat");
    for (const std::string &kind : needed)
        ASSERT_EQ(kinds.count(kind), 1U) << "the plain run's calls hold no " << kind;
    std::vector<std::string> all;
    for (const Call &call : calls)
        for (const std::string &injection : injections(call, c.fault))
            all.push_back(injection);

    std::string scratch = makeScratch();
    std::string probe = scratch + "/probe";
    mkdir(probe.c_str(), 0755);
    prepare(probe, c.earlier);
    std::vector<std::string> before = folderState(probe);

    long parallel = std::max(2L, sysconf(_SC_NPROCESSORS_ONLN));
    int reached = 0;
    for (size_t first = 0; first < all.size(); first += static_cast<size_t>(parallel)) {
        std::vector<Started> batch;
        std::vector<std::string> dirs;
        size_t last = std::min(all.size(), first + static_cast<size_t>(parallel));
        for (size_t i = first; i < last; i++) {
            std::string dir = scratch + "/" + std::to_string(i);
            mkdir(dir.c_str(), 0755);
            prepare(dir, c.earlier);
            dirs.push_back(dir);
            batch.push_back(startChild(traced(dir, {"-e", "inject=" + all[i]})));
        }
        for (size_t i = first; i < last; i++) {
            Outcome r = finishChild(batch[i - first]);
            const std::string &dir = dirs[i - first];
            reached += r.status != 0;
            std::string fault = c.fault == KILL_AT ? (r.status == 128 + SIGKILL ? judgeAfterKill(dir, before)
                                                                                 : judge(r, dir, before))
                                                   : judge(r, dir, before);
            EXPECT_EQ(fault, "") << "inject=" << all[i] << "\nstatus " << r.status << "\nstderr:\n"
                                 << r.err;
            removeTree(dir);
        }
    }
    // The sweep says how far it went, for the record of what it covers.
    printf("%zu injections over %zu calls, %d of them ended the run otherwise than with status 0\n",
           all.size(), calls.size(), reached);
    EXPECT_GT(reached, 0);
    removeTree(scratch);
}

const SweepCase SWEEP_CASES[] = {
    {"an error once, over earlier files", true, FAIL_ONCE},
    {"an error once, in an empty folder", false, FAIL_ONCE},
    {"an error from then on, over earlier files", true, FAIL_FROM_THEN_ON},
    {"an error from then on, in an empty folder", false, FAIL_FROM_THEN_ON},
    {"an interrupt, over earlier files", true, SIGNAL_AT},
    {"an interrupt, in an empty folder", false, SIGNAL_AT},
    {"a kill, over earlier files", true, KILL_AT},
    {"a kill, in an empty folder", false, KILL_AT},
};

INSTANTIATE_TEST_SUITE_P(, Sweep, ::testing::ValuesIn(SWEEP_CASES));

// Two runs without a fault after one that a fault ended: the first puts
// right what that one left, and both end with their set alone. ""
// when they do, or what is wrong.
std::string plainRunsAfter(const std::string &dir, const std::vector<std::string> &straceArgs)
{
    for (int run = 1; run <= 2; run++) {
        Outcome r = runChild(straceArgs.empty() ? Child{UNIX_BIN, ARGS, ENV_C, "", dir}
                                                : traced(dir, straceArgs));
        if (r.status != 0 || !r.err.empty())
            return "plain run " + std::to_string(run) + " ended with " + std::to_string(r.status) +
                   ": " + r.err;
        if (listDir(dir) != DEFAULT_FILES || textsIn(dir) != zelmHistorySet("beta"))
            return "plain run " + std::to_string(run) + " leaves " +
                   ::testing::PrintToString(listDir(dir));
    }
    return "";
}

// ---- Signals that another process sends ---------------------------------

const std::string STOPS_BIN = TORVANEL_STOPS_BIN;

// A run of the test build that stops itself at step.
Child stoppedAt(const std::string &dir, const std::string &step)
{
    std::vector<std::string> env = ENV_C;
    env.push_back("TORVANEL_STOP_AT=" + step);
    return {STOPS_BIN, ARGS, env, "", dir};
}

struct SentSignal {
    std::string title;
    int signal;
    // strace's signal comes as the kernel's own (si_code SI_KERNEL, no
    // sender), as a trap of the process's own would: only a signal that the
    // run takes from any sender is played at the rename itself. The others
    // are sent with kill while the run stands right after that rename.
    bool atTheCall;
};
TITLED_CASE(SentSignal)

// Every real-time signal, as many as the C library leaves, and those that
// count as an interrupt only when another process sends them.
std::vector<SentSignal> sentSignals()
{
    std::vector<SentSignal> signals;
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        signals.push_back({"SIGRTMIN+" + std::to_string(signal - SIGRTMIN), signal, true});
    signals.push_back({"SIGABRT", SIGABRT, false});
    signals.push_back({"SIGSYS", SIGSYS, false});
    signals.push_back({"SIGTRAP", SIGTRAP, false});
    return signals;
}

class SentFromOutside : public ::testing::TestWithParam<SentSignal> {};

TEST_P(SentFromOutside, endsTheRunByItBeforeTheCompletionLineAndChangesNothingAfterIt)
{
    const SentSignal &c = GetParam();
    if (access(STRACE.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    // A run that ends by SIGABRT, SIGSYS or SIGTRAP would leave a core file
    // among the names the judge counts.
    struct rlimit core = {};
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &core);

    // Right after each of the three renames, over earlier files and in an
    // empty folder, and once the completion line is out.
    // A signal that counts only from another process is played at the
    // rename too, as the kernel's own: the run ends by it at once, as by a
    // fault of its own, and the next run puts right what it left.
    struct Point {
        bool earlier;
        int rename;       // 1 to 3, or 0 for the completion line
        bool traced;      // played by strace at the rename itself
        std::string title;
    };
    std::vector<Point> points;
    for (bool earlier : {true, false}) {
        std::string where = earlier ? ", over earlier files" : ", in an empty folder";
        points.push_back({earlier, 0, false, "after the completion line" + where});
        for (int rename = 1; rename <= 3; rename++) {
            std::string after = "after rename " + std::to_string(rename) + where;
            points.push_back({earlier, rename, c.atTheCall, after});
            if (!c.atTheCall && c.signal != SIGTRAP)
                points.push_back({earlier, rename, true, "as the kernel's own, " + after});
        }
    }
    std::string scratch = makeScratch();
    std::map<bool, std::vector<std::string>> before;
    std::vector<Started> runs;
    std::vector<std::string> dirs;
    for (size_t i = 0; i < points.size(); i++) {
        const Point &p = points[i];
        std::string dir = scratch + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        prepare(dir, p.earlier);
        before[p.earlier] = folderState(dir);
        dirs.push_back(dir);
        if (p.traced)
            runs.push_back(startChild(traced(dir, {"-e", "inject=rename:signal=" + std::to_string(c.signal) +
                                                           ":when=" + std::to_string(p.rename)})));
        else
            runs.push_back(startChild(
                stoppedAt(dir, p.rename == 0 ? "complete0" : "placed" + std::to_string(p.rename))));
    }
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i].traced)
            continue;
        EXPECT_TRUE(waitStopped(runs[i])) << points[i].title << ": the run stops there";
        kill(runs[i].pid, c.signal);
        kill(runs[i].pid, SIGCONT);
    }
    for (size_t i = 0; i < points.size(); i++) {
        Outcome r = finishChild(runs[i]);
        const Point &p = points[i];
        if (p.rename == 0) {
            EXPECT_EQ(r.status, 0) << p.title << "\n" << r.err;
            EXPECT_EQ(r.err, "") << p.title;
            EXPECT_EQ(listDir(dirs[i]), DEFAULT_FILES) << p.title;
            EXPECT_EQ(textsIn(dirs[i]), zelmHistorySet("beta")) << p.title;
        } else if (p.traced && !c.atTheCall) {
            EXPECT_EQ(r.status, 128 + c.signal) << p.title << "\n" << r.err;
            EXPECT_EQ(r.err, "") << p.title;
            EXPECT_NE(listDir(dirs[i]), DEFAULT_FILES) << p.title << ": nothing was undone";
            EXPECT_EQ(judgeAfterKill(dirs[i], before[p.earlier]), "") << p.title;
        } else {
            EXPECT_EQ(r.status, 128 + c.signal) << p.title << "\n" << r.err;
            EXPECT_EQ(judge(r, dirs[i], before[p.earlier], c.signal), "") << p.title << "\nstderr:\n"
                                                                             << r.err;
        }
    }
    removeTree(scratch);
}

INSTANTIATE_TEST_SUITE_P(, SentFromOutside, ::testing::ValuesIn(sentSignals()));

// ---- A second fault while the run undoes the first ----------------------

const std::string RENAMES = "rename,renameat,renameat2";
const std::string SECOND_RENAME_FAILS = RENAMES + ":error=EIO:when=2";

// The calls that take or drop a name in the run whose second rename fails,
// from that rename on: those of its undo, counted from the start of the
// process.
std::vector<Call> callsOfUndo(bool earlier)
{
    std::string dir = makeScratch();
    prepare(dir, earlier);
    std::string trace = dir + ".trace";
    Child child = traced(dir, {"-e", "trace=link,linkat," + RENAMES + ",unlink,unlinkat", "-e",
                               "inject=" + SECOND_RENAME_FAILS});
    child.args[1] = trace;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1) << r.err;
    std::istringstream lines(readFile(trace));
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool undoing = false;
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        std::string name = line.substr(0, paren);
        int occurrence = ++seen[name];
        if (undoing)
            calls.push_back({name, occurrence});
        undoing = undoing || line.find("(INJECTED)") != std::string::npos;
    }
    remove(trace.c_str());
    removeTree(dir);
    return calls;
}

struct UndoCase {
    const char *title;
    bool earlier;
};
TITLED_CASE(UndoCase)

class SecondFault : public ::testing::TestWithParam<UndoCase> {};

TEST_P(SecondFault, inTheUndoLeavesNothingUnnamedAndTheNextRunPutsItRight)
{
    const UndoCase &c = GetParam();
    if (access(STRACE.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    std::vector<Call> calls = callsOfUndo(c.earlier);
    // The undo after the second placing moves the first earlier file back
    // (over earlier files) and removes names: both kinds are swept.
    std::set<std::string> kinds;
    for (const Call &call : calls)
        kinds.insert(call.name);
    ASSERT_EQ(kinds.count("unlink"), 1U) << "the undo's calls hold no unlink";
    ASSERT_EQ(kinds.count("rename"), c.earlier ? 1U : 0U) << "the undo's calls and the earlier files";
    std::string scratch = makeScratch();
    std::string probe = scratch + "/probe";
    mkdir(probe.c_str(), 0755);
    prepare(probe, c.earlier);
    std::vector<std::string> before = folderState(probe);

    std::vector<std::vector<std::string>> faults;
    for (const Call &call : calls) {
        // A rename of the undo fails as the second did: one rule for both,
        // which fires at the two alone.
        if (call.name.rfind("rename", 0) == 0)
            faults.push_back({"-e", "inject=" + RENAMES + ":error=EIO:when=2.." +
                                        std::to_string(call.occurrence) + "+" +
                                        std::to_string(call.occurrence - 2)});
        else
            faults.push_back({"-e", "inject=" + SECOND_RENAME_FAILS, "-e",
                              "inject=" + call.name + ":error=EIO:when=" + std::to_string(call.occurrence)});
    }
    std::vector<Started> runs;
    for (size_t i = 0; i < faults.size(); i++) {
        std::string dir = scratch + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        prepare(dir, c.earlier);
        runs.push_back(startChild(traced(dir, faults[i])));
    }
    for (size_t i = 0; i < faults.size(); i++) {
        Outcome r = finishChild(runs[i]);
        std::string dir = scratch + "/" + std::to_string(i);
        std::string fault = ::testing::PrintToString(faults[i]);
        EXPECT_EQ(r.status, 1) << fault << "\n" << r.err;
        EXPECT_EQ(judge(r, dir, before), "") << fault << "\nstderr:\n" << r.err;
        EXPECT_EQ(plainRunsAfter(dir, {}), "") << fault << "\nstderr of the faulty run:\n" << r.err;
    }
    removeTree(scratch);
}

const UndoCase UNDO_CASES[] = {
    {"over earlier files", true},
    {"in an empty folder", false},
};

INSTANTIATE_TEST_SUITE_P(, SecondFault, ::testing::ValuesIn(UNDO_CASES));

// ---- A folder without second names whose renames keep failing -----------

struct LinklessCase {
    const char *title;
    int failingFrom; // the first rename that fails; every later one fails too
};
TITLED_CASE(LinklessCase)

class LinklessFolder : public ::testing::TestWithParam<LinklessCase> {};

// Each earlier file moves aside before its new one takes the name: from
// the failing rename on, none can move back.
TEST_P(LinklessFolder, whoseRenamesKeepFailingNamesWhatItLeavesForTheNextRun)
{
    const LinklessCase &c = GetParam();
    if (access(STRACE.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    const std::vector<std::string> linkless = {"-e", "inject=link,linkat:error=EPERM"};
    std::string dir = makeScratch();
    prepare(dir, true);
    std::vector<std::string> before = folderState(dir);
    std::vector<std::string> faults = linkless;
    faults.insert(faults.end(),
                  {"-e", "inject=" + RENAMES + ":error=EIO:when=" + std::to_string(c.failingFrom) + "+"});
    Outcome r = runChild(traced(dir, faults));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(judge(r, dir, before), "") << "stderr:\n" << r.err;
    EXPECT_EQ(plainRunsAfter(dir, linkless), "") << "stderr of the faulty run:\n" << r.err;
    removeTree(dir);
}

const LinklessCase LINKLESS_CASES[] = {
    {"from the first list's move aside on", 1},
    {"from the first list's placing on", 2},
    {"from the second list's move aside on", 3},
    {"from the second list's placing on", 4},
    {"from the instructions' move aside on", 5},
    {"from the instructions' placing on", 6},
};

INSTANTIATE_TEST_SUITE_P(, LinklessFolder, ::testing::ValuesIn(LINKLESS_CASES));

} // namespace
