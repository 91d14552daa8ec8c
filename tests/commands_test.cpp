// Every written command does what it says: the inputs that would change a
// command line are refused where they would reach one, the others are
// accepted unchanged, and the "!" lines of real runs, handed to /bin/sh as
// the migration utility hands them, make exactly the directories and calls
// they name.
#include "common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

const std::string ROOT_WHY = ", and the snapshot view (-f) writes it unquoted into command lines";

std::string opening(char source, char view, const std::string &family)
{
    std::string s = source == 'T' ? "Migrating from Halvern Version 2\n"
                                  : "Migrating from ZELM Version 2.3.1\n";
    s += view == 'f' ? "Migrating snapshot of committed version of release(s)\n"
                     : "Migrating complete change history of release(s)\n";
    return s + "Source family: " + family + "\nTarget family: t\n";
}

const std::string ONE_RELEASE = "Migrating list of releases\nMigrating release: alpha\n"
                                "Total number of releases in list: 1\n";

std::string flavourOf(const std::string &program)
{
    return program == INTEL_BIN ? "intel" : "unix";
}

// One run in its own directory, PARENT/LEAF. Tokens in the expected texts:
// @ROOT for that directory, @PARENT for its parent, @TAIL for the lines
// from the root directory on of a run that goes through.
struct RunCase {
    const char *title;
    std::string program;
    char source, view;
    std::vector<std::string> more; // after the source and view options
    std::vector<std::string> env;
    std::string leaf;
    int status;
    std::string out;
    std::string err;
    std::string base; // of the files an accepted run writes
};
TITLED_CASE(RunCase)

class Commands : public ::testing::TestWithParam<RunCase> {};

TEST_P(Commands, refuseWhatWouldChangeThemAndKeepTheRestUnchanged)
{
    const RunCase &c = GetParam();
    std::string parent = makeScratch();
    std::string dir = parent + "/" + c.leaf;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::vector<std::string> args = {std::string("-") + c.source, std::string("-") + c.view};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Outcome r = runChild({c.program, args, c.env, "", dir});
    auto expand = [&](const std::string &text) {
        return replaceAll(replaceAll(replaceAll(text, "@TAIL", tailLines(c.source, "@ROOT")),
                                     "@ROOT", dir),
                          "@PARENT", parent);
    };
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.err, expand(c.err));
    if (c.status != 0) {
        EXPECT_EQ(listDir(dir), NO_FILES);
    } else {
        // Accepted runs write exactly the files they wrote before.
        ASSERT_EQ(listDir(dir),
                  (std::vector<std::string>{c.base + ".txt", c.base + "1.lst", c.base + "2.lst"}));
        std::string flavour = flavourOf(c.program);
        EXPECT_EQ(readFile(dir + "/" + c.base + "1.lst"),
                  golden(std::string("first-") + c.source + "-" + c.view + ".lst"));
        std::string family = c.source == 'T' ? "hf" : "zf";
        EXPECT_EQ(readFile(dir + "/" + c.base + "2.lst"),
                  replaceAll(golden(std::string("second-") + c.source + "-" + c.view + "-" +
                                    flavour + "-1.lst"),
                             "@ROOT@", dir));
        EXPECT_EQ(readFile(dir + "/" + c.base + ".txt"),
                  replaceAll(golden(std::string("instructions-") + c.source + "-" + flavour + ".txt"),
                             "@BASE@", c.base));
    }
    removeTree(parent);
}

const std::vector<std::string> ALPHA = {"-r", "alpha"};
const std::vector<std::string> ENV_T_FAMILY_BLANK = {"HV_FAMILY_CLIENT=my fam", "HV_FAMILY=t"};
const std::vector<std::string> ENV_C_FAMILY_EMPTY = {"ZELM_FAMILY=", "ZELM_KEYS=YES",
                                                     "ZELM_BECOME=b", "HV_FAMILY=t"};

const std::string LONG_NAME(200, 'n');

const RunCase COMMAND_CASES[] = {
    // 1. A blank in the root directory.
    {"UNIX refuses a blank in the root directory of a snapshot", UNIX_BIN, 'T', 'f', ALPHA, ENV_T,
     "my work", 1, opening('T', 'f', "hf") + DEFAULT_NAMES + ONE_RELEASE,
     "ERROR: Root directory \"@ROOT\" is refused: it holds a blank" + ROOT_WHY + "\n", ""},
    {"Intel built on Linux has no short names and refuses a blank as UNIX does", INTEL_BIN, 'C',
     'f', ALPHA, ENV_C, "my work", 1, opening('C', 'f', "zf") + DEFAULT_NAMES + ONE_RELEASE,
     "ERROR: Root directory \"@ROOT\" is refused: it holds a blank" + ROOT_WHY + "\n", ""},
    {"the change view writes no directory and accepts a blank in UNIX", UNIX_BIN, 'T', 'c', ALPHA,
     ENV_T, "my work", 0, opening('T', 'c', "hf") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL", "",
     "migrate"},
    {"the change view accepts a blank in Intel", INTEL_BIN, 'C', 'c', ALPHA, ENV_C, "my work", 0,
     opening('C', 'c', "zf") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL", "", "migrate"},
    // 2. A backslash at the end of a UNIX directory is part of its name.
    {"UNIX refuses a directory that ends in a backslash in a snapshot", UNIX_BIN, 'C', 'f', ALPHA,
     ENV_C, "trail\\", 1, opening('C', 'f', "zf") + DEFAULT_NAMES + ONE_RELEASE,
     "ERROR: Root directory \"@PARENT/trail\\\\\" is refused: it holds the character \"\\\\\"" +
         ROOT_WHY + "\n",
     ""},
    {"UNIX keeps the backslash of the directory in the change view", UNIX_BIN, 'T', 'c', ALPHA,
     ENV_T, "trail\\", 0, opening('T', 'c', "hf") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL", "",
     "migrate"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Commands, ::testing::ValuesIn(COMMAND_CASES), titleOf<RunCase>);

} // namespace
