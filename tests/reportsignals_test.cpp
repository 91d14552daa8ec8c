// SPDX-License-Identifier: MIT
// The report of -a under an interrupt: its folder goes, and its command's
// processes end with the run.
#include "common.h"
#include "locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ---- The report under an interrupt ---------------------------------------

// A process of the report command, which is no child of the test: once it
// has ended, its number may soon name another process of this machine
// (the suite starts thousands, and numbers go round at 32768), which must
// be neither judged nor killed. It is reached through a descriptor of its
// own, taken while it runs; without one, by its number.
struct Watched {
    pid_t pid;
    int fd;
};

Watched watch(pid_t pid)
{
#ifdef SYS_pidfd_open
    return {pid, static_cast<int>(syscall(SYS_pidfd_open, pid, 0))};
#else
    return {pid, -1};
#endif
}

bool running(const Watched &process)
{
    if (process.fd >= 0) {
        pollfd ended = {process.fd, POLLIN, 0};
        return poll(&ended, 1, 0) == 0;
    }
    std::string stat = readFile("/proc/" + std::to_string(process.pid) + "/stat");
    size_t end = stat.rfind(") ");
    return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

// Kills it where it still runs; by its number only where the system gave
// no descriptor, and then only while it is seen running.
void endWatched(Watched *process)
{
#ifdef SYS_pidfd_send_signal
    if (process->fd >= 0) {
        syscall(SYS_pidfd_send_signal, process->fd, SIGKILL, nullptr, 0);
        close(process->fd);
        process->fd = -1;
        return;
    }
#endif
    if (running(*process))
        kill(process->pid, SIGKILL);
}

struct ReportSignal {
    const char *title;
    int signal;
};
TITLED_CASE(ReportSignal)

class InterruptedReport : public ::testing::TestWithParam<ReportSignal> {};

TEST_P(InterruptedReport, removesTheReportFolderAndEndsByTheSignal)
{
    const ReportSignal &c = GetParam();
    std::string root = makeScratch();
    for (const char *folder : {"/bin", "/tmp", "/work"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0);
    // The stand-in report command tells it has started, and then waits.
    std::string started = root + "/started";
    writeFile(root + "/bin/hvn", "#!/bin/sh\necho $$ > '" + started + "'\nexec sleep 30\n", 0755);
    Child run{UNIX_BIN, {"-T", "-c", "-a"},
              {"HV_FAMILY_CLIENT=hf", "HV_FAMILY=t", "TMPDIR=" + root + "/tmp",
               "PATH=" + root + "/bin:/usr/bin:/bin"},
              "", root + "/work"};
    Started going = startChild(run);
    for (int i = 0; i < 5000 && readFile(started).empty(); i++)
        usleep(1000);
    std::string command = readFile(started);
    ASSERT_FALSE(command.empty()) << "the report command started";
    Watched stand = watch(static_cast<pid_t>(std::stol(command)));
    EXPECT_EQ(listDir(root + "/tmp").size(), 1U) << "the report's folder is there meanwhile";
    kill(going.pid, c.signal);
    Outcome r = finishChild(going);
    endWatched(&stand);
    EXPECT_EQ(r.status, 128 + c.signal);
    EXPECT_EQ(listDir(root + "/tmp"), NO_FILES);
    EXPECT_EQ(listDir(root + "/work"), NO_FILES);
    removeTree(root);
}

const ReportSignal REPORT_SIGNALS[] = {
    {"SIGHUP", SIGHUP},     {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT},
    {"SIGTERM", SIGTERM},   {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
    {"SIGALRM", SIGALRM},   {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM},
    {"SIGPROF", SIGPROF},   {"SIGIO", SIGIO},     {"SIGPWR", SIGPWR},
};

INSTANTIATE_TEST_SUITE_P(, InterruptedReport, ::testing::ValuesIn(REPORT_SIGNALS));

// The report command with a child of its own: an interrupt to the run
// alone must end them both within a second, whatever they do with it.
struct GroupCase {
    const char *title;
    int signal;
    const char *ignored; // the signal as the stand-in's trap names it, where it and
                         // its child ignore it; "" for none
    bool appendOnly; // TMPDIR keeps every name: the report folder stays, named
};
TITLED_CASE(GroupCase)

class ReportCommandGroup : public ::testing::TestWithParam<GroupCase> {};

// Whether a process still runs: gone or a zombie, it does not.
TEST_P(ReportCommandGroup, endsWithTheRunWithinASecondAndLeavesNoneOfItsProcesses)
{
    const GroupCase &c = GetParam();
    if (c.appendOnly && geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder append-only";
    std::string root = makeScratch();
    for (const char *folder : {"/bin", "/tmp", "/work"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0);
    if (c.appendOnly && system(("chattr +a '" + root + "/tmp' 2>/dev/null").c_str()) != 0) {
        removeTree(root);
        GTEST_SKIP() << "this file system keeps no append-only attribute (chattr +a failed)";
    }
    // The stand-in tells its own process and its child's, once both run.
    std::string pids = root + "/pids";
    writeFile(root + "/bin/hvn",
              "#!/bin/sh\n"
              "if [ -n \"$IGNORED\" ]; then trap '' \"$IGNORED\"; fi\n"
              "sleep 30 &\n"
              "echo \"$$ $!\" > \"$PIDS.part\" && mv \"$PIDS.part\" \"$PIDS\"\n"
              "wait\n",
              0755);
    Child run{UNIX_BIN, {"-T", "-c", "-a"},
              {"HV_FAMILY_CLIENT=hf", "HV_FAMILY=t", "TMPDIR=" + root + "/tmp",
               "PATH=" + root + "/bin:/usr/bin:/bin", "PIDS=" + pids,
               std::string("IGNORED=") + c.ignored},
              "", root + "/work"};
    Started going = startChild(run);
    for (int i = 0; i < 5000 && readFile(pids).empty(); i++)
        usleep(1000);
    std::istringstream told(readFile(pids));
    pid_t command = 0, child = 0;
    told >> command >> child;
    ASSERT_GT(child, 0) << "the report command started its child";
    Watched processes[] = {watch(command), watch(child)};
    kill(going.pid, c.signal);
    going.child.timeoutSeconds = 1;
    Outcome r = finishChild(going);
    std::vector<std::string> left = listDir(root + "/tmp");
    if (c.appendOnly) {
        EXPECT_EQ(system(("chattr -a '" + root + "/tmp'").c_str()), 0);
    }
    EXPECT_EQ(r.status, 128 + c.signal);
    for (Watched &process : processes) {
        bool stays = running(process);
        for (int i = 0; i < 200 && stays; i++) {
            usleep(1000);
            stays = running(process);
        }
        EXPECT_FALSE(stays) << "process " << process.pid << " of the report command";
        endWatched(&process);
    }
    if (c.appendOnly) {
        ASSERT_EQ(left.size(), 1U);
        EXPECT_EQ(r.err, "ERROR: Could not remove folder \"" + root + "/tmp/" + left[0] +
                             "\": Operation not permitted\n");
        EXPECT_EQ(listDir(root + "/tmp/" + left[0]), NO_FILES) << "the report file went";
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(left, NO_FILES);
    }
    EXPECT_EQ(listDir(root + "/work"), NO_FILES);
    removeTree(root);
}

// Where the command and its child ignore the signal, only the kill that
// the group gets after it ends them.
const GroupCase GROUP_CASES[] = {
    {"SIGTERM to the run alone", SIGTERM, "", false},
    {"SIGINT to the run alone", SIGINT, "", false},
    {"SIGRTMIN to the run alone", SIGRTMIN, "", false},
    {"SIGTERM, which the command and its child ignore", SIGTERM, "TERM", false},
    {"SIGHUP, which the command and its child ignore", SIGHUP, "HUP", false},
    {"SIGTERM with an append-only TMPDIR", SIGTERM, "", true},
};

INSTANTIATE_TEST_SUITE_P(, ReportCommandGroup, ::testing::ValuesIn(GROUP_CASES));

} // namespace
