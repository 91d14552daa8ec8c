// SPDX-License-Identifier: MIT
// The name and path checks on arbitrary bytes. The first input byte holds
// the flags (empty allowed, truncated, blank refused, backslash refused);
// the rest is the name, and up to its first zero byte, the path.
#include "harness.h"

#include <string>

namespace {

bool isRefusedByte(unsigned char c)
{
    char one = static_cast<char>(c);
    size_t badAt = 99;
    return checkNameRules(&one, 1, EMPTY_REFUSED, &badAt) == NAME_BAD_CHARACTER && badAt == 0;
}

void checkName(const char *name, size_t length, EmptyRule empty, ValueCut cut)
{
    size_t badAt = 0;
    int fault = checkNameRules(name, length, empty, &badAt);
    FUZZ_CHECK(fault >= NAME_OK && fault <= NAME_BAD_CHARACTER);
    if (length == 0)
        FUZZ_CHECK(fault == (empty == EMPTY_ALLOWED ? NAME_OK : NAME_EMPTY));
    if (length > NAME_MAX_LENGTH)
        FUZZ_CHECK(fault == NAME_TOO_LONG);
    size_t ignored = 0;
    switch (fault) {
    case NAME_BAD_CHARACTER:
        // The first refused byte: refused on its own, none before it.
        FUZZ_CHECK(badAt < length && isRefusedByte(static_cast<unsigned char>(name[badAt])));
        FUZZ_CHECK(checkNameRules(name, badAt, EMPTY_ALLOWED, &ignored) != NAME_BAD_CHARACTER);
        break;
    case NAME_LEADING_DASH:
        FUZZ_CHECK(name[0] == '-');
        break;
    case NAME_DOTS_ONLY:
        FUZZ_CHECK(strspn(std::string(name, length).c_str(), ".") == length);
        break;
    case NAME_OK:
        if (length > 0)
            FUZZ_CHECK(name[0] != '-' && strspn(std::string(name, length).c_str(), ".") < length);
        for (size_t i = 0; i < length; i++)
            FUZZ_CHECK(!isRefusedByte(static_cast<unsigned char>(name[i])));
        break;
    default:
        break;
    }

    fuzzQuiet();
    int refused = checkCommandName("Release name", name, length, cut, empty);
    fuzzLoud();
    FUZZ_CHECK(refused == ((cut == VALUE_TRUNCATED || fault != NAME_OK) ? 1 : 0));
}

void checkPath(const char *path, BlankRule blank, BackslashRule backslash)
{
    long badAt = findPathFault(path, blank, backslash);
    long length = static_cast<long>(strlen(path));
    FUZZ_CHECK(badAt >= -1 && badAt < length);
    if (badAt < 0) {
        if (blank == BLANK_REFUSED)
            FUZZ_CHECK(strchr(path, ' ') == nullptr);
        if (backslash == BACKSLASH_REFUSED)
            FUZZ_CHECK(strchr(path, '\\') == nullptr);
        return;
    }
    // The first refused character: refused on its own, none before it.
    std::string before(path, static_cast<size_t>(badAt));
    std::string at(1, path[badAt]);
    FUZZ_CHECK(findPathFault(before.c_str(), blank, backslash) == -1);
    FUZZ_CHECK(findPathFault(at.c_str(), blank, backslash) == 0);
    fuzzQuiet();
    reportPathFault("Root directory", path, badAt, nullptr);
    fuzzLoud();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    unsigned flags = data[0];
    // The name is read in place: a read past its length is a sanitizer report.
    const char *name = reinterpret_cast<const char *>(data + 1);
    checkName(name, size - 1, flags & 1 ? EMPTY_ALLOWED : EMPTY_REFUSED,
              flags & 2 ? VALUE_TRUNCATED : VALUE_WHOLE);
    std::string path(name, size - 1);
    checkPath(path.c_str(), flags & 4 ? BLANK_REFUSED : BLANK_ALLOWED,
              flags & 8 ? BACKSLASH_REFUSED : BACKSLASH_ALLOWED);
    return 0;
}
