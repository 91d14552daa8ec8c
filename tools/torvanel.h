// SPDX-License-Identifier: MIT
// The run sequence: the record of one run and the run itself.
#ifndef TORVANEL_H
#define TORVANEL_H

#include "runnames.h"
#include "shared.h"

#include <cstddef>

// A longer base name would not leave room for "1.lst" in a 256-byte name;
// the lock, "<base>.lock", just fits.
const size_t OUTPUT_BASE_MAX_LENGTH = 250;
// Every settled value of one run; owned by runTorvanel from start to end.
struct RunSettings {
    int platform;
    int source;
    int view;
    const char *sourceFamily;
    const char *targetFamily;
    char outputBase[NAME_BUFFER_SIZE];
    int firstReleaseArg;
    char releaseWords[RELEASE_WORDS_SIZE];
    char rootDirectory[NAME_BUFFER_SIZE];
    // Every name the run makes: the output set and the report folder.
    RunNames names;
    // Standard output was closed at start, so the run cannot succeed.
    int stdoutLost;
};

// The whole run; gives back the exit status instead of ending the process.
// With stdoutLost set, the run fails before it replaces any output file.
int runTorvanel(int argc, char *argv[], int stdoutLost = 0);

// A run that ends with status 0 leaves the interrupts ignored (a signal
// that comes after its completion line changes nothing); a caller that
// goes on running sets its own handling again.
//
// What the program does before the run: a file-size limit becomes a write
// error, and the three standard descriptors are made sure to be open.
// Gives back 1 when standard output was closed at start.
int startProgram(void);

// What it does after the run: standard output is flushed and closed, and
// a failure there fails the run. Gives back the exit status.
int finishProgram(int status, int stdoutLost);

// The build flavour: 0 (none), UNIX or INTEL.
int queryBuildPlatform(void);

#endif
