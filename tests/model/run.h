// SPDX-License-Identifier: MIT
// The whole run as the README and the manual page give it: from what the
// run is given (its arguments, environment, standard input, folder and
// the failures the system gives) to its status, its console and its
// files. The arguments harness judges every run by it; the end-to-end
// tables check it against their own rows, so that the model is itself
// tested.
#ifndef TORVANEL_MODEL_RUN_H
#define TORVANEL_MODEL_RUN_H

#include "model.h"

#include <map>
#include <string>
#include <vector>

const char *const OUTPUT_ENDS[] = {"1.lst", "2.lst", ".txt"};

// A failure the system gives the run.
enum Failure {
    FAIL_NONE,
    FAIL_READ_ONLY_FOLDER,
    FAIL_FOLDER_AT_OUTPUT,
    FAIL_FILE_SIZE,
    FAIL_DESCRIPTORS,
    FAIL_STDOUT,
    // One call of the transaction fails; the run must still end in one of
    // the ends that checkCallFailureEnd() takes.
    FAIL_CALL,
};

// A lock found before the run, and the steps a dead run may have reached.
enum LockKind { LOCK_NONE, LOCK_LIVE, LOCK_FOREIGN, LOCK_DEAD };
enum DeadStage { DEAD_LOCK_ALONE, DEAD_WRITTEN, DEAD_FIRST_PLACED, DEAD_ALL_PLACED, DEAD_COMMITTED, DEAD_STAGES };
// The holder a planted lock's text names: "<process> <host> <random part>".
const unsigned long LOCK_PROCESS = 4242;
const char LOCK_HOST[] = "fuzzhost";
const char LOCK_SUFFIX[] = "dead01";
const unsigned long OTHER_USER = 65534;

// One run: what it is given.
struct Run {
    bool intel = false;
    std::string version;
    std::vector<std::string> args; // after the command name
    std::string folder;            // where the run is made, absolute
    bool tmpdirSet = true;
    std::string tmpdir;
    bool sourceSet = true, targetSet = true, keysSet = true, becomeSet = true;
    std::string sourceFamily, targetFamily;
    std::string typed;
    int stdinOutput = -1; // which earlier output standard input reads, or -1
    bool reportFails = false;
    std::string report;
    Failure failure = FAIL_NONE;
    unsigned measure = 0;
    bool stdoutClosed = false; // FAIL_STDOUT: closed, else a full device
    LockKind lock = LOCK_NONE;
    unsigned deadStage = 0; // LOCK_DEAD: how far the dead run went
    // Standard output and error go into one log, which is standard error.
    bool sharedLog = false;
    // The step of STOPS at which the run is stopped and sent signal, or -1.
    int stop = -1;
    int signal = 0;
};

// The steps at which a run can be stopped. An interrupt before the
// completion line undoes the run; after it the run stands.
const char *const STOPS[] = {"locked0", "reserved0", "placed1", "placed2", "placed3", "complete0", "committed0"};
const int STOP_COUNT = sizeof STOPS / sizeof STOPS[0];
const int FIRST_STOP_AFTER_COMPLETION = 5;

// The console as far as one step of the run, as lengths of the model's
// texts, which only grow.
struct ConsoleSoFar {
    // What the run has written out for certain (flushed), and everything it
    // has printed: a stream buffer that fills up writes out more than the
    // run flushed, never more than it printed.
    size_t out = 0, err = 0, log = 0;
    size_t outPrinted = 0, logPrinted = 0;
};

