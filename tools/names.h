// SPDX-License-Identifier: MIT
// The rules for the names and paths that go unquoted into command lines:
// release names, the source family, the root directory, the output base
// and the temporary folder. checkNameRules and findPathFault only answer;
// the check, settle and report functions print one ERROR line naming a
// refused value and why.
#ifndef TORVANEL_NAMES_H
#define TORVANEL_NAMES_H

#include "diag.h"

#include <cstddef>

// Why a name cannot stand in a command line of the migration lists.
enum NameFault {
    NAME_OK = 0,
    NAME_EMPTY,
    NAME_TOO_LONG,
    NAME_DOTS_ONLY,
    NAME_LEADING_DASH,
    NAME_LEADING_TILDE,
    NAME_BAD_CHARACTER,
    // A name that the Intel form's folders cannot take: Windows reads it
    // as a device, or drops its last dot and so makes another name of it.
    NAME_DEVICE,
    NAME_TRAILING_DOT
};

// The switches of the checks below, so that a call says what it asks for.
enum EmptyRule { EMPTY_REFUSED, EMPTY_ALLOWED };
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

// Whether Windows reads a file or folder name of the given length as a
// device: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case,
// with any extension and with blanks before it; COM and LPT with a
// superscript one, two or three too, in the code page's single byte
// (0xB9, 0xB2, 0xB3) or in UTF-8.
int isDeviceName(const char *name, size_t length);

// Checks a release name: the rules of checkNameRules, and in the Intel
// flavour, whose second list makes a folder of each release, the ones that
// Windows puts on a folder's name (NAME_DEVICE, NAME_TRAILING_DOT). On
// refusal prints one ERROR line naming it and gives back 1.
int checkReleaseName(const char *name, size_t length, ValueCut cut, int platform);

// Checks the source family where it goes into a command line (the extract
// commands of -f, the report command of -a); the empty value is refused.
int checkSourceFamily(int source, const char *sourceFamily);

// Gives back the index of the first byte of a path that would change what
// a command line holding it does (a blank among them), or -1 when there is
// none. A backslash is
// the directory separator of the Intel form and an escape for the Unix
// shell, so its rule is the caller's.
long findPathFault(const char *path, BackslashRule backslash);

// Prints: ERROR: <label> "<path>" is refused: it holds ...[, <why>]
// where why may be null.
void reportPathFault(const char *label, const char *path, long badAt, const char *why);

// Whether a path may be replaced by the short (8.3) form that the system
// keeps for it. A name of files still to be made has none of its own.
enum ShortForm { SHORT_FORM_TRIED, SHORT_FORM_NONE };

// The one question for every path that goes unquoted into a command line:
// can it stand there in the command interpreter of the flavour (blanks
// refused; a backslash too in the UNIX flavour), and if not, can its short
// form? A short form that passes is put in place of path (size bytes).
// Otherwise prints one ERROR line naming path as given, under label and
// with why (may be null) after the reason, and gives back 1.
int settleCommandPath(const char *label, char *path, size_t size, int platform,
                      ShortForm shortForm, const char *why);

// Prints that a path is refused because the system could give its name
// only with "?" in place of a character that the ANSI code page cannot
// hold; why as above.
void reportLostCharacter(const char *label, const char *path, const char *why);

#endif
