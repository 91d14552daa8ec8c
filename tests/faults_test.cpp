// SPDX-License-Identifier: MIT
// A run whose input cannot be read, whose output cannot be written or whose
// files cannot be opened must say so, must not end with status 0, and must
// leave the files of an earlier run exactly as they were.
#include "common.h"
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

// The lists of an earlier run, which a failed run must leave alone, each
// with a mode of its own.
void writeEarlierRun(const std::string &dir)
{
    const int modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; i++)
        writeFile(dir + "/" + OUTPUT_FILES[i], "earlier " + OUTPUT_FILES[i] + "\n", modes[i]);
}

std::string releaseName(size_t i)
{
    return i == 0 ? "alpha" : i == 1 ? "beta" : "r" + std::to_string(i + 1);
}

std::vector<std::string> releaseNames(size_t releases)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < releases; i++)
        names.push_back(releaseName(i));
    return names;
}

std::vector<std::string> argsFor(char source, char view, size_t releases)
{
    std::vector<std::string> args = {std::string("-") + source, std::string("-") + view};
    for (const std::string &name : releaseNames(releases))
        args.insert(args.end(), {"-r", name});
    return args;
}

// How far the console lines of a failed run go.
enum ConsoleEnd {
    CONSOLE_TO_ROOT,    // up to the root directory, before anything is written
    CONSOLE_TO_WRITING, // up to the last "Writing" line
    CONSOLE_NOT_KEPT,   // standard output is not captured
};

std::string consoleTo(ConsoleEnd end, char source, char view, size_t releases, const std::string &dir)
{
    if (end == CONSOLE_NOT_KEPT)
        return "";
    std::string s = headLines(source, view) + selectionLines(releaseNames(releases)) + rootLine(dir);
    return end == CONSOLE_TO_WRITING ? s + writingLines(source) : s;
}

// Writes blocks into path until its file system takes no more.
void fillUp(const std::string &path)
{
    FILE *filler = fopen(path.c_str(), "w");
    std::string block(4096, 'f');
    while (filler != nullptr && fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           fflush(filler) == 0) {
    }
    if (filler != nullptr)
        fclose(filler);
}

// A small file system of its own that is full, where the machine lets the
// tests mount one (as root). Gives back the folder for the run, or "" with
// the reason in *why.
std::string fullFileSystem(const std::string &mountPoint, std::string *why)
{
    if (geteuid() != 0) {
        *why = "only root can mount the small file system that fills up";
        return "";
    }
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        *why = std::string("cannot mount a tmpfs here: ") + strerror(errno);
        return "";
    }
    std::string dir = mountPoint + "/run";
    mkdir(dir.c_str(), 0755);
    writeEarlierRun(dir);
    // The filler lies beside the folder of the run, so that the folder
    // holds nothing but the earlier lists.
    fillUp(mountPoint + "/filler");
    return dir;
}

// A console log on a full file system whose last page has room for
// exactly room bytes. Gives back the log, or "" with the reason in *why.
std::string consoleLogWithoutRoom(const std::string &mountPoint, size_t room, std::string *why)
{
    mkdir(mountPoint.c_str(), 0755);
    std::string full = fullFileSystem(mountPoint, why);
    if (full.empty())
        return "";
    // The earlier run that fullFileSystem() made there is not this one's.
    removeTree(full);
    std::string log = mountPoint + "/console.log";
    // The filler took every page; the log's first page comes back from it.
    remove((mountPoint + "/filler").c_str());
    writeFile(log, std::string(4096 - room, 'l'));
    fillUp(mountPoint + "/filler");
    return log;
}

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

const uid_t NOBODY = 65534;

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

