// SPDX-License-Identifier: MIT
#include "textutil.h"

#include <cstdarg>
#include <cstring>

// Builds short strings in fixed buffers, zero-terminated whenever size is not 0. Copying and
// formatting are all or nothing, returning 1 with an empty string when the text does not fit,
// while copyNumberSafely cuts the text and reports nothing.
int copyOrEmpty(char *dst, size_t size, const char *src)
{
    size_t length = strlen(src);
    if (size == 0)
        return 1;
    if (length >= size) {
        dst[0] = '\0';
        return 1;
    }
    memcpy(dst, src, length + 1);
    return 0;
}

// Variadic like the printf family it wraps, so that the compiler checks
// every format against its values.
int formatOrEmpty(char *dst, size_t size, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dst, size, format, args);
    va_end(args);
    // n leaves out the terminating zero, so n equal to size is already too long: 8 characters need
    // a size of 9.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0)
            dst[0] = '\0';
        return 1;
    }
    return 0;
}

void makeSuffix(char (&suffix)[SUFFIX_SIZE], unsigned long long seed, unsigned attempt)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long x = seed ^ (0x9e3779b97f4a7c15ULL * (attempt + 1));
    for (size_t i = 0; i < SUFFIX_SIZE - 1; i++) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 29;
        // The array's own zero is left out, so the index runs from 0 to 35.
        suffix[i] = letters[x % (sizeof letters - 1)];
    }
    suffix[SUFFIX_SIZE - 1] = '\0';
}

void copyNumberSafely(char *dst, size_t size, const char *prefix, unsigned long number)
{
    if (size == 0)
        return;
    char digits[24];
    size_t count = 0;
    // Runs once even for 0; 305 is stored as 5, 0, 3 and copied out backwards.
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0 && count < sizeof digits);
    size_t length = 0;
    for (const char *p = prefix; *p != '\0' && length < size - 1; p++)
        dst[length++] = *p;
    while (count > 0 && length < size - 1)
        dst[length++] = digits[--count];
    dst[length] = '\0';
}