// What the run must do: its status, its files, its console and what it
// leaves in the TMPDIR folder.
struct Expected {
    bool success = false;
    bool files = false;
    // The first list is the golden file as it stands.
    const std::string *first = nullptr;
    std::string second, instructions;
    std::vector<std::string> names;
    std::string root, family;
    bool zelm = false, snapshot = false;
    // The console: each stream, and both in the order printed.
    std::string out, err, log;
    // After a failed report command in the Intel build, what "type" prints
    // of the report is the interpreter's: the output may go on after out.
    bool outOpenEnded = false;
    // The run got as far as the lock: a planted lock is the run's to
    // refuse or to take over from there.
    bool reachedLock = false;
    // The console once the lock is held, and once the files are written,
    // as far as it is out of the run's buffer: a run ended by a signal
    // loses what it had not written out yet.
    ConsoleSoFar atLock, atPlace;
    size_t outWritten = 0, logWritten = 0;
    // A failed report command leaves its folder, with this report.
    bool reportLeft = false;
    std::string reportKept;
};

// A run as a test starts it: the build's flavour, the arguments after the
// command name, the whole environment (NAME=value), the folder and what
// standard input holds.
Run runOf(bool intel, const std::vector<std::string> &args, const std::vector<std::string> &env,
          const std::string &folder, const std::string &typed = "");

std::string baseOf(const std::vector<std::string> &args);
// Where the release arguments start: after the base name that "-o" gives.
size_t firstReleaseArgument(const std::vector<std::string> &args);
// Whether the run has the report command give its releases (-a).
bool reportRun(const Run &run);
// What the model leaves to the tests, taken out of a run. Beside a report
// command: too few descriptors, as the report's own file and command take
// descriptors of their own, and a full or closed console for a failed
// report, as the "cat" that shows it says in its own words that the console
// is full. A lock beside a failure on the run's way to it: a read-only
// folder, a file-size limit, too few descriptors; and a dead run's lock
// beside a folder at an output name, which a run that puts right what the
// dead run left refuses to act on.
void leaveToTheTests(Run &run);
size_t fileSizeLimit(const Run &run);
// What the run must do, its console included.
Expected expected(const Run &run);

// A folder as name -> text, for the put-right rules below.
using FolderTexts = std::map<std::string, std::string>;
// The random part that a lock's text names in its first line ("<process>
// <host> <part>\n"), or "" for a text of no known form, which names nothing.
std::string journalSuffix(const std::string &lockText);
// What a run that takes over the lock of a run that died leaves once it
// has put right what that run left: before its commit point (its anchor
// still there) each earlier file is back and each name that had none is
// empty again; after it the dead run's files stand. Either way its own
// names and the lock go.
FolderTexts putRight(FolderTexts folder, const std::string &base, const std::string &suffix);

// A run in which one call failed may end in three ways only: status 0
// with the new set, status 1 with the earlier set, or (its commit's sync
// failed) status 1 after the completion line with the new set; in each,
// every name that differs from that set is one the run named on standard
// error. Gives back "" or what is wrong.
struct CallFailureEnd {
    int status;
    std::string out, err;    // the console
    FolderTexts earlier;     // the folder as the run must leave it on a failure
    FolderTexts fresh;       // ... and on success
    FolderTexts after;       // the folder as the run left it
};
std::string checkCallFailureEnd(const Expected &want, const CallFailureEnd &end);

// "" when a console text is the model's (or, open-ended, starts with it);
// else the line and column where the two part, and that line of each.
std::string consoleDifference(const std::string &what, const std::string &actual, const std::string &want,
                              bool openEnded);

// How a run ended: its status (128 and the signal, for one that a signal
// ended), its console, whether the call chosen to fail was made, and the
// run's folder as it was laid out and as the run left it, and its TMPDIR
// folder, each name with its state ("<mode>:<text>", as snapshot() reads
// it).
struct RunEnd {
    int status = 0;
    std::string out, err;
    bool callFailed = false;
    FolderTexts before, after, tmp;
};
// Whether the run ended as the model says: its status, its console (a
// report folder's random part aside), a folder as it was or with just the
// three new files, each its golden text, and a TMPDIR folder that holds
// nothing but a failed report. An interrupt before the completion line
// cuts the console where the run was and leaves the folder as it was; a
// failed call may end the run in checkCallFailureEnd()'s ends. Gives back
// "" or what is wrong.
std::string judgeEnd(const Run &run, const Expected &want, const RunEnd &end);

#endif