namespace {

// ---- The moments between the steps ---------------------------------------
// The test build stops itself where TORVANEL_STOP_AT says (placedN: once
// the Nth output has taken its name), so that each case acts exactly there.

const std::string STOPS_BIN = TORVANEL_STOPS_BIN;

Child stoppingRun(const std::string &dir, const std::string &at)
{
    std::vector<std::string> env = ENV_T;
    env.push_back("TORVANEL_STOP_AT=" + at);
    return {STOPS_BIN, {"-T", "-f", "-r", "alpha"}, env, "", dir};
}

// What a complete -T -f -r alpha run writes in dir, and what -C -c -r beta
// writes: two runs whose files cannot be mistaken for each other.
std::vector<std::string> halvernSet(const std::string &dir)
{
    return {firstGolden('T', 'f'), secondGolden('T', 'f', "unix", 1, dir),
            instructionGolden('T', "unix", "migrate")};
}

const Child ZELM_RUN = {UNIX_BIN, {"-C", "-c", "-r", "beta"}, ENV_C, "", ""};

std::string consoleOf(const Child &run, const std::string &dir, bool complete)
{
    char source = run.args[0][1];
    std::string s = headLines(source, run.args[1][1]) + listLines({run.args[3]}) + countLine(1);
    return complete ? s + tailLines(source, dir) : s + rootLine(dir);
}

// Every name in a folder, with the random part of the run's names masked:
// what a listing shows compared whole.
std::vector<std::string> maskedListing(const std::string &dir)
{
    std::vector<std::string> names;
    for (const std::string &name : listDir(dir))
        names.push_back(maskRandom(name, ".torvanel-"));
    return names;
}

struct InterruptCase {
    const char *title;
    int signal;
    std::string stopAt;
    bool instructionsEarlier; // whether the earlier run left migrate.txt
    bool kept;                // the completion line was out: the new set stands
};
TITLED_CASE(InterruptCase)

class Interrupts : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupts, beforeTheCompletionLinePutTheEarlierFilesBackAndAfterItChangeNothing)
{
    const InterruptCase &c = GetParam();
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    if (!c.instructionsEarlier) {
        ASSERT_EQ(remove((dir + "/migrate.txt").c_str()), 0);
    }
    std::vector<std::string> before = folderState(dir);
    Child child = stoppingRun(dir, c.stopAt);
    Started run = startChild(child);
    ASSERT_TRUE(waitStopped(run)) << "the run stops at " << c.stopAt;
    kill(run.pid, c.signal);
    kill(run.pid, SIGCONT);
    Outcome r = finishChild(run);
    EXPECT_EQ(r.err, "");
    if (c.kept) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, consoleOf(child, dir, true));
        EXPECT_EQ(textsIn(dir), halvernSet(dir));
        EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    } else {
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_EQ(folderState(dir), before) << "the earlier files, their modes and owners, and nothing else";
    }
    removeTree(dir);
}

const InterruptCase INTERRUPT_CASES[] = {
    {"SIGINT once the lock is held", SIGINT, "locked0", true, false},
    {"SIGUSR1 once the names are reserved", SIGUSR1, "reserved0", true, false},
    {"SIGINT after the first list took its name", SIGINT, "placed1", true, false},
    {"SIGTERM after the second list took its name", SIGTERM, "placed2", true, false},
    {"SIGHUP when all three are in place, before the completion line", SIGHUP, "placed3", true,
     false},
    {"SIGALRM when all three are in place", SIGALRM, "placed3", true, false},
    {"SIGXCPU when all three are in place", SIGXCPU, "placed3", true, false},
    // The instructions took a name that held nothing: that name goes.
    {"SIGTERM after the instructions took a new name", SIGTERM, "placed3", false, false},
    // The console said it: the run ends as it said, whatever comes.
    {"SIGTERM after the completion line, before the earlier files are let go", SIGTERM,
     "complete0", true, true},
    {"SIGUSR2 while the earlier files are let go", SIGUSR2, "committed0", true, true},
};

INSTANTIATE_TEST_SUITE_P(, Interrupts, ::testing::ValuesIn(INTERRUPT_CASES));

// A folder with an earlier run's files, and a first run stopped right
// after its first list took its name: the moment a second run can come.
class Moments : public ::testing::Test {
protected:
    std::string dir;
    Started first;
    Child zelm = ZELM_RUN;

    void SetUp() override
    {
        dir = makeScratch();
        writeEarlierRun(dir);
        first = startChild(stoppingRun(dir, "placed1"));
        ASSERT_TRUE(waitStopped(first));
        zelm.dir = dir;
    }
    void TearDown() override { removeTree(dir); }
};

