// SPDX-License-Identifier: MIT
// The few things that differ between the operating systems the command
// runs on: system facts and primitives, none of the run's rules. Which
// implementation is built follows the target system, not the build
// flavour: the flavour only decides what the outputs say.
//
// A clean-up that a signal handler runs may call only these, each marked
// "Safe in a signal handler" below: osLookUp, osSyncFolder, osRestoreFile,
// osRemoveFile, osRemoveFolder, osTryLock, osWriteLockText, osCloseLock,
// osWriteError, osDescribeFaultSafely, osMoveCommand and osPathSeparator.
#ifndef TORVANEL_OS_H
#define TORVANEL_OS_H

#include <cstddef>
#include <cstdio>

enum OsStatus {
    OS_OK = 0,
    OS_FAILED = 1,
    OS_TOO_LONG = 2,
    // The system could give a name only with "?" in place of a character
    // that the ANSI code page cannot hold (Windows); the buffer holds that
    // form, which names another file or none.
    OS_NOT_IN_CODE_PAGE = 4,
    // Another holds it (a lock).
    OS_BUSY = 5
};

// The system's own text for what went wrong (strerror, FormatMessage) fits
// in this many bytes; a longer one is cut.
const size_t OS_REASON_SIZE = 128;

// Makes sure standard input, output and error are open, so that an output
// file opened later can never take over one of their descriptors. Returns 1
// when standard output was closed at start: whatever the run prints there is
// lost, and the run must not end with success.
int osGuardConsole(void);

// A file-size limit must end in a write error that the run reports, not in
// a signal that ends it unseen. Called once at start; the commands that
// the run starts get the default behaviour back.
void osIgnoreFileSizeSignal(void);

// Closes the descriptor under standard output and gives back nonzero when
// the system reports a failure there (a file system that reports lost
// writes only at the close). The stream itself stays in place, so that a
// later flush of it, with nothing left in its buffer, is still allowed.
int osCloseStandardOutput(void);

// Writes line to standard output, whose stream holds nothing unwritten,
// with the interrupts held: where it must wait for room (a pipe that is
// read slowly), it waits with them let through, so that an interrupt stops
// the run before the line is out and never after. OS_FAILED with *fault.
int osWriteConsoleLine(const char *line, unsigned long *fault);

// Makes what standard output holds reach the disk when it is a file; a
// pipe or a terminal has nothing to sync. OS_FAILED with *fault.
int osSyncStandardOutput(unsigned long *fault);

// Closes the descriptor under standard output once its last line is out
// and synced, and puts the null device in its place: nothing that comes
// later (the close at the end included) can fail there any more.
void osSettleStandardOutput(void);

// Room for a bit for every signal number the host may have.
const int OS_SIGNAL_WORDS = 2;

// What an interrupt runs before it ends the process: undo(context), which
// may use only calls that are safe in a signal handler. The caller owns the
// hook for as long as it is caught; thread, state and child are the host
// layer's.
struct InterruptHook {
    void (*undo)(void *context);
    void *context;
    void *thread;
    volatile long state;
    // The command that osRunCommand() waits for, which an interrupt ends
    // too, with every process it started, before anything is undone; 0
    // when there is none.
    volatile long child;
    // The host layer's handle of the command's processes as a group, and
    // of the signals that the run was started with held or ignored (a bit
    // for each signal number).
    void *volatile childGroup;
    volatile long terminal;
    unsigned long long heldAtStart[OS_SIGNAL_WORDS];
    unsigned long long ignoredAtStart[OS_SIGNAL_WORDS];
};

// From here on every signal whose default ends the process and that
// another process can send (hangup, interrupt, quit, termination, a closed
// pipe, the user signals, the timers, a CPU-time limit, the real-time
// signals, an abort or a bad system call sent from outside, and the like;
// on Windows Ctrl+C, Ctrl+Break and the closing of the console) runs the
// hook and then ends the process as it would have without it. One that the
// run was started with ignored stays ignored. A fault of the process
// itself (a bad address, an abort it raised) keeps its default: it ends
// the process at once, and the next run puts right what it left.
void osCatchInterrupts(InterruptHook *hook);

