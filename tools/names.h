// SPDX-License-Identifier: MIT
// The rules for the names and paths that go unquoted into command lines:
// release names, the source family, the root directory, the output base
// and the temporary folder. Each check either passes a value or prints one
// ERROR line that names it and says why, and gives back 1.
#ifndef TORVANEL_NAMES_H
#define TORVANEL_NAMES_H

#include "textutil.h"

#include <cstddef>

// A buffer for one file, folder, release or family name, terminating zero
// included.
const size_t NAME_BUFFER_SIZE = 256;
// The longest release or family name that may go into a command line.
const size_t NAME_MAX_LENGTH = NAME_BUFFER_SIZE - 1;
// The release list: every release name followed by one blank, terminating
// zero included.
const size_t RELEASE_WORDS_SIZE = 20000;
// A folder named in a message: room for one longer than any name may be,
// so that the message can show what was too long.
const size_t FOLDER_BUFFER_SIZE = 4 * NAME_BUFFER_SIZE;

// Why a name cannot stand in a command line of the migration lists.
enum NameFault {
    NAME_OK = 0,
    NAME_EMPTY,
    NAME_TOO_LONG,
    NAME_DOTS_ONLY,
    NAME_LEADING_DASH,
    NAME_LEADING_TILDE,
    NAME_BAD_CHARACTER
};

// The switches of the checks below, so that a call says what it asks for.
enum EmptyRule { EMPTY_REFUSED, EMPTY_ALLOWED };
enum BlankRule { BLANK_ALLOWED, BLANK_REFUSED };
enum BackslashRule { BACKSLASH_ALLOWED, BACKSLASH_REFUSED };

// Checks a name of the given length (it may hold zero bytes) against the
// rules for release and family names. On NAME_BAD_CHARACTER, *badAt is the
// index of the first refused byte.
int checkNameRules(const char *name, size_t length, EmptyRule empty, size_t *badAt);

// Prints why a name was refused:
//   ERROR: <label> "<name>" is refused: <reason>
// A truncated name is shown with "..." after it.
void reportNameFault(const char *label, const char *name, size_t length, ValueCut cut,
                     int fault, size_t badAt);

// Checks a name that goes unquoted into command lines; on refusal prints
// one ERROR line naming it under label and gives back 1. A truncated name
// is refused as too long.
int checkCommandName(const char *label, const char *name, size_t length, ValueCut cut,
                     EmptyRule empty);

// Checks the source family where it goes into a command line (the extract
// commands of -f, the report command of -a); the empty value is refused.
int checkSourceFamily(int source, const char *sourceFamily);

// The backslash rule of a build flavour: the directory separator of the
// Intel form, an escape for the Unix shell.
BackslashRule backslashRuleOf(int platform);

// Gives back the index of the first byte of a path that would change what
// a command line holding it does, or -1 when there is none. A backslash is
// the directory separator of the Intel form, so its rule is the caller's.
long findPathFault(const char *path, BlankRule blank, BackslashRule backslash);

// Prints: ERROR: <label> "<path>" is refused: it holds ...[, <why>]
// where why may be null.
void reportPathFault(const char *label, const char *path, long badAt, const char *why);

#endif