TEST_F(Moments, aSecondRunWaitsForTheFirstAndThenWritesItsOwnSet)
{
    // Whenever the second run comes to the lock, it goes after the first:
    // the folder ends with the second run's three files alone.
    Started second = startChild(zelm);
    kill(first.pid, SIGCONT);
    Outcome r1 = finishChild(first);
    Outcome r2 = finishChild(second);
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r1.err, "");
    EXPECT_EQ(r2.status, 0);
    EXPECT_EQ(r2.err, "");
    EXPECT_EQ(r2.out, consoleOf(zelm, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aSecondRunThatCannotWaitLongEnoughIsRefusedAndNamesTheFirst)
{
    Outcome r2 = runChild(zelm);
    kill(first.pid, SIGCONT);
    Outcome r1 = finishChild(first);
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.err, "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir + "\": process " +
                          std::to_string(first.pid) + " on " + lockHost() +
                          " is writing these files; run again once it has ended\n");
    EXPECT_EQ(r2.out, consoleOf(zelm, dir, false));
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(textsIn(dir), halvernSet(dir)) << "the first run's set, whole";
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aFirstRunKilledWhileTheSecondWaitsIsPutRightByTheSecond)
{
    Child late = zelm;
    late.program = STOPS_BIN;
    late.env.push_back("TORVANEL_STOP_AT=waiting0");
    Started second = startChild(late);
    ASSERT_TRUE(waitStopped(second)) << "the second run stops at its first wait for the lock";
    kill(first.pid, SIGKILL);
    EXPECT_EQ(finishChild(first).status, 128 + SIGKILL);
    kill(second.pid, SIGCONT);
    Outcome r = finishChild(second);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleOf(zelm, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES);
}

TEST_F(Moments, aRunWithAnotherBaseInTheSameFolderDoesNotWait)
{
    Child other{UNIX_BIN, {"-C", "-c", "-o", "other", "-r", "beta"}, ENV_C, "", dir};
    // Well within the time that a run with the same base would wait.
    other.timeoutSeconds = 2;
    Outcome r = runChild(other);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(finishChild(first).status, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"migrate.txt", "migrate1.lst", "migrate2.lst",
                                                      "other.txt", "other1.lst", "other2.lst"}));
}

struct KilledCase {
    const char *title;
    std::string stopAt;             // where the killed run stops
    std::vector<std::string> left;  // what it leaves in the folder
    bool succeeded;                 // whether its set is the one to keep
};
TITLED_CASE(KilledCase)

class KilledRun : public ::testing::TestWithParam<KilledCase> {};

TEST_P(KilledRun, isPutRightByTheNextRunWithWhatItLeft)
{
    const KilledCase &c = GetParam();
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::vector<std::string> earlier = folderState(dir);
    Started killed = startChild(stoppingRun(dir, c.stopAt));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    EXPECT_EQ(maskedListing(dir), c.left);

    // The next run, stopped once it has reserved its own names: what the
    // killed run left has been put right.
    Child next = ZELM_RUN;
    next.program = STOPS_BIN;
    next.dir = dir;
    next.env.push_back("TORVANEL_STOP_AT=reserved0");
    Started taking = startChild(next);
    ASSERT_TRUE(waitStopped(taking));
    EXPECT_EQ(maskedListing(dir), (std::vector<std::string>{".torvanel-XXXXXX", "migrate.lock",
                                                             "migrate.txt", "migrate1.lst",
                                                             "migrate2.lst"}))
        << "the three outputs, the lock and the next run's own anchor";
    if (c.succeeded) {
        EXPECT_EQ(textsIn(dir), halvernSet(dir)) << "the killed run's set stays";
    } else {
        std::vector<std::string> state = folderState(dir);
        state.erase(std::remove_if(state.begin(), state.end(),
                                   [](const std::string &line) {
                                       return line.rfind(".torvanel-", 0) == 0 || line.rfind("migrate.lock", 0) == 0;
                                   }),
                    state.end());
        EXPECT_EQ(state, earlier) << "the earlier files are back, with their modes";
    }
    kill(taking.pid, SIGCONT);
    Outcome r = finishChild(taking);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, consoleOf(next, dir, true));
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES) << "nothing of the killed run stays";
    removeTree(dir);
}

