// SPDX-License-Identifier: MIT
// The moments between a run's steps: a signal at each of them, a second run
// that comes meanwhile, a run killed there and put right by the next, and
// a run held on its console.
#include "common.h"
#include "faults.h"
#include "model/listing.h"
#include "model/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- The moments between the steps ---------------------------------------
// The test build stops itself where TORVANEL_STOP_AT says (placedN: once
// the Nth output has taken its name), so that each case acts exactly there.

const std::string STOPS_BIN = TORVANEL_STOPS_BIN;

Child stoppingRun(const std::string &dir, const std::string &at)
{
    std::vector<std::string> env = ENV_T;
    env.push_back("TORVANEL_STOP_AT=" + at);
    return {STOPS_BIN, {"-T", "-f", "-r", "alpha"}, env, "", dir};
}

const Child ZELM_RUN = {UNIX_BIN, {"-C", "-c", "-r", "beta"}, ENV_C, "", ""};

std::string consoleOf(const Child &run, const std::string &dir, bool complete)
{
    char source = run.args[0][1];
    std::string s = headLines(source, run.args[1][1]) + listLines({run.args[3]}) + countLine(1);
    return complete ? s + tailLines(source, dir) : s + rootLine(dir);
}

// Every name in a folder, with the random part of the run's names masked:
// what a listing shows compared whole.
std::vector<std::string> maskedListing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &name : listDir(dir))
        names.push_back(maskRandom(name, ".torvanel-"));
    return names;
}

struct InterruptCase {
    const char *title;
    int signal;
    std::string stopAt;
    bool instructionsEarlier; // whether the earlier run left migrate.txt
    bool kept;                // the completion line was out: the new set stands
};
TITLED_CASE(InterruptCase)

class Interrupts : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupts, beforeTheCompletionLinePutTheEarlierFilesBackAndAfterItChangeNothing)
{
    const InterruptCase &c = GetParam();
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    if (!c.instructionsEarlier) {
        ASSERT_EQ(remove((dir + "/migrate.txt").c_str()), 0);
    }
    std::vector<std::string> before = folderState(dir);
    Child child = stoppingRun(dir, c.stopAt);
    Started run = startChild(child);
    ASSERT_TRUE(waitStopped(run)) << "the run stops at " << c.stopAt;
    kill(run.pid, c.signal);
    kill(run.pid, SIGCONT);
    Outcome r = finishChild(run);
    EXPECT_EQ(r.err, "");
    if (c.kept) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, consoleOf(child, dir, true));
        EXPECT_EQ(textsIn(dir), halvernSet(dir));
        EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    } else {
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_EQ(folderState(dir), before) << "the earlier files, their modes and owners, and nothing else";
    }
    removeTree(dir);
}

const InterruptCase INTERRUPT_CASES[] = {
    {"SIGINT once the lock is held", SIGINT, "locked0", true, false},
    {"SIGUSR1 once the names are reserved", SIGUSR1, "reserved0", true, false},
    {"SIGINT after the first list took its name", SIGINT, "placed1", true, false},
    {"SIGTERM after the second list took its name", SIGTERM, "placed2", true, false},
    {"SIGHUP when all three are in place, before the completion line", SIGHUP, "placed3", true,
     false},
    {"SIGALRM when all three are in place", SIGALRM, "placed3", true, false},
    {"SIGXCPU when all three are in place", SIGXCPU, "placed3", true, false},
    // The instructions took a name that held nothing: that name goes.
    {"SIGTERM after the instructions took a new name", SIGTERM, "placed3", false, false},
    // The console said it: the run ends as it said, whatever comes.
    {"SIGTERM after the completion line, before the earlier files are let go", SIGTERM,
     "complete0", true, true},
    {"SIGUSR2 while the earlier files are let go", SIGUSR2, "committed0", true, true},
};

INSTANTIATE_TEST_SUITE_P(, Interrupts, ::testing::ValuesIn(INTERRUPT_CASES));

// A folder with an earlier run's files, and a first run stopped right
// after its first list took its name: the moment a second run can come.
class Moments : public ::testing::Test {
protected:
    std::string dir;
    Started first;
    Child zelm = ZELM_RUN;

