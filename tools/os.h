// SPDX-License-Identifier: MIT
// The few things that differ between the operating systems the command
// runs on: system facts and primitives, none of the run's rules. Which
// implementation is built follows the target system, not the build
// flavour: the flavour only decides what the outputs say.
#ifndef TORVANEL_OS_H
#define TORVANEL_OS_H

#include <cstddef>
#include <cstdio>

enum OsStatus {
    OS_OK = 0,
    OS_FAILED = 1,
    OS_TOO_LONG = 2,
    OS_IS_FOLDER = 3,
    // The system could give a name only with "?" in place of a character
    // that the ANSI code page cannot hold (Windows); the buffer holds that
    // form, which names another file or none.
    OS_NOT_IN_CODE_PAGE = 4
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

// What an interrupt runs before it ends the process: undo(context), which
// may use only calls that are safe in a signal handler. The caller owns the
// hook for as long as it is caught; thread and state are the host layer's.
struct InterruptHook {
    void (*undo)(void *context);
    void *context;
    void *thread;
    volatile long state;
};

// From here on hangup, interrupt, quit, termination and a closed pipe (on
// Windows Ctrl+C, Ctrl+Break and the closing of the console) run the hook
// and then end the process as they would have without it. One that the
// run was started with ignored stays ignored.
void osCatchInterrupts(InterruptHook *hook);

// Holds those interrupts back, while the process only removes or renames
// files and cannot wait for ever.
void osHoldInterrupts(void);

// What becomes of an interrupt that came while they were held.
enum HeldInterrupts { HELD_TAKE_EFFECT, HELD_ARE_LOST };

// Gives them back their default behaviour, after holding them; one that
// came meanwhile takes effect here, or is lost.
void osReleaseInterrupts(HeldInterrupts held);

// The current working directory, into buffer: OS_OK, OS_TOO_LONG,
// OS_NOT_IN_CODE_PAGE or OS_FAILED.
int osCurrentDirectory(char *buffer, size_t size);

// The character that separates the folders of a path as the user types
// it: "/", or a backslash on Windows.
char osPathSeparator(void);

// The system's text for a fault code given back by the calls below.
void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE]);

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

// Makes a new folder in temporaryFolder that only this user can enter, and
// in it an empty file for the release report; gives back both names. On
// OS_FAILED nothing is left behind.
int osMakeReportFile(const char *temporaryFolder, char *reportFolder, size_t folderSize,
                     char *reportFile, size_t fileSize, unsigned long *fault);

// Removes the report file and its folder.
void osRemoveReportFile(const char *reportFolder, const char *reportFile);

// Creates exactly this name, for writing in text mode, if no file of that
// name exists (an exclusive create); the permissions are those a plain
// create would give. On failure gives back null with *fault set;
// osFaultIsExisting tells an existing name from the rest.
FILE *osCreateExclusive(const char *name, unsigned long *fault);
int osFaultIsExisting(unsigned long fault);

// Creates name exclusively, holding text (a short line), in one step where
// the system allows it, so that no other process finds it empty; on Unix
// systems a symbolic link whose target is the text, or a file where the
// file system has no links. A name that exists gives a fault that
// osFaultIsExisting() tells.
int osCreateLock(const char *name, const char *text, unsigned long *fault);

// The text of such a lock, into buffer; OS_FAILED when it cannot be read.
int osReadLock(const char *name, char *buffer, size_t size);

// Whether finalName, asked by the name as given, can be replaced by a new
// file: OS_OK when it does not exist or is a file or a symbolic link that
// this user may replace, OS_IS_FOLDER, or OS_FAILED with *fault set,
// also when the answer cannot be found. *exists tells whether there is an
// earlier file.
int osCheckReplaceable(const char *finalName, int *exists, unsigned long *fault);

// Gives newName the permissions, owner and group of the earlier file
// finalName, as far as this user may set them; a symbolic link there
// gives nothing. Where replacing keeps them by itself, does nothing.
int osTakeAttributes(const char *finalName, const char *newName, unsigned long *fault);

// Puts the file newName in the place of finalName; the earlier file there,
// if any, stays under earlierName (a second name of the same file where
// the file system allows it), so that osRestoreFile can put it back. A file
// or symbolic link there is replaced, never written through.
int osPlaceFile(const char *newName, const char *finalName, const char *earlierName,
                unsigned long *fault);

// Moves earlierName back over finalName. OS_FAILED when there is no such
// file. Safe in a signal handler.
int osRestoreFile(const char *earlierName, const char *finalName);

// Whether a file (or anything else) of that name exists. Safe in a signal
// handler.
int osFileExists(const char *name);

// Safe in a signal handler.
void osRemoveFile(const char *name);

// Whether name, itself and not what a symbolic link there points to, is the
// file that standard input reads.
int osIsStandardInput(const char *name);

// Runs one command line through the command interpreter and waits for it.
// Returns 0 only when it ran and ended with status 0.
int osRunCommand(const char *command);

// The short (8.3) form of path into buffer, where the file system keeps
// one; Unix systems have none and give the path unchanged. Returns
// OS_OK, OS_TOO_LONG when buffer is too small, or
// OS_FAILED; buffer is then empty.
int osShortPath(const char *path, char *buffer, size_t size);

// Something that differs from run to run and from process to process, for
// the random part of temporary names.
unsigned long long osRandomSeed(void);

// This process's id, and whether a process of that id is running.
unsigned long osProcessId(void);
int osProcessRunning(unsigned long id);

// What tells this boot of the system from every other one (Linux's boot
// id), so that a process id kept from before a restart is not taken for a
// process of now; empty where the system keeps none.
const size_t OS_BOOT_ID_SIZE = 40;
void osBootIdentity(char (&id)[OS_BOOT_ID_SIZE]);

void osSleepMilliseconds(unsigned milliseconds);

// Whether opening a file of this name (the last part of a path) reaches a
// device rather than a file, as nul and com1 do on Windows.
int osIsDeviceName(const char *fileName);

// Whether standard input is a terminal.
int osInputIsTerminal(void);

#endif
