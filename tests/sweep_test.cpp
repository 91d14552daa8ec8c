// SPDX-License-Identifier: MIT
// Every file-system call that a run makes once it acts in its folder, made
// to fail, interrupted or killed, one call at a time: each end must be one
// of the two that a run may have. strace plays each fault without changing
// the program.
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

} // namespace
