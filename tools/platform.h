// The few things that differ between the operating systems the command
// runs on. Which implementation is built follows the target system, not
// the build flavour: the flavour only decides what the outputs say.
#ifndef TORVANEL_PLATFORM_H
#define TORVANEL_PLATFORM_H

#include <cstddef>

enum PlatformStatus { PLATFORM_OK = 0, PLATFORM_FAILED = 1, PLATFORM_TOO_LONG = 2 };

// Makes sure standard input, output and error are open, so that an output
// file opened later can never take over one of their descriptors. Returns 1
// when standard output was closed at start: whatever the run prints there is
// lost, and the run must not end with success.
int platformGuardConsole(void);

// The current working directory, into buffer.
int platformCurrentDirectory(char *buffer, size_t size);

// Creates a new, empty file that only this user can read, in the user's
// temporary folder, and gives back its name. The file is closed again.
int platformCreateReportFile(char *buffer, size_t size);

// Whether a backslash in a path changes what the platform's command
// interpreter does with it.
int platformBackslashIsSpecial(void);

// Runs one command line through the command interpreter and waits for it.
// Returns 0 only when it ran and ended with status 0.
int platformRunCommand(const char *command);

// The short (8.3) form of path into buffer, where the file system keeps
// one; Unix systems have none and give the path unchanged. Returns
// PLATFORM_OK, PLATFORM_TOO_LONG when buffer is too small, or
// PLATFORM_FAILED; buffer is then empty.
int platformShortPath(const char *path, char *buffer, size_t size);

#endif
