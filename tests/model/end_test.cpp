// SPDX-License-Identifier: MIT
// The judge of a run's end that the arguments harness goes by: each end
// that a right run may leave passes, and an end that is wrong in one way
// is named for that way, so that a judge that lets a wrong end through, or
// fails a right one, fails here before it misleads the harness.
#include "testbase.h"
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

// Checks judgeEnd() against ends made by hand; no program is started here. A Kind builds a Run,
// expected() gives the model's answer for it, and rightEnd() turns that answer into the RunEnd a
// correct run leaves. One test wants an empty verdict for each of those ends. Another spoils the
// same end in one way and looks for a given phrase in the verdict. The last tests cover
// leaveToTheTests(), which alters a Run, and consoleDifference(), which words the place where two
// texts part.
const std::string FOLDER = "/srv/runs/w";
// A folder entry is written as its st_mode in decimal, a colon and then its content. S_IFREG |
// 0644 is 33188, so the administrator's file reads "33188:kept\n". A changed type or permission
// therefore shows up in the same string comparison as changed text.
const std::string FILE_STATE = std::to_string(S_IFREG | 0644) + ":";
const std::vector<std::string> ENV = {"HV_FAMILY_CLIENT=fam", "HV_FAMILY=t", "TMPDIR=/tmp"};
const std::string OUTPUTS[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};
const std::string LOCK = "migrate.lock";
// The stem of the hidden names that a dead run leaves. The wrong case for a leftover temporary
// file spells the full name out as ".torvanel-dead01.new1", so a new LOCK_SUFFIX means changing
// that text too.
const std::string ANCHOR = ".torvanel-" + std::string(LOCK_SUFFIX);

// What the folder holds before each run: an earlier first list and a file
// of the administrator's.
FolderTexts earlierFolder()
{
    // Only the first of the three outputs exists beforehand. That lets the cases tell an output
    // that was replaced from one that is new, and "notes" stands for a name no run may touch.
    return {{OUTPUTS[0], FILE_STATE + "earlier first\n"}, {"notes", FILE_STATE + "kept\n"}};
}

// A run, and the end that a right run of it leaves.
struct Kind {
    const char *title;
    std::function<Run()> run;
    // Gets an end already filled with the defaults of rightEnd() and changes only what differs for
    // this kind. An empty body thus means that the defaults are the whole answer.
    std::function<void(const Run &, const Expected &, RunEnd &)> settle;
};

// Every run here shares ENV and FOLDER, so the kinds differ only in their arguments and in the
// fields they set afterwards.
Run unixRun(const std::vector<std::string> &args)
{
    return runOf(false, args, ENV, FOLDER);
}

const std::vector<std::string> ALPHA = {"-T", "-f", "-r", "alpha"};

// The lock of a dead run, and a run that takes it over, stopped there and
// sent SIGTERM.
const std::string DEAD_LOCK =
    FILE_STATE + std::to_string(LOCK_PROCESS) + " " + LOCK_HOST + " " + LOCK_SUFFIX + "\n";

// Used by two kinds that differ only in whether the streams share a log. Their settle functions
// must then describe the same stop in two forms: two separate streams, or one log in standard
// error.
Run stoppedAtDeadLock(bool sharedLog)
{
    Run run = unixRun(ALPHA);
    run.lock = LOCK_DEAD;
    run.stop = 0;
    run.signal = SIGTERM;
    run.sharedLog = sharedLog;
    return run;
}

void written(const Expected &want, RunEnd &end)
{
    const std::string *texts[] = {want.first, &want.second, &want.instructions};
    for (int i = 0; i < 3; i++)
        end.after[OUTPUTS[i]] = FILE_STATE + *texts[i];
}

// The values are used as indexes into KINDS, so both lists must keep the same order. A kind put in
// the middle of one only would make the wrong cases spoil the end of some other run.
enum KindName {
    ACCEPTED,
    REFUSED,
    INTERRUPTED,
    INTERRUPTED_LATE,
    DEAD_LEFT,
    DEAD_LEFT_SHARED_LOG,
    REPORT_LEFT,
    CALL_FAILED,
    SHARED_LOG
};