const KilledCase KILLED_CASES[] = {
    // A mixed set until the next run: the first list new, its earlier
    // file under its second name, the other two still to be placed.
    {"kill -9 between two renames", "placed1",
     {".torvanel-XXXXXX", ".torvanel-XXXXXX.new2", ".torvanel-XXXXXX.new3",
      ".torvanel-XXXXXX.old1", "migrate.lock", "migrate.txt", "migrate1.lst", "migrate2.lst"},
     false},
    // The anchor is gone: the run had succeeded, and only the earlier
    // files under their second names and the lock are left.
    {"kill -9 while the earlier files are let go", "committed0",
     {".torvanel-XXXXXX.old1", ".torvanel-XXXXXX.old2", ".torvanel-XXXXXX.old3", "migrate.lock",
      "migrate.txt", "migrate1.lst", "migrate2.lst"},
     true},
    // Nothing of the set is made yet: the journal names names that do not
    // exist.
    {"kill -9 once the lock is held", "locked0",
     {"migrate.lock", "migrate.txt", "migrate1.lst", "migrate2.lst"}, false},
};

INSTANTIATE_TEST_SUITE_P(, KilledRun, ::testing::ValuesIn(KILLED_CASES));

TEST(KilledRunOfAnotherUser, isLeftToThatUserWhoseNextRunPutsItRight)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can start the next run as another user";
    // In a folder with the sticky bit, another user may neither put back
    // nor remove what root's killed run left, nor take root's lock.
    std::string dir = makeScratch();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    writeEarlierRun(dir);
    Started killed = startChild(stoppingRun(dir, "placed1"));
    ASSERT_TRUE(waitStopped(killed));
    kill(killed.pid, SIGKILL);
    EXPECT_EQ(finishChild(killed).status, 128 + SIGKILL);
    std::vector<std::string> left = folderState(dir);

    Child other = ZELM_RUN;
    other.dir = dir;
    other.runAsUser = NOBODY;
    Outcome refused = runChild(other);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir +
                               "\": it belongs to user 0, not to this user\n");
    EXPECT_EQ(folderState(dir), left);

    Child owner = ZELM_RUN;
    owner.dir = dir;
    Outcome r = runChild(owner);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(textsIn(dir), zelmHistorySet("beta"));
    EXPECT_EQ(listDir(dir), DEFAULT_FILES) << "nothing of the killed run stays";
    chmod(dir.c_str(), 0755);
    removeTree(dir);
}

// The kernel's name for where a writer into a full pipe waits.
bool waitsOnAPipe(int pid)
{
    std::string wchan = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return wchan.find("pipe") != std::string::npos;
}

TEST(StalledConsole, sigtermWhileTheConsoleWaitsOnAFullPipeEndsTheRunWithinASecond)
{
    std::string dir = makeScratch();
    writeEarlierRun(dir);
    std::vector<std::string> before = folderState(dir);
    Child child{UNIX_BIN, {"-T", "-f", "-r", "alpha"}, ENV_T, "", dir};
    child.stdoutMode = STDOUT_STALLED_PIPE;
    Started run = startChild(child);
    // Nothing reaches the console before the flush that comes just before
    // the renames, where the run now waits for good.
    bool waiting = false;
    for (int i = 0; i < 2000 && !(waiting = waitsOnAPipe(run.pid)); i++)
        usleep(1000);
    ASSERT_TRUE(waiting) << "the run waits on its console";
    EXPECT_EQ(maskedListing(dir), (std::vector<std::string>{".torvanel-XXXXXX", ".torvanel-XXXXXX.new1",
                                                             ".torvanel-XXXXXX.new2", ".torvanel-XXXXXX.new3",
                                                             "migrate.lock", "migrate.txt", "migrate1.lst",
                                                             "migrate2.lst"}))
        << "the earlier three, three new files, the anchor and the lock";
    kill(run.pid, SIGTERM);
    run.child.timeoutSeconds = 1;
    Outcome r = finishChild(run);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(folderState(dir), before);
    removeTree(dir);
}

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
