// Checked text helpers shared by the front end and the writers.
#ifndef TORVANEL_TEXTUTIL_H
#define TORVANEL_TEXTUTIL_H

#include <cstddef>
#include <cstdio>

#if defined(__GNUC__)
#define TORVANEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TORVANEL_PRINTF(fmt, args)
#endif

// Copies src into dst. Returns 0, or 1 when src does not fit; dst is then
// left empty so that a caller who ignores the result never uses half a value.
int copyChecked(char *dst, size_t size, const char *src);

// snprintf into dst with the same contract as copyChecked.
int formatChecked(char *dst, size_t size, const char *format, ...) TORVANEL_PRINTF(3, 4);

// Writes n bytes of s so that control characters and the backslash are
// visible (\t, \n, \r, \\, \xNN); every other byte goes out unchanged.
void printEscaped(FILE *stream, const char *s, size_t n);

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

#endif
