// The command front end: run sequence, release selection, usage texts.
#ifndef TORVANEL_H
#define TORVANEL_H

#include <cstddef>
#include <cstdio>

// Sizes of the run's buffers, terminating zero included.
const size_t NAME_BUFFER_SIZE = 256;
const size_t RELEASE_WORDS_SIZE = 20000;
const size_t COMMAND_BUFFER_SIZE = 1000;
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

// Open a file or read an environment variable; report a failure on
// standard error and give back null. The caller decides whether to stop.
FILE *openChecked(const char *name, const char *mode);
const char *getEnvChecked(const char *name);

// Names a file that could not be opened or replaced, the folder it lies in
// and the reason: "<prefix><action> file "<name>" in folder "<folder>": <reason>".
// The lookup form ("Error: ") is that of openChecked.
void printFileFault(int lookupForm, const char *action, const char *name, const char *reason);

// Checks a name that goes unquoted into command lines; on refusal prints
// one ERROR line naming it under label and returns 1.
int checkCommandName(const char *label, const char *name, size_t length, int truncated,
                     int emptyAllowed);

// Checks the source family where it goes into a command line (the extract
// commands of -f, the report command of -a); the empty value is refused.
// Returns 1 after printing why it was refused.
int checkSourceFamily(int source, const char *sourceFamily);

// Fills releaseWords (RELEASE_WORDS_SIZE bytes) with every release name
// followed by one blank. Returns 0 to go on, 1 when the run must stop with
// status 1 (the reason has been printed).
int selectReleases(int argc, char *argv[], int firstReleaseArg, int source,
                   const char *sourceFamily, int platform, char *releaseWords);

// The prompt and the release report, each from an open stream; exposed so
// that they can be driven with any input. *count is the number of names
// appended.
int readPromptReleases(FILE *in, char *releaseWords, int *count);
int readReportReleases(FILE *report, const char *reportName, char *releaseWords);

#endif
