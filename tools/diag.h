// SPDX-License-Identifier: MIT
// Every line that the run writes on standard error goes through here.
// Standard output is flushed first, so that a log which catches both
// streams (torvanel ... > run.log 2>&1) reads in the order the run printed.
#ifndef TORVANEL_DIAG_H
#define TORVANEL_DIAG_H

#include "textutil.h"

// Prints "ERROR: ", the formatted text and a line end.
void printError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// The same, then the usage text: for errors in the shape of the command line.
void printUsageError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Prints "Error: ", the formatted text and a line end: the form of the
// file and environment lookups.
void printLookupError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Which of the two forms above a file error takes: "Error: " for the
// opening of a file, as openChecked words it, "ERROR: " otherwise.
enum ErrorForm { ERROR_FORM, LOOKUP_FORM };

// Names a file that could not be opened or replaced, the folder it lies in
// and the reason: <form><action> file "<name>" in folder "<folder>": <reason>
void printFileError(ErrorForm form, const char *action, const char *name, const char *reason);

// "ERROR: Could not write to standard output", the last line of a run whose
// console output was lost. Called once standard output has been closed, so
// it flushes nothing.
void printStandardOutputLost(void);

#endif
