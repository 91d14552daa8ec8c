// SPDX-License-Identifier: MIT
// The lock, its journal and the anchor, which make the three outputs one
// transaction:
//
//   hold       the lock <base>.lock, held by the kernel, keeps a second run
//              with the same base out; its text is the run's journal: it
//              names the random part of the run's other names, and is on
//              the disk, before any of them is made, so that a run that
//              takes the lock over from one that died finds what that run
//              left and puts it right, from each output's stage as its
//              names show it, with the same undo as a roll back;
//              .torvanel-XXXXXX (the anchor) reserves that random part, and
//              the three new files are opened (outputset.h);
//   close, check, place: outputset.h;
//   keep       once the run's completion line is out: the anchor goes and
//              its going is synced (the commit: the set is the new one for
//              good), then the earlier files and the marks, synced, then
//              the lock;
//   roll back  before that, whatever failed and whenever an interrupt came:
//              each output undone from its stage, the folder synced, the
//              anchor and the lock removed; what stays is named.
#ifndef TORVANEL_JOURNAL_H
#define TORVANEL_JOURNAL_H

#include "os.h"
#include "outputset.h"
#include "textutil.h"

#include <cstddef>

// How long a second run waits for the lock, and how often it looks. A
// harness that plants held locks may build with a shorter wait.
#ifndef TORVANEL_LOCK_WAIT_MILLISECONDS
#define TORVANEL_LOCK_WAIT_MILLISECONDS 3000
#endif
const unsigned LOCK_WAIT_MILLISECONDS = TORVANEL_LOCK_WAIT_MILLISECONDS;
const unsigned LOCK_POLL_MILLISECONDS = 50;

// The largest process number that the lock's text takes.
const char LARGEST_PROCESS[] = "4294967295";

// The text of a lock: "<process> <host> <random part>" and a line end, with
// "-" for the random part until the run has one.
const size_t LOCK_TEXT_SIZE = sizeof LARGEST_PROCESS + OS_HOST_NAME_SIZE + SUFFIX_SIZE + 1;

// Checks that no output name or lock is another user's in a shared folder,
// takes the lock (waiting a while for another run), puts right what a run
// that died left, reserves the run's names and opens the three new files.
// Each refusal is printed; gives back 0 or 1.
int holdOutputs(OutputSet *set);

// Lets the earlier files go, with the interrupts held: the set is the new
// one for good once the anchor's going is on the disk. A name that cannot
// be removed is named in a warning. Gives back 1, with the error printed
// and every name that stays named, when the commit cannot be made sure.
int keepOutputs(OutputSet *set);

// Rolls back what this run did, unless the set is kept. Safe in a signal
// handler. Gives back 1 when something could not be undone: the journal
// and the anchor then stay, so that the next run finds it.
int rollBackOutputs(OutputSet *set, int inHandler);

#endif
