// SPDX-License-Identifier: MIT
// The output set driven in-process, step by step, in a folder of its own:
// what each step leaves in the folder, what a failure or an interrupt puts
// back, and what a later run finds of a run that died.
#include "model/listing.h"
#include "model/run.h"
#include "os.h"
#include "runnames.h"
#include "support.h"
#include "testbase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// SetUp() calls this after its chdir, so the path is the one the system gives for the folder, with
// any symbolic link in the scratch path resolved. The error lines and the registry's folder are
// compared with that form.
std::string currentDir()
{
    char buffer[PATH_MAX] = "";
    if (getcwd(buffer, sizeof buffer) == nullptr)
        ADD_FAILURE() << "getcwd: " << strerror(errno);
    return buffer;
}

// The current folder as the suite's one listing reads it (model/listing.h):
// each name with what it holds ("name/" for a folder, "name -> target" for
// a link), the random part of the run's names masked unless asked for;
// with modes, each file's permissions before its text.
std::vector<std::string> shownFolder(bool masked, bool modes)
{
    std::vector<std::string> entries;
    for (const auto &entry : snapshot(".")) {
        // Each snapshot entry reads "<mode>:<text>". The split is at the first colon, so colons in
        // the text itself stay part of the text.
        size_t colon = entry.second.find(':');
        // stoul reads the mode in base 10, file type bits included: a regular file of 0644 comes
        // as 33188, which is 0100644 in octal.
        mode_t mode = static_cast<mode_t>(std::stoul(entry.second.substr(0, colon)));
        std::string shown = masked ? maskRandom(entry.first, ".torvanel-") : entry.first;
        std::string held = entry.second.substr(colon + 1);
        char permissions[8];
        // The type bits are masked off and the rest is padded to four octal digits, so 33188 gives
        // "0644". writeState() cuts its entries by this fixed width.
        snprintf(permissions, sizeof permissions, "%04o", static_cast<unsigned>(mode & 07777));
        // Folders and links are shown without permissions even when modes are asked for, so an
        // expected state has "migrate1.lst/" beside "migrate.txt 0644 ...".
        entries.push_back(S_ISDIR(mode)   ? shown + "/"
                          : S_ISLNK(mode) ? shown + " -> " + held
                          : modes         ? shown + " " + permissions + " " + held
                                          : shown + ": " + held);
    }
    return entries;
}

// Masking lets an expected list be written without knowing the run's random part. Tests that must
// tell a dead run's names from this run's own pass false.
std::vector<std::string> folderTexts(bool masked = true)
{
    return shownFolder(masked, false);
}

// What putting back must restore: the texts and the permissions.
std::vector<std::string> folderState()
{
    return shownFolder(true, true);
}

// The registry of one run, zeroed and named as the run's output step names
// it, with its interrupts caught.
std::unique_ptr<RunNames> startRun()
{
    // The empty parentheses matter: they value-initialise the registry, which for a plain struct
    // means all zero. Without them its flags and names would start with indeterminate values.
    std::unique_ptr<RunNames> run(new RunNames());
    for (int role = 0; role < OUTPUT_COUNT; role++)
        EXPECT_EQ(copyOrEmpty(run->outputs.files[role].name, sizeof run->outputs.files[role].name,
                              OUTPUT_FILES[role].c_str()),
                  0);
    EXPECT_EQ(copyOrEmpty(run->outputs.lockName, sizeof run->outputs.lockName, "migrate.lock"), 0);
    // The catching is given the registry's address, so the registry must live for as long as
    // interrupts are caught. That is why TearDown() ends the catching while the fixture still owns
    // it.
    catchRunInterrupts(run.get());
    return run;
}

// The texts are chosen to show any change of bytes: a CR LF, a zero byte at the end and a last
// line without a newline. The count of 12 is 3 for "new", 2 for CR LF, 6 for "second" and 1 for
// the zero, which a string made from the bare literal would lose.
const std::string NEW_TEXTS[OUTPUT_COUNT] = {"new first\n", std::string("new\r\nsecond\0", 12),
                                             "new instructions"};

// fwrite with the text's own size is needed because the second text holds a zero byte, at which
// fputs would stop. The text may still sit in the stream's buffer afterwards; it is closeOutputs()
// that reports a failed stream.
void writeNewTexts(OutputSet *set)
{
    for (int role = 0; role < OUTPUT_COUNT; role++)
        fwrite(NEW_TEXTS[role].data(), 1, NEW_TEXTS[role].size(), set->files[role].stream);
}

// One error number per output file, in the order of the roles, as closeOutputs() takes them; 0
// stands for a file with no known write error.
const int NO_FAULTS[OUTPUT_COUNT] = {};

// Each test runs in a fresh folder of its own, as the current directory,
// with one run's registry; the signal handling is the default again after.
class OutputSetTest : public ::testing::Test {
protected:
    // The folder the process was in before the test, to which TearDown() returns.
    std::string saved;
    std::string dir;
    std::unique_ptr<RunNames> run;
    // The umask belongs to the whole process, so the earlier one is kept here and set again after
    // the test.
    mode_t mask = 0;

