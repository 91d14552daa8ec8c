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
#include "releases.h"
#include "shared.h"
#include "textutil.h"
#include "usage.h"
#include "writers/writers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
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
    OutputFile *files = run->outputs.files;
    for (int role = 0; role < OUTPUT_COUNT; role++)
        formatOrEmpty(files[role].name, sizeof files[role].name, "%s%s", run->outputBase,
                      OUTPUT_NAME_ENDS[role]);
    formatOrEmpty(run->outputs.lockName, sizeof run->outputs.lockName, "%s.lock", run->outputBase);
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
    const OutputFile *files = run->outputs.files;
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

// ---- The three outputs, replaced as one ----------------------------------
//
// Status 0 means that the new three files are all in place and complete;
// every other end leaves the earlier three exactly as they were, and
// nothing else in the folder. The steps:
//   reserve   .torvanel-XXXXXX reserves the random part of the set's names;
//   lock      <base>.lock, which names the set, keeps a second run with the
//             same base out; a lock whose run has gone is taken over, with
//             what that run left;
//   write     each file under .torvanel-XXXXXX.newN, then closed;
//   check     every name is one the run may replace, before any is;
//   place     each new file takes its name; the earlier one stays under
//             .torvanel-XXXXXX.oldN (or .noneN marks that there was none);
//   complete  the completion line is out on standard output;
//   commit    the anchor goes, then the earlier files and the marks, then
//             the lock.
// Until the commit, undo puts every earlier file back and removes the new
// ones, whichever step failed and whenever an interrupt came. It acts on
// what the file system holds, so that it serves a later run as well.

// How long a second run waits for the first, and how often it looks.
const unsigned LOCK_WAIT_MILLISECONDS = 3000;
const unsigned LOCK_POLL_MILLISECONDS = 50;

#ifdef TORVANEL_TEST_STOPS
// The test build stops itself at the step that TORVANEL_STOP_AT names, so
// that a test can act exactly between two steps and then let it go on.
static void testStop(const char *step, int number)
{
    char name[32];
    formatOrEmpty(name, sizeof name, "%s%d", step, number);
    const char *at = getenv("TORVANEL_STOP_AT"); // NOLINT(concurrency-mt-unsafe)
    if (at != nullptr && strcmp(at, name) == 0)
        raise(SIGSTOP);
}
#else
static void testStop(const char * /*step*/, int /*number*/) {}
#endif

// Safe in a signal handler: it only renames, removes and asks whether a
// name exists, with names made beforehand.
static void undoOutputs(void *context)
{
    OutputSet *set = static_cast<OutputSet *>(context);
    if (set->namesHeld) {
        // The anchor goes first when a run lets its earlier files go: a run
        // killed after that had succeeded, and only its names are left.
        int committed = !osFileExists(set->anchorName);
        for (OutputFile &file : set->files) {
            // A name that had no earlier file loses the new one, once that
            // has taken the name.
            if (!committed && osRestoreFile(file.earlierName, file.name) != OS_OK &&
                osFileExists(file.noneName) && !osFileExists(file.newName))
                osRemoveFile(file.name);
            // Where both names were one file already, the move left both.
            osRemoveFile(file.earlierName);
            osRemoveFile(file.newName);
            osRemoveFile(file.noneName);
        }
        osRemoveFile(set->anchorName);
    }
    if (set->lockHeld)
        osRemoveFile(set->lockName);
}

// The set's names from its random part, in the folder of the outputs.
static void nameSet(OutputSet *set, const char *suffix)
{
    const char *base = set->files[FIRST_LIST].name;
    int folder = static_cast<int>(osFolderPartLength(base));
    formatOrEmpty(set->anchorName, sizeof set->anchorName, "%.*s.torvanel-%s", folder, base,
                  suffix);
    for (int role = 0; role < OUTPUT_COUNT; role++) {
        OutputFile &file = set->files[role];
        formatOrEmpty(file.newName, sizeof file.newName, "%s.new%d", set->anchorName, role + 1);
        formatOrEmpty(file.earlierName, sizeof file.earlierName, "%s.old%d", set->anchorName,
                      role + 1);
        formatOrEmpty(file.noneName, sizeof file.noneName, "%s.none%d", set->anchorName,
                      role + 1);
    }
}