// Holds those interrupts back for a moment: while a name is made and
// recorded, or while the process only removes or renames files and cannot
// wait for ever. One that comes meanwhile waits. Holding does not nest:
// the first osLetInterrupts() lets them through, however often they were
// held before it.
void osHoldInterrupts(void);

// Lets them through again; one that came while they were held acts now.
void osLetInterrupts(void);

// What becomes of the interrupts once the run is over.
enum InterruptsAfter {
    // They get their default behaviour back; one held meanwhile acts now.
    INTERRUPTS_DEFAULT,
    // One held meanwhile is dropped, and they stay ignored until the
    // process ends, so that nothing can end it by a signal any more. A
    // caller that goes on running sets its own handling again.
    INTERRUPTS_IGNORED
};
void osEndInterrupts(InterruptsAfter after);

// The current working directory, into buffer: OS_OK, OS_TOO_LONG,
// OS_NOT_IN_CODE_PAGE or OS_FAILED.
int osCurrentDirectory(char *buffer, size_t size);

// The character that separates the folders of a path as the user types
// it: "/", or a backslash on Windows. Safe in a signal handler.
char osPathSeparator(void);

// The system's text for a fault code given back by the calls below. Not
// for a signal handler: see osDescribeFaultSafely().
void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE]);

// The same text for a clean-up that a signal handler runs, where nothing
// may format, allocate or take the locale's lock: from a fixed table of
// the faults that removing and renaming meet, and "error <number>" for the
// rest. Safe in a signal handler.
void osDescribeFaultSafely(unsigned long fault, char (&reason)[OS_REASON_SIZE]);

// The length of the folder part of name as given, its last separator
// included; 0 when it has none.
size_t osFolderPartLength(const char *name);

// The absolute name of the folder that a file name lies in, for messages.
int osFolderOf(const char *name, char *buffer, size_t size);

// The temporary folder as the system names it, as an absolute name, and the
// environment variable that chose it (nullptr for the system's default
// folder): OS_OK, OS_TOO_LONG, OS_NOT_IN_CODE_PAGE or OS_FAILED with
// *fault set.
int osTemporaryFolder(char *folder, size_t size, const char **variable,
                      unsigned long *fault);

// Makes the new folder folder (that only this user can enter) and in it
// the empty file file. OS_FAILED with *fault set, and osFaultIsExisting()
// for a folder of that name; *madeFolder tells whether the folder was
// made, whatever failed after it.
int osMakePrivateFile(const char *folder, const char *file, int *madeFolder,
                      unsigned long *fault);


// Creates exactly this name, for writing in text mode, if no file of that
// name exists (an exclusive create); the permissions are those a plain
// create would give. On failure gives back null with *fault set;
// osFaultIsExisting tells an existing name from the rest.
FILE *osCreateExclusive(const char *name, unsigned long *fault);
int osFaultIsExisting(unsigned long fault);

// Flushes and closes a stream made by osCreateExclusive, with its data on
// the disk first. Gives back OS_OK, or OS_FAILED with *fault set (0 when
// the system gave no reason); the stream is closed either way.
int osCloseSynced(FILE *stream, unsigned long *fault);

// Makes what the folder of name holds (its names) reach the disk; a file
// system that cannot sync a folder counts as done. Safe in a signal
// handler.
int osSyncFolder(const char *name, unsigned long *fault);

