// SPDX-License-Identifier: MIT
// The command as an administrator runs it: options, environment, console
// texts, exit statuses and which files appear.
#include "common.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Objects at namespace scope in one file are built in the order they stand, so this string and the
// ones below must stay above CLI_CASES, whose rows join them together while the table is built.
const std::string T_F = openingLines('T', 'f');
// Kept apart from T_F because a run can stop between the two: a row whose source family is refused
// expects T_F alone, while the -o rows, which fail later, expect both.
const std::string T_FAMILIES = familyLines("hf");
// The version CMake declares for the project, which the .deb and the zip
// carry too, on the first line; then the copyright and the licence.
const std::string VERSION_TEXT = versionText(TORVANEL_PROJECT_VERSION);

// One run and all that can be seen of it from outside. The rows fill these fields by position, so
// a field moved or added here shifts the values in the whole table.
struct CliCase {
    const char *title;
    std::string program;
    std::vector<std::string> args;
    // The complete environment of the run but for the sanitizer options, so a row that gives {}
    // runs with no family variable set.
    std::vector<std::string> env;
    std::string input;
    int status;
    std::string out;
    std::string err; // "@USAGE" stands for the usage text, "@ROOT" for the directory
    // The whole listing expected afterwards, so a file too many fails the row just as a missing
    // one does.
    std::vector<std::string> files;
};
TITLED_CASE(CliCase)

std::string expand(const std::string &text, const std::string &dir)
{
    // The table is built before any run has its directory, so rows can only hold the token. The
    // usage text goes in first, and @ROOT is then replaced in the combined text.
    return replaceAll(withUsage(text), "@ROOT", dir);
}

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, printsExactly)
{
    const CliCase &c = GetParam();
    // A new directory for each row, so that the listing below shows what this run wrote and
    // nothing from another row.
    std::string dir = makeScratch();
    Outcome r = runChild({c.program, c.args, c.env, c.input, dir});
    // The checks are EXPECT and not ASSERT, so a failed one still lets the others report and the
    // directory be removed at the end.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expand(c.out, dir));
    EXPECT_EQ(r.err, expand(c.err, dir));
    EXPECT_EQ(listDir(dir), c.files);
    removeTree(dir);
}

const std::string LONG_BASE(250, 'b');
// One character past the limit of 250 that the refusal names. The longest endings of the output
// files, "1.lst" and "2.lst", add five, so a base of 250 gives file names of 255 characters.
const std::string TOO_LONG_BASE(251, 'b');

