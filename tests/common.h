// SPDX-License-Identifier: MIT
// What the end-to-end tests share: the programs and environments, and the
// golden files by variant. The console lines and the rules come from the
// model that the fuzz harnesses judge by too (model/model.h).
#ifndef TORVANEL_TEST_COMMON_H
#define TORVANEL_TEST_COMMON_H

#include "model/model.h"
#include "support.h"
#include "testbase.h"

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

// The source family of envFor(source), and the variable that names it.
inline std::string sourceFamily(char source)
{
    return source == 'T' ? "hf" : "zf";
}
inline std::string familyVariable(char source)
{
    return source == 'T' ? "HV_FAMILY_CLIENT" : "ZELM_FAMILY";
}

// The console lines before release selection, for source 'T' or 'C' and
// view 'f' or 'c', with the default families and base name.
inline std::string headLines(char source, char view)
{
    return openingLines(source, view) + familyLines(sourceFamily(source)) + DEFAULT_NAMES;
}

// The whole release selection of a run that goes on: -r pairs, or with
// none, the prompt.
inline std::string selectionLines(const std::vector<std::string> &releases)
{
    return (releases.empty() ? PROMPT : listLines(releases)) + countLine(releases.size());
}

// The console lines from the root directory on, for a run that goes through.
inline std::string tailLines(char source, const std::string &root)
{
    return rootLine(root) + writingLines(source) + DONE_LINE;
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

// The second list for any releases, from the model's blocks of the golden
// lists, with the family the golden lists hold.
inline std::string secondList(char source, char view, const std::string &flavour,
                              const std::vector<std::string> &releases, const std::string &root)
{
    const ListShape &shape = secondShape(source == 'C', view == 'f', flavour == "intel");
    return secondFrom(shape, releases, root, shape.family);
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

// What -C -c -r RELEASE writes.
inline std::vector<std::string> zelmHistorySet(const std::string &release)
{
    return {firstGolden('C', 'c'), replaceAll(secondGolden('C', 'c', "unix", 1, ""), "alpha", release),
            instructionGolden('C', "unix", "migrate")};
}

#endif
