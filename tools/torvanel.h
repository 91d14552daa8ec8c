// SPDX-License-Identifier: MIT
// The run sequence: the record of one run and the run itself.
#ifndef TORVANEL_H
#define TORVANEL_H

#include "os.h"
#include "shared.h"

#include <csignal>
#include <cstddef>
#include <cstdio>

// A longer base name would not leave room for "1.lst" in a 256-byte name;
// the lock, "<base>.lock", just fits.
const size_t OUTPUT_BASE_MAX_LENGTH = 250;
// The run's other names lie in the folder of the outputs: the folder part
// of the base and a short fixed pattern.
const size_t TEMP_NAME_BUFFER_SIZE = NAME_BUFFER_SIZE + 32;
// Each list is written in few large blocks.
const size_t OUTPUT_STREAM_BUFFER_SIZE = 65536;

// The roles of the three outputs, in the order they are written and put
// in place.
enum OutputRole { FIRST_LIST, SECOND_LIST, INSTRUCTIONS, OUTPUT_COUNT };

// One output file and the names it passes through. Each of the names
// below exists only while the run is between two states; their random part
// is the set's.
struct OutputFile {
    char name[NAME_BUFFER_SIZE];
    // The new text, until the whole set is in place.
    char newName[TEMP_NAME_BUFFER_SIZE];
    // The earlier file, from the moment the new one takes its name until
    // the run has succeeded.
    char earlierName[TEMP_NAME_BUFFER_SIZE];
    // Marks a name that held no earlier file, for as long as the new file
    // there is not yet the run's for good.
    char noneName[TEMP_NAME_BUFFER_SIZE];
    int hadEarlier;
    FILE *stream;
    char buffer[OUTPUT_STREAM_BUFFER_SIZE];
};

// The three outputs as one: written, checked, put in place and undone
// together. The flags tell an interrupt what is this run's to undo.
struct OutputSet {
    OutputFile files[OUTPUT_COUNT];
    // Keeps a second run with the same base out of the folder.
    char lockName[NAME_BUFFER_SIZE];
    // Reserves the random part of the set's other names.
    char anchorName[TEMP_NAME_BUFFER_SIZE];
    volatile sig_atomic_t lockHeld;
    volatile sig_atomic_t namesHeld;
    InterruptHook hook;
};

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
    OutputSet outputs;
    // Standard output was closed at start, so the run cannot succeed.
    int stdoutLost;
};

// The whole run; gives back the exit status instead of ending the process.
// With stdoutLost set, the run fails before it replaces any output file.
int runTorvanel(int argc, char *argv[], int stdoutLost = 0);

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