// What the system tells of one name, itself and not what a symbolic link
// there points to.
enum FileKind { KIND_NONE, KIND_REGULAR, KIND_FOLDER, KIND_LINK, KIND_OTHER };
struct FileFacts {
    int kind;
    // The owner's user id; OS_NO_OWNER where the system keeps no such id.
    unsigned long owner;
    // 0, or the system's reason why this user may not write the file.
    unsigned long writeFault;
    // 0, or the system's reason why this user may not replace or remove
    // the name in its folder (one with the sticky bit, as /tmp).
    unsigned long replaceFault;
    // How many names the file has, and which file it is on which device:
    // two names with the same identity are one file. 0 where the system
    // tells none.
    unsigned long links;
    unsigned long long device;
    unsigned long long index;
    // Others than its owner may open it (a lock file).
    int othersMayOpen;
    // Its owner is known and is not this user.
    int othersOwn;
};
const unsigned long OS_NO_OWNER = ~0UL;
// OS_OK with kind KIND_NONE when there is no such name; OS_FAILED with
// *fault when the system cannot tell. Safe in a signal handler.
int osLookUp(const char *name, FileFacts *facts, unsigned long *fault);

// What the system tells of the folder that name lies in (asked by its
// folder part as given, "." when it has none, so that a folder above that
// this user cannot search does not hide it).
struct FolderFacts {
    unsigned long owner;
    // Others than its owner may make names there...
    int othersMayWrite;
    // ...but remove or replace only names of their own (the sticky bit).
    int sticky;
};
int osLookUpFolder(const char *name, FolderFacts *facts, unsigned long *fault);

// Gives the open new file the permissions of finalName, and its group
// where the system lets this user give it; never its owner. Acts through
// the open file, never by a name that another may have swapped meanwhile.
// Where replacing keeps them by itself, does nothing.
int osTakeAttributes(const char *finalName, FILE *stream, unsigned long *fault);

// What osPlaceFile() did before it returned, whether it succeeded or not.
struct Placing {
    // The earlier file has a second name, earlierName, and keeps its own.
    int earlierKept;
    // The earlier file has left its name for earlierName.
    int earlierMoved;
    // The new file has taken the name.
    int placed;
};

// Puts the file newName in the place of finalName; the earlier file there,
// if any, stays under earlierName (a second name of the same file where
// the file system allows it), so that osRestoreFile can put it back. A file
// or symbolic link there is replaced, never written through. *done tells
// what happened, failure or not.
int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                Placing *done, unsigned long *fault);

// Moves earlierName back over finalName. Safe in a signal handler.
int osRestoreFile(const char *earlierName, const char *finalName, unsigned long *fault);

// Removes one file; OS_OK also when there is none. Safe in a signal
// handler.
int osRemoveFile(const char *name, unsigned long *fault);

// Removes an empty folder. Safe in a signal handler.
int osRemoveFolder(const char *name, unsigned long *fault);

// An open lock file; -1 when none is open.
typedef long long OsLock;
const OsLock OS_NO_LOCK = -1;

// Opens name, making it when there is none (*made tells), as a lock file
// that only this user may open: never through a symbolic link and never
// waiting for a writer should something else stand there. OS_BUSY where
// the lock's holder is removing its name (the system still keeps it, or it
// went between the look and the open), OS_FAILED with *fault set.
int osOpenLock(const char *name, OsLock *lock, int *made, unsigned long *fault);

// What the system tells of an open lock file.
int osLookUpLock(OsLock lock, FileFacts *facts, unsigned long *fault);

// Takes the lock that the kernel keeps on the open file until it is closed
// or its holder dies, however it dies (a lock file of this user's that
// others may open is then made private; safe in a signal handler); where the file system carries such
// locks, a holder on another machine sharing it counts too. OS_OK, OS_BUSY
// when another holds it, OS_FAILED with *fault set when the file system
// refuses such locks.
int osTryLock(OsLock lock, unsigned long *fault);

// Whether name still names the file of the open lock (a holder that ended
// may have removed it before another took it): 1 or 0, or -1 with *fault
// set when the system cannot tell.
int osLockStillNamed(OsLock lock, const char *name, unsigned long *fault);

// The text of the lock file, into buffer; empty when it holds none.
int osReadLockText(OsLock lock, char *buffer, size_t size, unsigned long *fault);

// Makes text the whole text of the lock file. Safe in a signal handler.
int osWriteLockText(OsLock lock, const char *text, unsigned long *fault);

