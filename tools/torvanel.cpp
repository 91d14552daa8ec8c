// SPDX-License-Identifier: MIT
// torvanel - prepare the migration of a configuration-management family
// into Quenta Halvern version 3, from Halvern version 2 (-T) or ZELM 2.3.1
// (-C). It writes the two migration lists and the instruction file into
// the current directory; it runs neither migration utility.
//
// Exit status: 0 after a complete run, after the extended help (-h, -?,
//                --help) and after the version line (--version);
//              1 after any failure, a write failure of an output file or of
//                standard output included.

#include "torvanel.h"
#include "checked.h"
#include "diag.h"
#include "modes.h"
#include "names.h"
#include "os.h"
#include "releases.h"
#include "textutil.h"
#include "usage.h"
#include "writers/writers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__UNIX__) && defined(__INTEL)
#error "Give only one of the flavour macros: -D__UNIX__ or -D__INTEL"
#endif
// The build passes the project version, so that the program, the .deb and
// the zip name one and the same.
#ifndef TORVANEL_VERSION
#error "Give the project version: -DTORVANEL_VERSION=\"x.y.z\""
#endif

int queryBuildPlatform(void)
{
#if defined(__UNIX__)
    return UNIX;
#elif defined(__INTEL)
    return INTEL;
#else
    return 0;
#endif
}

// Flushes and closes one output file; a write that failed anywhere on the
// way shows in the error state or in the result of the close.
static int closeChecked(FILE *stream, const char *name)
{
    int failed = fflush(stream) != 0;
    failed |= ferror(stream) != 0;
    failed |= fclose(stream) != 0;
    if (failed) {
        char shown[SHOWN_BUFFER_SIZE];
        printError("Could not write file \"%s\"", showString(shown, name));
    }
    return failed;
}

static int optionStep(RunSettings *run, char *argv[])
{
    if (strcmp(argv[1], "-T") == 0) {
        fputs("Migrating from Halvern Version 2\n", stdout);
        run->source = SOURCE_HALVERN2;
    } else if (strcmp(argv[1], "-C") == 0) {
        fputs("Migrating from ZELM Version 2.3.1\n", stdout);
        run->source = SOURCE_ZELM;
    } else {
        printUsageError("Parameter 1 must be -T or -C");
        return 1;
    }
    if (strcmp(argv[2], "-f") == 0) {
        fputs("Migrating snapshot of committed version of release(s)\n", stdout);
        run->view = FILE_VIEW;
    } else if (strcmp(argv[2], "-c") == 0) {
        fputs("Migrating complete change history of release(s)\n", stdout);
        run->view = CHANGE_VIEW;
    } else {
        printUsageError("Parameter 2 must be -f or -c");
        return 1;
    }
    return 0;
}