const Kind KINDS[] = {
    {"an accepted run writes its three files, each its golden text", [] { return unixRun(ALPHA); },
     [](const Run &, const Expected &want, RunEnd &end) { written(want, end); }},
    {"a refused run leaves its folder as it was",
     [] {
         // The blank inside the release name is what gets this run refused. Status 1 and the error
         // text then come from the model through rightEnd(), and the folder stays as
         // earlierFolder() gave it.
         return unixRun({"-T", "-f", "-r", "al pha"});
     },
     [](const Run &, const Expected &, RunEnd &) {}},
    {"a run interrupted once it has placed a file ends by the signal, with its "
     "console as far as it was written",
     [] {
         Run run = unixRun(ALPHA);
         // Stop 2 is the step that the judge calls "placed1" in its verdict. The end keeps the
         // earlier folder unchanged, so the file placed by then must have been taken back.
         run.stop = 2;
         run.signal = SIGINT;
         return run;
     },
     [](const Run &, const Expected &want, RunEnd &end) {
         // A death by signal is given as 128 plus its number, as a shell does: SIGINT is 2, so the
         // status is 130.
         end.status = 128 + SIGINT;
         // Cuts the model's full output to the length it had when the files were being placed.
         // What the run would have printed later must not appear.
         end.out.resize(want.atPlace.out);
     }},
    {"a run interrupted after its completion line stands",
     [] {
         Run run = unixRun(ALPHA);
         // From this stop on the signal no longer undoes anything. The settle function leaves
         // status 0 and the full console in place and only adds the three files.
         run.stop = FIRST_STOP_AFTER_COMPLETION;
         run.signal = SIGTERM;
         return run;
     },
     [](const Run &, const Expected &want, RunEnd &end) { written(want, end); }},
    {"a run interrupted before it put right a dead run's names leaves them and "
     "the lock for the next",
     [] { return stoppedAtDeadLock(false); },
     [](const Run &, const Expected &want, RunEnd &end) {
         // These names belong in before as well, since the dead run left them there ahead of this
         // one. All must be entered before the copy to after, or the judge would see them vanish.
         end.before[LOCK] = DEAD_LOCK;
         end.before[ANCHOR] = FILE_STATE;
         end.before[ANCHOR + ".new1"] = FILE_STATE + "dead new 1\n";
         end.after = end.before;
         end.status = 128 + SIGTERM;
         // Standard output is cut at what had been printed when the lock was met, and standard
         // error holds only the line that says the lock stays.
         end.out.resize(want.atLock.outPrinted);
         end.err = journalLeftError(LOCK);
     }},
    {"the same run with its streams in one log, whose buffer wrote out part of "
     "what it held before the line that says the lock stays",
     [] { return stoppedAtDeadLock(true); },
     [](const Run &, const Expected &want, RunEnd &end) {
         // Here the dead run left its lock alone, without the hidden files, so the judge also
         // meets a lock whose names are already gone.
         end.before[LOCK] = DEAD_LOCK;
         end.after = end.before;
         end.status = 128 + SIGTERM;
         end.out.clear();
         // How much of the buffer got out before the stop is not fixed, so half of the printed
         // length stands for any such part. The line about the lock must follow it.
         end.err = want.log.substr(0, want.atLock.logPrinted / 2) + journalLeftError(LOCK);
     }},
    {"a failed report command leaves its folder with the report, under a "
     "random name",
     [] {
         // With -a and no -r, the releases come from the report text set below.
         Run run = unixRun({"-T", "-f", "-a"});
         run.report = "r1\nr2\n";
         run.reportFails = true;
         return run;
     },
     [](const Run &run, const Expected &, RunEnd &end) {
         // A folder's state lists its entries in brackets after its own mode. With this report it
         // reads "16832:[report=33152:r1\nr2\n]", that is, modes 0700 and 0600.
         end.tmp["torvanelAb12Cd"] =
             std::to_string(S_IFDIR | 0700) + ":[report=" + std::to_string(S_IFREG | 0600) + ":" + run.report + "]";
         // The model prints a pattern where a real run prints the random folder name. The name put
         // in must equal the key used in tmp above. If the pattern is absent, the assertion leaves
         // this function before replace() could throw on npos.
         size_t at = end.out.find(REPORT_FOLDER_PATTERN);
         ASSERT_NE(at, std::string::npos);
         end.out.replace(at, strlen(REPORT_FOLDER_PATTERN), "torvanelAb12Cd");
     }},
    {"a run in which a call failed keeps the earlier set and names the failure",
     [] {
         Run run = unixRun(ALPHA);
         run.failure = FAIL_CALL;
         return run;
     },
     [](const Run &, const Expected &want, RunEnd &end) {
         // Tells the judge that a call failed, and its verdicts then open with "after a failed
         // call:". The folder is left as it was, which needs no line saying that a name stays.
         end.callFailed = true;
         end.status = 1;
         end.out.resize(want.atPlace.out);
         end.err = "ERROR: Could not write migrate2.lst in folder \"" + FOLDER + "\": No space left on device\n";
     }},
    {"a run whose streams share a log writes both into it in order",
     [] {
         Run run = unixRun({"-T", "-f", "-r", "al pha"});
         run.sharedLog = true;
         return run;
     },
     [](const Run &, const Expected &want, RunEnd &end) {
         // With a shared log both streams are judged as one text held in err, so out must be
         // empty. want.log has the lines in the order they were written.
         end.out.clear();
         end.err = want.log;
     }},
};

