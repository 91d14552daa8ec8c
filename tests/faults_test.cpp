// A run whose input cannot be read, whose output cannot be written or whose
// files cannot be opened must say so and must not end with status 0.
#include "common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <pwd.h>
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

struct LimitCase {
    const char *title;
    char source;
    char view;
    size_t releases; // as -r pairs; none answers the prompt with an empty line
    long limit;
    std::vector<std::string> failing;
};
TITLED_CASE(LimitCase)

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

// With the limit between the sizes of the files, exactly the files that
// pass it are named, each cut off at the limit, while the others are whole.
TEST_P(FileSizeLimit, namesExactlyTheFilesThatPassIt)
{
    const LimitCase &c = GetParam();
    std::vector<std::string> releases;
    for (size_t i = 0; i < c.releases; i++)
        releases.push_back(i == 0 ? "alpha" : i == 1 ? "beta" : "r" + std::to_string(i + 1));
    std::vector<std::string> args = {std::string("-") + c.source, std::string("-") + c.view};
    std::string selection = releases.empty() ? PROMPT : "Migrating list of releases\n";
    for (const std::string &name : releases) {
        args.push_back("-r");
        args.push_back(name);
        selection += "Migrating release: " + name + "\n";
    }
    selection += "Total number of releases in list: " + std::to_string(releases.size()) + "\n";

    std::string dir = makeScratch();
    Child child{UNIX_BIN, args, envFor(c.source), "\n", dir};
    child.fileSizeLimit = c.limit;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 1);
    std::string err;
    for (const std::string &name : c.failing)
        err += "ERROR: Could not write file \"" + name + "\"\n";
    EXPECT_EQ(r.err, err);
    std::string complete = headLines(c.source, c.view) + selection + tailLines(c.source, dir);
    EXPECT_EQ(r.out, complete.substr(0, complete.find("Processing complete")));

    const std::string whole[] = {
        golden(std::string("first-") + c.source + "-" + c.view + ".lst"),
        releases.size() <= 2 ? replaceAll(golden(std::string("second-") + c.source + "-" + c.view +
                                                 "-unix-" + std::to_string(releases.size()) + ".lst"),
                                          "@ROOT@", dir)
                             : "",
        replaceAll(golden(std::string("instructions-") + c.source + "-unix.txt"), "@BASE@", "migrate"),
    };
    const std::string names[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};
    for (size_t i = 0; i < 3; i++) {
        std::string content = readFile(dir + "/" + names[i]);
        bool fails = std::find(c.failing.begin(), c.failing.end(), names[i]) != c.failing.end();
        if (fails) {
            EXPECT_EQ(content.size(), static_cast<size_t>(c.limit)) << names[i];
        } else {
            ASSERT_FALSE(whole[i].empty()) << names[i] << " must fail with that many releases";
            EXPECT_EQ(content, whole[i]) << names[i];
        }
    }
    removeTree(dir);
}

// The first list is never larger than the instructions (1,154 against at
// least 1,795 bytes), so no limit stops it alone; the case above that fails
// both covers it. The limit holds for the captured console output too, so
// every limit here stays above it.
const LimitCase LIMIT_CASES[] = {
    {"many releases make the second list the only file past the limit", 'T', 'f', 12, 2500,
     {"migrate2.lst"}},
    {"the instructions alone pass a limit the lists stay under", 'C', 'c', 0, 1500,
     {"migrate.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeLimit, ::testing::ValuesIn(LIMIT_CASES), titleOf<LimitCase>);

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

// Root writes into a read-only directory anyway, so a suite run by root
// starts the child as nobody, through setpriv or else runuser. The program
// is named relative to the child's directory: the folders above the build
// tree may be closed to nobody. Gives the reason when neither can do it.
std::string runAsNobody(Child *child)
{
    const struct passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return "there is no user nobody";
    std::string program =
        std::filesystem::path(child->program).lexically_relative(child->dir).string();
    std::vector<std::string> args;
    if (access("/usr/bin/setpriv", X_OK) == 0) {
        child->program = "/usr/bin/setpriv";
        args = {"--reuid=" + std::to_string(nobody->pw_uid),
                "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", program};
    } else if (access("/usr/sbin/runuser", X_OK) == 0) {
        child->program = "/usr/sbin/runuser";
        args = {"-u", "nobody", "--", program};
    } else {
        return "neither setpriv nor runuser is installed";
    }
    Child probe = *child;
    probe.args = args;
    probe.args.push_back("-h");
    Outcome r = runChild(probe);
    if (r.status != 0)
        return child->program + " could not run " + program + " as nobody in " + child->dir +
               " (status " + std::to_string(r.status) + "): " + r.err;
    args.insert(args.end(), child->args.begin(), child->args.end());
    child->args = args;
    return "";
}

TEST(OpenFaults, anUnwritableDirectoryNamesEveryFile)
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
    EXPECT_EQ(r.err, "Error: Could not open file \"migrate1.lst\"\n"
                     "Error: Could not open file \"migrate2.lst\"\n"
                     "Error: Could not open file \"migrate.txt\"\n");
    EXPECT_EQ(listDir(dir), NO_FILES);
    removeTree(dir);
}

} // namespace
