// SPDX-License-Identifier: MIT
// A run whose input cannot be read, whose console or a file behind a link
// cannot be written or whose folder cannot be written must say so and
// leave the files of an earlier run exactly as they were.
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

TEST(WriteFaults, aSymbolicLinkAtAnOutputNameIsReplacedAndItsTargetLeftAlone)
{
    // Written through, the link to /dev/full would fail the run.
    std::string dir = makeScratch();
    writeFile(dir + "/target", "the target\n");
    ASSERT_EQ(symlink("/dev/full", (dir + "/migrate1.lst").c_str()), 0);
    ASSERT_EQ(symlink("target", (dir + "/migrate2.lst").c_str()), 0);
    Outcome r = runChild({UNIX_BIN, {"-T", "-c", "-r", "alpha"}, ENV_T, "", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir + "/target"), "the target\n");
    for (const char *name : {"migrate1.lst", "migrate2.lst"}) {
        struct stat info = {};
        ASSERT_EQ(lstat((dir + "/" + name).c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name << " is a file of its own now";
    }
    EXPECT_EQ(readFile(dir + "/migrate1.lst"), firstGolden('T', 'c'));
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), secondGolden('T', 'c', "unix", 1, dir));
    removeTree(dir);
}

struct ConsoleCase {
    const char *title;
    StdoutMode stdoutMode;
    std::vector<std::string> args;
};
TITLED_CASE(ConsoleCase)

class ConsoleFaults : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFaults, consoleOutputThatCannotBeWrittenFailsTheRun)
{
    const ConsoleCase &c = GetParam();
    std::string dir = makeScratch();
    Child child{UNIX_BIN, c.args, ENV_T, "", dir};
    child.stdoutMode = c.stdoutMode;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not write to standard output\n");
    // A failed run replaces no file, and no output file took over the
    // closed descriptor.
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

const std::vector<std::string> ONE_RELEASE_RUN = {"-T", "-f", "-r", "v1"};

// A run on a full device has its home in FAULT_CASES, which also shows
// the earlier files kept.
const ConsoleCase CONSOLE_CASES[] = {
    {"the help on a full device", STDOUT_FULL, {"-h"}},
    {"a run with standard output closed", STDOUT_CLOSED, ONE_RELEASE_RUN},
    {"the help with standard output closed", STDOUT_CLOSED, {"-h"}},
};

INSTANTIATE_TEST_SUITE_P(, ConsoleFaults, ::testing::ValuesIn(CONSOLE_CASES));

TEST(ReadFaults, standardInputThatCannotBeReadStopsTheRunBeforeAnyFile)
{
    // Reading a directory fails with an error, not with the end of input.
    std::string dir = makeScratch();
    Child child{UNIX_BIN, {"-C", "-c"}, ENV_C, "", dir};
    child.stdinPath = dir;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not read the release names from standard input\n");
    EXPECT_EQ(r.out, headLines('C', 'c') + PROMPT);
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

TEST(ReadFaults, anEndlessLineOnStandardInputIsRefusedWithinASecond)
{
    std::string dir = makeScratch();
    Child child{UNIX_BIN, {"-T", "-f"}, ENV_T, "", dir};
    child.stdinPath = "/dev/zero";
    child.timeoutSeconds = 1;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1);
    std::string zeros;
    for (size_t i = 0; i < 255; i++)
        zeros += "\\x00";
    EXPECT_EQ(r.err, "ERROR: Release name \"" + zeros + "...\" is refused: it is longer than 255 characters\n");
    EXPECT_EQ(r.out, headLines('T', 'f') + PROMPT);
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

struct InputCase {
    const char *title;
    std::string linkAt; // an output name made a symbolic link to the list; "" for none
    int status;
    std::string err;
};
TITLED_CASE(InputCase)

class ListOnStandardInput : public ::testing::TestWithParam<InputCase> {};

// A release list read from standard input is never replaced by its own run.
TEST_P(ListOnStandardInput, isKept)
{
    const InputCase &c = GetParam();
    std::string dir = makeScratch();
    writeFile(dir + "/rel.txt", "v1\n");
    if (!c.linkAt.empty()) {
        ASSERT_EQ(rename((dir + "/rel.txt").c_str(), (dir + "/list").c_str()), 0);
        ASSERT_EQ(symlink("list", (dir + "/" + c.linkAt).c_str()), 0);
    }
    Child child{UNIX_BIN, {"-C", "-f", "-o", "rel"}, ENV_C, "", dir};
    child.stdinPath = dir + "/" + (c.linkAt.empty() ? "rel.txt" : "list");
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(child.stdinPath), "v1\n");
    if (c.status != 0)
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"rel.txt"}));
    else
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"list", "rel.txt", "rel1.lst", "rel2.lst"}));
    removeTree(dir);
}

const InputCase INPUT_CASES[] = {
    {"the list named as the instruction file is refused before anything is written", "", 1,
     "ERROR: Standard input is the file \"rel.txt\", which this run would replace\n"},
    {"a link at the output name to the list is replaced and the list kept", "rel.txt", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(, ListOnStandardInput, ::testing::ValuesIn(INPUT_CASES));

// Root writes into a read-only directory anyway, so a suite run by root
// starts the child as nobody. Gives the reason when that cannot be done.
std::string runAsNobody(Child *child)
{
    const struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return "there is no user nobody";
    child->runAsUser = static_cast<long>(nobody->pw_uid);
    Child probe = *child;
    probe.args = {"-h"};
    Outcome r = runChild(probe);
    if (r.status != 0)
        return "nobody could not run " + child->program + " in " + child->dir + " (status " +
               std::to_string(r.status) + "): " + r.err;
    return "";
}

TEST(OpenFaults, anUnwritableDirectoryNamesEveryFileItsFolderAndTheReason)
{
    std::string dir = makeScratch();
    chmod(dir.c_str(), 0555);
    Child child{UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", dir};
    if (geteuid() == 0) {
        std::string reason = runAsNobody(&child);
        if (!reason.empty()) {
            chmod(dir.c_str(), 0755);
            removeTree(dir);
            GTEST_SKIP() << "root writes into a read-only directory anyway, and " << reason;
        }
    }
    Outcome r = runChild(child);
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    std::string err;
    for (const std::string &name : OUTPUT_FILES)
        err += "Error: Could not open file \"" + name + "\" in folder \"" + dir +
               "\": Permission denied\n";
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

} // namespace
