// SPDX-License-Identifier: MIT
// Bounded text helpers, for every module; they print nothing.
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

// A function whose frame must stay its own: inlined into its caller, its
// buffers would be made (and, in a hardened build, touched page by page)
// wherever the caller's frame is.
#if defined(__GNUC__)
#define TORVANEL_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define TORVANEL_NOINLINE __declspec(noinline)
#else
#define TORVANEL_NOINLINE
#endif

// Copies src into dst. Returns 0, or 1 when src does not fit; dst is then
// left empty so that a caller who ignores the result never uses half a
// value. Nothing is printed: the caller names the input that was too long.
int copyOrEmpty(char *dst, size_t size, const char *src);

// snprintf into dst with the same contract as copyOrEmpty.
int formatOrEmpty(char *dst, size_t size, const char *format, ...) TORVANEL_PRINTF(3, 4);

// prefix and then number in decimal, into dst (size bytes, cut to fit),
// digit by digit: safe in a signal handler, where no formatting call is.
void copyNumberSafely(char *dst, size_t size, const char *prefix, unsigned long number);

// A temporary name's random part: six letters and digits, terminating zero
// included in the size.
const size_t SUFFIX_SIZE = 7;

// Fills suffix from seed (something that differs from run to run) and the
// number of the attempt, so that each try gets another name. An exclusive
// create, not these letters, is what keeps a name from being taken.
void makeSuffix(char (&suffix)[SUFFIX_SIZE], unsigned long long seed, unsigned attempt);

#endif
