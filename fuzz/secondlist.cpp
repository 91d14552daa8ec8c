// SPDX-License-Identifier: MIT
// The second-list writer on release lists of every size. The first byte
// chooses source, view and flavour, the second how long the list grows
// (most short, some up to the limit); then come lines: the root
// directory, the source family and release names, which are repeated
// until the list has its length. Only values that the documented rules
// accept are given, as in a real run. The whole list must be what the
// golden files give for those values, and every "!" line must read, to the
// interpreter that runs it, as its template with each value one word.
#include "expected.h"
#include "shared.h"
#include "textutil.h"
#include "writers/writers.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    // Reads and checks the golden files once, before the first input.
    for (int variant = 0; variant < 8; variant++)
        secondShape(variant & 1, variant & 2, variant & 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    bool zelm = data[0] & 1;
    bool snapshot = (data[0] & 2) == 0;
    bool intel = data[0] & 4;
    // Most lists are short, so that a long run tries many of them; one in
    // sixteen is long, up to the limit, each length twice the one before.
    size_t length = data[1] < 240 ? data[1] : RULE_LIST_MAX >> (data[1] - 240);
    std::vector<std::string> lines = piecesOf(data + 2, size - 2, '\n');

    // A root directory is absolute: a path from the root, or in the Intel
    // build one from a drive, whose own backslash is not written.
    std::string root = lines[0];
    if (root.size() > 200 || ruleFirstPathFault(root, true, !intel) != RULE_NONE)
        root = "srv";
    root = intel && (data[0] & 8) ? (root.empty() ? "C:" : "C:\\" + root) : "/" + root;
    std::string family = lines.size() > 1 ? lines[1] : "";
    if (snapshot && !ruleNameAccepted(family))
        family = "fam";

    std::vector<std::string> pool;
    for (size_t i = 2; i < lines.size(); i++)
        if (ruleNameAccepted(lines[i]) && std::find(pool.begin(), pool.end(), lines[i]) == pool.end())
            pool.push_back(lines[i]);
    if (pool.empty())
        pool.push_back("r1");
    std::vector<std::string> names;
    std::string words;
    for (size_t i = 0; words.size() + pool[i % pool.size()].size() + 1 <= length; i++) {
        names.push_back(pool[i % pool.size()]);
        words += names.back() + ' ';
    }
    FUZZ_CHECK(words.size() < RELEASE_WORDS_SIZE);

    // The list is written into memory and taken in one piece; the buffers
    // stay from one input to the next, so that no page is mapped anew.
    static std::vector<char> text(32 << 20);
    FILE *out = fmemopen(text.data(), text.size(), "w");
    FUZZ_CHECK(out != nullptr);
    setvbuf(out, nullptr, _IONBF, 0);
    // The writer takes the root in the run's buffer; the check above keeps it shorter.
    char rootBuffer[NAME_BUFFER_SIZE];
    FUZZ_CHECK(copyOrEmpty(rootBuffer, sizeof rootBuffer, root.c_str()) == 0);
    writeSecondList(out, zelm ? SOURCE_ZELM : SOURCE_HALVERN2, words.c_str(), rootBuffer, family.c_str(),
                    snapshot ? FILE_VIEW : CHANGE_VIEW, intel ? INTEL : UNIX);
    long written = ftell(out);
    FUZZ_CHECK(!ferror(out) && written >= 0 && static_cast<size_t>(written) < text.size());
    FUZZ_CHECK(fclose(out) == 0);

    const ListShape &shape = secondShape(zelm, snapshot, intel);
    static std::string expected;
    secondInto(expected, shape, names, root, family);
    if (expected.compare(0, std::string::npos, text.data(), static_cast<size_t>(written)) != 0) {
        fprintf(stderr, "fuzz: the second list of %zu releases differs from the golden one\n", names.size());
        fuzzFail("whole list", __FILE__, __LINE__);
    }
    // A command line depends on its values alone: each name once will do.
    if (names.size() < pool.size())
        pool.resize(names.size());
    checkCommandLines(shape, intel, pool, root, family);
    return 0;
}