// Makes the text of the lock file reach the disk.
int osSyncLock(OsLock lock, unsigned long *fault);

// Closes the lock file, which frees its lock. Safe in a signal handler.
void osCloseLock(OsLock lock);

// The command that moves a file over another, for a message that tells the
// administrator how to put one back ("mv -f", "move /Y"). Safe in a signal
// handler.
const char *osMoveCommand(void);

// Writes text on standard error at once, with nothing buffered. Safe in a
// signal handler.
void osWriteError(const char *text, size_t length);

// Whether name, itself and not what a symbolic link there points to, is the
// file that standard input reads.
int osIsStandardInput(const char *name);

// Runs one command line through the command interpreter and waits for it,
// with hook->child naming it meanwhile, so that an interrupt ends it too.
// Returns 0 only when it ran and ended with status 0.
int osRunCommand(const char *command, InterruptHook *hook);

// The short (8.3) form of path into buffer, where the file system keeps
// one; Unix systems have none and give the path unchanged. Returns
// OS_OK, OS_TOO_LONG when buffer is too small, or
// OS_FAILED; buffer is then empty.
int osShortPath(const char *path, char *buffer, size_t size);

// Something that differs from run to run and from process to process, for
// the random part of temporary names.
unsigned long long osRandomSeed(void);

// This process's id, and the name of the machine it runs on, for a lock's
// text (empty where the system gives none).
unsigned long osProcessId(void);
// A host name of up to 64 bytes (Linux's HOST_NAME_MAX, and the longest
// DNS label) and its terminator.
const size_t OS_HOST_NAME_SIZE = 65;
void osHostName(char (&name)[OS_HOST_NAME_SIZE]);

void osSleepMilliseconds(unsigned milliseconds);

// Whether opening a file of this name (the last part of a path) reaches a
// device rather than a file, as nul and com1 do on Windows.
int osIsDeviceName(const char *fileName);

// Whether standard input is a terminal.
int osInputIsTerminal(void);

// Whether a colon in name makes the system read it as a stream of another
// file (NTFS: "fam:1.lst" is the stream "1.lst" of the file "fam") rather
// than as a drive: any colon but one right after a drive letter at its
// start. Never where a colon is a character like any other.
int osNamesStream(const char *name);

// The value of environment variable name as the system gives it: OS_OK
// with *value null when it is not set, or pointing at the value for as long
// as the process runs. Where the system keeps it in UTF-16 (Windows) and
// the ANSI code page cannot hold it exactly, OS_NOT_IN_CODE_PAGE, with
// its form that has "?" for each such character in shown (size bytes, cut
// where it is longer); OS_FAILED when it cannot be read.
int osEnvironmentValue(const char *name, const char **value, char *shown, size_t size);

// Room for the arguments where the system gives them in UTF-16 and the
// program converts them: a command line has at most 32,767 characters,
// each at most three bytes in an ANSI code page, and so at most 16,384
// arguments. Elsewhere argv stands as it was given and takes no room.
#ifdef _WIN32
const size_t OS_ARGUMENT_TEXT_SIZE = 3 * 32768;
const size_t OS_ARGUMENT_COUNT_MAX = 16384;
#else
const size_t OS_ARGUMENT_TEXT_SIZE = 1;
const size_t OS_ARGUMENT_COUNT_MAX = 1;
#endif
struct OsArguments {
    char *values[OS_ARGUMENT_COUNT_MAX + 1];
    char text[OS_ARGUMENT_TEXT_SIZE];
};

// The program's arguments as the system gives them. Where it gives them in
// UTF-16 (Windows), each is converted to the ANSI code page, without a
// look-alike for a character that the code page lacks, into record, and
// *argc and *argv are set to them; elsewhere they stay as main got them.
// OS_NOT_IN_CODE_PAGE with *refused the index of the first argument after
// the program's name that the code page cannot hold exactly (*argv then
// holds its form with "?"); OS_FAILED when they cannot be read.
int osReadArguments(int *argc, char ***argv, OsArguments *record, int *refused);

#endif
