// SPDX-License-Identifier: MIT
// What the unit tests and the end-to-end tests both state about a run: the
// names of its outputs, the host that its lock's text names, and how case
// tables show their rows.
#ifndef TORVANEL_TEST_TESTBASE_H
#define TORVANEL_TEST_TESTBASE_H

#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

// The default outputs in the order of their roles: first list, second
// list, instructions.
const std::vector<std::string> OUTPUT_FILES = {"migrate1.lst", "migrate2.lst", "migrate.txt"};

// The same names as a listing of the folder gives them.
inline std::vector<std::string> sortedNames(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}
const std::vector<std::string> DEFAULT_FILES = sortedNames(OUTPUT_FILES);

// The host of a lock's text on a machine of this name: the name up to its
// first character outside [A-Za-z0-9._-], as a journal can read it back,
// and "unknown" when that leaves nothing. A test checks it against the
// program's own lock text on a machine named "build box".
inline std::string lockHost(const std::string &machine)
{
    size_t kept = 0;
    while (kept < machine.size()) {
        char c = machine[kept];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_'))
            break;
        kept++;
    }
    return kept > 0 ? machine.substr(0, kept) : "unknown";
}

// The host that a run on this machine writes into its lock.
inline std::string lockHost()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = '\0';
    return lockHost(std::string(name));
}

// Case tables name their rows by title: CTest lists each row under its
// title, and a failure names the row it failed on.
#define TITLED_CASE(Case) \
    inline void PrintTo(const Case &c, std::ostream *os) { *os << c.title; }

#endif