static int environmentStep(RunSettings *run)
{
    run->sourceFamily =
        getEnvChecked(run->source == SOURCE_ZELM ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT");
    if (run->source == SOURCE_ZELM) {
        if (getEnvChecked("ZELM_KEYS") == nullptr)
            fputs("WARNING: To migrate ZELM Keywords, set ZELM_KEYS=YES\n", stdout);
        // Only its absence counts: the administrator learns of it here.
        getEnvChecked("ZELM_BECOME");
    }
    run->targetFamily = getEnvChecked("HV_FAMILY");
    if (run->sourceFamily == nullptr || run->targetFamily == nullptr)
        return 1;
    // The source family goes unquoted into the extract commands of the
    // snapshot view; the report command of -a checks it where it runs.
    // Nothing else that a run writes or runs holds it.
    if (run->view == FILE_VIEW && checkSourceFamily(run->source, run->sourceFamily) != 0)
        return 1;
    printf("Source family: %s\n", run->sourceFamily);
    printf("Target family: %s\n", run->targetFamily);
    return 0;
}

// The base name goes unquoted into the commands that the instruction file
// gives (zelmxfer < XXX1.lst 2>&1 | tee XXX1.out): a path to another folder
// serves there, a second word, an option or an interpreter's character not.
static int checkOutputBase(const char *base, int platform)
{
    long badAt = findPathFault(base, BLANK_REFUSED, backslashRuleOf(platform));
    if (badAt >= 0) {
        reportPathFault("Output FileName", base, badAt, nullptr);
        return 1;
    }
    if (base[0] == '-') {
        reportNameFault("Output FileName", base, strlen(base), VALUE_WHOLE, NAME_LEADING_DASH, 0);
        return 1;
    }
    return 0;
}

static int outputNameStep(RunSettings *run, int argc, char *argv[])
{
    if (argc > 3 && strcmp(argv[3], "-o") == 0) {
        if (argc == 4) {
            printUsageError("Output FileName required after -o");
            return 1;
        }
        if (strlen(argv[4]) > OUTPUT_BASE_MAX_LENGTH ||
            copyOrEmpty(run->outputBase, sizeof run->outputBase, argv[4]) != 0) {
            char shown[SHOWN_BUFFER_SIZE];
            printError("Output FileName \"%s\" is longer than %zu characters",
                       showString(shown, argv[4]), OUTPUT_BASE_MAX_LENGTH);
            return 1;
        }
        if (checkOutputBase(run->outputBase, run->platform) != 0)
            return 1;
        run->firstReleaseArg = 5;
    } else {
        copyOrEmpty(run->outputBase, sizeof run->outputBase, "migrate");
        printf("Using default for output filenames: %s\n", run->outputBase);
        run->firstReleaseArg = 3;
    }
    // The base name is at most 250 characters, so these cannot overflow.
    formatOrEmpty(run->migrationFile1, sizeof run->migrationFile1, "%s1.lst", run->outputBase);
    formatOrEmpty(run->migrationFile2, sizeof run->migrationFile2, "%s2.lst", run->outputBase);
    formatOrEmpty(run->instructionFile, sizeof run->instructionFile, "%s.txt", run->outputBase);
    printf("Migration file 1: %s\n", run->migrationFile1);
    printf("Migration file 2: %s\n", run->migrationFile2);
    printf("Instruction file: %s\n", run->instructionFile);
    return 0;
}

static int rootDirectoryStep(RunSettings *run)
{
    int status = osCurrentDirectory(run->rootDirectory, sizeof run->rootDirectory);
    if (status == OS_TOO_LONG) {
        printError("The current directory is longer than %zu characters",
                   sizeof run->rootDirectory - 1);
        return 1;
    }
    if (status != OS_OK) {
        printError("Could not read the name of the current directory");
        return 1;
    }
    // Only the snapshot blocks put the directory into command lines, where a
    // blank would split it in two. Windows gives most folders with a blank
    // a short name without one, which serves there just as well; where it
    // gives none (or on a system without short names) the blank stays and
    // the directory is refused below.
    if (run->view == FILE_VIEW && run->platform == INTEL &&
        strchr(run->rootDirectory, ' ') != nullptr) {
        char shortForm[NAME_BUFFER_SIZE];
        if (osShortPath(run->rootDirectory, shortForm, sizeof shortForm) == OS_OK)
            copyOrEmpty(run->rootDirectory, sizeof run->rootDirectory, shortForm);
    }
    // The backslash of a drive root ("C:\") goes in the Intel form; in a
    // UNIX build a backslash belongs to the name and is checked with it.
    size_t length = strlen(run->rootDirectory);
    if (run->platform == INTEL && length > 0 && run->rootDirectory[length - 1] == '\\')
        run->rootDirectory[length - 1] = '\0';
    if (run->view == FILE_VIEW) {
        long badAt =
            findPathFault(run->rootDirectory, BLANK_REFUSED, backslashRuleOf(run->platform));
        if (badAt >= 0) {
            reportPathFault("Root directory", run->rootDirectory, badAt,
                            "and the snapshot view (-f) writes it unquoted into command lines");
            return 1;
        }
    }
    printf("Writing to root directory: %s\n", run->rootDirectory);
    return 0;
}

// Creates one output file under its temporary name; a failure is named.
static FILE *createOutput(const char *name, char (&tempName)[TEMP_NAME_BUFFER_SIZE])
{
    unsigned long fault = 0;
    FILE *stream = osCreateBeside(name, tempName, sizeof tempName, &fault);
    if (stream == nullptr) {
        char reason[OS_REASON_SIZE];
        osDescribeFault(fault, reason);
        printFileError(LOOKUP_FORM, "Could not open", name, reason);
    }
    return stream;
}

static void removeTemporary(char (&tempName)[TEMP_NAME_BUFFER_SIZE])
{
    if (tempName[0] != '\0')
        osRemoveFile(tempName);
    tempName[0] = '\0';
}

// No temporary file stays behind, whichever way the run ends.
static void removeTemporaries(RunSettings *run)
{
    removeTemporary(run->migrationTemp1);
    removeTemporary(run->migrationTemp2);
    removeTemporary(run->instructionTemp);
}

static int openStep(RunSettings *run)
{
    run->list1Stream = createOutput(run->migrationFile1, run->migrationTemp1);
    run->list2Stream = createOutput(run->migrationFile2, run->migrationTemp2);
    run->instructionStream = createOutput(run->instructionFile, run->instructionTemp);
    if (run->list1Stream != nullptr && run->list2Stream != nullptr &&
        run->instructionStream != nullptr)
        return 0;
    if (run->list1Stream != nullptr)
        fclose(run->list1Stream);
    if (run->list2Stream != nullptr)
        fclose(run->list2Stream);
    if (run->instructionStream != nullptr)
        fclose(run->instructionStream);
    removeTemporaries(run);
    return 1;
}

// Names a final file that cannot be replaced, with the system's reason.
static void reportReplaceFault(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    osDescribeFault(fault, reason);
    printFileError(ERROR_FORM, "Could not replace", name, reason);
}

// Puts the three complete files in place of the earlier ones. Every check
// comes before the first rename, so that a failure leaves all three
// earlier files as they were, not one new file beside two old ones.
static int replaceStep(RunSettings *run)
{
    const char *finals[] = {run->migrationFile1, run->migrationFile2, run->instructionFile};
    const char *temps[] = {run->migrationTemp1, run->migrationTemp2, run->instructionTemp};
    int failed = 0;
    for (const char *name : finals) {
        unsigned long fault = 0;
        int status = osCheckReplaceable(name, &fault);
        if (status == OS_IS_FOLDER)
            printFileError(ERROR_FORM, "Could not replace", name, "it is a folder");
        else if (status != OS_OK)
            reportReplaceFault(name, fault);
        failed |= status != OS_OK;
    }
    // Console lines that were lost fail the run as well; main names them.
    if (failed || run->stdoutLost || fflush(stdout) != 0 || ferror(stdout))
        return 1;
    for (size_t i = 0; i < 3; i++) {
        unsigned long fault = 0;
        if (osReplaceFile(temps[i], finals[i], &fault) != OS_OK) {
            reportReplaceFault(finals[i], fault);
            return 1;
        }
    }
    run->migrationTemp1[0] = run->migrationTemp2[0] = run->instructionTemp[0] = '\0';
    return 0;
}

// Release names read from a file must not come from one that the run
// replaces: the list would be lost under its own instructions.
static int standardInputStep(const RunSettings *run, int argc)
{
    if (argc > run->firstReleaseArg)
        return 0;
    const char *const finals[] = {run->migrationFile1, run->migrationFile2, run->instructionFile};
    const char *const *same = std::find_if(std::begin(finals), std::end(finals), osIsStandardInput);
    if (same == std::end(finals))
        return 0;
    char shown[SHOWN_BUFFER_SIZE];
    printError("Standard input is the file \"%s\", which this run would replace",
               showString(shown, *same));
    return 1;
}

// Writes the three files under their temporary names and, when all three
// are complete, puts them in place; otherwise removes them again.
static int writeStep(RunSettings *run)
{
    if (openStep(run) != 0)
        return 1;
    // From here on every file is written and closed, whatever fails; only
    // a complete set replaces the earlier files.
    writeFirstList(run->list1Stream, run->source, run->view);
    writeSecondList(run->list2Stream, run->source, run->releaseWords, run->rootDirectory,
                    run->sourceFamily, run->view, run->platform);
    writeInstructions(run->instructionStream, run->outputBase, run->source, run->platform);

    int failed = closeChecked(run->list1Stream, run->migrationFile1);
    failed |= closeChecked(run->list2Stream, run->migrationFile2);
    failed |= closeChecked(run->instructionStream, run->instructionFile);
    if (failed || replaceStep(run) != 0) {
        removeTemporaries(run);
        return 1;
    }
    return 0;
}

int runTorvanel(int argc, char *argv[], int stdoutLost)
{
    RunSettings run = {};
    run.stdoutLost = stdoutLost;

    if (argc <= 1) {
        printUsage(stderr);
        return 1;
    }
    // The long forms are what every other command answers to; like -h and
    // -?, they count only as the one and only argument.
    if (argc == 2 && (strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "-h") == 0 ||
                      strcmp(argv[1], "--help") == 0)) {
        printExtendedHelp();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printVersion(TORVANEL_VERSION);
        return 0;
    }
    run.platform = queryBuildPlatform();
    // Fixed by the build: never true in a flavoured build, always in the
    // build without flavour, which must refuse to run.
    // cppcheck-suppress knownConditionTrueFalse
    if (run.platform == 0) {
        printError("Compile with operating system parameter -D__UNIX__ or -D__INTEL");
        return 1;
    }
    if (argc < 3) {
        printUsageError("Too few parameters");
        return 1;
    }
    if (optionStep(&run, argv) != 0 || environmentStep(&run) != 0 ||
        outputNameStep(&run, argc, argv) != 0 || standardInputStep(&run, argc) != 0)
        return 1;
    if (selectReleases(argc, argv, run.firstReleaseArg, run.source, run.sourceFamily,
                       run.platform, run.releaseWords) != 0)
        return 1;
    if (rootDirectoryStep(&run) != 0)
        return 1;
    unsigned held = osHoldInterrupts();
    int failed = writeStep(&run);
    osReleaseInterrupts(held);
    if (failed)
        return 1;
    fputs("Processing complete: Output files generated.\n", stdout);
    return 0;
}

#ifndef TORVANEL_NO_MAIN
// Like a failed output file, console output that could not be written
// turns the run into a failure. The last line can reach the buffer and
// still fail when it is written out, so the check is at the close.
static int finishConsole(int status, int stdoutLost)
{
    int lost = stdoutLost;
    lost |= fflush(stdout) != 0;
    lost |= ferror(stdout) != 0;
    lost |= fclose(stdout) != 0;
    if (lost) {
        printStandardOutputLost();
        return 1;
    }
    return status;
}

int main(int argc, char *argv[])
{
    osIgnoreFileSizeSignal();
    int stdoutLost = osGuardConsole();
    return finishConsole(runTorvanel(argc, argv, stdoutLost), stdoutLost);
}
#endif
