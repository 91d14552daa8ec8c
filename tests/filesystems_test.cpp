// SPDX-License-Identifier: MIT
// File systems that lack a kind of name or of lock, and what replacing an
// earlier set keeps of each earlier file.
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

// A file system that lacks a kind of name or of lock (FAT, a share without
// Unix extensions) answers its calls with an error; strace fails them so
// here.
Child underStrace(const std::string &inject, const std::string &dir)
{
    Child child{"/usr/bin/strace",
                {"-o", "/dev/null", "-e", "inject=" + inject, UNIX_BIN, "-T", "-f", "-r", "alpha"},
                ENV_T, "", dir};
    checkNoLeaksUnderPtrace(&child);
    return child;
}

struct LackingCase {
    const char *title;
    std::string inject;
    std::string lockText; // a lock that a dead run left there; "" for none
};
TITLED_CASE(LackingCase)

class LackingFileSystem : public ::testing::TestWithParam<LackingCase> {};

TEST_P(LackingFileSystem, stillReplacesTheEarlierSet)
{
    const LackingCase &c = GetParam();
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace to fail the calls with";
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    if (!c.lockText.empty())
        writeFile(dir + "/migrate.lock", c.lockText);
    Outcome r = runChild(underStrace(c.inject, dir));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(textsIn(dir), halvernSet(dir));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    removeTree(dir);
}

const LackingCase LACKING_CASES[] = {
    {"no second names: the earlier files move aside", "linkat:error=EPERM", ""},
    {"no second names, and a dead run left its lock", "linkat:error=EPERM", "4242 otherhost abc123\n"},
    // Neither a process id that runs now nor one that cannot be counts:
    // only the kernel's lock tells.
    {"a lock whose text names this machine's first process", "linkat:error=EPERM", "1 " + lockHost() + " abc123\n"},
    {"a lock that names process 0", "linkat:error=EPERM", "0 abcdef"},
    {"a lock whose process number is too large", "linkat:error=EPERM", "18446744073709551615 abcdef"},
    {"a lock of no known form", "linkat:error=EPERM", "garbage"},
};

INSTANTIATE_TEST_SUITE_P(, LackingFileSystem, ::testing::ValuesIn(LACKING_CASES));

// The fault that refuses the run's lock and every later call of its kind:
// the call that takes it, with its count as strace's when= counts, from a
// plain run's trace. The C library chooses the call (fcntl64 where file
// offsets were once 32 bits wide), so only the program's own calls tell.
std::string lockRefused()
{
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::string trace = dir + ".trace";
    Child child{"/usr/bin/strace",
                {"-o", trace, "-e", "trace=/^fcntl", UNIX_BIN, "-T", "-f", "-r", "alpha"},
                ENV_T, "", dir};
    checkNoLeaksUnderPtrace(&child);
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(readFile(trace));
    remove(trace.c_str());
    removeTree(dir);
    std::map<std::string, int> seen;
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos)
            continue;
        std::string name = line.substr(0, paren);
        int occurrence = ++seen[name];
        if (line.find("_SETLK") != std::string::npos)
            return name + ":error=ENOLCK:when=" + std::to_string(occurrence) + "+";
    }
    return "";
}

TEST(LockingFileSystem, thatRefusesLocksFailsTheRunWithItsAnswerAndLeavesNothing)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "no strace to fail the calls with";
    std::string fault = lockRefused();
    ASSERT_NE(fault, "") << "a plain run took no lock with fcntl or its kin";
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::vector<std::string> before = folderState(dir);
    Outcome r = runChild(underStrace(fault, dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir +
                         "\": its file system refuses to lock files: No locks available\n");
    EXPECT_EQ(folderState(dir), before);
    removeTree(dir);
}

TEST(Replacing, keepsTheModeAndGroupOfEachEarlierFileAndGivesNoNewFileToAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the earlier files to other users";
    std::string dir = makeScratch();
    writeFile(dir + "/migrate1.lst", "earlier\n", 0600);
    writeFile(dir + "/migrate2.lst", "earlier\n", 0640);
    ASSERT_EQ(chown((dir + "/migrate1.lst").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chown((dir + "/migrate2.lst").c_str(), 1234, 4321), 0);
    // Root may give any group: the one that could read a list still can.
    // A second name of an earlier list keeps the earlier text.
    ASSERT_EQ(link((dir + "/migrate2.lst").c_str(), (dir + "/kept.lst").c_str()), 0);
    mode_t mask = umask(022);
    Outcome r = runChild({UNIX_BIN, {"-T", "-f", "-r", "alpha"}, ENV_T, "", dir});
    umask(mask);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(textsIn(dir), halvernSet(dir));
    std::vector<std::string> expected = {
        "kept.lst 100640 1234:4321 earlier\n",
        "migrate.txt 100644 0:0 " + instructionGolden('T', "unix", "migrate"),
        "migrate1.lst 100600 0:" + std::to_string(NOBODY) + " " + firstGolden('T', 'f'),
        "migrate2.lst 100640 0:4321 " + secondGolden('T', 'f', "unix", 1, dir),
    };
    EXPECT_EQ(folderState(dir), expected) << "a new name takes the umask's mode";
    removeTree(dir);
}

} // namespace