// The end that a right run of kind leaves: its status and console as the
// model gives them, in the earlier folder, then what the kind changes.
RunEnd rightEnd(const Kind &kind, const Run &run, const Expected &want)
{
    RunEnd end;
    end.status = want.success ? 0 : 1;
    end.out = want.out;
    end.err = want.err;
    // Both folders start equal, so a kind that changes neither says that the run left no trace.
    // settle runs last because it cuts or replaces the values set here.
    end.before = end.after = earlierFolder();
    kind.settle(run, want, end);
    return end;
}

TEST(JudgeEnd, passesEveryEndThatARightRunLeaves)
{
    // The leading :: on the type below is needed: inside a gtest body, plain Run would find the
    // member function testing::Test::Run instead.
    for (const Kind &kind : KINDS) {
        ::Run run = kind.run();
        Expected want = expected(run);
        // An empty verdict means that the judge found nothing wrong.
        EXPECT_EQ(judgeEnd(run, want, rightEnd(kind, run, want)), "") << kind.title;
    }
}

// One way in which a run's end is wrong, and what the judge must say of it.
struct WrongCase {
    const char *title;
    KindName kind;
    std::function<void(const Expected &, RunEnd &)> spoil;
    // A part of the verdict, not all of it, so a case can pin down just the words that matter to
    // it.
    const char *named;
};
TITLED_CASE(WrongCase)

class JudgeWrongEnd : public ::testing::TestWithParam<WrongCase> {};

TEST_P(JudgeWrongEnd, namesWhatIsWrong)
{
    const WrongCase &c = GetParam();
    const Kind &kind = KINDS[c.kind];
    ::Run run = kind.run();
    Expected want = expected(run);
    RunEnd end = rightEnd(kind, run, want);
    // Spoiling comes after settling, so the one fault is laid on an end that the test above has
    // shown to pass.
    c.spoil(want, end);
    std::string verdict = judgeEnd(run, want, end);
    EXPECT_NE(verdict.find(c.named), std::string::npos) << "the verdict: \"" << verdict << "\"";
}

