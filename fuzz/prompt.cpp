// SPDX-License-Identifier: MIT
// The prompt reader on arbitrary standard input. The first two bytes choose
// whether the list starts nearly full; the rest is what was typed.
#include "harness.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char words[RELEASE_WORDS_SIZE];
    size_t prefilled = fuzzPrefill(data, size, words);
    std::vector<char> before(words, words + prefilled);
    size_t skip = size < 2 ? size : 2;
    std::vector<char> typed(data + skip, data + size);
    FILE *in = fmemopen(typed.data(), typed.size(), "r");
    FUZZ_CHECK(in != nullptr);

    int count = -1;
    fuzzQuiet();
    int status = readPromptReleases(in, words, &count);
    fuzzLoud();
    fclose(in);

    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(prefilled == 0 || memcmp(words, before.data(), prefilled) == 0);
    int taken = fuzzCheckReleaseWords(words, prefilled);
    FUZZ_CHECK(count == taken);
    // One name per line at most; an empty line or the end stops the entry.
    size_t lines = 0;
    for (char c : typed)
        lines += c == '\n';
    FUZZ_CHECK(static_cast<size_t>(taken) <= lines + 1);
    return 0;
}
