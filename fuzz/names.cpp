// SPDX-License-Identifier: MIT
// The name and path checks on arbitrary bytes, judged by the documented
// rules of harness.h. The first input byte holds the flags (empty allowed,
// truncated, blank refused, backslash refused); the rest is the name, and
// up to its first zero byte, the path.
#include "harness.h"
#include "names.h"

#include <string>

namespace {

void checkName(const char *name, size_t length, bool emptyAllowed, bool truncated)
{
    NameVerdict rule = ruleName(name, length, emptyAllowed);
    size_t badAt = RULE_NONE;
    int fault = checkNameRules(name, length, emptyAllowed ? EMPTY_ALLOWED : EMPTY_REFUSED, &badAt);
    // Any reason the rules give will do; a refused byte must be the first.
    switch (fault) {
    case NAME_OK:
        FUZZ_CHECK(rule.accepted());
        break;
    case NAME_EMPTY:
        FUZZ_CHECK(rule.empty);
        break;
    case NAME_TOO_LONG:
        FUZZ_CHECK(rule.tooLong);
        break;
    case NAME_DOTS_ONLY:
        FUZZ_CHECK(rule.dotsOnly);
        break;
    case NAME_LEADING_DASH:
        FUZZ_CHECK(rule.leadingDash);
        break;
    case NAME_BAD_CHARACTER:
        FUZZ_CHECK(badAt == rule.firstBad);
        break;
    default:
        FUZZ_CHECK(!"a fault the checks do not name");
    }

    // The error line names the value and the first reason.
    std::string value(name, length);
    CaughtStderr caught;
    int refused = checkCommandName("Release name", name, length, truncated ? VALUE_TRUNCATED : VALUE_WHOLE,
                                   emptyAllowed ? EMPTY_ALLOWED : EMPTY_REFUSED);
    std::string printed = caught.text();
    bool accepted = rule.accepted() && !truncated;
    FUZZ_CHECK(refused == (accepted ? 0 : 1));
    if (accepted) {
        FUZZ_CHECK(printed.empty());
        return;
    }
    std::string reason = fault == NAME_EMPTY          ? "it is empty"
                         : fault == NAME_DOTS_ONLY    ? "it is made of dots alone"
                         : fault == NAME_LEADING_DASH ? "it begins with \"-\""
                         : fault == NAME_BAD_CHARACTER ? ruleByteReason(name[rule.firstBad])
                                                       : "it is longer than 255 characters";
    if (truncated)
        reason = "it is longer than 255 characters";
    FUZZ_CHECK(printed == "ERROR: Release name \"" + ruleShown(value, truncated) + "\" is refused: " + reason + "\n");
}

// A path goes into a command line, where a blank is always refused.
void checkPath(const std::string &path, bool backslashRefused)
{
    long badAt = findPathFault(path.c_str(), backslashRefused ? BACKSLASH_REFUSED : BACKSLASH_ALLOWED);
    size_t rule = ruleFirstPathFault(path, true, backslashRefused);
    FUZZ_CHECK(rule == RULE_NONE ? badAt == -1 : badAt == static_cast<long>(rule));
    if (rule == RULE_NONE)
        return;
    CaughtStderr caught;
    reportPathFault("Root directory", path.c_str(), badAt, nullptr);
    FUZZ_CHECK(caught.text() == "ERROR: Root directory \"" + ruleShown(path) + "\" is refused: " +
                                    ruleByteReason(path[rule]) + "\n");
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
    checkName(name, size - 1, flags & 1, flags & 2);
    std::string path(name, strnlen(name, size - 1));
    checkPath(path, flags & 8);
    return 0;
}