// Each entry names the kind whose right end it starts from, and the same fault can be wrong for
// one kind only: a full console is right for ACCEPTED but too long for INTERRUPTED. Status 134 in
// the crash case is 128 plus 6, the number of SIGABRT.
const WrongCase WRONG_CASES[] = {
    {"an accepted run that fails", ACCEPTED, [](const Expected &, RunEnd &end) { end.status = 1; },
     "the run ended with status 1 where the model gives 0"},
    {"a refused run that succeeds", REFUSED, [](const Expected &, RunEnd &end) { end.status = 0; },
     "the run ended with status 0 where the model gives 1"},
    {"a crash", REFUSED, [](const Expected &, RunEnd &end) { end.status = 134; }, "ended with status 134"},
    {"a second list that is not the golden one", ACCEPTED,
     [](const Expected &, RunEnd &end) { end.after[OUTPUTS[1]] += "extra\n"; },
     "migrate2.lst differs from the golden file"},
    {"an output that is not written", ACCEPTED, [](const Expected &, RunEnd &end) { end.after.erase(OUTPUTS[2]); },
     "migrate.txt is missing"},
    {"an output that is a link", ACCEPTED,
     [](const Expected &, RunEnd &end) { end.after[OUTPUTS[0]] = std::to_string(S_IFLNK | 0777) + ":x"; },
     "migrate1.lst is no plain file"},
    {"a temporary file left beside the new set", ACCEPTED,
     [](const Expected &, RunEnd &end) { end.after[ANCHOR + ".new1"] = FILE_STATE; },
     "\".torvanel-dead01.new1\" is left changed"},
    {"an administrator's file removed by a refused run", REFUSED,
     [](const Expected &, RunEnd &end) { end.after.erase("notes"); }, "\"notes\" is gone"},
    {"an earlier file changed by a refused run", REFUSED,
     [](const Expected &, RunEnd &end) { end.after[OUTPUTS[0]] = FILE_STATE + "new\n"; },
     "\"migrate1.lst\" is left changed"},
    {"a console line that differs", ACCEPTED,
     [](const Expected &, RunEnd &end) { end.out.replace(end.out.find("alpha"), 5, "alpho"); },
     "standard output differs from the model at line"},
    {"an error line on standard output", REFUSED,
     [](const Expected &want, RunEnd &end) {
         // The error text must be appended before err is cleared only for the sake of reading;
         // what counts is that both streams are now wrong and the verdict must still name standard
         // output.
         end.out += want.err;
         end.err.clear();
     },
     "standard output differs"},
    {"a lost error line", REFUSED, [](const Expected &, RunEnd &end) { end.err.clear(); },
     "standard error differs from the model at line 1, column 1"},
    {"a shared log in the wrong order", SHARED_LOG,
     [](const Expected &want, RunEnd &end) { end.err = want.err + want.out; }, "the console log differs"},
    {"something left in the TMPDIR folder", ACCEPTED,
     [](const Expected &, RunEnd &end) { end.tmp["torvanelQw12Er"] = std::to_string(S_IFDIR | 0700) + ":"; },
     "the run left \"torvanelQw12Er\" in the TMPDIR folder"},
    {"a failed report's folder without the report", REPORT_LEFT,
     [](const Expected &, RunEnd &end) { end.tmp.begin()->second = std::to_string(S_IFDIR | 0700) + ":"; },
     "the TMPDIR folder holds other than the failed report's folder"},
    {"a failed report's folder gone", REPORT_LEFT, [](const Expected &, RunEnd &end) { end.tmp.clear(); },
     "the TMPDIR folder holds other than the failed report's folder"},
    {"an interrupted run that ends with a status of its own", INTERRUPTED,
     [](const Expected &, RunEnd &end) { end.status = 1; },
     "the run interrupted at placed1 by signal 2 ended with status 1"},
    {"an interrupted run that has lost what it had written out", INTERRUPTED,
     [](const Expected &, RunEnd &end) { end.out.pop_back(); }, "standard output differs"},
    {"an interrupted run whose console, as far as it came, is not the model's", INTERRUPTED,
     [](const Expected &, RunEnd &end) { end.out[0] = 'X'; },
     "standard output differs from the model at line 1, column 1"},
    {"an interrupted run that prints past the step it stopped at", INTERRUPTED,
     [](const Expected &want, RunEnd &end) { end.out = want.out; }, "standard output differs"},
    {"an interrupted run that keeps a placed file", INTERRUPTED,
     [](const Expected &want, RunEnd &end) { end.after[OUTPUTS[0]] = FILE_STATE + *want.first; },
     "\"migrate1.lst\" is left changed"},
    {"a lock left for the next run without the line that says so", DEAD_LEFT,
     [](const Expected &, RunEnd &end) { end.err.clear(); }, "standard error differs"},
    {"the line that says the lock stays ahead of what the buffer wrote out", DEAD_LEFT_SHARED_LOG,
     [](const Expected &want, RunEnd &end) {
         end.err = journalLeftError(LOCK) + want.log.substr(0, want.atLock.logPrinted / 2);
     },
     "the console log differs from the model at line 1, column 1"},
    {"the line that says the lock stays after more than the run had printed", DEAD_LEFT_SHARED_LOG,
     [](const Expected &want, RunEnd &end) { end.err = want.log + journalLeftError(LOCK); },
     "the console log differs"},
    {"a dead run's names left with a lock that no longer names them", DEAD_LEFT,
     [](const Expected &, RunEnd &end) { end.after[LOCK] = FILE_STATE + "4242 fuzzhost\n"; },
     "\"migrate.lock\" is left changed"},
    {"a dead run's names left, and one of them changed", DEAD_LEFT,
     [](const Expected &, RunEnd &end) { end.after[ANCHOR + ".new1"] = FILE_STATE; }, "is left changed"},
    {"a run after the completion line that undoes its files", INTERRUPTED_LATE,
     [](const Expected &, RunEnd &end) { end.after = end.before; }, "migrate1.lst differs from the golden file"},
    {"a failed call that ends with status 0 and no completion line", CALL_FAILED,
     [](const Expected &, RunEnd &end) { end.status = 0; },
     "after a failed call: the run ended with status 0 after an error or "
     "without its completion line"},
    {"a failed call that changes a name and says nothing of it", CALL_FAILED,
     [](const Expected &, RunEnd &end) { end.after[OUTPUTS[1]] = FILE_STATE + "half\n"; },
     "after a failed call: \"migrate2.lst\" is left changed, and no line says "
     "it stays"},
    {"a failed call that fails without an error line", CALL_FAILED,
     [](const Expected &, RunEnd &end) { end.err.clear(); },
     "after a failed call: the run failed without an error line"},
};
INSTANTIATE_TEST_SUITE_P(Ends, JudgeWrongEnd, ::testing::ValuesIn(WRONG_CASES));

