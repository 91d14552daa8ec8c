// SPDX-License-Identifier: MIT
// The three outputs, replaced as one, and every other name that a run
// makes. A file is never written in place: the new text goes under a name
// of the run's own, is synced, checked and put in place with the other two;
// until then the earlier file keeps a name from which it can be put back.
//
//   hold       the lock <base>.lock, held by the kernel, keeps a second run
//              with the same base out; its text is the run's journal: it
//              names the random part of the run's other names before any of
//              them is made, so that a run that takes the lock over from
//              one that died finds what that run left and puts it right;
//              .torvanel-XXXXXX (the anchor) reserves that random part, and
//              each new file is opened as .torvanel-XXXXXX.newN;
//   close      each new file flushed, synced and closed, all three checked;
//   check      every name is one that the run may replace, before any is;
//   place      each new file takes its name; the earlier one stays under
//              .torvanel-XXXXXX.oldN (.noneN marks a name that had none);
//              then the folder is synced;
//   keep       once the run's completion line is out: the anchor goes (the
//              set is the new one for good), then the earlier files, the
//              marks and the lock;
//   roll back  before that, whatever failed and whenever an interrupt came:
//              each earlier file back, each new name gone.
// Every name is recorded, with the interrupts held, before the call that
// makes it returns; the one clean-up (cleanUpRunNames) serves an error, an
// interrupt and, through the journal, a later run.
#ifndef TORVANEL_OUTPUTSET_H
#define TORVANEL_OUTPUTSET_H

#include "os.h"
#include "shared.h"
#include "textutil.h"

#include <csignal>
#include <cstddef>
#include <cstdio>

// The run's other names lie in the folder of the outputs: the folder part
// of the base and a short fixed pattern (".torvanel-XXXXXX.noneN").
const size_t TEMP_NAME_BUFFER_SIZE = NAME_BUFFER_SIZE + sizeof ".torvanel-XXXXXX.noneN";
// Each list is written in few large blocks.
const size_t OUTPUT_STREAM_BUFFER_SIZE = 65536;

// How long a second run waits for the lock, and how often it looks. A
// harness that plants held locks may build with a shorter wait.
#ifndef TORVANEL_LOCK_WAIT_MILLISECONDS
#define TORVANEL_LOCK_WAIT_MILLISECONDS 3000
#endif
const unsigned LOCK_WAIT_MILLISECONDS = TORVANEL_LOCK_WAIT_MILLISECONDS;
const unsigned LOCK_POLL_MILLISECONDS = 50;

// The roles of the three outputs, in the order they are written and put
// in place.
enum OutputRole { FIRST_LIST, SECOND_LIST, INSTRUCTIONS, OUTPUT_COUNT };

// One output file and the names it passes through. The flags record what
// the run has made, for the clean-up that an interrupt may run at any
// moment.
struct OutputFile {
    char name[NAME_BUFFER_SIZE];
    // The new text, until it takes the name.
    char newName[TEMP_NAME_BUFFER_SIZE];
    // The earlier file, until the run has succeeded.
    char earlierName[TEMP_NAME_BUFFER_SIZE];
    // Marks a name that held no earlier file, until the run has succeeded.
    char noneName[TEMP_NAME_BUFFER_SIZE];
    int hadEarlier;
    volatile sig_atomic_t newMade;
    // The earlier file has its second name and still its own...
    volatile sig_atomic_t earlierKept;
    // ...or has left its own for the second (no second names here).
    volatile sig_atomic_t earlierMoved;
    volatile sig_atomic_t noneMade;
    volatile sig_atomic_t placed;
    FILE *stream;
    char buffer[OUTPUT_STREAM_BUFFER_SIZE];
};

// The text of a lock: "<process> <host> <random part>" and a line end, with
// "-" for the random part until the run has one.
const size_t LOCK_TEXT_SIZE = sizeof "4294967295" + OS_HOST_NAME_SIZE + SUFFIX_SIZE + 1;

struct OutputSet {
    OutputFile files[OUTPUT_COUNT];
    char lockName[NAME_BUFFER_SIZE];
    char anchorName[TEMP_NAME_BUFFER_SIZE];
    char suffix[SUFFIX_SIZE];
    // The absolute folder of the outputs, for the messages of a clean-up
    // that an interrupt runs.
    char folder[FOLDER_BUFFER_SIZE];
    volatile OsLock lock;
    volatile sig_atomic_t lockHeld;
    // The run made the lock's name (it was not there before).
    volatile sig_atomic_t lockMade;
    volatile sig_atomic_t anchorMade;
    // The lock's text may name what a dead run left and this one has not
    // put right: the lock stays for the next run.
    volatile sig_atomic_t journalPending;
    // The completion line is out: nothing is undone any more.
    volatile sig_atomic_t kept;
};

// The private folder of the release report and the file in it.
struct ReportNames {
    char folder[NAME_BUFFER_SIZE];
    char file[NAME_BUFFER_SIZE];
    volatile sig_atomic_t folderMade;
    volatile sig_atomic_t fileMade;
};

// Every name that a run makes, with the hook through which an interrupt
// cleans them up.
struct RunNames {
    ReportNames report;
    OutputSet outputs;
    InterruptHook hook;
};

// From here on an interrupt cleans up whatever the run has made and then
// ends the process by that signal.
void catchRunInterrupts(RunNames *names);

// The end of a run that failed: every name it made is removed and each
// earlier file is back; where the system refused that, the error says what
// is kept where and how to put it back. Gives back 1.
int failRun(RunNames *names);

// The one clean-up, safe in a signal handler: rolls back the outputs
// unless they are kept, and removes the report folder.
void cleanUpRunNames(void *names);

// Makes the report folder (a new name in temporaryFolder, which ends in
// separator or takes it) and the file in it, recorded as they are made.
// OS_OK, OS_TOO_LONG or OS_FAILED with *fault set.
int holdReportFile(ReportNames *report, const char *temporaryFolder, char separator,
                   unsigned long *fault);

// Removes the report folder; with keep, leaves it where it is for the
// administrator and only forgets it.
void dropReportFile(ReportNames *report, int keep);

// Checks that no output name or lock is another user's in a shared folder,
// takes the lock (waiting a while for another run), puts right what a run
// that died left, reserves the run's names and opens the three new files.
// Each refusal is printed; gives back 0 or 1.
int holdOutputs(OutputSet *set);

// Closes the three new files, synced, each with what its earlier file
// carried (its permissions, and its group where the system lets the run
// give it); faults[role] is the system's reason for an error of that
// file's stream found earlier, 0 for none. Every file is closed, every
// failure named; gives back 0 or 1.
int closeOutputs(OutputSet *set, const int faults[OUTPUT_COUNT]);

// Whether every name may be replaced, each refusal named. Gives back 0 or
// 1.
int checkOutputs(OutputSet *set);

// Puts the three new files in place and syncs their folder. Gives back 0
// or 1.
int placeOutputs(OutputSet *set);

// Lets the earlier files go, with the interrupts held: the set is the new
// one for good once the anchor's going is on the disk. A name that cannot
// be removed is named in a warning. Gives back 1, with the error printed
// and every name that stays named, when the commit cannot be made sure.
int keepOutputs(OutputSet *set);

#endif
