// SPDX-License-Identifier: MIT
// The lock that keeps two runs with one base apart, as other users, other
// machines and crowds of runs meet it, and how long a run waits for it.
#include "common.h"
#include "locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- A lock that is not the run's alone -----------------------------------

TEST(LockWithTwoNames, isRefusedBeforeItsTextIsWrittenIntoTheOtherFile)
{
    // ln /some/file migrate.lock: the journal would land in that file.
    std::string scratch = makeScratch();
    std::string dir = scratch + "/run";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    writeEarlierTexts(dir);
    std::string other = scratch + "/other";
    writeFile(other, "another file's text\n", 0644);
    ASSERT_EQ(link(other.c_str(), (dir + "/migrate.lock").c_str()), 0);
    std::vector<std::string> before = folderState(scratch);
    Outcome r = runChild(zelmRun(dir, "beta"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lockError(dir, "it has 2 names, and its text would be written into another file"));
    EXPECT_EQ(r.out.find("Writing first set"), std::string::npos) << "nothing was written";
    EXPECT_EQ(folderState(scratch), before) << "the other file's mode and text";
    const std::string mine = " 100644 " + std::to_string(geteuid()) + ":" + std::to_string(getegid()) + " ";
    EXPECT_EQ(folderState(dir), (std::vector<std::string>{"migrate.lock" + mine + "another file's text\n",
                                                          "migrate.txt" + mine + "earlier migrate.txt\n",
                                                          "migrate1.lst" + mine + "earlier migrate1.lst\n",
                                                          "migrate2.lst" + mine + "earlier migrate2.lst\n"}))
        << "nothing made";
    removeTree(scratch);
}

TEST(KilledRunsLock, cannotBeHeldByAnotherUserAndIsPutRightByTheNextRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can try the lock as another user";
    std::string dir = makeScratch();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    writeEarlierTexts(dir);
    Started killed = startChild(stoppedAt(dir, "placed1", "alpha"));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    ASSERT_TRUE(exists(dir + "/migrate.lock"));

    // She opens the lock that the killed run left and takes a read lock,
    // which she keeps while root's next run comes: '0' she could not open
    // it, '1' she opened it, '2' she holds it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
        close(ready[0]);
        char held = 'x';
        if (chdir(dir.c_str()) == 0 && setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 &&
            setuid(NOBODY) == 0) {
            int fd = open("migrate.lock", O_RDONLY);
            struct flock shared = {};
            shared.l_type = F_RDLCK;
            shared.l_whence = SEEK_SET;
            held = fd < 0 ? '0' : fcntl(fd, F_SETLK, &shared) == 0 ? '2' : '1';
        }
        if (write(ready[1], &held, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    EXPECT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    Outcome r = runChild(zelmRun(dir, "beta"));
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_EQ(held, '0') << "'1': she opened it, '2': she held it";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    removeTree(dir);
}

// ---- Other machines and other runs ---------------------------------------

// A run of the test build stopped at step in namespaces of its own
// (unshare's flags), with setup run in them first by sh, word as its $0.
// Empty when the run stopped there; otherwise why the namespaces could not
// be made, and a failure when it was anything else that went wrong.
std::string stoppedInNamespaces(Started *held, const std::string &dir, const std::string &step,
                                const std::vector<std::string> &flags, const std::string &setup,
                                const std::string &word)
{
    if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
        return "only root can start a run in namespaces of its own (unshare, Debian package "
               "util-linux)";
    Child run = stoppedAt(dir, step, "alpha");
    std::vector<std::string> words = flags;
    words.insert(words.end(), {"sh", "-c", setup + " && exec \"$@\"", word, STOPS_BIN});
    run.args.insert(run.args.begin(), words.begin(), words.end());
    run.program = "/usr/bin/unshare";
    *held = startChild(run);
    if (waitStopped(*held))
        return "";
    Outcome failed = finishChild(*held);
    // unshare, hostname and mount name themselves in what they print.
    bool refused = failed.status != 0 && (failed.err.rfind("unshare: ", 0) == 0 ||
                                          failed.err.rfind("hostname: ", 0) == 0 ||
                                          failed.err.rfind("mount: ", 0) == 0);
    EXPECT_TRUE(refused) << "the run ended before its stop, with status " << failed.status << ": "
                         << failed.err;
    return "this machine cannot make the namespaces: " + failed.err;
}

TEST(LockOfAnotherMachine, isNeverTakenOverAndNamesItsHolder)
{
    // The first run sees a host name and a boot of its own, as a second
    // machine that shares the folder would.
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    std::string boot = dir + ".boot";
    writeFile(boot, "00000000-1111-2222-3333-444444444444\n");
    Started held;
    std::string refused = stoppedInNamespaces(
        &held, dir, "placed1", {"-m", "-u"},
        "hostname elsewhere && mount --bind \"$0\" /proc/sys/kernel/random/boot_id", boot);
    if (!refused.empty()) {
        remove(boot.c_str());
        removeTree(dir);
        GTEST_SKIP() << refused;
    }
    Outcome second = runChild(zelmRun(dir, "beta"));
    kill(held.pid, SIGCONT);
    Outcome r = finishChild(held);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, busyLock(dir, held.pid, "elsewhere"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textsIn(dir), zelmHistorySet("alpha")) << "the first run's set, whole";
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    remove(boot.c_str());
    removeTree(dir);
}

// lockHost() stands for the program's rule in every test that names this
// machine in a lock's text; here the program's own lock text on machines of
// other names holds it to that.
struct MachineCase {
    const char *title;
    std::string machine;
    std::string host; // as the lock's text names it
};
TITLED_CASE(MachineCase)

class LockTextHost : public ::testing::TestWithParam<MachineCase> {};

TEST_P(LockTextHost, isTheMachineNameCutAtItsFirstCharacterThatAJournalCannotHold)
{
    const MachineCase &c = GetParam();
    ASSERT_EQ(lockHost(c.machine), c.host);
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    Started held;
    // hostname(1) refuses a name with a blank; the kernel takes any bytes.
    std::string refused = stoppedInNamespaces(
        &held, dir, "placed1", {"-u"},
        "{ printf %s \"$0\" >/proc/sys/kernel/hostname; } 2>/dev/null || "
        "{ echo \"hostname: cannot name this machine $0\" >&2; exit 1; }",
        c.machine);
    if (!refused.empty()) {
        removeTree(dir);
        GTEST_SKIP() << refused;
    }
    std::string text = readFile(dir + "/migrate.lock");
    kill(held.pid, SIGCONT);
    Outcome r = finishChild(held);
    std::string holder = std::to_string(held.pid) + " " + c.host + " ";
    EXPECT_EQ(maskRandom(text, holder), holder + "XXXXXX\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textsIn(dir), zelmHistorySet("alpha"));
    removeTree(dir);
}

const MachineCase MACHINES[] = {
    {"a blank inside", "build box", "build"},
    {"every character a journal holds", "Node-7.lab_b", "Node-7.lab_b"},
    {"a first character it cannot hold", "(box)", "unknown"},
    {"a character beyond ASCII", "caf\xc3\xa9-1", "caf"},
};
INSTANTIATE_TEST_SUITE_P(, LockTextHost, ::testing::ValuesIn(MACHINES));

// A child that ends before its stop is reaped by waitStopped: finishChild
// must give its status at once, and never wait for or kill the number,
// which another process may have taken meanwhile.
TEST(ChildEndedBeforeItsStop, isFinishedWithItsStatusWithoutAnotherWait)
{
    Child quick{"/bin/sh", {"-c", "echo gone >&2; exit 3"}, {}, "", "/"};
    quick.timeoutSeconds = 5;
    Started started = startChild(quick);
    EXPECT_FALSE(waitStopped(started));
    auto begin = std::chrono::steady_clock::now();
    Outcome r = finishChild(started);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "gone\n");
}

// The suite runs its own build of each program, whose wait for a held lock
// is short; the program that is installed and packed must still wait its
// three seconds (README "Outputs"). The holder is an open file of this
// process, whose lock no child shares.
struct WaitCase {
    const char *title;
    std::string program;
    long waitMilliseconds;
};
TITLED_CASE(WaitCase)

class HeldLock : public ::testing::TestWithParam<WaitCase> {};

TEST_P(HeldLock, isWaitedForAsLongAsTheBuildSaysAndThenRefused)
{
    const WaitCase &c = GetParam();
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    int holder = open((dir + "/migrate.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_NE(holder, -1);
    const std::string text = "4242 otherhost abc123\n";
    ASSERT_EQ(write(holder, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &whole), 0);
    std::vector<std::string> before = folderState(dir);

    Child run = zelmRun(dir, "beta");
    run.program = c.program;
    auto start = std::chrono::steady_clock::now();
    Outcome r = runChild(run);
    auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    close(holder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, busyLock(dir, 4242, "otherhost"));
    EXPECT_GE(waited, c.waitMilliseconds);
    EXPECT_EQ(folderState(dir), before) << "the earlier files and the holder's lock, as they were";
    removeTree(dir);
}

const WaitCase WAIT_CASES[] = {
    {"by the shipped program, three seconds", TORVANEL_SHIPPED_BIN, 3000},
    {"by the suite's own build, its short wait", UNIX_BIN, TORVANEL_SUITE_LOCK_WAIT_MILLISECONDS},
};
INSTANTIATE_TEST_SUITE_P(, HeldLock, ::testing::ValuesIn(WAIT_CASES));

TEST(DeadRunFoundByTwo, isPutRightByTheOneThatHoldsTheLockAlone)
{
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    Started killed = startChild(stoppedAt(dir, "placed2", "gamma"));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    // The first to come takes the lock and stops before it puts anything
    // right; the second finds the same dead run and must wait.
    Started first = startChild(stoppedAt(dir, "locked0", "alpha"));
    ASSERT_TRUE(waitStopped(first));
    Outcome second = runChild(zelmRun(dir, "beta"));
    kill(first.pid, SIGCONT);
    Outcome r = finishChild(first);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, busyLock(dir, first.pid, lockHost()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(textsIn(dir), zelmHistorySet("alpha"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    removeTree(dir);
}

TEST(CrowdOfRuns, leavesOneRunsWholeSetAndNothingElse)
{
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    const int crowd = 16;
    std::vector<Started> runs;
    for (int i = 0; i < crowd; i++)
        runs.push_back(startChild(zelmRun(dir, "r" + std::to_string(i))));
    std::set<std::string> finished;
    for (int i = 0; i < crowd; i++) {
        Outcome r = finishChild(runs[i]);
        std::string release = "r" + std::to_string(i);
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            finished.insert(release);
        } else {
            // Only a run that waited longer than a run may is refused.
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("ERROR: Could not lock file \"migrate.lock\"", 0), 0U) << r.err;
        }
    }
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    bool whole = false;
    for (const std::string &release : finished)
        whole = whole || textsIn(dir) == zelmHistorySet(release);
    EXPECT_TRUE(whole) << "the three files are one run's";
    removeTree(dir);
}

} // namespace