    void SetUp() override
    {
        dir = makeScratch();
        writeEarlierRun(dir);
        first = startChild(stoppingRun(dir, "placed1"));
        ASSERT_TRUE(waitStopped(first));
        zelm.dir = dir;
    }
    void TearDown() override { removeTree(dir); }
};

TEST_F(Moments, aSecondRunWaitsForTheFirstAndThenWritesItsOwnSet)
{
    // Whenever the second run comes to the lock, it goes after the first:
    // the folder ends with the second run's three files alone.
    Started second = startChild(zelm);
    kill(first.pid, SIGCONT);
    Outcome r1 = finishChild(first);
    Outcome r2 = finishChild(second);
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.err, "");
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.err, "");
    EXPECT_EQ(r2.out, consoleOf(zelm, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aSecondRunThatCannotWaitLongEnoughIsRefusedAndNamesTheFirst)
{
    Outcome r2 = runChild(zelm);
    kill(first.pid, SIGCONT);
    Outcome r1 = finishChild(first);
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.err, "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir + "\": process " +
                          std::to_string(first.pid) + " on " + lockHost() +
                          " is writing these files; run again once it has ended\n");
    EXPECT_EQ(r2.out, consoleOf(zelm, dir, false));
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(textsIn(dir), halvernSet(dir)) << "the first run's set, whole";
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aFirstRunKilledWhileTheSecondWaitsIsPutRightByTheSecond)
{
    Child late = zelm;
    late.program = STOPS_BIN;
    late.env.push_back("TORVANEL_STOP_AT=waiting0");
    Started second = startChild(late);
    ASSERT_TRUE(waitStopped(second)) << "the second run stops at its first wait for the lock";
    kill(first.pid, SIGKILL);
    EXPECT_EQ(finishChild(first).status, 128 + SIGKILL);
    kill(second.pid, SIGCONT);
    Outcome r = finishChild(second);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleOf(zelm, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aRunWithAnotherBaseInTheSameFolderDoesNotWait)
{
    Child other{UNIX_BIN, {"-C", "-c", "-o", "other", "-r", "beta"}, ENV_C, "", dir};
    // Well within the time that a run with the same base would wait.
    other.timeoutSeconds = 2;
    Outcome r = runChild(other);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(finishChild(first).status, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"migrate.txt", "migrate1.lst", "migrate2.lst",
                                                      "other.txt", "other1.lst", "other2.lst"}));
}

struct KilledCase {
    const char *title;
    std::string stopAt;             // where the killed run stops
    std::vector<std::string> left;  // what it leaves in the folder
    bool succeeded;                 // whether its set is the one to keep
};
TITLED_CASE(KilledCase)

class KilledRun : public ::testing::TestWithParam<KilledCase> {};

TEST_P(KilledRun, isPutRightByTheNextRunWithWhatItLeft)
{
    const KilledCase &c = GetParam();
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::vector<std::string> earlier = folderState(dir);
    Started killed = startChild(stoppingRun(dir, c.stopAt));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    EXPECT_EQ(maskedListing(dir), c.left);

    // The next run, stopped once it has reserved its own names: what the
    // killed run left has been put right.
    Child next = ZELM_RUN;
    next.program = STOPS_BIN;
    next.dir = dir;
    next.env.push_back("TORVANEL_STOP_AT=reserved0");
    Started taking = startChild(next);
    ASSERT_TRUE(waitStopped(taking));
    EXPECT_EQ(maskedListing(dir), (std::vector<std::string>{".torvanel-XXXXXX", "migrate.lock",
                                                             "migrate.txt", "migrate1.lst",
                                                             "migrate2.lst"}))
        << "the three outputs, the lock and the next run's own anchor";
    if (c.succeeded) {
        EXPECT_EQ(textsIn(dir), halvernSet(dir)) << "the killed run's set stays";
    } else {
        std::vector<std::string> state = folderState(dir);
        state.erase(std::remove_if(state.begin(), state.end(),
                                   [](const std::string &line) {
                                       return line.rfind(".torvanel-", 0) == 0 || line.rfind("migrate.lock", 0) == 0;
                                   }),
                    state.end());
        EXPECT_EQ(state, earlier) << "the earlier files are back, with their modes";
    }
    kill(taking.pid, SIGCONT);
    Outcome r = finishChild(taking);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleOf(next, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES) << "nothing of the killed run stays";
    removeTree(dir);
}