// What the model cannot follow is left to the tests, so that the harness
// never judges a run by rules that do not hold for it.
struct LeftCase {
    const char *title;
    std::vector<std::string> args;
    Failure failure;
    bool reportFails;
    LockKind lock;
    // What must remain in the run afterwards. FAIL_NONE or LOCK_NONE means that the field was
    // taken out, and an unchanged value means that the model can follow it.
    Failure failureKept;
    LockKind lockKept;
};
TITLED_CASE(LeftCase)

class LeftToTheTests : public ::testing::TestWithParam<LeftCase> {};

TEST_P(LeftToTheTests, isTakenOutOfTheRun)
{
    const LeftCase &c = GetParam();
    ::Run run = unixRun(c.args);
    run.failure = c.failure;
    run.reportFails = c.reportFails;
    run.lock = c.lock;
    // Changes the run in place, so the checks below read the same object.
    leaveToTheTests(run);
    EXPECT_EQ(run.failure, c.failureKept);
    EXPECT_EQ(run.lock, c.lockKept);
}

// Must stand above LEFT_CASES, which copies it while the globals of this file are initialised from
// top to bottom.
const std::vector<std::string> REPORT = {"-T", "-f", "-a"};

// The rows come in pairs that differ in one field, to show what decides. Too few descriptors are
// dropped beside a report but kept beside given releases. The lock goes only where a failure that
// is kept hides it: the first row keeps LOCK_LIVE because its failure is gone, while the same
// failure with ALPHA stays and removes the lock. A folder at an output name removes a dead lock
// but not a live one.
const LeftCase LEFT_CASES[] = {
    {"too few descriptors beside a report command", REPORT, FAIL_DESCRIPTORS, false, LOCK_LIVE, FAIL_NONE, LOCK_LIVE},
    {"too few descriptors beside releases given", ALPHA, FAIL_DESCRIPTORS, false, LOCK_NONE, FAIL_DESCRIPTORS,
     LOCK_NONE},
    {"a full console beside a failed report", REPORT, FAIL_STDOUT, true, LOCK_DEAD, FAIL_NONE, LOCK_DEAD},
    {"a full console beside a report that succeeds", REPORT, FAIL_STDOUT, false, LOCK_DEAD, FAIL_STDOUT, LOCK_DEAD},
    {"a lock behind too few descriptors", ALPHA, FAIL_DESCRIPTORS, false, LOCK_LIVE, FAIL_DESCRIPTORS, LOCK_NONE},
    {"a lock behind a read-only folder", ALPHA, FAIL_READ_ONLY_FOLDER, false, LOCK_FOREIGN, FAIL_READ_ONLY_FOLDER,
     LOCK_NONE},
    {"a lock behind a file-size limit", ALPHA, FAIL_FILE_SIZE, false, LOCK_DEAD, FAIL_FILE_SIZE, LOCK_NONE},
    {"a dead run's lock beside a folder at an output name", ALPHA, FAIL_FOLDER_AT_OUTPUT, false, LOCK_DEAD,
     FAIL_FOLDER_AT_OUTPUT, LOCK_NONE},
    {"a live lock beside a folder at an output name", ALPHA, FAIL_FOLDER_AT_OUTPUT, false, LOCK_LIVE,
     FAIL_FOLDER_AT_OUTPUT, LOCK_LIVE},
    {"a dead run's lock beside a failed call", ALPHA, FAIL_CALL, false, LOCK_DEAD, FAIL_CALL, LOCK_DEAD},
};
INSTANTIATE_TEST_SUITE_P(Runs, LeftToTheTests, ::testing::ValuesIn(LEFT_CASES));

