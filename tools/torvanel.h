// SPDX-License-Identifier: MIT
// The run sequence: the record of one run and the run itself.
#ifndef TORVANEL_H
#define TORVANEL_H

#include "shared.h"

#include <cstddef>
#include <cstdio>

// A longer base name would not leave room for "1.lst" in a 256-byte name.
const size_t OUTPUT_BASE_MAX_LENGTH = 250;
// An output file is written under a temporary name in its own folder: the
// folder part of its name and a short fixed pattern.
const size_t TEMP_NAME_BUFFER_SIZE = NAME_BUFFER_SIZE + 32;

// Every settled value of one run; owned by runTorvanel from start to end.
struct RunSettings {
    int platform;
    int source;
    int view;
    const char *sourceFamily;
    const char *targetFamily;
    char outputBase[NAME_BUFFER_SIZE];
    int firstReleaseArg;
    char migrationFile1[NAME_BUFFER_SIZE];
    char migrationFile2[NAME_BUFFER_SIZE];
    char instructionFile[NAME_BUFFER_SIZE];
    char releaseWords[RELEASE_WORDS_SIZE];
    char rootDirectory[NAME_BUFFER_SIZE];
    FILE *list1Stream;
    FILE *list2Stream;
    FILE *instructionStream;
    // Where each file is written until all three are complete; empty when
    // there is no such file.
    char migrationTemp1[TEMP_NAME_BUFFER_SIZE];
    char migrationTemp2[TEMP_NAME_BUFFER_SIZE];
    char instructionTemp[TEMP_NAME_BUFFER_SIZE];
    // Standard output was closed at start, so the run cannot succeed.
    int stdoutLost;
};

// The whole run; gives back the exit status instead of ending the process.
// With stdoutLost set, the run fails before it replaces any output file.
int runTorvanel(int argc, char *argv[], int stdoutLost = 0);

// The build flavour: 0 (none), UNIX or INTEL.
int queryBuildPlatform(void);

#endif