const KilledCase KILLED_CASES[] = {
    // A mixed set until the next run: the first list new, its earlier
    // file under its second name, the other two still to be placed.
    {"kill -9 between two renames", "placed1",
     {".torvanel-XXXXXX", ".torvanel-XXXXXX.new2", ".torvanel-XXXXXX.new3",
      ".torvanel-XXXXXX.old1", "migrate.lock", "migrate.txt", "migrate1.lst", "migrate2.lst"},
     false},
    // The anchor is gone: the run had succeeded, and only the earlier
    // files under their second names and the lock are left.
    {"kill -9 while the earlier files are let go", "committed0",
     {".torvanel-XXXXXX.old1", ".torvanel-XXXXXX.old2", ".torvanel-XXXXXX.old3", "migrate.lock",
      "migrate.txt", "migrate1.lst", "migrate2.lst"},
     true},
    // Nothing of the set is made yet: the journal names names that do not
    // exist.
    {"kill -9 once the lock is held", "locked0",
     {"migrate.lock", "migrate.txt", "migrate1.lst", "migrate2.lst"}, false},
};

INSTANTIATE_TEST_SUITE_P(, KilledRun, ::testing::ValuesIn(KILLED_CASES));

TEST(KilledRunOfAnotherUser, isLeftToThatUserWhoseNextRunPutsItRight)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start the next run as another user";
    // In a folder with the sticky bit, another user may neither put back
    // nor remove what root's killed run left, nor take root's lock.
    std::string dir = makeScratch();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    writeEarlierRun(dir);
    Started killed = startChild(stoppingRun(dir, "placed1"));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    std::vector<std::string> left = folderState(dir);

    Child other = ZELM_RUN;
    other.dir = dir;
    other.runAsUser = NOBODY;
    Outcome refused = runChild(other);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir +
                               "\": it belongs to user 0, not to this user\n");
    EXPECT_EQ(folderState(dir), left);

    Child owner = ZELM_RUN;
    owner.dir = dir;
    Outcome r = runChild(owner);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES) << "nothing of the killed run stays";
    chmod(dir.c_str(), 0755);
    removeTree(dir);
}

// The kernel's name for where a writer into a full pipe waits.
bool waitsOnAPipe(int pid)
{
    std::string wchan = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("pipe") != std::string::npos;
}

TEST(StalledConsole, sigtermWhileTheConsoleWaitsOnAFullPipeEndsTheRunWithinASecond)
{
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::vector<std::string> before = folderState(dir);
    Child child{UNIX_BIN, {"-T", "-f", "-r", "alpha"}, ENV_T, "", dir};
    child.stdoutMode = STDOUT_STALLED_PIPE;
    Started run = startChild(child);
    // Nothing reaches the console before the flush that comes just before
    // the renames, where the run now waits for good.
    bool waiting = false;
    for (int i = 0; i < 2000 && !(waiting = waitsOnAPipe(run.pid)); i++)
        usleep(1000);
    ASSERT_TRUE(waiting) << "the run waits on its console";
    EXPECT_EQ(maskedListing(dir), (std::vector<std::string>{".torvanel-XXXXXX", ".torvanel-XXXXXX.new1",
                                                             ".torvanel-XXXXXX.new2", ".torvanel-XXXXXX.new3",
                                                             "migrate.lock", "migrate.txt", "migrate1.lst",
                                                             "migrate2.lst"}))
        << "the earlier three, three new files, the anchor and the lock";
    kill(run.pid, SIGTERM);
    run.child.timeoutSeconds = 1;
    Outcome r = finishChild(run);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(folderState(dir), before);
    removeTree(dir);
}

} // namespace
