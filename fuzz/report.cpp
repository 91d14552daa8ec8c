// SPDX-License-Identifier: MIT
// The release report reader on arbitrary report contents: long lines, zero
// bytes, carriage returns, lines without a bar, no final line end. The first
// two bytes choose whether the list starts nearly full. What it must take
// is worked out from the report by the documented rules: with every line
// valid, status 0 and the name before each line's first bar, in order;
// with one that is not, status 1 and the model's error line.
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
    std::vector<char> report(data + skip, data + size);
    FILE *in = fmemopen(report.data(), report.size(), "r");
    FUZZ_CHECK(in != nullptr);

    CaughtStderr caught;
    int status = readReportReleases(in, "report", words);
    std::string printed = caught.text();
    fclose(in);

    ListVerdict rule = ruleReport(std::string(report.begin(), report.end()), prefilled);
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
    FUZZ_CHECK(memchr(words, '\0', sizeof words) != nullptr);
    FUZZ_CHECK(std::string(words) == before + ruleWords(rule.names));
    return 0;
}