// A console that differs is shown at the line and column where it parts
// from the model, from a little before, so that a long line stays short.
TEST(JudgeEnd, showsWhereTheConsoleParts)
{
    EXPECT_EQ(consoleDifference("standard output", "one\ntwo\nthree\n", "one\ntwo\nthree\n", false), "");
    // The run's text comes first and the model's second. With true as the last argument the run
    // may go on after the model's text ends, so "more" is no difference.
    EXPECT_EQ(consoleDifference("standard output", "one\ntwo\nthree\nmore", "one\ntwo\nthree\n", true), "");
    EXPECT_EQ(consoleDifference("standard output", "one\ntwX\nthree\n", "one\ntwo\nthree\n", false),
              "standard output differs from the model at line 2, column 3:\n  "
              "run:   \"twX\\n\"\n"
              "  model: \"two\\n\"");
    // The texts part after 60 equal characters, so at column 61. Only the last 40 of those are
    // shown, and "..." stands for the 20 cut off.
    std::string line(60, 'a');
    EXPECT_EQ(consoleDifference("standard error", line + "b\n", line + "c\n", false),
              "standard error differs from the model at line 1, column 61:\n  run:   "
              "\"..." +
                  std::string(40, 'a') + "b\\n\"\n  model: \"..." + std::string(40, 'a') + "c\\n\"");
    // An empty text parts from the model at the very start and is shown as an empty pair of
    // quotes.
    EXPECT_EQ(consoleDifference("standard error", "", "ERROR: x\n", false),
              "standard error differs from the model at line 1, column 1:\n  "
              "run:   \"\"\n  model: \"ERROR: x\\n\"");
}

} // namespace
