// SPDX-License-Identifier: MIT
// What the harnesses share: a quiet console and a failure that libFuzzer
// keeps as a crash. The rules they judge by are the model the test suite
// uses too (tests/model/model.h).
#ifndef TORVANEL_FUZZ_HARNESS_H
#define TORVANEL_FUZZ_HARNESS_H

#include "model.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// An abort is what libFuzzer turns into a crash file, just like a sanitizer
// report; the console is loud again by the time a check runs.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzzFail(#condition, __FILE__, __LINE__))

// The real standard error, kept from before the first quiet stretch.
inline int fuzzLoudStderr(void)
{
    static const int fd = dup(2);
    return fd;
}

// The real standard output, kept likewise.
inline int fuzzLoudStdout(void)
{
    static const int fd = dup(1);
    return fd;
}

// On the real standard error: a check may fail in the middle of a run,
// while the standard streams are the run's. They are the real ones again
// first, so that what libFuzzer says after the abort is not lost.
[[noreturn]] inline void fuzzFail(const char *what, const char *file, int line)
{
    fflush(stdout);
    fflush(stderr);
    dup2(fuzzLoudStdout(), 1);
    dup2(fuzzLoudStderr(), 2);
    dprintf(2, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    abort();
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
    FUZZ_CHECK(fuzzLoudStderr() >= 0 && fuzzLoudStdout() >= 0 && fuzzNullDevice() >= 0);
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

// What the code under test writes on standard error, caught in memory.
class CaughtStderr {
public:
    CaughtStderr()
    {
        fflush(stderr);
        if (fd_ < 0)
            fd_ = memfd_create("stderr", 0);
        FUZZ_CHECK(fd_ >= 0 && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0);
        FUZZ_CHECK(dup2(fd_, 2) == 2);
    }
    // Loud again; gives back what was written.
    std::string text()
    {
        fflush(stderr);
        fuzzLoud();
        std::string caught;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            FUZZ_CHECK(n >= 0);
            if (n == 0)
                break;
            caught.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return caught;
    }

private:
    static inline int fd_ = -1;
};

// Fills words with valid names of exactly want characters in all (or one
// less, where a lone blank would be left over), so that short inputs reach
// the list limit too; gives back the length.
inline size_t fuzzFillWords(char *words, size_t size, size_t want)
{
    if (want > size - 1)
        want = size - 1;
    size_t used = 0;
    while (want - used >= 2) {
        size_t block = want - used;
        if (block > RULE_NAME_MAX + 1)
            block = RULE_NAME_MAX + 1;
        if (want - used - block == 1)
            block--;
        memset(words + used, 'p', block - 1);
        words[used + block - 1] = ' ';
        used += block;
    }
    // Garbage past the terminator shows a reader that forgets to end the list.
    memset(words + used, 'x', size - used);
    words[used] = '\0';
    return used;
}

// Two leading input bytes choose whether the list starts nearly full.
inline size_t fuzzPrefill(const uint8_t *data, size_t size, char *words, size_t wordsSize)
{
    if (size < 2 || (data[0] & 1) == 0)
        return fuzzFillWords(words, wordsSize, 0);
    return fuzzFillWords(words, wordsSize, RULE_LIST_MAX - 4 * static_cast<size_t>(data[1]));
}

#endif
