// SPDX-License-Identifier: MIT
// What the end-to-end tests share: the programs and environments, the one
// copy of each console line they expect, and the golden files by variant.
#ifndef TORVANEL_TEST_COMMON_H
#define TORVANEL_TEST_COMMON_H

#include "support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

const std::string UNIX_BIN = TORVANEL_UNIX_BIN;
const std::string INTEL_BIN = TORVANEL_INTEL_BIN;
const std::string NONE_BIN = TORVANEL_UNFLAVOURED_BIN;

const std::vector<std::string> ENV_T = {"HV_FAMILY_CLIENT=hf", "HV_FAMILY=t"};
const std::vector<std::string> ENV_C = {"ZELM_FAMILY=zf", "ZELM_KEYS=YES", "ZELM_BECOME=b",
                                        "HV_FAMILY=t"};
const std::vector<std::string> NO_FILES = {};
const std::vector<std::string> DEFAULT_FILES = {"migrate.txt", "migrate1.lst", "migrate2.lst"};

// The file names of base name base, as the run lists them.
inline std::string baseNames(const std::string &base)
{
    return "Migration file 1: " + base + "1.lst\nMigration file 2: " + base +
           "2.lst\nInstruction file: " + base + ".txt\n";
}

const std::string DEFAULT_NAMES = "Using default for output filenames: migrate\n" + baseNames("migrate");
const std::string PROMPT = "Enter name of release(s) to migrate.  Finish by pressing <enter>.\n"
                           "Enter release: ";
const std::string KEYS_WARNING = "WARNING: To migrate ZELM Keywords, set ZELM_KEYS=YES\n";

// The first two console lines: the source system and the view, 'f' or 'c'.
inline std::string openingLines(char source, char view)
{
    std::string s = source == 'T' ? "Migrating from Halvern Version 2\n"
                                  : "Migrating from ZELM Version 2.3.1\n";
    return s + (view == 'f' ? "Migrating snapshot of committed version of release(s)\n"
                            : "Migrating complete change history of release(s)\n");
}

// The source family of envFor(source), and the variable that names it.
inline std::string sourceFamily(char source)
{
    return source == 'T' ? "hf" : "zf";
}
inline std::string familyVariable(char source)
{
    return source == 'T' ? "HV_FAMILY_CLIENT" : "ZELM_FAMILY";
}

inline std::string familyLines(const std::string &family)
{
    return "Source family: " + family + "\nTarget family: t\n";
}

// The console lines before release selection, for source 'T' or 'C' and
// view 'f' or 'c', with the default families and base name.
inline std::string headLines(char source, char view)
{
    return openingLines(source, view) + familyLines(sourceFamily(source)) + DEFAULT_NAMES;
}

inline std::string releaseLines(const std::vector<std::string> &releases)
{
    std::string s;
    for (const std::string &name : releases)
        s += "Migrating release: " + name + "\n";
    return s;
}

// Releases given as -r pairs, as far as the run takes them.
inline std::string listLines(const std::vector<std::string> &releases)
{
    return "Migrating list of releases\n" + releaseLines(releases);
}

// Releases taken from the report of -a.
inline std::string allLines(const std::vector<std::string> &releases)
{
    return "Migrating all releases\n" + releaseLines(releases);
}

inline std::string countLine(size_t n)
{
    return "Total number of releases in list: " + std::to_string(n) + "\n";
}

// The whole release selection of a run that goes on: -r pairs, or with
// none, the prompt.
inline std::string selectionLines(const std::vector<std::string> &releases)
{
    return (releases.empty() ? PROMPT : listLines(releases)) + countLine(releases.size());
}

inline std::string rootLine(const std::string &root)
{
    return "Writing to root directory: " + root + "\n";
}

inline std::string writingLines(char source)
{
    std::string system = source == 'T' ? "QH2" : "ZELM";
    return "Writing first set of instructions for " + system + " to QH3\n" +
           "Writing second set of instructions for " + system + " to QH3\n" +
           "Writing user instructions\n";
}

const std::string DONE_LINE = "Processing complete: Output files generated.\n";

// The console lines from the root directory on, for a run that goes through.
inline std::string tailLines(char source, const std::string &root)
{
    return rootLine(root) + writingLines(source) + DONE_LINE;
}

inline std::string unsetError(const std::string &variable)
{
    return "Error: " + variable + " environment variable must be set\n";
}

// The usage text stands in expected texts as @USAGE.
inline std::string usage() { return golden("usage.txt"); }
inline std::string withUsage(const std::string &text) { return replaceAll(text, "@USAGE", usage()); }

inline std::string flavourOf(const std::string &program)
{
    return program == INTEL_BIN ? "intel" : "unix";
}
inline std::string programOf(const std::string &flavour)
{
    return flavour == "intel" ? INTEL_BIN : UNIX_BIN;
}

// The golden files, with the root directory and base name put in.
inline std::string firstGolden(char source, char view)
{
    return golden(std::string("first-") + source + "-" + view + ".lst");
}

inline std::string secondGolden(char source, char view, const std::string &flavour, size_t releases,
                                const std::string &root)
{
    return replaceAll(golden(std::string("second-") + source + "-" + view + "-" + flavour + "-" +
                             std::to_string(releases) + ".lst"),
                      "@ROOT@", root);
}

// The second list for any releases, where the list gives each release a
// block of its own (all but the Halvern change history): the golden list
// without a release, with the block that the one-release list adds for
// alpha put in once for each release.
inline std::string secondList(char source, char view, const std::string &flavour,
                              const std::vector<std::string> &releases, const std::string &root)
{
    std::string none = secondGolden(source, view, flavour, 0, root);
    std::string one = secondGolden(source, view, flavour, 1, root);
    // at: the end of the lines both lists open with
    size_t at = 0;
    for (size_t end; (end = none.find('\n', at)) != std::string::npos &&
                     one.compare(at, end + 1 - at, none, at, end + 1 - at) == 0;
         at = end + 1) {
    }
    // FixtureCheck shows that the list of one is that of none with the block added.
    size_t added = one.size() > none.size() ? one.size() - none.size() : 0;
    std::string block = one.substr(at, added);
    std::string list = none.substr(0, at);
    for (const std::string &name : releases)
        list += replaceAll(block, "alpha", name);
    return list + none.substr(at);
}

inline std::string instructionGolden(char source, const std::string &flavour, const std::string &base)
{
    return replaceAll(golden(std::string("instructions-") + source + "-" + flavour + ".txt"),
                      "@BASE@", base);
}

// The lines of text that begin with prefix, without it: the "! " lines of a
// list are what the migration utility hands to the shell.
inline std::vector<std::string> linesAfter(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, prefix.size(), prefix) == 0)
            lines.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
    return lines;
}

inline std::string shellScript(const std::string &list)
{
    std::string script;
    for (const std::string &line : linesAfter(list, "! "))
        script += line + "\n";
    return script;
}

inline std::vector<std::string> envFor(char source)
{
    return source == 'T' ? ENV_T : ENV_C;
}

// Case tables name their rows by title: CTest lists each row under its
// title, and a failure names the row it failed on.
#define TITLED_CASE(Case) \
    inline void PrintTo(const Case &c, std::ostream *os) { *os << c.title; }

#endif
