// SPDX-License-Identifier: MIT
// Signals that another process sends a run at each of its steps: before
// the completion line they end the run by the signal with the earlier set
// as it was, after it they change nothing.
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
    std::vector<Started> runs(points.size());
    std::vector<std::string> dirs;
    for (size_t i = 0; i < points.size(); i++) {
        const Point &p = points[i];
        std::string dir = scratch + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        prepare(dir, p.earlier);
        before[p.earlier] = folderState(dir);
        dirs.push_back(dir);
    }
    // The traced runs start first: under an emulator the first of them
    // skips the test, before any run has stopped itself to be left so.
    for (bool straced : {true, false}) {
        for (size_t i = 0; i < points.size(); i++) {
            const Point &p = points[i];
            if (p.traced != straced)
                continue;
            if (straced)
                runs[i] = startChild(traced(dirs[i], {"-e", "inject=rename:signal=" + std::to_string(c.signal) +
                                                                ":when=" + std::to_string(p.rename)}));
            else
                runs[i] = startChild(
                    stoppedAt(dirs[i], p.rename == 0 ? "complete0" : "placed" + std::to_string(p.rename)));
        }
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

} // namespace
