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
#include "names.h"
#include "os.h"
#include "journal.h"
#include "outputset.h"
#include "releases.h"
#include "shared.h"
#include "textutil.h"
#include "usage.h"
#include "writers/writers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Reads an environment variable whose value the run uses, as the system
// gives it, into *value; an unset one is named. The ANSI code page must
// hold the value exactly, or a look-alike of it would be migrated: such a
// value, or one that cannot be read, is refused, and 1 given back.
static int readVariable(const char *name, const char **value)
{
    char shown[SHOWN_BUFFER_SIZE];
    int status = osEnvironmentValue(name, value, shown, sizeof shown);
    if (status == OS_NOT_IN_CODE_PAGE) {
        reportLostCharacter(name, shown, nullptr);
        return 1;
    }
    if (status != OS_OK) {
        printError("Could not read the environment variable %s", name);
        return 1;
    }
    // Unset: the checked look-up names it.
    if (*value == nullptr)
        getEnvChecked(name);
    return 0;
}

// Whether a variable of which only that counts is set; an unset one is
// named. Its value is never used, so the code page need not hold it.
static int variableIsSet(const char *name)
{
    return getEnvChecked(name) != nullptr;
}

static int environmentStep(RunSettings *run)
{
    if (readVariable(run->source == SOURCE_ZELM ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT",
                     &run->sourceFamily) != 0)
        return 1;
    if (run->source == SOURCE_ZELM) {
        if (!variableIsSet("ZELM_KEYS"))
            fputs("WARNING: To migrate ZELM Keywords, set ZELM_KEYS=YES\n", stdout);
        // Only its absence counts: the administrator learns of it here.
        variableIsSet("ZELM_BECOME");
    }
    if (readVariable("HV_FAMILY", &run->targetFamily) != 0)
        return 1;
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

// What each role's file name adds to the base.
static const char *const OUTPUT_NAME_ENDS[OUTPUT_COUNT] = {"1.lst", "2.lst", ".txt"};

// The base name goes unquoted into the commands that the instruction file
// gives (zelmxfer < XXX1.lst 2>&1 | tee XXX1.out): a path to another folder
// serves there, a second word, an option, a name that the shell expands
// or an interpreter's character not. A name that the system takes for a
// device would send a list to it instead of into a file. A short form
// would be that of the base, not of the files made from it, so none is
// tried.
static int checkOutputBase(char (&base)[NAME_BUFFER_SIZE], int platform)
{
    if (settleCommandPath("Output FileName", base, sizeof base, platform, SHORT_FORM_NONE,
                          nullptr) != 0)
        return 1;
    if (base[0] == '-' || base[0] == '~') {
        reportNameFault("Output FileName", base, strlen(base), VALUE_WHOLE,
                        base[0] == '-' ? NAME_LEADING_DASH : NAME_LEADING_TILDE, 0);
        return 1;
    }
    // "fam:" would make "fam:1.lst", a stream of a file "fam" that no
    // directory listing shows; a drive letter at the start is a drive.
    if (osNamesStream(base)) {
        char shown[SHOWN_BUFFER_SIZE];
        printError("Output FileName \"%s\" is refused: it holds the character \":\", which "
                   "Windows reads as a stream of a file (a colon may only follow a drive letter "
                   "at the start)",
                   showString(shown, base));
        return 1;
    }
    for (const char *end : OUTPUT_NAME_ENDS) {
        char name[NAME_BUFFER_SIZE];
        formatOrEmpty(name, sizeof name, "%s%s", base, end);
        const char *fileName = name + osFolderPartLength(name);
        if (osIsDeviceName(fileName)) {
            char shownBase[SHOWN_BUFFER_SIZE];
            char shownFile[SHOWN_BUFFER_SIZE];
            printError("Output FileName \"%s\" is refused: \"%s\" names a device",
                       showString(shownBase, base), showString(shownFile, fileName));
            return 1;
        }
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
        if (strlen(argv[4]) > OUTPUT_BASE_MAX_LENGTH) {
            char shown[SHOWN_BUFFER_SIZE];
            printError("Output FileName \"%s\" is longer than %zu characters",
                       showString(shown, argv[4]), OUTPUT_BASE_MAX_LENGTH);
            return 1;
        }
        // Within that length the name fits its buffer.
        copyOrEmpty(run->outputBase, sizeof run->outputBase, argv[4]);
        if (checkOutputBase(run->outputBase, run->platform) != 0)
            return 1;
        run->firstReleaseArg = 5;
    } else {
        copyOrEmpty(run->outputBase, sizeof run->outputBase, "migrate");
        printf("Using default for output filenames: %s\n", run->outputBase);
        run->firstReleaseArg = 3;
    }
    // The base name is at most 250 characters, so these cannot overflow.
    OutputFile *files = run->names.outputs.files;
    for (int role = 0; role < OUTPUT_COUNT; role++)
        formatOrEmpty(files[role].name, sizeof files[role].name, "%s%s", run->outputBase,
                      OUTPUT_NAME_ENDS[role]);
    formatOrEmpty(run->names.outputs.lockName, sizeof run->names.outputs.lockName, "%s.lock", run->outputBase);
    printf("Migration file 1: %s\n", files[FIRST_LIST].name);
    printf("Migration file 2: %s\n", files[SECOND_LIST].name);
    printf("Instruction file: %s\n", files[INSTRUCTIONS].name);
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
    // Only the snapshot blocks put the directory into command lines.
    const char *why = "and the snapshot view (-f) writes it unquoted into command lines";
    if (status == OS_NOT_IN_CODE_PAGE && run->view == FILE_VIEW) {
        reportLostCharacter("Root directory", run->rootDirectory, why);
        return 1;
    }
    if (status != OS_OK && status != OS_NOT_IN_CODE_PAGE) {
        printError("Could not read the name of the current directory");
        return 1;
    }
    if (run->view == FILE_VIEW &&
        settleCommandPath("Root directory", run->rootDirectory, sizeof run->rootDirectory,
                          run->platform, SHORT_FORM_TRIED, why) != 0)
        return 1;
    // The backslash of a drive root ("C:\") goes in the Intel form; in a
    // UNIX build a backslash belongs to the name and has been checked with
    // it.
    size_t length = strlen(run->rootDirectory);
    if (run->platform == INTEL && length > 0 && run->rootDirectory[length - 1] == '\\')
        run->rootDirectory[length - 1] = '\0';
    printf("Writing to root directory: %s\n", run->rootDirectory);
    return 0;
}

// Release names read from a file must not come from one that the run
// replaces: the list would be lost under its own instructions.
static int standardInputStep(const RunSettings *run, int argc)
{
    if (argc > run->firstReleaseArg)
        return 0;
    const OutputFile *files = run->names.outputs.files;
    const OutputFile *same = std::find_if(files, files + OUTPUT_COUNT, [](const OutputFile &file) {
        return osIsStandardInput(file.name) != 0;
    });
    if (same == files + OUTPUT_COUNT)
        return 0;
    char shown[SHOWN_BUFFER_SIZE];
    printError("Standard input is the file \"%s\", which this run would replace",
               showString(shown, same->name));
    return 1;
}

// Writes all three files; an error of a file's stream is taken right
// after its own writer, since the writers print their progress lines on
// standard output.
static int writeOutputs(RunSettings *run)
{
    OutputFile *files = run->names.outputs.files;
    int faults[OUTPUT_COUNT] = {};
    errno = 0;
    writeFirstList(files[FIRST_LIST].stream, run->source, run->view);
    faults[FIRST_LIST] = ferror(files[FIRST_LIST].stream) ? errno : 0;
    errno = 0;
    writeSecondList(files[SECOND_LIST].stream, run->source, run->releaseWords,
                    run->rootDirectory, run->sourceFamily, run->view, run->platform);
    faults[SECOND_LIST] = ferror(files[SECOND_LIST].stream) ? errno : 0;
    errno = 0;
    writeInstructions(files[INSTRUCTIONS].stream, run->outputBase, run->source, run->platform);
    faults[INSTRUCTIONS] = ferror(files[INSTRUCTIONS].stream) ? errno : 0;
    return closeOutputs(&run->names.outputs, faults);
}

// The console made certain before a run ends with status 0: flushed,
// synced where it is a file, and its descriptor closed with the null
// device in its place, so that nothing later (the close at the end
// included) can contradict what it said. A flush that fails is named at
// the end, as every lost console line is.
static int settleConsole(void)
{
    unsigned long fault = 0;
    if (fflush(stdout) != 0 || ferror(stdout))
        return 1;
    if (osSyncStandardOutput(&fault) != OS_OK) {
        printError("Could not write to standard output");
        return 1;
    }
    osSettleStandardOutput();
    return 0;
}

// The streams' buffers live in this frame alone, which only a run that
// gets as far as its files makes: a hardened build touches every page of a
// frame as it makes it, and every refused run would pay for them. Whatever
// the end, no stream is open when the frame goes: a failed open closes the
// others, and writing ends by closing all three.
TORVANEL_NOINLINE static int writeStep(RunSettings *run)
{
    // Each written by its stream before it is read.
    char first[SMALL_OUTPUT_BUFFER_SIZE];
    char second[OUTPUT_STREAM_BUFFER_SIZE];
    char instructions[SMALL_OUTPUT_BUFFER_SIZE];
    OutputFile *files = run->names.outputs.files;
    files[FIRST_LIST].buffer = first;
    files[FIRST_LIST].bufferSize = sizeof first;
    files[SECOND_LIST].buffer = second;
    files[SECOND_LIST].bufferSize = sizeof second;
    files[INSTRUCTIONS].buffer = instructions;
    files[INSTRUCTIONS].bufferSize = sizeof instructions;
    int failed = holdOutputs(&run->names.outputs) != 0 || writeOutputs(run) != 0;
    for (int role = 0; role < OUTPUT_COUNT; role++)
        files[role].buffer = nullptr;
    return failed;
}

// The completion line is the run's commit point: before it is out, every
// end leaves the earlier files; once it is out, the new ones stand and
// nothing changes the status.
static int outputStep(RunSettings *run)
{
    OutputSet *set = &run->names.outputs;
    if (writeStep(run) != 0 || checkOutputs(set) != 0)
        return 1;
    // The console goes out before anything is replaced: a console that
    // cannot take it (full, closed, a pipe whose reader has gone) fails the
    // run while the earlier files are still in place. An interrupt while
    // it waits (a pipe that nobody reads) undoes the run.
    if (run->stdoutLost || fflush(stdout) != 0 || ferror(stdout))
        return 1;
    if (placeOutputs(set) != 0)
        return 1;
    osHoldInterrupts();
    unsigned long fault = 0;
    if (osWriteConsoleLine("Processing complete: Output files generated.\n", &fault) != OS_OK) {
        printError("Could not write to standard output");
        return 1;
    }
    // The line is out: what the sync or the close can still report no
    // longer changes the end.
    if (osSyncStandardOutput(&fault) != OS_OK) {
        char reason[OS_REASON_SIZE];
        osDescribeFault(fault, reason);
        printWarning("Could not sync standard output: %s", reason);
    }
    osSettleStandardOutput();
    if (keepOutputs(set) != 0)
        return 1;
    osEndInterrupts(INTERRUPTS_IGNORED);
    return 0;
}

static int runSteps(RunSettings *run, int argc, char *argv[])
{
    // These steps only read: a run refused by one of them has made nothing
    // and leaves every signal as it found it.
    if (optionStep(run, argv) != 0 || environmentStep(run) != 0 ||
        outputNameStep(run, argc, argv) != 0 || standardInputStep(run, argc) != 0)
        return 1;
    // From before the first name that the run makes to its end, an
    // interrupt cleans up after it.
    catchRunInterrupts(&run->names);
    if (selectReleases(argc, argv, run->firstReleaseArg, run->source, run->sourceFamily,
                       run->platform, run->releaseWords, &run->names.report,
                       &run->names.hook) != 0 ||
        rootDirectoryStep(run) != 0 || outputStep(run) != 0)
        return failRun(&run->names);
    return 0;
}

// Every field set, but the buffers past their first byte: each is written
// before it is read.
static void startRunSettings(RunSettings *run, int stdoutLost)
{
    run->platform = 0;
    run->source = 0;
    run->view = 0;
    run->sourceFamily = nullptr;
    run->targetFamily = nullptr;
    run->outputBase[0] = '\0';
    run->firstReleaseArg = 0;
    run->releaseWords[0] = '\0';
    run->rootDirectory[0] = '\0';
    clearRunNames(&run->names);
    run->stdoutLost = stdoutLost;
}

int runTorvanel(int argc, char *argv[], int stdoutLost)
{
    // Not zero-filled as a whole: it holds over 20 KiB of buffers.
    RunSettings run; // NOLINT(cppcoreguidelines-pro-type-member-init)
    startRunSettings(&run, stdoutLost);

    if (argc <= 1) {
        printUsage(stderr);
        return 1;
    }
    // The long forms are what every other command answers to; like -h and
    // -?, they count only as the one and only argument. On Windows /? asks
    // every command for its help; a UNIX shell would take it for a path.
    if (argc == 2 && (strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "-h") == 0 ||
#ifdef _WIN32
                      strcmp(argv[1], "/?") == 0 ||
#endif
                      strcmp(argv[1], "--help") == 0)) {
        printExtendedHelp();
        return settleConsole();
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printVersion(TORVANEL_VERSION);
        return settleConsole();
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
    return runSteps(&run, argc, argv);
}

int startProgram(void)
{
    osIgnoreFileSizeSignal();
    return osGuardConsole();
}

// Like a failed output file, console output that could not be written
// turns the run into a failure. The last line can reach the buffer and
// still fail when it is written out, so the check is at the close.
int finishProgram(int status, int stdoutLost)
{
    int lost = stdoutLost;
    lost |= fflush(stdout) != 0;
    lost |= ferror(stdout) != 0;
    // A run that ends with status 0 has made its console certain already,
    // and only the null device is left in its place; after a failure, a
    // close that reports lost lines is named too.
    lost |= osCloseStandardOutput() != 0 && status != 0;
    if (lost) {
        printError("Could not write to standard output");
        return 1;
    }
    return status;
}

#ifndef TORVANEL_NO_MAIN
int main(int argc, char *argv[])
{
    int stdoutLost = startProgram();
    // The arguments as the system gave them: where that is UTF-16, an
    // argument that the code page cannot hold exactly would otherwise
    // reach the run as a look-alike (a full-width digit as the digit).
    OsArguments arguments;
    int refused = 0;
    int status = osReadArguments(&argc, &argv, &arguments, &refused);
    if (status == OS_NOT_IN_CODE_PAGE) {
        char label[sizeof "Parameter " + INT_TEXT_SIZE];
        formatOrEmpty(label, sizeof label, "Parameter %d", refused);
        reportLostCharacter(label, argv[refused], nullptr);
        return finishProgram(1, stdoutLost);
    }
    if (status != OS_OK) {
        printError("Could not read the command line");
        return finishProgram(1, stdoutLost);
    }
    return finishProgram(runTorvanel(argc, argv, stdoutLost), stdoutLost);
}
#endif
