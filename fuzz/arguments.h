// SPDX-License-Identifier: MIT
// The arguments harness: the stage of one run (arguments_stage.cpp), laid
// out as the input asks, the run itself, in-process or as a child that is
// interrupted, and its end, which the model judges; and the calls of an
// in-process run that the harness takes over (arguments_calls.cpp).
#ifndef TORVANEL_FUZZ_ARGUMENTS_H
#define TORVANEL_FUZZ_ARGUMENTS_H

#include "harness.h"
// The harness's own check, which shows its failure on the real console.
#define LISTING_CHECK FUZZ_CHECK
#include "listing.h"
#include "run.h"

#include <csignal>
#include <string>

// The largest input, and the most arguments a run is given.
const size_t INPUT_LIMIT = 32768;
const size_t ARGUMENT_LIMIT = 400;

// What the input chooses beside the run itself: how the run finds its
// folder, its TMPDIR folder and standard input, and which call fails.
struct Stage {
    Run run;
    Expected want;
    RunEnd end;
    std::string base, tmpFolder;
    // 0: a folder below the scratch folder; 1: one that does not exist;
    // 2: a relative name of one; 3: unset, or empty with tmpdirEmpty.
    unsigned tmpdirMode = 0;
    unsigned unset = 0; // the variables left out, a bit each
    bool reportRun = false, earlierOutputs = false, earlierReadOnly = false, linked = false, interrupt = false;
    int earlierAsInput = -1; // the earlier output that standard input reads
    unsigned callKind = 0, callOccurrence = 0, callError = 0;
    int stdinFrom = -1, heldLock = -1;
};

// Once, before the first input: the scratch folder, the console pipes,
// the stand-in commands; seconds is the time limit of one run.
void setUpStage(unsigned seconds);
// The run the input gives, its folders made or renamed to its names;
// false for an input that the harness leaves alone.
bool prepareRun(const uint8_t *data, size_t size, Stage &stage);
// Everything the run finds before it starts, as the model's verdict asks.
void layOutStage(Stage &stage);
// The run, to its end: its status (or 128 and a signal) and its console.
void executeRun(Stage &stage);
// The run's end as the model judges it, and what the model leaves to the
// harness: the folder still the run's, the second list's command lines.
void checkEnd(Stage &stage);

// The calls that an in-process run may be made to fail, each kind once.
enum CallKind {
    CALL_OPEN,
    CALL_LINK,
    CALL_RENAME,
    CALL_UNLINK,
    CALL_FSYNC,
    CALL_FTRUNCATE,
    CALL_PWRITE,
    CALL_WRITE, // write, and fflush of a stream
    CALL_CLOSE, // close, and fclose of a stream
    CALL_MKDIR,
    CALL_RMDIR,
    CALL_FCHMOD,
    CALL_FCHOWN,
    CALL_KINDS
};

// From now until disarmCalls(), run is in progress, and the occurrence-th
// call (from 0) of kind fails with the error-th of the errors a real
// system gives; a kind of CALL_KINDS fails nothing. Calls on the standard
// streams are the console's, which has failures of its own, and are never
// counted.
void armCalls(const Run &run, unsigned kind, unsigned occurrence, unsigned error);
// Whether the chosen call was made, and so failed.
bool disarmCalls(void);
// The signals whose handlers were set, by whoever, since the last call,
// and now differ from kept (each signal's by its number): a bit each, bit
// 0 for signal 1. A handler at its default, or ignored, as in kept, does
// not differ.
uint64_t signalsToPutBack(const struct sigaction *kept);
// Where names below "/tmp/torvanel" go instead: a folder of the harness.
void setDefaultTemporaryStandIn(const std::string &folder);

#endif
