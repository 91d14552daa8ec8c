// SPDX-License-Identifier: MIT
// A run whose output cannot be written, for each way the system refuses it,
// must say so, must not end with status 0, and must leave the files of an
// earlier run exactly as they were.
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

struct FaultCase;

// What a row sets up, and what the fixture undoes after it: the run and
// its folder, a mounted file system, an immutable file, a console log.
struct FaultRun {
    std::string scratch;
    std::string dir;    // the folder of the run, the scratch folder unless the row moves it
    Child child;
    std::string mountPoint;
    std::string immutable;
    std::string log;    // the console log, when the row gives one
    std::string logWant; // what must reach that log
    std::string skip;   // why the machine cannot play the row
};

// A row's fault, set up after the earlier files lie in run.dir and the
// child is made.
using Arrange = void (*)(FaultRun &run, long amount);

struct FaultCase {
    const char *title;
    Arrange arrange;
    long amount;
    std::string err;               // every error line; @DIR@ stands for the folder of the run
    ConsoleEnd console;
    char source = 'T';
    char view = 'f';
    size_t releases = 1;           // -r pairs; none answers the prompt with an empty line
    int status = 1;
};
TITLED_CASE(FaultCase)

// The run moved into another folder of the scratch folder, with the earlier files.
void moveRun(FaultRun &run, const std::string &dir)
{
    run.dir = dir;
    run.child.dir = dir;
}

bool rootOnly(FaultRun &run, const char *what)
{
    if (geteuid() != 0)
        run.skip = std::string("only root can ") + what;
    return run.skip.empty();
}

void fileSizeLimit(FaultRun &run, long bytes)
{
    run.child.fileSizeLimit = bytes;
}

void fewDescriptors(FaultRun &run, long descriptors)
{
    run.child.openFileLimit = descriptors;
}

void fullStandardOutput(FaultRun &run, long)
{
    run.child.stdoutMode = STDOUT_FULL;
}

void brokenPipe(FaultRun &run, long)
{
    run.child.stdoutMode = STDOUT_BROKEN_PIPE;
}

void folderAtSecondList(FaultRun &run, long)
{
    ASSERT_EQ(remove((run.dir + "/migrate2.lst").c_str()), 0);
    ASSERT_EQ(mkdir((run.dir + "/migrate2.lst").c_str(), 0755), 0);
}

void fullFileSystemRun(FaultRun &run, long)
{
    std::string dir = fullFileSystem(run.scratch, &run.skip);
    if (dir.empty())
        return;
    run.mountPoint = run.scratch;
    moveRun(run, dir);
}

// Anyone may create a file there, but replace only a file of their own,
// though the other files are open to all. The first list is the user's:
// replaced alone, it would stand new beside two earlier files. With amount
// 1 the folder lies below one the user cannot search (a clone in /root),
// and the run names its folder only as it was given.
void stickyFolder(FaultRun &run, long belowClosed)
{
    if (!rootOnly(run, "start the run as another user"))
        return;
    if (belowClosed == 1) {
        ASSERT_EQ(mkdir((run.scratch + "/closed").c_str(), 0700), 0);
        moveRun(run, run.scratch + "/closed/sticky");
        ASSERT_EQ(mkdir(run.dir.c_str(), 0755), 0);
        writeEarlierRun(run.dir);
    }
    ASSERT_EQ(chmod(run.dir.c_str(), 01777), 0);
    ASSERT_EQ(chmod((run.dir + "/migrate2.lst").c_str(), 0666), 0);
    ASSERT_EQ(chmod((run.dir + "/migrate.txt").c_str(), 0666), 0);
    ASSERT_EQ(chown((run.dir + "/migrate1.lst").c_str(), NOBODY, NOBODY), 0);
    run.child.runAsUser = NOBODY;
}

