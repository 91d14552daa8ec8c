// SPDX-License-Identifier: MIT
// The three outputs, replaced as one. A file is never written in place:
// the new text goes under a name of the run's own, is synced, checked and
// put in place with the other two; until the run has succeeded the earlier
// file keeps a name from which it can be put back. This is each file's
// part: its names, its steps and the one undo. The lock, its journal and
// the anchor that make the three one transaction are journal.h's.
//
// The stages of one output (N is its role), what the folder holds in each
// besides the output's own name, and what the undo does from it. The same
// undo serves a run that failed, an interrupt, and a later run that finds
// what a dead run left and derives the stage from it:
//
//   stage        on disk                                  undo
//   NONE         nothing of the run's                     nothing
//   NEW          .newN, the new text                      remove .newN
//   MARKED       .newN; .noneN: the name had no file      remove .newN and .noneN
//   KEPT         .newN; .oldN, a second name of the       remove .oldN and .newN
//                earlier file, which keeps its own
//   MOVED        .newN; .oldN, the earlier file, which    move .oldN back, remove .newN
//                has left its name (no second names)
//   PLACED_OVER  the new file at the name; .oldN, the     move .oldN back
//                earlier file
//   PLACED_NEW   the new file at a name that had none;    remove the name, then .noneN
//                .noneN
//   ASIDE        .oldN, the earlier file; the name empty  move .oldN back
//   SECOND       .oldN, a second name of the earlier file remove .oldN
//   MARK_LEFT    .noneN alone                             remove .noneN
//
// A run goes NONE, NEW, then MARKED for a name that had no file, then KEPT
// or MOVED and PLACED_OVER, or PLACED_NEW; once the set is kept, letting
// the earlier files go brings each back to NONE. ASIDE, SECOND and
// MARK_LEFT are where an undo that failed in part leaves a file: every step
// of the undo is tried, whatever failed before it, and what stays keeps
// its stage for the next try.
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
// Each list is written in few large blocks: the second, which may run to
// megabytes, in blocks of OUTPUT_STREAM_BUFFER_SIZE; the first list and the
// instructions, a few kilobytes at most, each in one block of its own size.
const size_t OUTPUT_STREAM_BUFFER_SIZE = 65536;
const size_t SMALL_OUTPUT_BUFFER_SIZE = 8192;

// The roles of the three outputs, in the order they are written and put
// in place.
enum OutputRole { FIRST_LIST, SECOND_LIST, INSTRUCTIONS, OUTPUT_COUNT };

enum OutputStage {
    STAGE_NONE,
    STAGE_NEW,
    STAGE_MARKED,
    STAGE_KEPT,
    STAGE_MOVED,
    STAGE_PLACED_OVER,
    STAGE_PLACED_NEW,
    STAGE_ASIDE,
    STAGE_SECOND,
    STAGE_MARK_LEFT
};

// One output file and the names it passes through. Its stage is recorded,
// with the interrupts held, before the call that changes it returns, for
// the clean-up that an interrupt may run at any moment.
struct OutputFile {
    char name[NAME_BUFFER_SIZE];
    // The new text, until it takes the name.
    char newName[TEMP_NAME_BUFFER_SIZE];
    // The earlier file, until the run has succeeded.
    char earlierName[TEMP_NAME_BUFFER_SIZE];
    // Marks a name that held no earlier file, until the run has succeeded.
    char noneName[TEMP_NAME_BUFFER_SIZE];
    int hadEarlier;
    // An OutputStage.
    volatile sig_atomic_t stage;
    FILE *stream;
    // A buffer of bufferSize bytes lent for the stream while it is written,
    // or null for the C library's own.
    char *buffer;
    size_t bufferSize;
};

// The three files, and the lock and anchor of the transaction that
// journal.h keeps.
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

// The test build stops itself at the step that TORVANEL_STOP_AT names
// ("placed1", "committed0"), so that a test can act exactly between two
// steps; elsewhere it does nothing.
void testStop(const char *step, int number);

// The set's names from its random part, in the folder of the outputs.
void nameOutputSet(OutputSet *set, const char (&suffix)[SUFFIX_SIZE]);

// A name that the run would act on without having made it (an output, the
// lock, a name that a dead run's journal gives): a regular file or nothing,
// and not another user's in a shared folder. links says whether a symbolic
// link passes too (an output name, which is replaced, never written
// through). Gives back 1 when it may; else 0, with the refusal printed.
int trustedName(const char *action, const char *name, int links, FileFacts *facts);

// Whether a name is another user's in a folder where others may make names
// but remove only their own; 1 with the refusal printed.
int foreignName(const char *action, const char *name, const FileFacts &facts);

// "Could not <action> <place>: <reason>", and the same for a file that
// could not be opened.
void reportFault(const char *action, const char *name, unsigned long fault);
void reportOpenFault(const char *name, unsigned long fault);
// "Could not <action> <place>: <why>", for a refusal of the run's own.
void reportRefusal(const char *action, const char *name, const char *why);

// "ERROR: Could not remove <place>: <reason>", with the set's folder; safe
// in a signal handler.
void sayNotRemoved(const OutputSet *set, const char *name, unsigned long fault, int inHandler);

// Opens the three new files, recorded as they are made. Each failure is
// printed; gives back 0 or 1.
int openOutputs(OutputSet *set);

// Closes the three new files, synced, each with what its earlier file
// carried (its permissions, and its group where the system lets the run
// give it); faults[role] is the system's reason for an error of that
// file's stream found earlier, 0 for none. Every file is closed, every
// failure named; gives back 0 or 1.
int closeOutputs(OutputSet *set, const int faults[OUTPUT_COUNT]);

// Whether every name may be replaced, each refusal named. Gives back 0 or
// 1.
int checkOutputs(OutputSet *set);

// Marks the names that had no file, syncs the folder, puts the three new
// files in place and syncs the folder again. Gives back 0 or 1.
int placeOutputs(OutputSet *set);

// Once the set is kept: each earlier file and mark goes; a name that
// cannot be removed is named in a warning.
void letEarlierGo(OutputSet *set);

// The one undo, from the file's stage (see above). Gives back 1 when
// something stays, each such name named. Safe in a signal handler.
int undoOutput(const OutputSet *set, OutputFile *file, int inHandler);

// The undo of all three, their streams closed first (not in a handler).
// *moved tells whether any file had left or taken a name. Gives back 1
// when something stays.
int undoOutputs(OutputSet *set, int inHandler, int *moved);

#endif
