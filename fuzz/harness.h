// SPDX-License-Identifier: MIT
// What the harnesses share: a quiet console, a failure that libFuzzer keeps
// as a crash, and the checks every release list must pass.
#ifndef TORVANEL_FUZZ_HARNESS_H
#define TORVANEL_FUZZ_HARNESS_H

#include "names.h"
#include "releases.h"
#include "textutil.h"
#include "torvanel.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// An abort is what libFuzzer turns into a crash file, just like a sanitizer
// report; the console is loud again by the time a check runs.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzzFail(#condition, __FILE__, __LINE__))

[[noreturn]] inline void fuzzFail(const char *what, const char *file, int line)
{
    fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    abort();
}

// The real standard error, kept from before the first quiet stretch.
inline int fuzzLoudStderr(void)
{
    static const int fd = dup(2);
    return fd;
}

inline int fuzzNullDevice(void)
{
    static const int fd = open("/dev/null", O_RDWR);
    return fd;
}

// Standard input at its end and standard output discarded for good; the
// sanitizers report on the kept standard error even while it is quiet.
inline void fuzzSetUpConsole(void)
{
    FUZZ_CHECK(fuzzLoudStderr() >= 0 && fuzzNullDevice() >= 0);
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fuzzLoudStderr())));
    fflush(stdout);
    FUZZ_CHECK(dup2(fuzzNullDevice(), 0) == 0 && dup2(fuzzNullDevice(), 1) == 1);
}

// Every refused input prints its error line; thousands a second would bury
// what libFuzzer itself has to say.
inline void fuzzQuiet(void)
{
    fflush(stderr);
    dup2(fuzzNullDevice(), 2);
}

inline void fuzzLoud(void)
{
    fflush(stderr);
    dup2(fuzzLoudStderr(), 2);
}

// Fills words with a valid list of exactly want characters, or one less
// when a lone blank would be left over; gives back its length.
inline size_t fuzzFillReleaseWords(char *words, size_t want)
{
    if (want > RELEASE_WORDS_SIZE - 1)
        want = RELEASE_WORDS_SIZE - 1;
    size_t used = 0;
    while (want - used >= 2) {
        size_t block = want - used;
        if (block > NAME_MAX_LENGTH + 1)
            block = NAME_MAX_LENGTH + 1;
        if (want - used - block == 1)
            block--;
        memset(words + used, 'p', block - 1);
        words[used + block - 1] = ' ';
        used += block;
    }
    words[used] = '\0';
    return used;
}

// Two leading input bytes choose whether the list starts nearly full, so
// that short inputs reach the 19,999-character limit too.
inline size_t fuzzPrefill(const uint8_t *data, size_t size, char *words)
{
    // Garbage past the terminator shows a reader that forgets to end the list.
    memset(words, 'x', RELEASE_WORDS_SIZE);
    if (size < 2 || (data[0] & 1) == 0)
        return fuzzFillReleaseWords(words, 0);
    return fuzzFillReleaseWords(words, RELEASE_WORDS_SIZE - 1 - 4 * static_cast<size_t>(data[1]));
}

// A release list is zero-terminated within its buffer, ends with a blank
// when it is not empty and holds only names that may stand in a command
// line. Gives back the number of names from offset from on.
inline int fuzzCheckReleaseWords(const char *words, size_t from)
{
    const char *end = static_cast<const char *>(memchr(words, '\0', RELEASE_WORDS_SIZE));
    FUZZ_CHECK(end != nullptr);
    size_t length = static_cast<size_t>(end - words);
    FUZZ_CHECK(length == 0 || words[length - 1] == ' ');
    FUZZ_CHECK(from <= length);
    int names = 0;
    for (size_t start = 0; start < length;) {
        const char *blank = static_cast<const char *>(memchr(words + start, ' ', length - start));
        FUZZ_CHECK(blank != nullptr);
        size_t nameLength = static_cast<size_t>(blank - (words + start));
        size_t badAt = 0;
        FUZZ_CHECK(checkNameRules(words + start, nameLength, EMPTY_REFUSED, &badAt) == NAME_OK);
        if (start >= from)
            names++;
        start += nameLength + 1;
    }
    return names;
}

#endif
