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

#endif