// The expected standard output tells how far a run got before its error. With "-T -F" the first
// option has been taken, so its "Migrating from" line is there and nothing after it; with "-T -f
// -o" the family lines are there too. Positions count from 1: in "-T -f -r v1 -o x" the pair "-r
// v1" fills 3 and 4, so the late -o is reported at 5, and "-C -c -o out v209" also reaches 5
// because -o and its name take 3 and 4.
const CliCase CLI_CASES[] = {
    {"no arguments give the usage text alone", UNIX_BIN, {}, ENV_T, "", 1, "", "@USAGE", NO_FILES},
    {"no arguments in a build without flavour give the usage text", NONE_BIN, {}, ENV_T, "", 1, "",
     "@USAGE", NO_FILES},
    {"a build without flavour refuses to run", NONE_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", 1, "",
     "ERROR: Compile with operating system parameter -D__UNIX__ or -D__INTEL\n", NO_FILES},
    {"one argument is too few", UNIX_BIN, {"-T"}, ENV_T, "", 1, "",
     "ERROR: Too few parameters\n@USAGE", NO_FILES},
    {"-h with more arguments is no help request", UNIX_BIN, {"-h", "-f"}, ENV_T, "", 1, "",
     "ERROR: Parameter 1 must be -T or -C\n@USAGE", NO_FILES},
    {"--version alone prints the project version", UNIX_BIN, {"--version"}, ENV_T, "", 0, VERSION_TEXT,
     "", NO_FILES},
    {"--version works in a build without flavour", NONE_BIN, {"--version"}, {}, "", 0, VERSION_TEXT,
     "", NO_FILES},
    {"--help with more arguments is no help request", UNIX_BIN, {"--help", "-f"}, ENV_T, "", 1, "",
     "ERROR: Parameter 1 must be -T or -C\n@USAGE", NO_FILES},
    {"--version with more arguments is no version request", UNIX_BIN, {"--version", "-f"}, ENV_T, "",
     1, "", "ERROR: Parameter 1 must be -T or -C\n@USAGE", NO_FILES},
    {"the long options are compared case-sensitively", UNIX_BIN, {"--Version"}, ENV_T, "", 1, "",
     "ERROR: Too few parameters\n@USAGE", NO_FILES},
    {"--version after the options is a release argument", UNIX_BIN, {"-T", "-f", "--version"}, ENV_T,
     "", 1, headLines('T', 'f') + listLines({}), "ERROR: Parameter 3 must be -r\n@USAGE", NO_FILES},
    {"position 1 is compared case-sensitively", UNIX_BIN, {"-t", "-f"}, ENV_T, "", 1, "",
     "ERROR: Parameter 1 must be -T or -C\n@USAGE", NO_FILES},
    {"position 2 is compared case-sensitively", UNIX_BIN, {"-T", "-F"}, ENV_T, "", 1,
     "Migrating from Halvern Version 2\n", "ERROR: Parameter 2 must be -f or -c\n@USAGE", NO_FILES},
    {"every missing ZELM variable is reported in lookup order", UNIX_BIN, {"-C", "-f"}, {}, "", 1,
     openingLines('C', 'f') + KEYS_WARNING,
     unsetError("ZELM_FAMILY") + unsetError("ZELM_KEYS") + unsetError("ZELM_BECOME") +
         unsetError("HV_FAMILY"),
     NO_FILES},
    {"a missing source family stops after the target lookup", UNIX_BIN, {"-T", "-c", "-r", "v1"},
     {"HV_FAMILY=t"}, "", 1, openingLines('T', 'c'), unsetError("HV_FAMILY_CLIENT"), NO_FILES},
    {"a missing target family stops the run", UNIX_BIN, {"-T", "-c", "-r", "v1"},
     {"HV_FAMILY_CLIENT=hf"}, "", 1, openingLines('T', 'c'), unsetError("HV_FAMILY"), NO_FILES},
    {"missing ZELM_KEYS and ZELM_BECOME are only reported", UNIX_BIN, {"-C", "-c", "-r", "v1"},
     {"ZELM_FAMILY=zf", "HV_FAMILY=t"}, "", 0,
     openingLines('C', 'c') + KEYS_WARNING + familyLines("zf") + DEFAULT_NAMES +
         selectionLines({"v1"}) + tailLines('C', "@ROOT"),
     unsetError("ZELM_KEYS") + unsetError("ZELM_BECOME"), DEFAULT_FILES},
    {"-o needs a name after it", UNIX_BIN, {"-T", "-f", "-o"}, ENV_T, "", 1, T_F + T_FAMILIES,
     "ERROR: Output FileName required after -o\n@USAGE", NO_FILES},
    {"a base name of 251 characters is refused", UNIX_BIN, {"-T", "-f", "-o", TOO_LONG_BASE},
     ENV_T, "", 1, T_F + T_FAMILIES,
     "ERROR: Output FileName \"" + TOO_LONG_BASE + "\" is longer than 250 characters\n", NO_FILES},
    {"a source family that would change the commands is refused", UNIX_BIN, {"-T", "-f"},
     {"HV_FAMILY_CLIENT=fam;rm", "HV_FAMILY=t"}, "", 1, T_F,
     "ERROR: HV_FAMILY_CLIENT \"fam;rm\" is refused: it holds the character \";\"\n", NO_FILES},
    {"a source family beginning with a minus is refused", UNIX_BIN, {"-C", "-f"},
     {"ZELM_FAMILY=-x", "ZELM_KEYS=", "ZELM_BECOME=", "HV_FAMILY=t"}, "", 1,
     openingLines('C', 'f'),
     "ERROR: ZELM_FAMILY \"-x\" is refused: it begins with \"-\"\n", NO_FILES},
    {"a release argument must be -r", UNIX_BIN, {"-T", "-f", "v209"}, ENV_T, "", 1,
     headLines('T', 'f') + listLines({}), "ERROR: Parameter 3 must be -r\n@USAGE", NO_FILES},
    {"after -o and its name the release arguments begin at position 5", UNIX_BIN,
     {"-C", "-c", "-o", "out", "v209"}, ENV_C, "", 1,
     openingLines('C', 'c') + familyLines("zf") + baseNames("out") + listLines({}),
     "ERROR: Parameter 5 must be -r\n@USAGE", NO_FILES},
    {"-o later than position 3 is a release argument", UNIX_BIN, {"-T", "-f", "-r", "v1", "-o", "x"},
     ENV_T, "", 1,
     headLines('T', 'f') + listLines({"v1"}),
     "ERROR: Parameter 5 must be -r\n@USAGE", NO_FILES},
};

// The empty first argument leaves the suite's name without a prefix. That works for a single
// instantiation; a second one of CommandLine in this file would need a name of its own.
INSTANTIATE_TEST_SUITE_P(, CommandLine, ::testing::ValuesIn(CLI_CASES));

// Three builds times three spellings make nine runs. They get an empty environment, so help must
// come before any variable is looked up, and the build without flavour must give it too although
// it refuses a migration.
TEST(Help, extendedHelpGoesToStandardOutputInEveryBuild)
{
    std::string help = golden("help.txt");
    for (const std::string &program : {UNIX_BIN, INTEL_BIN, NONE_BIN}) {
        for (const char *option : {"-h", "-?", "--help"}) {
            std::string dir = makeScratch();
            Outcome r = runChild({program, {option}, {}, "", dir});
            // The program and option are added to the message because all nine runs share this
            // line, and a bare failure would not tell which one went wrong.
            EXPECT_EQ(r.status, 0) << program << " " << option;
            EXPECT_EQ(r.out, help) << program << " " << option;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(listDir(dir), NO_FILES);
            removeTree(dir);
        }
    }
}

TEST(ChildEnvironment, isExactlyTheGivenOnePlusTheSuitesSanitizerOptions)
{
    // Tests of missing variables rely on nothing else leaking in; a sanitized
    // suite relies on its options reaching the programs it runs.
    std::string expected = "HV_FAMILY=t\n";
    // env prints variables in the order it holds them, so this order is part of what is checked:
    // the given variable first, then these three. One that is not set in the suite adds no line;
    // with none set the expected text stays "HV_FAMILY=t" alone.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *value = getenv(name))
            expected += std::string(name) + "=" + value + "\n";
    std::string dir = makeScratch();
    // Run without arguments, env prints its environment one variable per line, which shows
    // directly what a child of runChild receives.
    Outcome r = runChild({"/usr/bin/env", {}, {"HV_FAMILY=t"}, "", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    removeTree(dir);
}

} // namespace
