// SPDX-License-Identifier: MIT
// A second fault while the run undoes the first, and a folder without
// second names whose renames keep failing: what stays is named, and the
// next run puts it right.
#include "common.h"
#include "sweep.h"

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
