// Checked text helpers shared by the front end and the writers.
#ifndef TORVANEL_TEXTUTIL_H
#define TORVANEL_TEXTUTIL_H

#include <cstddef>
#include <cstdio>

// MinGW names the printf flavour its headers picked (its own or the
// system's), so that the check matches what the call will do.
#if defined(__MINGW_PRINTF_FORMAT)
#define TORVANEL_PRINTF(fmt, args) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, args)))
#elif defined(__GNUC__)
#define TORVANEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TORVANEL_PRINTF(fmt, args)
#endif

// Copies src into dst. Returns 0, or 1 when src does not fit; dst is then
// left empty so that a caller who ignores the result never uses half a value.
int copyChecked(char *dst, size_t size, const char *src);

// snprintf into dst with the same contract as copyChecked.
int formatChecked(char *dst, size_t size, const char *format, ...) TORVANEL_PRINTF(3, 4);

// An error shows at most this many bytes of a value; a longer value, or one
// of which only the first bytes are known, ends in "..." there.
const size_t SHOWN_MAX_LENGTH = 255;
// Each shown byte takes at most four characters (\xNN).
const size_t SHOWN_BUFFER_SIZE = SHOWN_MAX_LENGTH * 4 + sizeof "...";

// The first n bytes of s as an error shows them: control characters and the
// backslash made visible (\t, \n, \r, \\, \xNN), every other byte
// unchanged, cut after SHOWN_MAX_LENGTH bytes. Gives back buffer.
const char *showValue(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n, int truncated);

// The longest release or family name that may go into a command line.
const size_t NAME_MAX_LENGTH = 255;

// Why a name cannot stand in a command line of the migration lists.
enum NameFault {
    NAME_OK = 0,
    NAME_EMPTY,
    NAME_TOO_LONG,
    NAME_DOTS_ONLY,
    NAME_LEADING_DASH,
    NAME_BAD_CHARACTER
};

// Checks a name of the given length (it may hold zero bytes) against the
// rules for release and family names. On NAME_BAD_CHARACTER, *badAt is the
// index of the first refused byte.
int checkNameRules(const char *name, size_t length, int emptyAllowed, size_t *badAt);

// Prints why a name was refused:
//   ERROR: <label> "<name>" is refused: <reason>
// A truncated name (only its first bytes are known) is shown with "..." after it.
void reportNameFault(const char *label, const char *name, size_t length, int truncated,
                     int fault, size_t badAt);

// Returns the index of the first byte of a path that would change what a
// command line holding it does, or -1 when there is none. A blank is
// refused only when refuseBlank is set and a backslash only when
// refuseBackslash is set (it is the directory separator of the Intel form).
long findPathFault(const char *path, int refuseBlank, int refuseBackslash);

// Prints: ERROR: <label> "<path>" is refused: it holds ...
void reportPathFault(const char *label, const char *path, long badAt);

// Names for the switches of the checks above, so that a call says what it
// asks for.
enum EmptyRule { EMPTY_REFUSED = 0, EMPTY_ALLOWED = 1 };
enum BlankRule { BLANK_ALLOWED = 0, BLANK_REFUSED = 1 };
enum BackslashRule { BACKSLASH_ALLOWED = 0, BACKSLASH_REFUSED = 1 };
enum ValueCut { VALUE_WHOLE = 0, VALUE_TRUNCATED = 1 };

// Prints: ERROR: <label> "<path>" is refused: it holds ..., <why>
void reportPathFaultWhy(const char *label, const char *path, long badAt, const char *why);

#endif
