// SPDX-License-Identifier: MIT
// The second-list writer on release lists of every size, behind the checks
// that the run makes before it: the values go through the program's own
// checks in the run's order (the source family of the snapshot view, each
// release name, the root directory of the snapshot view), and only what
// they take reaches the writer. The first byte chooses source, view and
// flavour (bits 0-2), a drive root in the Intel build (bit 3) and whether
// the root is made long, up to the 255-character limit (bits 4-7); the
// second how long the list grows (most short, some up to the limit); then
// come lines: the root directory, the source family and release names,
// which are repeated until the list has its length.
//
// A value that the model refuses must be refused, with the model's error
// line and before anything is written; a value it takes must be taken.
// The whole list must be what the golden files give for those values, and
// every "!" line must read, to the interpreter that runs it, as its
// template with each value one word.
#include "expected.h"
#include "names.h"
#include "shared.h"
#include "textutil.h"
#include "writers/writers.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The first refusal in the run's order, as the model gives it, or "".
std::string modelRefusal(bool zelm, bool snapshot, bool intel, const std::string &family,
                         const std::vector<std::string> &names, const std::string &root)
{
    if (snapshot && !ruleNameAccepted(family))
        return nameError(zelm ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT", family);
    ListVerdict list;
    size_t used = 0;
    for (const std::string &name : names)
        ruleTake(list, used, name, false);
    if (!list.accepted)
        return list.error;
    size_t bad = ruleFirstPathFault(root, true, !intel);
    if (snapshot && bad != RULE_NONE)
        return pathError("Root directory", root, bad, ROOT_WHY);
    return "";
}

// The program's checks in the same order; gives back 1 at the first refusal.
int programRefusal(bool zelm, bool snapshot, bool intel, const std::string &family,
                   const std::vector<std::string> &names, char (&root)[NAME_BUFFER_SIZE])
{
    if (snapshot && checkSourceFamily(zelm ? SOURCE_ZELM : SOURCE_HALVERN2, family.c_str()) != 0)
        return 1;
    for (const std::string &name : names)
        if (checkCommandName("Release name", name.data(), name.size(), VALUE_WHOLE, EMPTY_REFUSED) != 0)
            return 1;
    return snapshot ? settleCommandPath("Root directory", root, sizeof root, intel ? INTEL : UNIX, SHORT_FORM_TRIED,
                                        ROOT_WHY.c_str())
                    : 0;
}

} // namespace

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
    // build one from a drive, whose own backslash is not written. The run
    // takes none longer than 255 characters; a long one ends some way
    // before that limit or right at it.
    // The directory and the family come to the run as C strings.
    std::string given = lines[0].substr(0, lines[0].find('\0'));
    std::string root = intel && (data[0] & 8) ? "C:\\" + given : "/" + given;
    if (unsigned longRoot = data[0] >> 4) {
        size_t want = RULE_ROOT_MAX - (longRoot - 1) * 8;
        while (root.size() < want)
            root += root.back() == '/' || root.back() == '\\' ? "r" : intel ? "\\" : "/";
    }
    if (root.size() > RULE_ROOT_MAX)
        root.resize(RULE_ROOT_MAX);
    if (intel && root.size() > 1 && root.back() == '\\')
        root.pop_back();
    std::string family = lines.size() > 1 ? lines[1].substr(0, lines[1].find('\0')) : "";

    std::vector<std::string> pool;
    for (size_t i = 2; i < lines.size(); i++)
        if (std::find(pool.begin(), pool.end(), lines[i]) == pool.end())
            pool.push_back(lines[i]);
    if (pool.empty())
        pool.push_back("r1");
    std::vector<std::string> names;
    std::string words;
    for (size_t i = 0; words.size() + pool[i % pool.size()].size() + 1 <= length; i++) {
        names.push_back(pool[i % pool.size()]);
        words += names.back() + ' ';
    }
    // Each name once will do for the checks, which the list repeats.
    std::vector<std::string> checked(pool.begin(), pool.begin() + static_cast<long>(std::min(pool.size(), names.size())));

    char rootBuffer[NAME_BUFFER_SIZE];
    FUZZ_CHECK(copyOrEmpty(rootBuffer, sizeof rootBuffer, root.c_str()) == 0);
    std::string refusal = modelRefusal(zelm, snapshot, intel, family, checked, root);
    CaughtStderr caught;
    int refused = programRefusal(zelm, snapshot, intel, family, checked, rootBuffer);
    std::string printed = caught.text();
    if (refused != (refusal.empty() ? 0 : 1)) {
        fprintf(stderr, "fuzz: the checks %s what the model %s: %s", refused ? "refuse" : "take",
                refusal.empty() ? "takes" : "refuses", refusal.empty() ? printed.c_str() : refusal.c_str());
        fuzzFail("a value refused before the list, or taken", __FILE__, __LINE__);
    }
    if (printed != refusal) {
        fprintf(stderr, "fuzz: the check printed \"%s\" where the model gives \"%s\"\n", ruleShown(printed).c_str(),
                ruleShown(refusal).c_str());
        fuzzFail("the refusal's line", __FILE__, __LINE__);
    }
    if (refused)
        return 0;
    FUZZ_CHECK(words.size() < RELEASE_WORDS_SIZE);

    // The list is written into memory and taken in one piece; the buffers
    // stay from one input to the next, so that no page is mapped anew.
    static std::vector<char> text(32 << 20);
    FILE *out = fmemopen(text.data(), text.size(), "w");
    FUZZ_CHECK(out != nullptr);
    setvbuf(out, nullptr, _IONBF, 0);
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
    checkCommandLines(shape, intel, checked, root, family);
    return 0;
}