static void reportOpenFault(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printLookupError("Could not open %s: %s", describeFilePlace(place, name), reason);
}

// The one create-and-retry loop for the set's names: the random part is
// taken by an exclusive create of the anchor, and every other name made
// from it is the set's for as long as the anchor stays.
static int reserveStep(OutputSet *set, char (&suffix)[SUFFIX_SIZE], unsigned long *fault)
{
    unsigned long long seed = osRandomSeed();
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        makeSuffix(suffix, seed, attempt);
        nameSet(set, suffix);
        FILE *anchor = osCreateExclusive(set->anchorName, fault);
        if (anchor == nullptr && osFaultIsExisting(*fault))
            continue;
        if (anchor == nullptr)
            return 1;
        fclose(anchor);
        set->namesHeld = 1;
        return 0;
    }
    return 1;
}

// The text of a lock: the process, the random part of its set and the
// boot of the system it ran in.
const size_t LOCK_TEXT_SIZE = 24 + SUFFIX_SIZE + OS_BOOT_ID_SIZE;

// What a lock says of the run that holds it. Gives back 1 with the
// process, the random part of its set and its boot (empty when the lock
// names none), 0 when it cannot be read.
static int readLock(const char *lockName, unsigned long *holder, char (&suffix)[SUFFIX_SIZE],
                    char (&boot)[OS_BOOT_ID_SIZE])
{
    char text[LOCK_TEXT_SIZE];
    if (osReadLock(lockName, text, sizeof text) != OS_OK)
        return 0;
    char *end = nullptr;
    errno = 0;
    *holder = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != ' ')
        return 0;
    const char *rest = end + 1;
    size_t length = strspn(rest, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (length != SUFFIX_SIZE - 1 || (rest[length] != '\0' && rest[length] != ' '))
        return 0;
    memcpy(suffix, rest, SUFFIX_SIZE - 1);
    suffix[SUFFIX_SIZE - 1] = '\0';
    boot[0] = '\0';
    if (rest[length] == ' ' && copyOrEmpty(boot, sizeof boot, rest + length + 1) != 0)
        return 0;
    return 1;
}

// The text of this run's lock; a system without a boot id gives none.
static void formatLock(char (&text)[LOCK_TEXT_SIZE], const char (&suffix)[SUFFIX_SIZE],
                       const char (&boot)[OS_BOOT_ID_SIZE])
{
    if (boot[0] != '\0')
        formatOrEmpty(text, sizeof text, "%lu %s %s", osProcessId(), suffix, boot);
    else
        formatOrEmpty(text, sizeof text, "%lu %s", osProcessId(), suffix);
}

// Whether the run that holds a lock has gone: its process has ended, or
// the system has started anew since it took the lock, and the same id may
// now be another process's.
static int lockHolderGone(unsigned long holder, const char (&heldBoot)[OS_BOOT_ID_SIZE],
                          const char (&boot)[OS_BOOT_ID_SIZE])
{
    if (heldBoot[0] != '\0' && boot[0] != '\0' && strcmp(heldBoot, boot) != 0)
        return 1;
    return holder == osProcessId() || !osProcessRunning(holder);
}

// A run that was killed left its lock: what it left is undone, as it would
// have undone it itself, and the lock goes unless another run took it
// meanwhile.
static void takeOver(OutputSet *set, unsigned long holder, const char (&suffix)[SUFFIX_SIZE])
{
    nameSet(set, suffix);
    set->namesHeld = 1;
    undoOutputs(set);
    set->namesHeld = 0;
    unsigned long still = 0;
    char stillSuffix[SUFFIX_SIZE];
    char stillBoot[OS_BOOT_ID_SIZE];
    if (readLock(set->lockName, &still, stillSuffix, stillBoot) && still == holder &&
        strcmp(stillSuffix, suffix) == 0)
        osRemoveFile(set->lockName);
}

