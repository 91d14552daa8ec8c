// What the end-to-end tests share: the programs, environments and the
// console lines of a run that goes through.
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

const std::string DEFAULT_NAMES = "Using default for output filenames: migrate\n"
                                  "Migration file 1: migrate1.lst\n"
                                  "Migration file 2: migrate2.lst\n"
                                  "Instruction file: migrate.txt\n";
const std::string PROMPT = "Enter name of release(s) to migrate.  Finish by pressing <enter>.\n"
                           "Enter release: ";

// The console lines before release selection, for source 'T' or 'C' and
// view 'f' or 'c', with the default base name.
inline std::string headLines(char source, char view)
{
    std::string s = source == 'T' ? "Migrating from Halvern Version 2\n"
                                  : "Migrating from ZELM Version 2.3.1\n";
    s += view == 'f' ? "Migrating snapshot of committed version of release(s)\n"
                     : "Migrating complete change history of release(s)\n";
    s += source == 'T' ? "Source family: hf\n" : "Source family: zf\n";
    return s + "Target family: t\n" + DEFAULT_NAMES;
}

// The console lines from the root directory on, for a run that goes through.
inline std::string tailLines(char source, const std::string &root)
{
    std::string system = source == 'T' ? "QH2" : "ZELM";
    return "Writing to root directory: " + root + "\n" +
           "Writing first set of instructions for " + system + " to QH3\n" +
           "Writing second set of instructions for " + system + " to QH3\n" +
           "Writing user instructions\n" + "Processing complete: Output files generated.\n";
}

inline std::vector<std::string> envFor(char source)
{
    return source == 'T' ? ENV_T : ENV_C;
}

// Case tables name their rows by title, in test names and in failures.
template <typename Case> std::string titleOf(const ::testing::TestParamInfo<Case> &param)
{
    std::string name;
    for (const char *c = param.param.title; *c != '\0'; c++)
        name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

#define TITLED_CASE(Case) \
    inline void PrintTo(const Case &c, std::ostream *os) { *os << c.title; }

#endif
