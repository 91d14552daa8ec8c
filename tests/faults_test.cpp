// A run whose output cannot be written or whose files cannot be opened must
// say so and must not end with status 0.
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string completeRun(const std::string &dir)
{
    return headLines('T', 'f') + "Migrating list of releases\nMigrating release: v1\n"
           "Total number of releases in list: 1\n" + tailLines('T', dir);
}

TEST(WriteFaults, eachOutputFileOnAFullDeviceIsNamedAndTheRunFails)
{
    const std::string names[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};
    for (const std::string &full : names) {
        std::string dir = makeScratch();
        ASSERT_EQ(symlink("/dev/full", (dir + "/" + full).c_str()), 0);
        Outcome r = runChild({UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", dir});
        EXPECT_EQ(r.status, 1) << full;
        EXPECT_EQ(r.err, "ERROR: Could not write file \"" + full + "\"\n");
        // Every writer still ran; only the completion line is missing.
        std::string complete = completeRun(dir);
        EXPECT_EQ(r.out, complete.substr(0, complete.find("Processing complete")));
        for (const std::string &other : names)
            if (other != full) {
                EXPECT_GT(readFile(dir + "/" + other).size(), 0u) << other;
            }
        removeTree(dir);
    }
}

TEST(WriteFaults, aFileSizeLimitBelowTheFirstListFailsEveryFileThatPassesIt)
{
    // The first list and the instructions pass 1,000 bytes; the second list
    // of a change-history run without releases does not.
    std::string dir = makeScratch();
    Child child{UNIX_BIN, {"-T", "-c"}, ENV_T, "\n", dir};
    child.fileSizeLimit = 1000;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not write file \"migrate1.lst\"\n"
                     "ERROR: Could not write file \"migrate.txt\"\n");
    EXPECT_EQ(r.out.find("Processing complete"), std::string::npos);
    EXPECT_EQ(readFile(dir + "/migrate1.lst").size(), 1000u);
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), golden("second-T-c-unix-0.lst"));
    removeTree(dir);
}

TEST(WriteFaults, consoleOutputThatCannotBeWrittenFailsTheRun)
{
    for (StdoutMode mode : {STDOUT_FULL, STDOUT_CLOSED}) {
        for (bool help : {false, true}) {
            SCOPED_TRACE(std::string(mode == STDOUT_FULL ? "full" : "closed") + (help ? " help" : " run"));
            std::string dir = makeScratch();
            Child child{UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", dir};
            if (help)
                child.args = {"-h"};
            child.stdoutMode = mode;
            Outcome r = runChild(child);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ERROR: Could not write to standard output\n");
            if (!help) {
                // The files do not take over the closed descriptor.
                EXPECT_EQ(readFile(dir + "/migrate1.lst"), golden("first-T-f.lst"));
                EXPECT_EQ(readFile(dir + "/migrate.txt"),
                          replaceAll(golden("instructions-T-unix.txt"), "@BASE@", "migrate"));
            }
            removeTree(dir);
        }
    }
}

TEST(OpenFaults, aFileThatCannotBeOpenedStopsTheRunAfterAllThreeAttempts)
{
    std::string dir = makeScratch();
    // A directory in the way fails the open even for root.
    ASSERT_EQ(mkdir((dir + "/migrate2.lst").c_str(), 0755), 0);
    writeFile(dir + "/migrate1.lst", "old contents\n");
    Outcome r = runChild({UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", dir});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not open file \"migrate2.lst\"\n");
    std::string complete = completeRun(dir);
    EXPECT_EQ(r.out, complete.substr(0, complete.find("Writing first")));
    EXPECT_EQ(readFile(dir + "/migrate1.lst"), "") << "opened files are created or emptied";
    EXPECT_EQ(readFile(dir + "/migrate.txt"), "");
    removeTree(dir);
}

TEST(OpenFaults, anUnwritableDirectoryNamesEveryFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only directory anyway";
    std::string dir = makeScratch();
    chmod(dir.c_str(), 0555);
    Outcome r = runChild({UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", dir});
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Could not open file \"migrate1.lst\"\n"
                     "Error: Could not open file \"migrate2.lst\"\n"
                     "Error: Could not open file \"migrate.txt\"\n");
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

} // namespace
