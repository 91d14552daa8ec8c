// SPDX-License-Identifier: MIT
// The order in which the set reaches the disk, a folder that keeps every
// name, and a lock let go between a run's two opens.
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

// ---- The order in which the set reaches the disk -------------------------

TEST(Durability, eachNewFileIsSyncedBeforeItTakesItsNameAndTheFolderBeforeTheEarlierGo)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    std::string trace = dir + ".trace";
    Child child = zelmRun(dir, "beta");
    child.args.insert(child.args.begin(),
                      {"-y", "-o", trace, "-e", "trace=fsync,rename,linkat,unlink", UNIX_BIN});
    child.program = "/usr/bin/strace";
    checkNoLeaksUnderPtrace(&child);
    Outcome r = runChild(child);
    ASSERT_EQ(r.status, 0) << r.err;
    // Each call with the name it acts on, the random part masked.
    std::vector<std::string> calls;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);) {
        // -y names the folder behind AT_FDCWD too.
        std::string masked = replaceAll(maskRandom(line, ".torvanel-"), "AT_FDCWD<" + dir + ">", "AT_FDCWD");
        std::string call = masked.substr(0, masked.find('('));
        if (call == "fsync") {
            size_t open = masked.find('<');
            std::string path = masked.substr(open + 1, masked.find('>') - open - 1);
            std::string base = path.substr(path.rfind('/') + 1);
            if (path == dir)
                calls.push_back("fsync folder");
            else if (base.rfind(".torvanel-", 0) == 0 || base == "migrate.lock")
                calls.push_back("fsync " + base);
        } else if (masked.find(".torvanel-") != std::string::npos) {
            std::string made = masked.substr(0, masked.find(" ="));
            calls.push_back(made.substr(0, made.find_last_not_of(' ') + 1));
        }
    }
    // The new lock's name, then its journal, before the anchor; the anchor
    // and the new names before any is taken; the commit before the earlier
    // files go; their going before the journal does.
    std::vector<std::string> order = {
        "fsync folder",
        "fsync migrate.lock",
        "fsync .torvanel-XXXXXX.new1",
        "fsync .torvanel-XXXXXX.new2",
        "fsync .torvanel-XXXXXX.new3",
        "fsync folder",
        "linkat(AT_FDCWD, \"migrate1.lst\", AT_FDCWD, \".torvanel-XXXXXX.old1\", 0)",
        "rename(\".torvanel-XXXXXX.new1\", \"migrate1.lst\")",
        "linkat(AT_FDCWD, \"migrate2.lst\", AT_FDCWD, \".torvanel-XXXXXX.old2\", 0)",
        "rename(\".torvanel-XXXXXX.new2\", \"migrate2.lst\")",
        "linkat(AT_FDCWD, \"migrate.txt\", AT_FDCWD, \".torvanel-XXXXXX.old3\", 0)",
        "rename(\".torvanel-XXXXXX.new3\", \"migrate.txt\")",
        "fsync folder",
        "unlink(\".torvanel-XXXXXX\")",
        "fsync folder",
        "unlink(\".torvanel-XXXXXX.old1\")",
        "unlink(\".torvanel-XXXXXX.old2\")",
        "unlink(\".torvanel-XXXXXX.old3\")",
        "fsync folder",
    };
    EXPECT_EQ(calls, order);
    remove(trace.c_str());
    removeTree(dir);
}

// ---- A folder that keeps every name ---------------------------------------

TEST(AppendOnlyFolder, failsTheRunAndNamesEveryNameItCannotRemove)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder append-only";
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    std::vector<std::string> before = folderState(dir);
    // Names can be made there, but none renamed away or removed: no new
    // file can take its name, and nothing the run made can go.
    if (system(("chattr +a '" + dir + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no append-only attribute (chattr +a failed)";
    Outcome r = runChild(zelmRun(dir, "beta"));
    std::vector<std::string> names = listDir(dir);
    EXPECT_EQ(system(("chattr -a '" + dir + "'").c_str()), 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(DONE_LINE), std::string::npos);
    std::vector<std::string> outputs;
    for (const std::string &line : folderState(dir)) {
        std::string name = line.substr(0, line.find(' '));
        if (std::find(DEFAULT_FILES.begin(), DEFAULT_FILES.end(), name) != DEFAULT_FILES.end())
            outputs.push_back(line);
        else
            EXPECT_NE(r.err.find("\"" + name + "\""), std::string::npos) << name << " is named";
    }
    EXPECT_EQ(outputs, before) << "the earlier three as they were";
    EXPECT_GT(names.size(), DEFAULT_FILES.size()) << "the run's own names had to stay";
    removeTree(dir);
}

// A dead run's lock that its next holder removes between this run's two
// opens (the exclusive one that finds it, the plain one that no longer
// does) is a lock being let go, not a folder that takes no file: the run
// opens it anew and goes on. In a crowd of runs this happens now and then.
TEST(LockRemovedBetweenTheOpens, isOpenedAgainAndTheRunGoesOn)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    std::string dir = makeScratch();
    writeEarlierTexts(dir);
    writeFile(dir + "/migrate.lock", "4242 otherhost -\n", 0600);
    Child child = zelmRun(dir, "beta");
    child.args.insert(child.args.begin(), {"-o", "/dev/null", "-P", "migrate.lock", "-e",
                                           "inject=openat:error=ENOENT:when=2", UNIX_BIN});
    child.program = "/usr/bin/strace";
    checkNoLeaksUnderPtrace(&child);
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    removeTree(dir);
}

} // namespace
