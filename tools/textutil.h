// SPDX-License-Identifier: MIT
// Bounded text helpers shared by the front end and the writers.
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
// left empty so that a caller who ignores the result never uses half a
// value. Nothing is printed: the caller names the input that was too long.
int copyOrEmpty(char *dst, size_t size, const char *src);

// snprintf into dst with the same contract as copyOrEmpty.
int formatOrEmpty(char *dst, size_t size, const char *format, ...) TORVANEL_PRINTF(3, 4);

// Whether a value is known whole, or only its first bytes (a line that was
// longer than its buffer).
enum ValueCut { VALUE_WHOLE, VALUE_TRUNCATED };

// An error shows at most this many bytes of a value; a longer value, or one
// of which only the first bytes are known, ends in "..." there.
const size_t SHOWN_MAX_LENGTH = 255;
// Each shown byte takes at most four characters (\xNN).
const size_t SHOWN_BUFFER_SIZE = SHOWN_MAX_LENGTH * 4 + sizeof "...";

// The first n bytes of s as an error shows them: control characters and the
// backslash made visible (\t, \n, \r, \\, \xNN), every other byte
// unchanged, cut after SHOWN_MAX_LENGTH bytes, with "..." after a cut or
// after a value of which only the first n bytes are known. Gives back
// buffer.
const char *showValue(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n, ValueCut cut);

// The same for a whole zero-terminated string.
const char *showString(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s);

// A temporary name's random part: six letters and digits, terminating zero
// included in the size.
const size_t SUFFIX_SIZE = 7;

// Fills suffix from seed (something that differs from run to run) and the
// number of the attempt, so that each try gets another name. An exclusive
// create, not these letters, is what keeps a name from being taken.
void makeSuffix(char (&suffix)[SUFFIX_SIZE], unsigned long long seed, unsigned attempt);

#endif