// Takes the set's names, then the lock, which names the set: a run that
// takes the lock over finds everything a killed run left.
static int lockStep(OutputSet *set)
{
    unsigned long holder = 0;
    int known = 0;
    int gone = 0;
    char boot[OS_BOOT_ID_SIZE];
    osBootIdentity(boot);
    for (unsigned waited = 0;; waited += LOCK_POLL_MILLISECONDS) {
        char suffix[SUFFIX_SIZE];
        unsigned long fault = 0;
        // The folder takes no new file: none of the three can be made.
        if (reserveStep(set, suffix, &fault) != 0) {
            for (const OutputFile &file : set->files)
                reportOpenFault(file.name, fault);
            return 1;
        }
        char text[LOCK_TEXT_SIZE];
        formatLock(text, suffix, boot);
        if (osCreateLock(set->lockName, text, &fault) == OS_OK) {
            set->lockHeld = 1;
            testStop("locked", 0);
            return 0;
        }
        // Not this run's turn: its names go while it waits.
        set->namesHeld = 0;
        osRemoveFile(set->anchorName);
        if (!osFaultIsExisting(fault)) {
            reportOpenFault(set->lockName, fault);
            return 1;
        }
        if (waited >= LOCK_WAIT_MILLISECONDS)
            testStop("lastpoll", 0);
        char heldSuffix[SUFFIX_SIZE];
        char heldBoot[OS_BOOT_ID_SIZE];
        known = readLock(set->lockName, &holder, heldSuffix, heldBoot);
        gone = known && lockHolderGone(holder, heldBoot, boot);
        if (gone) {
            takeOver(set, holder, heldSuffix);
            // Put right and removed, at the last look as at any other: the
            // lock is free.
            if (!osFileExists(set->lockName))
                continue;
        }
        if (waited >= LOCK_WAIT_MILLISECONDS)
            break;
        osSleepMilliseconds(LOCK_POLL_MILLISECONDS);
    }
    char reason[OS_REASON_SIZE + 64];
    if (gone)
        formatOrEmpty(reason, sizeof reason,
                      "it was left by process %lu, which has ended, and this user may not "
                      "remove it; run again as the user of that run, which puts right what it "
                      "left",
                      holder);
    else if (known)
        formatOrEmpty(reason, sizeof reason,
                      "process %lu is writing these files; run again once it has ended", holder);
    else
        copyOrEmpty(reason, sizeof reason,
                    "another run holds it, or a run that was killed left it; remove it if no "
                    "other run is going on");
    char place[FILE_PLACE_SIZE];
    printError("Could not lock %s: %s", describeFilePlace(place, set->lockName), reason);
    return 1;
}

static int openStep(OutputSet *set)
{
    int failed = 0;
    for (OutputFile &file : set->files) {
        unsigned long fault = 0;
        file.stream = osCreateExclusive(file.newName, &fault);
        if (file.stream == nullptr) {
            reportOpenFault(file.name, fault);
            failed = 1;
            continue;
        }
        setvbuf(file.stream, file.buffer, _IOFBF, sizeof file.buffer);
    }
    if (!failed)
        return 0;
    for (OutputFile &file : set->files)
        if (file.stream != nullptr)
            fclose(file.stream);
    return 1;
}

// Flushes and closes one output file; a write that failed anywhere on the
// way shows in the error state or in the result of the close, and the
// system's reason with it.
static int closeChecked(OutputFile *file, int fault)
{
    int failed = ferror(file->stream) != 0;
    errno = 0;
    if (fflush(file->stream) != 0) {
        failed = 1;
        fault = errno;
    }
    errno = 0;
    if (fclose(file->stream) != 0) {
        failed = 1;
        if (fault == 0)
            fault = errno;
    }
    file->stream = nullptr;
    if (failed) {
        char reason[OS_REASON_SIZE];
        if (fault != 0)
            osDescribeFault(static_cast<unsigned long>(fault), reason);
        else
            copyOrEmpty(reason, sizeof reason, "the system gave no reason");
        char place[FILE_PLACE_SIZE];
        printError("Could not write %s: %s", describeFilePlace(place, file->name), reason);
    }
    return failed;
}

// Writes all three files, and closes each whatever failed.
static int writeOutputs(RunSettings *run)
{
    OutputFile *files = run->outputs.files;
    // The writers print their progress lines on standard output, so a fault
    // of an output file is taken right after its own writer.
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
    int failed = 0;
    for (int role = 0; role < OUTPUT_COUNT; role++)
        failed |= closeChecked(&files[role], faults[role]);
    return failed;
}

