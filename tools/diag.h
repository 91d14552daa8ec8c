// SPDX-License-Identifier: MIT
// Every line that the run writes on standard error goes through here, and
// every value that such a line shows is shown here. Standard output is
// flushed first, so that a log which catches both streams
// (torvanel ... > run.log 2>&1) reads in the order the run printed.
#ifndef TORVANEL_DIAG_H
#define TORVANEL_DIAG_H

#include "os.h"
#include "textutil.h"

#include <cstddef>

// Prints "ERROR: ", the formatted text and a line end.
void printError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Prints "Error: ", the formatted text and a line end: the form of the
// file and environment lookups.
void printLookupError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Prints "WARNING: ", the formatted text and a line end: for what the
// administrator should know of a run that has succeeded.
void printWarning(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Prints one line that is complete already, prefix included.
void printErrorLine(const char *line);

// The same as printError, then the usage text: for errors in the shape of
// the command line.
void printUsageError(const char *format, ...) TORVANEL_PRINTF(1, 2);

// Whether a value is known whole, or only its first bytes (a line that was
// longer than its buffer).
enum ValueCut { VALUE_WHOLE, VALUE_TRUNCATED };

// An error shows at most this many bytes of a value; a longer value, or one
// of which only the first bytes are known, ends in "..." there.
const size_t SHOWN_MAX_LENGTH = 255;
// Each shown byte takes at most four characters (\xNN).
const size_t SHOWN_BUFFER_SIZE = SHOWN_MAX_LENGTH * 4 + sizeof "...";

// The first n bytes of s as an error shows them, so that they read as the
// user typed them: every byte unchanged but control characters, which are
// made visible, cut after SHOWN_MAX_LENGTH bytes, with "..." after a cut or
// after a value of which only the first n bytes are known. Where the
// system separates folders with "/", control characters are shown as \t,
// \n, \r or \xNN and a backslash as \\. Where it separates them with a
// backslash, that is shown once, as typed; control characters are shown
// as \xNN, and a backslash that "x" and two hex digits follow as \x5c, so
// that no path reads as an escape. Gives back buffer.
const char *showValueWith(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n,
                          ValueCut cut, char separator);

// The same with the system's own separator.
const char *showValue(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n, ValueCut cut);

// The same for a whole zero-terminated string.
const char *showString(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s);

// Room for two shown values and the words around them.
const size_t FILE_PLACE_SIZE = 2 * SHOWN_BUFFER_SIZE + sizeof "file \"\" in folder \"\"";

// file "<name>" in folder "<folder>", both shown, for the messages about a
// file that could not be opened or replaced: the caller gives the action
// and the reason. The file goes by its own name, without the folder part
// that name may have, and its folder by its absolute name, so that the
// folder is named once. The folder is "?" when the system cannot name it.
const char *describeFilePlace(char (&buffer)[FILE_PLACE_SIZE], const char *name);

// ---- Lines put together where nothing may format --------------------------
//
// A clean-up that a signal handler runs may neither format nor buffer: its
// lines are put together from pieces and written at once. Out of a handler
// the same line goes through the printer above, so that both read alike.

// The longest such line shows four values (a file, its folder, and a kept
// name twice in the command that puts it back), the system's reason and
// its own words, which take less than 128 bytes. A line that would still
// pass its room ends in "..." where it was cut.
const size_t SAFE_LINE_SIZE = 4 * SHOWN_BUFFER_SIZE + OS_REASON_SIZE + 128;

enum SafeKind { SAFE_ERROR, SAFE_WARNING };

struct SafeLine {
    char text[SAFE_LINE_SIZE];
    size_t length;
    int cut;
};

// Starts the line with the prefix of its kind ("ERROR: ", "WARNING: ").
void startSafeLine(SafeLine *line, SafeKind kind);

void addSafeText(SafeLine *line, const char *text);

// The value as showString shows it.
void addSafeShown(SafeLine *line, const char *value);

// The system's reason for fault; in a handler from the fixed table.
void addSafeReason(SafeLine *line, unsigned long fault, int inHandler);

// Out through the one printer, or, in a signal handler, written at once.
void saySafeLine(SafeLine *line, int inHandler);

#endif
