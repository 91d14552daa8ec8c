// SPDX-License-Identifier: MIT
// Full runs under valgrind's memcheck: a read of uninitialised memory, an
// invalid access or a leaked stream would fail the run even where the
// output still looks right.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

namespace {

const std::string VALGRIND = TORVANEL_VALGRIND_BIN;

// Quiet unless something is found; any error or definite or indirect leak
// ends the program with status 99 instead of its own.
const std::vector<std::string> MEMCHECK = {
    "-q", "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite,indirect",
    "--errors-for-leak-kinds=definite,indirect", "--child-silent-after-fork=yes"};

// The child, started under memcheck.
Outcome underMemcheck(Child child)
{
    std::vector<std::string> all = MEMCHECK;
    all.push_back(child.program);
    all.insert(all.end(), child.args.begin(), child.args.end());
    child.program = VALGRIND;
    child.args = all;
    child.timeoutSeconds = 120;
    return runChild(child);
}

struct MemcheckCase {
    const char *title;
    std::string program;
    std::string flavour;
    char source;
    char view;
    bool prompt; // the releases come from standard input instead of -r pairs
};
TITLED_CASE(MemcheckCase)

class Memcheck : public ::testing::TestWithParam<MemcheckCase> {};

TEST_P(Memcheck, aFullRunIsCleanAndWritesItsGoldenFiles)
{
    if (VALGRIND.empty())
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind; scripts/install-deps.sh analysis)";
    const MemcheckCase &c = GetParam();
    std::string dir = makeScratch();
    std::vector<std::string> args = {std::string("-") + c.source, std::string("-") + c.view};
    // From the prompt, the names are not shown again.
    std::string selection = PROMPT + countLine(2);
    if (!c.prompt) {
        args.insert(args.end(), {"-r", "alpha", "-r", "beta"});
        selection = selectionLines({"alpha", "beta"});
    }
    Outcome r = underMemcheck({c.program, args, envFor(c.source), "alpha\nbeta\n", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, headLines(c.source, c.view) + selection + tailLines(c.source, dir));
    EXPECT_EQ(readFile(dir + "/migrate1.lst"), firstGolden(c.source, c.view));
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), secondGolden(c.source, c.view, c.flavour, 2, dir));
    EXPECT_EQ(readFile(dir + "/migrate.txt"), instructionGolden(c.source, c.flavour, "migrate"));
    removeTree(dir);
}

const MemcheckCase MEMCHECK_CASES[] = {
    {"Halvern snapshot", UNIX_BIN, "unix", 'T', 'f', false},
    {"Halvern change history from the prompt", UNIX_BIN, "unix", 'T', 'c', true},
    {"ZELM snapshot from the prompt", UNIX_BIN, "unix", 'C', 'f', true},
    {"ZELM change history", UNIX_BIN, "unix", 'C', 'c', false},
    {"Halvern snapshot in the Intel form", INTEL_BIN, "intel", 'T', 'f', false},
    {"ZELM snapshot in the Intel form", INTEL_BIN, "intel", 'C', 'f', true},
};

INSTANTIATE_TEST_SUITE_P(, Memcheck, ::testing::ValuesIn(MEMCHECK_CASES));

class MemcheckAll : public AllReleases {};

TEST_F(MemcheckAll, aRunThroughTheReportCommandIsClean)
{
    if (VALGRIND.empty())
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind; scripts/install-deps.sh analysis)";
    ReportRun how;
    how.report = "alpha|a|b\nbeta|c\n";
    Outcome r = underMemcheck(child(how));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({"alpha", "beta"}) + tailLines('T', work));
    EXPECT_EQ(readFile(work + "/migrate2.lst"), secondGolden('T', 'c', "unix", 2, work));
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

} // namespace