    // The order counts: the folder must be current before dir is read, and both the folder and the
    // umask must be settled before startRun(), since the tests work with names relative to the
    // current folder.
    void SetUp() override
    {
        saved = currentDir();
        std::string made = makeScratch();
        ASSERT_EQ(chdir(made.c_str()), 0);
        dir = currentDir();
        // A fixed umask makes the expected permissions independent of the caller's: 0666 less 022
        // gives the 0644 that the tables expect of a new file.
        mask = umask(022);
        run = startRun();
    }
    // The interrupts go back to their default first, while the registry they were given still
    // exists. The process then leaves the scratch folder before that folder is removed.
    void TearDown() override
    {
        osEndInterrupts(INTERRUPTS_DEFAULT);
        umask(mask);
        EXPECT_EQ(chdir(saved.c_str()), 0);
        removeTree(dir);
    }
    OutputSet *set() { return &run->outputs; }
    // "ERROR: Could not <action> file "<name>" in folder "<dir>": <why>"
    std::string errorLine(const std::string &action, const std::string &name,
                          const std::string &why) const
    {
        return "ERROR: Could not " + action + " file \"" + name + "\" in folder \"" + dir +
               "\": " + why + "\n";
    }
    // Holds, writes, closes and checks; every step succeeds in silence.
    void prepare()
    {
        // Closing and checking make sense only with the outputs held, so they are skipped when the
        // hold fails. The result is asserted last because gtest allows one capture of standard
        // error at a time: returning with the capture open would break the next one.
        testing::internal::CaptureStderr();
        int held = holdOutputs(set());
        if (held == 0) {
            writeNewTexts(set());
            EXPECT_EQ(closeOutputs(set(), NO_FAULTS), 0);
            EXPECT_EQ(checkOutputs(set()), 0);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(held, 0);
    }
};

// ---- Hold -------------------------------------------------------------------

TEST_F(OutputSetTest, holdTakesTheLockWritesTheJournalAndOpensThreeNewFiles)
{
    testing::internal::CaptureStderr();
    ASSERT_EQ(holdOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string suffix = set()->suffix;
    // SUFFIX_SIZE counts the ending zero, so the random part is one character shorter.
    ASSERT_EQ(suffix.size(), SUFFIX_SIZE - 1);
    EXPECT_EQ(set()->anchorName, ".torvanel-" + suffix);
    EXPECT_EQ(set()->folder, dir);
    // The listing is unmasked here, so that the same random part is seen in the anchor, in the
    // three new names and in the journal. The new files are still empty, as nothing has been
    // written to their streams.
    EXPECT_EQ(folderTexts(false),
              (std::vector<std::string>{".torvanel-" + suffix + ": ",
                                        ".torvanel-" + suffix + ".new1: ",
                                        ".torvanel-" + suffix + ".new2: ",
                                        ".torvanel-" + suffix + ".new3: ",
                                        "migrate.lock: " + std::to_string(getpid()) + " " +
                                            lockHost() + " " + suffix + "\n"}))
        << "the journal names the random part of every other name";
    for (const OutputFile &file : set()->files) {
        EXPECT_NE(file.stream, nullptr) << file.name;
        EXPECT_EQ(file.stage, STAGE_NEW) << file.name;
    }
    // The kernel keeps the lock: another open file of the same process is
    // refused it.
    int other = open("migrate.lock", O_RDWR | O_CLOEXEC);
    ASSERT_NE(other, -1);
    // Zeroing does two jobs: a length of 0 locks to the end of the file, however far it grows, and
    // F_OFD_SETLK requires the process field to be 0.
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // An open file description lock belongs to the open file, not to the process, so this second
    // open meets a conflict even within one process. A classic F_SETLK lock would not conflict
    // with another of the same process.
    int taken = fcntl(other, F_OFD_SETLK, &whole);
    // errno is copied at once, since the checks and messages that follow may change it.
    int refusal = errno;
    EXPECT_EQ(taken, -1);
    EXPECT_TRUE(refusal == EAGAIN || refusal == EACCES) << strerror(refusal);
    close(other);

    // failRun() gives back the status the failed run ends with, 1, after it has removed what the
    // run holds.
    EXPECT_EQ(failRun(run.get()), 1);
    EXPECT_EQ(folderTexts(), std::vector<std::string>{}) << "the lock goes with the rest";
}

// holderText is what the holder has written in the lock file. why is the start of the reason the
// refused run prints, up to the words " writing these files".
struct BusyCase {
    const char *title;
    std::string holderText;
    std::string why;
};
TITLED_CASE(BusyCase)

class BusyLock : public OutputSetTest, public ::testing::WithParamInterface<BusyCase> {};

// The test holds the lock itself and then lets the run try for it. The earlier first list is there
// to show that a refused run, and the failRun() after it, leave the folder alone.
TEST_P(BusyLock, waitsItsWhileAndIsRefusedWithTheHolderNamed)
{
    const BusyCase &c = GetParam();
    writeFile("migrate1.lst", "earlier first\n");
    // The holder is another open file of this very process: the run's lock
    // is one of its own open file, which even its own process cannot share.
    int holder = open("migrate.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_NE(holder, -1);
    // The text is written before the lock is taken, so the file already names its holder by the
    // time the run finds it locked.
    ASSERT_EQ(write(holder, c.holderText.data(), c.holderText.size()),
              static_cast<ssize_t>(c.holderText.size()));
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &whole), 0);

    // The steady clock is used because a change of the system's time would distort the measured
    // wait.
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    int held = holdOutputs(set());
    std::string err = testing::internal::GetCapturedStderr();
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    EXPECT_EQ(held, 1);
    EXPECT_EQ(err, errorLine("lock", "migrate.lock", c.why + " writing these files; run again once it has ended"));
    // Only the lower bound is checked: the run must not give up before its full wait, while a busy
    // machine may stretch the wait by any amount.
    EXPECT_GE(waited, static_cast<long long>(LOCK_WAIT_MILLISECONDS));
    EXPECT_EQ(failRun(run.get()), 1);
    close(holder);
    EXPECT_EQ(folderTexts(), (std::vector<std::string>{"migrate.lock: " + c.holderText,
                                                       "migrate1.lst: earlier first\n"}))
        << "the holder's lock and journal stay, and nothing is made";
}

// The first text splits into process 4242, host otherhost and part abc123, and the refusal names
// the first two. "garbage" has no such parts, so the refusal can say no more than "another run
// is".
const BusyCase BUSY_CASES[] = {
    {"a holder whose journal names it", "4242 otherhost abc123\n", "process 4242 on otherhost is"},
    {"a holder whose text is of no known form", "garbage", "another run is"},
};

INSTANTIATE_TEST_SUITE_P(, BusyLock, ::testing::ValuesIn(BUSY_CASES));

// ---- Putting right what a dead run left --------------------------------------

const std::string JOURNAL = "1 host abc123\n";

// The journal that a run in this process writes once it holds the lock.
std::string journalOfThisProcess(const std::string &suffix)
{
    // Ends in a newline, as the form that journalSuffix() accepts does; the same line without it
    // would name nothing.
    return std::to_string(getpid()) + " " + lockHost() + " " + suffix + "\n";
}
// The anchor of the dead run that JOURNAL names: the fixed beginning and that journal's random
// part, abc123. The dead run's other names add an ending to this one.
const std::string ANCHOR = ".torvanel-abc123";

// One folder as a dead run left it. The lock's text stands apart from the other files because the
// model's journalSuffix() needs it too, and after must be in name order, as the two lists are
// compared entry by entry.
struct LeftCase {
    const char *title;
    std::string lockText;
    std::vector<std::pair<std::string, std::string>> left; // names and texts
    std::vector<std::string> after;                         // folderTexts() at the end
};
TITLED_CASE(LeftCase)

class DeadRun : public OutputSetTest, public ::testing::WithParamInterface<LeftCase> {};

// A dead run is played by a lock file that has a text but that nobody holds locked, so the run
// gets the lock at once and finds the journal. The same table is then put through putRight(),
// which ties the model to the real code: a change to one without the other fails here.
TEST_P(DeadRun, isPutRightByTheRunThatTakesItsLock)
{
    const LeftCase &c = GetParam();
    writeFile("migrate.lock", c.lockText);
    for (const auto &file : c.left)
        writeFile(file.first, file.second);
    testing::internal::CaptureStderr();
    int held = holdOutputs(set());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(held, 0);
    EXPECT_NE(set()->anchorName, ANCHOR) << "the run takes a random part of its own";
    EXPECT_EQ(set()->journalPending, 0);
    // This run's own names go as well; what stays is what the dead run
    // leaves once put right.
    EXPECT_EQ(failRun(run.get()), 1);
    // Unmasked, as abc123 must show: a name of the dead run that wrongly stayed would otherwise
    // look like one of this run's own.
    EXPECT_EQ(folderTexts(false), c.after);
    // The model that the arguments harness judges a dead run's put-right by.
    FolderTexts left = {{"migrate.lock", c.lockText}};
    // The model starts from the same folder, lock included, since putRight() takes the lock away
    // as well. FolderTexts is a map, so its entries come out in name order, as after lists them.
    for (const auto &file : c.left)
        left[file.first] = file.second;
    std::vector<std::string> model;
    for (const auto &entry : putRight(left, "migrate", journalSuffix(c.lockText)))
        model.push_back(entry.first + ": " + entry.second);
    EXPECT_EQ(model, c.after) << "the model's put-right";
}

// The digit in a name is the output's place: 1 for migrate1.lst, 2 for migrate2.lst, 3 for
// migrate.txt. In the first case the anchor is there, so .old1 goes back over the new first list,
// .new2 and .new3 are removed, and the other two outputs, not yet replaced, keep their texts. A
// .none3 marks that migrate.txt had no earlier file; the last case's lock text lacks the newline
// and so names nothing.
const LeftCase LEFT_CASES[] = {
    {"died between two renames: the earlier file is back, the new ones go",
     JOURNAL,
     {{ANCHOR, ""},
      {ANCHOR + ".old1", "earlier first\n"},
      {"migrate1.lst", "new first\n"},
      {ANCHOR + ".new2", "new second\n"},
      {"migrate2.lst", "earlier second\n"},
      {ANCHOR + ".new3", "new instructions\n"},
      {"migrate.txt", "earlier instructions\n"}},
     {"migrate.txt: earlier instructions\n", "migrate1.lst: earlier first\n",
      "migrate2.lst: earlier second\n"}},
    // Where the file system has no second names the earlier file moves
    // aside before the new one takes its name.
    {"died with the earlier file moved aside and its name empty: it is back",
     JOURNAL,
     {{ANCHOR, ""}, {ANCHOR + ".old1", "earlier first\n"}, {ANCHOR + ".new1", "new first\n"}},
     {"migrate1.lst: earlier first\n"}},
    {"died after a new file took a name that had none: that name goes",
     JOURNAL,
     {{ANCHOR, ""},
      {ANCHOR + ".none3", ""},
      {"migrate.txt", "new instructions\n"},
      {"migrate1.lst", "earlier first\n"}},
     {"migrate1.lst: earlier first\n"}},
    {"died before a new file took a name that had none: its marks go",
     JOURNAL,
     {{ANCHOR, ""}, {ANCHOR + ".none3", ""}, {ANCHOR + ".new3", "new instructions\n"}},
     {}},
    // Without the anchor the run had said it was done: its set stands.
    {"died while it let the earlier files go: the new set stays",
     JOURNAL,
     {{ANCHOR + ".old1", "earlier first\n"},
      {"migrate1.lst", "new first\n"},
      {ANCHOR + ".old2", "earlier second\n"},
      {"migrate2.lst", "new second\n"},
      {ANCHOR + ".none3", ""},
      {"migrate.txt", "new instructions\n"}},
     {"migrate.txt: new instructions\n", "migrate1.lst: new first\n",
      "migrate2.lst: new second\n"}},
    {"died once it held the lock: the journal names nothing that is there",
     JOURNAL,
     {{"migrate1.lst", "earlier first\n"}},
     {"migrate1.lst: earlier first\n"}},
    // Only a journal's own names are ever touched.
    {"names that only begin as the journal's do are not its own: they stay",
     JOURNAL,
     {{ANCHOR, ""},
      {ANCHOR + ".new1", "new first\n"},
      {ANCHOR + ".new1.lst", "kept\n"},
      {ANCHOR + ".none", "kept\n"}},
     {ANCHOR + ".new1.lst: kept\n", ANCHOR + ".none: kept\n"}},
    {"a lock text of no known form names nothing",
     "1 host abc123",
     {{ANCHOR + ".old1", "earlier first\n"}, {"migrate1.lst", "new first\n"}},
     {ANCHOR + ".old1: earlier first\n", "migrate1.lst: new first\n"}},
};

INSTANTIATE_TEST_SUITE_P(, DeadRun, ::testing::ValuesIn(LEFT_CASES));

// The folder at migrate1.lst blocks the way of .old1. The hold must fail, and failRun() must then
// leave the lock, the anchor and the kept file, or the earlier first list could not be found
// again.
TEST_F(OutputSetTest, aDeadRunThatCannotBePutRightKeepsItsJournalForTheNextRun)
{
    writeFile("migrate.lock", JOURNAL);
    writeFile(ANCHOR, "");
    writeFile(ANCHOR + ".old1", "earlier first\n");
    ASSERT_EQ(mkdir("migrate1.lst", 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(holdOutputs(set()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              errorLine("put right", "migrate1.lst", "it is a folder"));
    EXPECT_EQ(failRun(run.get()), 1);
    EXPECT_EQ(folderTexts(false),
              (std::vector<std::string>{ANCHOR + ": ", ANCHOR + ".old1: earlier first\n",
                                        "migrate.lock: " + journalOfThisProcess("abc123"),
                                        "migrate1.lst/"}))
        << "the lock names this run now, and still the dead run's names";

    // Once the folder is out of the way, the next run puts the file back.
    ASSERT_EQ(rmdir("migrate1.lst"), 0);
    // A new registry stands for the next run. It learns of the kept file from the lock's text
    // alone, which still ends in abc123.
    run = startRun();
    testing::internal::CaptureStderr();
    EXPECT_EQ(holdOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failRun(run.get()), 1);
    EXPECT_EQ(folderTexts(false), std::vector<std::string>{"migrate1.lst: earlier first\n"});
}

// The kept .old1 is itself a link, so putting it back must move the link and not copy the text it
// leads to. The target is no name of the journal and stays.
TEST_F(OutputSetTest, aDeadRunThatReplacedASymbolicLinkIsPutRight)
{
    // The second name of a symbolic link at an output name is a link too.
    writeFile("migrate.lock", JOURNAL);
    writeFile(ANCHOR, "");
    writeFile("target.lst", "earlier first\n");
    ASSERT_EQ(symlink("target.lst", (ANCHOR + ".old1").c_str()), 0);
    writeFile("migrate1.lst", "new first\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(holdOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failRun(run.get()), 1);
    char target[64] = "";
    // readlink adds no ending zero, so the buffer starts zeroed and one byte is held back. 10 is
    // the length of "target.lst".
    EXPECT_EQ(readlink("migrate1.lst", target, sizeof target - 1), 10);
    EXPECT_STREQ(target, "target.lst");
    EXPECT_EQ(listDir("."), (std::vector<std::string>{"migrate1.lst", "target.lst"}));
}

// ---- Close, check, place, keep ----------------------------------------------

struct EarlierCase {
    const char *title;
    std::vector<std::string> earlier; // folderState() before the run
    std::vector<std::string> after;   // and after it has kept the new set
};
// Both lists use the form of folderState(), which lets one table entry be written to disk by
// writeState() and compared with the folder afterwards.
TITLED_CASE(EarlierCase)

void writeState(const std::vector<std::string> &state)
{
    // An entry is name, blank, four octal digits, blank, text, so the text starts 6 after the
    // first blank. In "migrate1.lst 0600 earlier first" the blank is at 12, the mode at 13 to 16
    // and the text from 18. This holds for plain files whose names have no blank, not for the
    // folder and link forms.
    for (const std::string &entry : state) {
        size_t blank = entry.find(' ');
        writeFile(entry.substr(0, blank), entry.substr(blank + 6),
                  std::stoi(entry.substr(blank + 1, 4), nullptr, 8));
    }
}

// The second text has a zero byte in its middle, so a copy that stops there is caught. Its count
// of 16 is 7 for "earlier", 1 for the zero, 6 for "second" and 2 for CR LF.
const std::string EARLIER_TEXTS[OUTPUT_COUNT] = {"earlier first\n",
                                                 std::string("earlier\0second\r\n", 16),
                                                 "earlier instructions"};

// Builds one folderState() entry for a plain file; mode must be four octal digits, or writeState()
// would cut the entry in the wrong place.
std::string stateLine(int role, const char *mode, const std::string &text)
{
    return OUTPUT_FILES[role] + " " + mode + " " + text;
}

// folderState() sorts migrate.txt before the lists.
const std::vector<std::string> ALL_EARLIER = {stateLine(INSTRUCTIONS, "0644", EARLIER_TEXTS[2]),
                                              stateLine(FIRST_LIST, "0600", EARLIER_TEXTS[0]),
                                              stateLine(SECOND_LIST, "0640", EARLIER_TEXTS[1])};

class Replacing : public OutputSetTest, public ::testing::WithParamInterface<EarlierCase> {};

// The whole folder is compared, so this also shows that the lock, the anchor and the names of the
// earlier files are gone once the set is kept.
TEST_P(Replacing, leavesExactlyTheThreeNewFilesWithTheEarlierFilesPermissions)
{
    const EarlierCase &c = GetParam();
    writeState(c.earlier);
    prepare();
    testing::internal::CaptureStderr();
    EXPECT_EQ(placeOutputs(set()), 0);
    EXPECT_EQ(keepOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folderState(), c.after);
    EXPECT_EQ(set()->lockHeld, 0);
}

// The three earlier files have three different modes, so permissions handed to the wrong output
// would show. In the last case the second list alone keeps its 0604, and the two outputs that had
// no earlier file get 0644.
const EarlierCase EARLIER_CASES[] = {
    {"three earlier files",
     ALL_EARLIER,
     {stateLine(INSTRUCTIONS, "0644", NEW_TEXTS[2]), stateLine(FIRST_LIST, "0600", NEW_TEXTS[0]),
      stateLine(SECOND_LIST, "0640", NEW_TEXTS[1])}},
    {"no earlier file",
     {},
     {stateLine(INSTRUCTIONS, "0644", NEW_TEXTS[2]), stateLine(FIRST_LIST, "0644", NEW_TEXTS[0]),
      stateLine(SECOND_LIST, "0644", NEW_TEXTS[1])}},
    {"an earlier second list alone",
     {stateLine(SECOND_LIST, "0604", EARLIER_TEXTS[1])},
     {stateLine(INSTRUCTIONS, "0644", NEW_TEXTS[2]), stateLine(FIRST_LIST, "0644", NEW_TEXTS[0]),
      stateLine(SECOND_LIST, "0604", NEW_TEXTS[1])}},
};

INSTANTIATE_TEST_SUITE_P(, Replacing, ::testing::ValuesIn(EARLIER_CASES));

// A stream that has failed: reading from a stream open for writing only.
void breakStream(FILE *stream)
{
    // Reading from a stream opened for writing sets its error mark without a real disk fault, and
    // the mark stays set until the stream is closed or cleared.
    EXPECT_EQ(fgetc(stream), EOF);
    EXPECT_NE(ferror(stream), 0);
}

// Two of the three streams are broken, one on each side of a good one, so the close must go on
// after the first failure. All three streams must be null at the end, the good one included.
TEST_F(OutputSetTest, closeNamesEveryFileWhoseStreamFailedAndClosesThemAll)
{
    writeState(ALL_EARLIER);
    testing::internal::CaptureStderr();
    ASSERT_EQ(holdOutputs(set()), 0);
    writeNewTexts(set());
    breakStream(set()->files[FIRST_LIST].stream);
    breakStream(set()->files[INSTRUCTIONS].stream);
    // The first list has a recorded error and its message gives that reason. The instructions
    // failed with 0 recorded, so their message says that the system gave none.
    const int faults[OUTPUT_COUNT] = {ENOSPC, 0, 0};
    EXPECT_EQ(closeOutputs(set(), faults), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              errorLine("write", "migrate1.lst", "No space left on device") +
                  errorLine("write", "migrate.txt", "the system gave no reason"));
    for (const OutputFile &file : set()->files)
        EXPECT_EQ(file.stream, nullptr) << file.name;
    EXPECT_EQ(failRun(run.get()), 1);
    EXPECT_EQ(folderState(), ALL_EARLIER);
}

// Writing and closing succeed because the new texts go to the run's own names. It is the check,
// made before anything is placed, that finds the folder and the FIFO, and it reports both rather
// than stopping at the first.
TEST_F(OutputSetTest, checkRefusesEveryNameThatIsNotAFileAndThenNothingIsReplaced)
{
    writeState(ALL_EARLIER);
    ASSERT_EQ(unlink("migrate2.lst"), 0);
    ASSERT_EQ(mkdir("migrate2.lst", 0755), 0);
    ASSERT_EQ(unlink("migrate.txt"), 0);
    ASSERT_EQ(mkfifo("migrate.txt", 0644), 0);
    testing::internal::CaptureStderr();
    ASSERT_EQ(holdOutputs(set()), 0);
    writeNewTexts(set());
    EXPECT_EQ(closeOutputs(set(), NO_FAULTS), 0);
    EXPECT_EQ(checkOutputs(set()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              errorLine("replace", "migrate2.lst", "it is a folder") +
                  errorLine("replace", "migrate.txt", "it is not a regular file"));
    EXPECT_EQ(failRun(run.get()), 1);
    // The folder and the FIFO have no text to compare, so the names are checked, and the text of
    // the one output that is still a file.
    EXPECT_EQ(listDir("."), DEFAULT_FILES);
    EXPECT_EQ(readFile("migrate1.lst"), EARLIER_TEXTS[0]);
}

// A link at an output name is replaced, never written through: its target
// keeps its text whatever the run's end, and a run undone puts the link
// itself back.
TEST_F(OutputSetTest, aSymbolicLinkAtAnOutputNameIsReplacedAndPutBackAsALink)
{
    // The first round undoes the run and the second keeps it. Each round starts from an empty
    // folder and a new registry.
    for (bool kept : {false, true}) {
        writeFile("target.lst", "earlier first\n");
        ASSERT_EQ(symlink("target.lst", "migrate1.lst"), 0);
        prepare();
        testing::internal::CaptureStderr();
        EXPECT_EQ(placeOutputs(set()), 0);
        if (kept)
            EXPECT_EQ(keepOutputs(set()), 0);
        else
            EXPECT_EQ(failRun(run.get()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        char target[64] = "";
        // On a regular file readlink fails with -1 and leaves the zeroed buffer alone, so a kept
        // run shows an empty target; after an undone run the link's 10 characters are back.
        EXPECT_EQ(readlink("migrate1.lst", target, sizeof target - 1), kept ? -1 : 10) << kept;
        EXPECT_STREQ(target, kept ? "" : "target.lst");
        EXPECT_EQ(readFile("target.lst"), "earlier first\n");
        // readFile() follows a link, so after an undone run the earlier text is read through the
        // link that was put back.
        EXPECT_EQ(readFile("migrate1.lst"), kept ? NEW_TEXTS[0] : "earlier first\n");
        EXPECT_EQ(listDir("."), kept ? (std::vector<std::string>{"migrate.txt", "migrate1.lst",
                                                                 "migrate2.lst", "target.lst"})
                                     : (std::vector<std::string>{"migrate1.lst", "target.lst"}));
        for (const std::string &name : listDir("."))
            ASSERT_EQ(unlink(name.c_str()), 0);
        // The catching is ended before the old registry is replaced and freed, so that no
        // interrupt can reach freed memory.
        osEndInterrupts(INTERRUPTS_DEFAULT);
        run = startRun();
    }
}

// ---- Rolling back -----------------------------------------------------------

enum Moment { AFTER_HOLD, AFTER_CHECK, AFTER_PLACE, PLACE_FAILS_AT_SECOND };
// How the run ends: through failRun(), or through the clean-up alone, as
// the signal handler calls it.
enum Ending { FAIL_RUN, INTERRUPT };

// Pairs the step the run has reached with the way it ends; whatever the pair, the folder must come
// back to earlier.
struct RollBackCase {
    const char *title;
    std::vector<std::string> earlier;
    Moment moment;
    Ending ending;
};
TITLED_CASE(RollBackCase)

class RollBack : public OutputSetTest, public ::testing::WithParamInterface<RollBackCase> {};

// The interrupt is played by a plain call of the clean-up, so the test process is sent no signal
// and lives on to look at the folder. The default handling is then set by hand, as this way does
// not pass through failRun().
void endRun(RunNames *names, Ending ending)
{
    if (ending == FAIL_RUN) {
        EXPECT_EQ(failRun(names), 1);
    } else {
        cleanUpRunNames(names);
        osEndInterrupts(INTERRUPTS_DEFAULT);
    }
}

TEST_P(RollBack, putsEveryEarlierFileBackByteForByteAndLeavesNothingElse)
{
    const RollBackCase &c = GetParam();
    writeState(c.earlier);
    std::vector<std::string> expected = c.earlier;
    std::string err;
    // prepare() would close the streams, so this moment holds and writes by itself: the run must
    // be undone while its three streams are still open and may have text in their buffers.
    if (c.moment == AFTER_HOLD) {
        testing::internal::CaptureStderr();
        ASSERT_EQ(holdOutputs(set()), 0);
        writeNewTexts(set());
        err = testing::internal::GetCapturedStderr();
    } else {
        prepare();
        testing::internal::CaptureStderr();
        // By the time the second list fails, the first has already been replaced, so the roll-back
        // has a real file to put back. The obstacle has the name under which the second earlier
        // file would be kept.
        if (c.moment == PLACE_FAILS_AT_SECOND) {
            // A name in the way of the second list's earlier file.
            writeFile(set()->files[SECOND_LIST].earlierName, "in the way\n");
            EXPECT_EQ(placeOutputs(set()), 1);
            // The run did not make the file in the way, so it must survive the roll-back. It goes
            // to the front because a dot sorts before "migrate".
            expected.insert(expected.begin(), ".torvanel-XXXXXX.old2 0644 in the way\n");
        } else if (c.moment == AFTER_PLACE) {
            EXPECT_EQ(placeOutputs(set()), 0);
        }
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(err, c.moment == PLACE_FAILS_AT_SECOND
                       ? errorLine("replace", "migrate2.lst", "File exists")
                       : "");
    testing::internal::CaptureStderr();
    endRun(run.get(), c.ending);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folderState(), expected);
}

// Without earlier instructions, undoing a placed set must remove migrate.txt rather than put
// something back.
const std::vector<std::string> TWO_EARLIER = {stateLine(FIRST_LIST, "0600", EARLIER_TEXTS[0]),
                                              stateLine(SECOND_LIST, "0640", EARLIER_TEXTS[1])};

// A failure and an interrupt are tried at the same moments and must leave the same folder; the
// moment with open streams is tried with a failure alone.
const RollBackCase ROLL_BACK_CASES[] = {
    {"a failure while the new files are written", ALL_EARLIER, AFTER_HOLD, FAIL_RUN},
    {"a failure once the new files are checked", ALL_EARLIER, AFTER_CHECK, FAIL_RUN},
    {"a failure once all three are in place", ALL_EARLIER, AFTER_PLACE, FAIL_RUN},
    {"a failure once all three are in place, one where none was", TWO_EARLIER, AFTER_PLACE,
     FAIL_RUN},
    {"a failure in place: the first list goes back", ALL_EARLIER, PLACE_FAILS_AT_SECOND, FAIL_RUN},
    {"an interrupt once the new files are checked", ALL_EARLIER, AFTER_CHECK, INTERRUPT},
    {"an interrupt once all three are in place", ALL_EARLIER, AFTER_PLACE, INTERRUPT},
    {"an interrupt once all three are in place, one where none was", TWO_EARLIER, AFTER_PLACE,
     INTERRUPT},
    {"an interrupt after a failure in place", ALL_EARLIER, PLACE_FAILS_AT_SECOND, INTERRUPT},
};

INSTANTIATE_TEST_SUITE_P(, RollBack, ::testing::ValuesIn(ROLL_BACK_CASES));

TEST_F(OutputSetTest, nothingIsUndoneOnceTheSetIsKept)
{
    writeState(ALL_EARLIER);
    prepare();
    testing::internal::CaptureStderr();
    EXPECT_EQ(placeOutputs(set()), 0);
    EXPECT_EQ(keepOutputs(set()), 0);
    // Stands for an interrupt that comes just after the set was kept: the clean-up must find
    // nothing left to undo.
    cleanUpRunNames(run.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(folderTexts(), (std::vector<std::string>{"migrate.txt: " + NEW_TEXTS[2],
                                                       "migrate1.lst: " + NEW_TEXTS[0],
                                                       "migrate2.lst: " + NEW_TEXTS[1]}));
}

class RestoreFails : public OutputSetTest, public ::testing::WithParamInterface<Ending> {};

// Both endings must print the same two lines: one for the file that could not go back, with the
// command that does it by hand, and one for the names that stay. The other two outputs are put
// back all the same, so one failure does not stop the rest.
TEST_P(RestoreFails, namesTheKeptFileAndHowToPutItBackAndKeepsTheJournal)
{
    writeState(ALL_EARLIER);
    prepare();
    testing::internal::CaptureStderr();
    ASSERT_EQ(placeOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Something made a folder at the first list's name: the earlier file
    // cannot be moved over it.
    ASSERT_EQ(unlink("migrate1.lst"), 0);
    ASSERT_EQ(mkdir("migrate1.lst", 0755), 0);
    // These are copies, taken now so that the real names can be used after the run has ended and
    // its registry has been replaced.
    std::string kept = set()->files[FIRST_LIST].earlierName;
    std::string anchor = set()->anchorName;
    std::string journal = std::to_string(getpid()) + " " + lockHost() + " " + set()->suffix + "\n";

    testing::internal::CaptureStderr();
    endRun(run.get(), GetParam());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: Could not put back file \"migrate1.lst\" in folder \"" + dir +
                  "\": Is a directory; the earlier file is kept as \"" + kept +
                  "\": put it back with mv -f " + kept + " migrate1.lst\n"
                  "ERROR: The next run with this base puts back what this one could not: "
                  "\"migrate.lock\" and \"" + anchor + "\" stay until then\n");
    // ALL_EARLIER is in name order, not in the order of the roles: entry 0 is the instructions and
    // entry 2 the second list. The first list is missing at its own name and stands under .old1
    // with its 0600.
    EXPECT_EQ(folderState(),
              (std::vector<std::string>{".torvanel-XXXXXX 0644 ",
                                        ".torvanel-XXXXXX.old1 0600 " + EARLIER_TEXTS[0],
                                        "migrate.lock 0600 " + journal, ALL_EARLIER[0],
                                        "migrate1.lst/", ALL_EARLIER[2]}))
        << "the other two are back; the anchor and the journal stay for the next run";
    EXPECT_EQ(readFile(kept), EARLIER_TEXTS[0]);
    // The anchor has to stay: without it the next run would take the new set as finished and let
    // the kept file go, as in the dead-run case that has no anchor.
    EXPECT_EQ(readFile(anchor), "");

    // The next run, once the folder is gone, puts the kept file back.
    ASSERT_EQ(rmdir("migrate1.lst"), 0);
    run = startRun();
    testing::internal::CaptureStderr();
    EXPECT_EQ(holdOutputs(set()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failRun(run.get()), 1);
    // The permissions are compared too, so the first list must come back as 0600 after passing
    // through two runs.
    EXPECT_EQ(folderState(), ALL_EARLIER);
}

INSTANTIATE_TEST_SUITE_P(, RestoreFails, ::testing::Values(FAIL_RUN, INTERRUPT),
                         [](const ::testing::TestParamInfo<Ending> &ending) {
                             // Gives the two tests readable names; without it gtest would name
                             // them by their index.
                             return std::string(ending.param == FAIL_RUN ? "failRun" : "interrupt");
                         });

// ---- The report file --------------------------------------------------------

class ReportFile : public OutputSetTest {
protected:
    // Plays the part of the TMPDIR folder. It lies inside the scratch folder, so TearDown()
    // removes it with the rest, and listings of the current folder show it as "tmp".
    std::string temp;
    void SetUp() override
    {
        // The base class must go first: it makes the scratch folder and sets dir, from which temp
        // is built.
        OutputSetTest::SetUp();
        temp = dir + "/tmp";
        ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    }
    ReportNames *report() { return &run->report; }
    // Makes the report file; gives back the folder it made.
    std::string hold(const std::string &folder)
    {
        unsigned long fault = 0;
        EXPECT_EQ(holdReportFile(report(), folder.c_str(), '/', &fault), OS_OK);
        std::string made = report()->folder;
        // The expected path is the same whether or not folder ends in a slash, so a doubled slash
        // would fail here.
        EXPECT_EQ(maskRandom(made, "/torvanel"), temp + "/torvanelXXXXXX");
        EXPECT_EQ(report()->file, made + "/report");
        EXPECT_EQ(listDir(made), std::vector<std::string>{"report"});
        struct stat info = {};
        EXPECT_EQ(stat(made.c_str(), &info), 0);
        // The umask of 022 alone would leave a new folder at 0755, so 0700 shows that the folder
        // is made private on purpose.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << "no other user may put a file there";
        return made;
    }
};

TEST_F(ReportFile, isMadeInAPrivateFolderAndRemovedWithIt)
{
    for (const std::string &folder : {temp, temp + "/"}) {
        hold(folder);
        // The second argument says whether the report is kept: 0 removes the file and its folder,
        // 1 leaves both.
        dropReportFile(report(), 0);
        EXPECT_EQ(listDir(temp), std::vector<std::string>{}) << folder;
    }
}

// unlink does not remove a folder, so the drop must also cope with a folder at the report's name,
// or the private folder around it could not be removed either.
TEST_F(ReportFile, thatTheCommandReplacedByAFolderIsRemovedAsWell)
{
    hold(temp);
    ASSERT_EQ(unlink(report()->file), 0);
    ASSERT_EQ(mkdir(report()->file, 0755), 0);
    dropReportFile(report(), 0);
    EXPECT_EQ(listDir(temp), std::vector<std::string>{});
}

// Keeping must also take the report out of the registry's care, as the failRun() that follows
// would otherwise remove it.
TEST_F(ReportFile, keptIsLeftInPlaceEvenByTheCleanUp)
{
    std::string made = hold(temp);
    dropReportFile(report(), 1);
    EXPECT_EQ(failRun(run.get()), 1);
    EXPECT_EQ(listDir(made), std::vector<std::string>{"report"});
}

// Has a report file and a placed set at the same time, so one call of the clean-up must deal with
// both: the report's folder goes and the earlier files come back.
TEST_F(ReportFile, isRemovedByTheCleanUpThatAnInterruptRuns)
{
    writeState(ALL_EARLIER);
    hold(temp);
    prepare();
    ASSERT_EQ(placeOutputs(set()), 0);
    cleanUpRunNames(run.get());
    osEndInterrupts(INTERRUPTS_DEFAULT);
    EXPECT_EQ(listDir(temp), std::vector<std::string>{});
    EXPECT_EQ(listDir("."), (std::vector<std::string>{"migrate.txt", "migrate1.lst", "migrate2.lst", "tmp"}));
    EXPECT_EQ(readFile("migrate2.lst"), EARLIER_TEXTS[1]);
}

TEST_F(ReportFile, inAFolderThatCannotTakeItIsRefusedWithNothingMade)
{
    unsigned long fault = 0;
    EXPECT_EQ(holdReportFile(report(), (temp + "/missing").c_str(), '/', &fault), OS_FAILED);
    EXPECT_EQ(fault, static_cast<unsigned long>(ENOENT));
    // Both marks must be 0 after a refusal, so that a later clean-up does not try to remove
    // something that was not made.
    EXPECT_EQ(report()->folderMade, 0);
    EXPECT_EQ(report()->fileMade, 0);
    // The array's size counts its ending zero: 22 characters and 1, so 23. The slash and
    // NAME_BUFFER_SIZE - 23 letters, followed by those 22 characters, make NAME_BUFFER_SIZE
    // characters, which with their own ending zero are one more than a buffer of that size takes.
    // The answer must be OS_TOO_LONG, not a cut-off name.
    std::string tooLong = "/" + std::string(NAME_BUFFER_SIZE - sizeof "/torvanelXXXXXX/report", 'x');
    EXPECT_EQ(holdReportFile(report(), tooLong.c_str(), '/', &fault), OS_TOO_LONG);
    EXPECT_EQ(listDir(temp), std::vector<std::string>{});
}

} // namespace
