// SPDX-License-Identifier: MIT
// The stage of one run of the arguments harness: its folder, its TMPDIR
// folder, its environment, standard streams and limits, laid out as the
// input asks; the run itself, in-process or as a child that is
// interrupted; and the checks of how it ended against the model.
#ifndef TORVANEL_FUZZ_ARGUMENTS_STAGE_H
#define TORVANEL_FUZZ_ARGUMENTS_STAGE_H

#include "arguments_input.h"
#include "harness.h"
// The harness's own check, which shows its failure on the real console.
#define LISTING_CHECK FUZZ_CHECK
#include "listing.h"
#include "run.h"

#include <string>

// The largest input, and the most arguments a run is given.
const size_t INPUT_LIMIT = 32768;
const size_t ARGUMENT_LIMIT = 400;

// The scratch folder of this process, below which everything is made.
std::string &scratch(void);
// The run in progress, for the report commands that it starts.
const Run *&currentRun(void);

// The status of the shell stand-in's last command, or -1.
int &doneChildStatus(void);

// Once, before the first input: the scratch folder, the console pipes,
// the stand-in commands; seconds is the time limit of one run.
void setUpStage(unsigned seconds);

struct Stage {
    Run run;
    Expected want;
    std::string base;
    bool reportRun = false;
    unsigned tmpdirMode = 0;
    std::string tmpFolder;
    bool sharedLog = false;
    bool halvernSet = true, zelmSet = true;
    bool linked = false;
    bool interrupt = false;
    unsigned stop = 0;
    int signal = 0;
    unsigned callKind = 0, callOccurrence = 0, callError = 0;
    int stdinFrom = -1, stdinOutput = -1, heldLock = -1;
    FolderState before, start;
    std::string out, err; // the console, once the run has ended
};

// The run the input gives, its folders made or renamed to its names;
// false for an input that the harness leaves alone. The input's texts
// move into the run.
bool prepareRun(Input &in, Stage &stage);
// Everything the run finds before it starts, as the model's verdict asks.
void layOutStage(const Input &in, Stage &stage);
// The run, to its end; gives back its status, or 128 and a signal.
int executeRun(Stage &stage, bool &callFailed);
// The run's console, files and TMPDIR folder against the model.
void checkEnd(Stage &stage, int status, bool callFailed);

#endif
