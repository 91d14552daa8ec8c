// SPDX-License-Identifier: MIT
// The release report reader on arbitrary report contents: long lines, zero
// bytes, carriage returns, lines without a bar, no final line end. The first
// two bytes choose whether the list starts nearly full.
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
    std::vector<char> report(data + skip, data + size);
    FILE *in = fmemopen(report.data(), report.size(), "r");
    FUZZ_CHECK(in != nullptr);

    fuzzQuiet();
    int status = readReportReleases(in, "report", words);
    fuzzLoud();
    fclose(in);

    FUZZ_CHECK(status == 0 || status == 1);
    FUZZ_CHECK(prefilled == 0 || memcmp(words, before.data(), prefilled) == 0);
    int taken = fuzzCheckReleaseWords(words, prefilled);
    // A last line without a line end is a line like the others.
    size_t lines = 0;
    for (char c : report)
        lines += c == '\n';
    if (!report.empty() && report.back() != '\n')
        lines++;
    // Success takes one release from every line; a failure stops at the
    // line it names.
    if (status == 0)
        FUZZ_CHECK(static_cast<size_t>(taken) == lines);
    else
        FUZZ_CHECK(static_cast<size_t>(taken) < lines);

    // Each release taken is the start of a line, up to its first bar.
    const char *name = words + prefilled;
    size_t lineStart = 0;
    for (int i = 0; i < taken; i++) {
        const char *blank = strchr(name, ' ');
        size_t length = static_cast<size_t>(blank - name);
        FUZZ_CHECK(lineStart + length < report.size());
        FUZZ_CHECK(memcmp(report.data() + lineStart, name, length) == 0);
        FUZZ_CHECK(report[lineStart + length] == '|');
        const void *end = memchr(report.data() + lineStart, '\n', report.size() - lineStart);
        lineStart = end == nullptr ? report.size()
                                   : static_cast<size_t>(static_cast<const char *>(end) - report.data()) + 1;
        name = blank + 1;
    }
    return 0;
}