static void reportReplaceFault(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printError("Could not replace %s: %s", describeFilePlace(place, name), reason);
}

// Every name is checked before the first is replaced, each one named; a
// check that cannot answer refuses. A new file takes what the earlier one
// carried (its permissions, and owner and group where the user may set
// them).
static int checkStep(OutputSet *set)
{
    int failed = 0;
    for (OutputFile &file : set->files) {
        unsigned long fault = 0;
        int status = osCheckReplaceable(file.name, &file.hadEarlier, &fault);
        if (status == OS_OK && file.hadEarlier)
            status = osTakeAttributes(file.name, file.newName, &fault);
        if (status == OS_IS_FOLDER) {
            char place[FILE_PLACE_SIZE];
            printError("Could not replace %s: it is a folder", describeFilePlace(place, file.name));
        } else if (status != OS_OK) {
            reportReplaceFault(file.name, fault);
        }
        failed |= status != OS_OK;
    }
    return failed;
}

static int placeStep(OutputSet *set)
{
    for (int role = 0; role < OUTPUT_COUNT; role++) {
        OutputFile &file = set->files[role];
        unsigned long fault = 0;
        if (!file.hadEarlier) {
            FILE *mark = osCreateExclusive(file.noneName, &fault);
            if (mark == nullptr) {
                reportReplaceFault(file.name, fault);
                return 1;
            }
            fclose(mark);
        }
        if (osPlaceFile(file.newName, file.name, file.earlierName, &fault) != OS_OK) {
            reportReplaceFault(file.name, fault);
            return 1;
        }
        testStop("placed", role + 1);
    }
    return 0;
}

// The end of every run that failed after the lock: nothing of it stays.
static int undoStep(OutputSet *set)
{
    osHoldInterrupts();
    undoOutputs(set);
    set->namesHeld = 0;
    set->lockHeld = 0;
    osReleaseInterrupts(HELD_TAKE_EFFECT);
    return 1;
}

static int outputStep(RunSettings *run)
{
    OutputSet *set = &run->outputs;
    set->hook.undo = undoOutputs;
    set->hook.context = set;
    osCatchInterrupts(&set->hook);
    if (lockStep(set) != 0)
        return undoStep(set);
    if (openStep(set) != 0)
        return undoStep(set);
    // From here on every file is written and closed, whatever fails.
    if (writeOutputs(run) != 0 || checkStep(set) != 0)
        return undoStep(set);
    // The console goes out before anything is replaced: a console that
    // cannot take it (full, closed, a pipe whose reader has gone) fails the
    // run while the earlier files are still in place. An interrupt while
    // it waits (a pipe that nobody reads) undoes the run.
    if (run->stdoutLost || fflush(stdout) != 0 || ferror(stdout))
        return undoStep(set);
    if (placeStep(set) != 0)
        return undoStep(set);
    fputs("Processing complete: Output files generated.\n", stdout);
    if (fflush(stdout) != 0 || ferror(stdout))
        return undoStep(set);
    testStop("complete", 0);
    // The run has succeeded: from here on it only removes names, and an
    // interrupt that comes now is lost, as one a moment later would be.
    osHoldInterrupts();
    osRemoveFile(set->anchorName);
    testStop("committed", 0);
    for (OutputFile &file : set->files) {
        osRemoveFile(file.earlierName);
        osRemoveFile(file.noneName);
    }
    osRemoveFile(set->lockName);
    set->namesHeld = 0;
    set->lockHeld = 0;
    osReleaseInterrupts(HELD_ARE_LOST);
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
    // -?, they count only as the one and only argument. On Windows /? asks
    // every command for its help; a UNIX shell would take it for a path.
    if (argc == 2 && (strcmp(argv[1], "-?") == 0 || strcmp(argv[1], "-h") == 0 ||
#ifdef _WIN32
                      strcmp(argv[1], "/?") == 0 ||
#endif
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
    return outputStep(&run);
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
    lost |= osCloseStandardOutput() != 0;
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
    return finishProgram(runTorvanel(argc, argv, stdoutLost), stdoutLost);
}
#endif
