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

// Holds back the signals that end a process from outside (hangup,
// interrupt, quit, termination, a closed pipe) while the output files are
// written and put in place, so that one that comes then takes effect only
// once the temporary files are renamed or removed. Gives back which of
// them this call held, for osReleaseInterrupts.
unsigned osHoldInterrupts(void);
void osReleaseInterrupts(unsigned held);

// The current working directory, into buffer: OS_OK, OS_TOO_LONG,
// OS_NOT_IN_CODE_PAGE or OS_FAILED.
int osCurrentDirectory(char *buffer, size_t size);

// The character that separates the folders of a path as the user types
// it: "/", or a backslash on Windows.
char osPathSeparator(void);

// The system's text for a fault code given back by the calls below.
void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE]);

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

// Creates a new file, for writing in text mode, under a temporary name in
// the folder of finalName; the name never existed before (an exclusive
// create) and the permissions are those a plain create would give. On
// failure gives back null with *fault set.
FILE *osCreateBeside(const char *finalName, char *tempName, size_t size,
                     unsigned long *fault);

// Whether finalName can be replaced by a file: OS_OK when it does
// not exist or is a file or a symbolic link, OS_IS_FOLDER, or
// OS_FAILED with *fault set.
int osCheckReplaceable(const char *finalName, unsigned long *fault);

// Puts the file tempName in the place of finalName in one step; a file or
// symbolic link there is replaced, never written through.
int osReplaceFile(const char *tempName, const char *finalName, unsigned long *fault);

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

#endif
