// SPDX-License-Identifier: MIT
// The prompt reader on arbitrary standard input. The first two bytes choose
// whether the list starts nearly full; the rest is what was typed. What it
// must take is worked out from the input by the documented rules: with
// every typed name valid, status 0 and exactly those names after the ones
// the list held; with one that is not, status 1 and the model's error line.
#include "harness.h"
#include "shared.h"
#include "releases.h"

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char words[RELEASE_WORDS_SIZE];
    size_t prefilled = fuzzPrefill(data, size, words, sizeof words);
    std::string before(words, prefilled);
    size_t skip = size < 2 ? size : 2;
    std::vector<char> typed(data + skip, data + size);
    FILE *in = fmemopen(typed.data(), typed.size(), "r");
    FUZZ_CHECK(in != nullptr);

    int count = -1;
    CaughtStderr caught;
    int status = readPromptReleases(in, words, &count);
    std::string printed = caught.text();
    fclose(in);

    ListVerdict rule = rulePrompt(std::string(typed.begin(), typed.end()), prefilled);
    // The one error line the model gives, or none.
    if (printed != rule.error) {
        fprintf(stderr, "fuzz: the reader printed \"%s\" where the model gives \"%s\"\n", ruleShown(printed).c_str(),
                ruleShown(rule.error).c_str());
        fuzzFail("the reader's error line", __FILE__, __LINE__);
    }
    if (!rule.accepted) {
        FUZZ_CHECK(status == 1);
        return 0;
    }
    FUZZ_CHECK(status == 0);
    FUZZ_CHECK(count == static_cast<int>(rule.names.size()));
    FUZZ_CHECK(memchr(words, '\0', sizeof words) != nullptr);
    FUZZ_CHECK(std::string(words) == before + ruleWords(rule.names));
    return 0;
}