// The usual way to protect a list: the user's own, made read-only.
void readOnlySecondList(FaultRun &run, long)
{
    if (!rootOnly(run, "start the run as another user"))
        return;
    for (const std::string &name : {std::string("."), OUTPUT_FILES[0], OUTPUT_FILES[1], OUTPUT_FILES[2]})
        ASSERT_EQ(chown((run.dir + "/" + name).c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod((run.dir + "/migrate2.lst").c_str(), 0444), 0);
    run.child.runAsUser = NOBODY;
}

void immutableSecondList(FaultRun &run, long)
{
    if (!rootOnly(run, "make a file immutable"))
        return;
    std::string list = run.dir + "/migrate2.lst";
    if (system(("chattr +i '" + list + "' 2>/dev/null").c_str()) != 0) {
        run.skip = "this file system keeps no immutable attribute (chattr +i failed)";
        return;
    }
    run.immutable = list;
}

// The console log's file system is full, and the log's last page has room
// for exactly the lines before the completion line.
void consoleFullAtEnd(FaultRun &run, long)
{
    moveRun(run, run.scratch + "/run");
    ASSERT_EQ(mkdir(run.dir.c_str(), 0755), 0);
    writeEarlierRun(run.dir);
    std::string console = consoleTo(CONSOLE_TO_WRITING, 'T', 'f', 1, run.dir);
    std::string mountPoint = run.scratch + "/console";
    run.log = consoleLogWithoutRoom(mountPoint, console.size(), &run.skip);
    if (run.log.empty())
        return;
    run.mountPoint = mountPoint;
    run.child.stdoutPath = run.log;
    // Every line but the completion line reached the log.
    run.logWant = std::string(4096 - console.size(), 'l') + console;
}

class Faults : public ::testing::TestWithParam<FaultCase> {
protected:
    FaultRun run;

    void SetUp() override { run.scratch = makeScratch(); }
    void TearDown() override
    {
        if (!run.immutable.empty()) {
            EXPECT_EQ(system(("chattr -i '" + run.immutable + "'").c_str()), 0)
                << "the scratch folder keeps an immutable file: " << run.immutable;
        }
        if (!run.mountPoint.empty())
            umount2(run.mountPoint.c_str(), MNT_DETACH);
        chmod((run.scratch + "/closed").c_str(), 0755);
        removeTree(run.scratch);
    }
};

// Each fault fails the run and leaves the earlier files as they were.
TEST_P(Faults, failTheRun)
{
    const FaultCase &c = GetParam();
    run.dir = run.scratch;
    writeEarlierRun(run.dir);
    run.child = {UNIX_BIN, argsFor(c.source, c.view, c.releases), envFor(c.source), "\n", run.dir};
    c.arrange(run, c.amount);
    if (HasFatalFailure())
        return;
    if (!run.skip.empty())
        GTEST_SKIP() << run.skip;
    std::vector<std::string> before = folderState(run.dir);
    FolderState earlier = snapshot(run.dir);
    Outcome r = runChild(run.child);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, replaceAll(c.err, "@DIR@", run.dir));
    EXPECT_EQ(r.out, consoleTo(c.console, c.source, c.view, c.releases, run.dir));
    // The ends that the arguments harness allows a run with a failed call
    // take this one (a signal's end is none of them).
    if (c.status == 1) {
        Expected model = expected(runOf(false, run.child.args, run.child.env, run.dir, run.child.input));
        EXPECT_EQ(checkCallFailureEnd(model, {r.status, r.out, r.err, earlier, earlier, snapshot(run.dir)}), "");
    }
    EXPECT_EQ(listDir(run.dir), DEFAULT_FILES) << "no temporary file stays behind";
    EXPECT_EQ(folderState(run.dir), before) << "the earlier files, their modes and owners";
    for (const std::string &name : OUTPUT_FILES) {
        struct stat info = {};
        if (lstat((run.dir + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            EXPECT_EQ(readFile(run.dir + "/" + name), "earlier " + name + "\n");
        }
    }
    if (!run.log.empty()) {
        EXPECT_EQ(readFile(run.log), run.logWant);
    }
}

std::string writeError(const std::string &name, const std::string &reason)
{
    return "ERROR: Could not write file \"" + name + "\" in folder \"@DIR@\": " + reason + "\n";
}

std::string replaceError(const std::string &name, const std::string &reason)
{
    return "ERROR: Could not replace file \"" + name + "\" in folder \"@DIR@\": " + reason + "\n";
}

const std::string TOO_LARGE = "File too large";
const std::string NO_SPACE = "No space left on device";

// The first list is never larger than the instructions (1,154 against at
// least 1,795 bytes), so no limit stops it alone. The limit holds for the
// captured console output too, so every limit stays above it.
const FaultCase FAULT_CASES[] = {
    {"a file-size limit fails every file that passes it, with the default SIGXFSZ",
     fileSizeLimit, 1000, writeError("migrate1.lst", TOO_LARGE) + writeError("migrate.txt", TOO_LARGE),
     CONSOLE_TO_WRITING, 'T', 'c', 0},
    {"many releases make the second list the only file past the limit", fileSizeLimit, 2500,
     writeError("migrate2.lst", TOO_LARGE), CONSOLE_TO_WRITING, 'T', 'f', 12},
    {"the instructions alone pass a limit the lists stay under", fileSizeLimit, 1500,
     writeError("migrate.txt", TOO_LARGE), CONSOLE_TO_WRITING, 'C', 'c', 0},
    // The lock's text, which names the run's other names before any is
    // made, is the first thing that needs room.
    {"a full file system fails the run before anything is written", fullFileSystemRun, 0,
     "ERROR: Could not lock file \"migrate.lock\" in folder \"@DIR@\": " + NO_SPACE + "\n",
     CONSOLE_TO_ROOT},
    {"an output name that is a folder is found before any file is replaced",
     folderAtSecondList, 0,
     "ERROR: Could not replace file \"migrate2.lst\" in folder \"@DIR@\": it is a folder\n",
     CONSOLE_TO_WRITING},
    // The lock stays open for the whole run, beside the three files.
    {"too few free descriptors for the third file", fewDescriptors, 6,
     "Error: Could not open file \"migrate.txt\" in folder \"@DIR@\": Too many open files\n",
     CONSOLE_TO_ROOT},
    {"too few free descriptors for the second and third file", fewDescriptors, 5,
     "Error: Could not open file \"migrate2.lst\" in folder \"@DIR@\": Too many open files\n"
     "Error: Could not open file \"migrate.txt\" in folder \"@DIR@\": Too many open files\n",
     CONSOLE_TO_ROOT},
    {"earlier files of another user in a folder with the sticky bit", stickyFolder, 0,
     replaceError("migrate2.lst", "Operation not permitted") +
         replaceError("migrate.txt", "Operation not permitted"),
     CONSOLE_TO_WRITING},
    {"the sticky folder below a folder that the user cannot search", stickyFolder, 1,
     replaceError("migrate2.lst", "Operation not permitted") +
         replaceError("migrate.txt", "Operation not permitted"),
     CONSOLE_TO_WRITING},
    {"a read-only earlier list is refused before anything is replaced", readOnlySecondList, 0,
     replaceError("migrate2.lst", "Permission denied"), CONSOLE_TO_WRITING},
    // The first list is in place already when the rename of the second
    // fails; it is put back.
    {"an immutable second list fails its rename, and the first list goes back",
     immutableSecondList, 0, replaceError("migrate2.lst", "Operation not permitted"),
     CONSOLE_TO_WRITING},
    {"standard output on a full device", fullStandardOutput, 0,
     "ERROR: Could not write to standard output\n", CONSOLE_NOT_KEPT},
    // All three are in place when the completion line cannot be written.
    {"a console log on a full file system at the completion line", consoleFullAtEnd, 0,
     "ERROR: Could not write to standard output\n", CONSOLE_NOT_KEPT},
    // The console is first written out just before the renames; the signal
    // that this raises ends the run once the temporary files are gone.
    {"standard output into a pipe whose reader has gone ends the run by SIGPIPE", brokenPipe,
     0, "", CONSOLE_NOT_KEPT, 'T', 'f', 1, 128 + SIGPIPE},
};

INSTANTIATE_TEST_SUITE_P(, Faults, ::testing::ValuesIn(FAULT_CASES));

} // namespace
