// SPDX-License-Identifier: MIT
// The three files of runs that go through, byte for byte.
#include "common.h"
#include "texts.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct RunResult {
    std::string dir;
    Outcome outcome;
};

// Runs in a fresh directory (or in dir, when given) with releases alpha,
// beta, ... as -r pairs; with none, an empty line answers the prompt.
RunResult runReleases(const std::string &program, char source, char view,
                const std::vector<std::string> &releases, std::string dir = "")
{
    if (dir.empty())
        dir = makeScratch();
    std::vector<std::string> args = {std::string("-") + source, std::string("-") + view};
    for (const std::string &name : releases) {
        args.push_back("-r");
        args.push_back(name);
    }
    return {dir, runChild({program, args, envFor(source), "\n", dir})};
}

struct VariantCase {
    const char *title;
    char source;
    char view;
    std::string flavour;
    int firstLines;    // of the first list
    int noReleaseLines; // of the second list without a release
};
TITLED_CASE(VariantCase)

class Variants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Variants, everyReleaseCountGivesTheGoldenFiles)
{
    const VariantCase &c = GetParam();
    EXPECT_EQ(countLines(firstGolden(c.source, c.view)), c.firstLines);
    EXPECT_EQ(countLines(secondGolden(c.source, c.view, c.flavour, 0, "")), c.noReleaseLines);
    const std::vector<std::string> names = {"alpha", "beta"};
    for (size_t count = 0; count <= 2; count++) {
        SCOPED_TRACE(std::to_string(count) + " releases");
        std::vector<std::string> releases(names.begin(), names.begin() + count);
        RunResult run = runReleases(programOf(c.flavour), c.source, c.view, releases);
        EXPECT_EQ(run.outcome.status, 0);
        EXPECT_EQ(run.outcome.err, "");
        EXPECT_EQ(run.outcome.out, headLines(c.source, c.view) + selectionLines(releases) +
                                       tailLines(c.source, run.dir));
        ASSERT_EQ(listDir(run.dir), DEFAULT_FILES);
        EXPECT_EQ(readFile(run.dir + "/migrate1.lst"), firstGolden(c.source, c.view));
        EXPECT_EQ(readFile(run.dir + "/migrate2.lst"),
                  secondGolden(c.source, c.view, c.flavour, count, run.dir));
        std::string text = readFile(run.dir + "/migrate.txt");
        EXPECT_EQ(text, instructionGolden(c.source, c.flavour, "migrate"));
        EXPECT_EQ(matchShape(text, instructionShape(c.source, c.flavour, "migrate")), "");
        removeTree(run.dir);
    }
}

TEST_P(Variants, aReleaseNameOf255CharactersIsWrittenWhole)
{
    const VariantCase &c = GetParam();
    const std::string name(255, 'r');
    RunResult run = runReleases(programOf(c.flavour), c.source, c.view, {name});
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(readFile(run.dir + "/migrate2.lst"),
              replaceAll(secondGolden(c.source, c.view, c.flavour, 1, run.dir), "alpha", name));
    removeTree(run.dir);
}

const VariantCase VARIANT_CASES[] = {
    {"Halvern snapshot", 'T', 'f', "unix", 41, 11},
    {"Halvern snapshot in the Intel form", 'T', 'f', "intel", 41, 11},
    {"Halvern change history", 'T', 'c', "unix", 41, 19},
    {"Halvern change history in the Intel form", 'T', 'c', "intel", 41, 19},
    {"ZELM snapshot", 'C', 'f', "unix", 39, 11},
    {"ZELM snapshot in the Intel form", 'C', 'f', "intel", 39, 11},
    {"ZELM change history", 'C', 'c', "unix", 39, 17},
    {"ZELM change history in the Intel form", 'C', 'c', "intel", 39, 17},
};

INSTANTIATE_TEST_SUITE_P(Cases, Variants, ::testing::ValuesIn(VARIANT_CASES), titleOf<VariantCase>);

TEST(Outputs, bothWebAddressesAreTheSameInEveryInstructionVariant)
{
    std::string library, download;
    for (char source : {'T', 'C'}) {
        for (const std::string &flavour : std::vector<std::string>{"unix", "intel"}) {
            std::string text = instructionGolden(source, flavour, "migrate");
            size_t http = text.find("http://");
            size_t ftp = text.find("      ftp://");
            ASSERT_NE(http, std::string::npos);
            ASSERT_NE(ftp, std::string::npos);
            std::string thisLibrary = text.substr(http, text.find('\n', http) - http);
            std::string thisDownload = text.substr(ftp, text.find('\n', ftp) - ftp);
            if (library.empty()) {
                library = thisLibrary;
                download = thisDownload;
            }
            EXPECT_EQ(thisLibrary, library);
            EXPECT_EQ(thisDownload, download);
        }
    }
}

TEST(Outputs, baseNamesAtTheEdgesGiveTheirFileNames)
{
    // An empty base name and one of 250 characters.
    for (const std::string &base : {std::string(""), std::string(250, 'b')}) {
        std::string dir = makeScratch();
        Outcome r = runChild({UNIX_BIN, {"-T", "-c", "-o", base, "-r", "v1"}, ENV_T, "", dir});
        EXPECT_EQ(r.status, 0) << base;
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{base + ".txt", base + "1.lst", base + "2.lst"}));
        removeTree(dir);
    }
}

TEST(RootDirectory, oneTrailingBackslashIsRemoved)
{
    std::string parent = makeScratch();
    std::string dir = parent + "/end\\";
    mkdir(dir.c_str(), 0755);
    RunResult run = runReleases(INTEL_BIN, 'T', 'f', {"alpha"}, dir);
    EXPECT_EQ(run.outcome.status, 0);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.out,
              headLines('T', 'f') + selectionLines({"alpha"}) + tailLines('T', parent + "/end"));
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), secondGolden('T', 'f', "intel", 1, parent + "/end"));
    removeTree(parent);
}

struct RootCase {
    const char *title;
    std::string program;
    std::string leaf;
    char view;
    std::string refused; // the character named in the refusal, empty when accepted
};
TITLED_CASE(RootCase)

class RootCharacters : public ::testing::TestWithParam<RootCase> {};

TEST_P(RootCharacters, snapshotCommandsNeverGetADirectoryThatChangesThem)
{
    const RootCase &c = GetParam();
    std::string parent = makeScratch();
    std::string dir = parent + "/" + c.leaf;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    Outcome r = runChild({c.program, {"-T", std::string("-") + c.view, "-r", "v1"}, ENV_T, "", dir});
    std::string selection = headLines('T', c.view) + selectionLines({"v1"});
    if (c.refused.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, selection + tailLines('T', dir));
        EXPECT_EQ(listDir(dir), DEFAULT_FILES);
    } else {
        EXPECT_EQ(r.status, 1);
        std::string shown = replaceAll(replaceAll(dir, "\\", "\\\\"), "\t", "\\t");
        EXPECT_EQ(r.err, "ERROR: Root directory \"" + shown +
                             "\" is refused: it holds the character \"" + c.refused +
                             "\", and the snapshot view (-f) writes it unquoted into command lines\n");
        EXPECT_EQ(r.out, selection);
        EXPECT_EQ(listDir(dir), NO_FILES);
    }
    removeTree(parent);
}

const RootCase ROOT_CASES[] = {
    {"semicolon", UNIX_BIN, "a;b", 'f', ";"},
    {"dollar", INTEL_BIN, "a$b", 'f', "$"},
    {"percent in the Intel form", INTEL_BIN, "a%b", 'f', "%"},
    {"ampersand", UNIX_BIN, "a&b", 'f', "&"},
    {"single quote", UNIX_BIN, "a'b", 'f', "'"},
    {"comma for the Intel interpreter", INTEL_BIN, "a,b", 'f', ","},
    {"tab shown escaped", UNIX_BIN, "a\tb", 'f', "\\t"},
    {"backslash in a Unix command line", UNIX_BIN, "a\\b", 'f', "\\\\"},
    {"backslash is the Intel separator", INTEL_BIN, "a\\b", 'f', ""},
    {"change history does not use the directory", UNIX_BIN, "a;b", 'c', ""},
    {"ordinary punctuation", UNIX_BIN, "v-1.2_x+y@z", 'f', ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, RootCharacters, ::testing::ValuesIn(ROOT_CASES), titleOf<RootCase>);

TEST(RootDirectory, aDirectoryThatCannotBeNamedStopsBeforeAnyFile)
{
    std::string parent = makeScratch();
    // Deep enough that the full name passes 255 characters.
    std::string deep = parent;
    while (deep.size() <= 300) {
        deep += "/" + std::string(40, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    Outcome r = runChild({UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", deep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: The current directory is longer than 255 characters\n");
    EXPECT_EQ(listDir(deep), NO_FILES);

    std::string gone = parent + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    Child child{UNIX_BIN, {"-T", "-f", "-r", "v1"}, ENV_T, "", gone};
    child.removeDirFirst = true;
    r = runChild(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not read the name of the current directory\n");
    removeTree(parent);
}

// The migration utility hands every "!" line to the shell; run them the same
// way and see what they create.
struct ShellCase {
    const char *title;
    char source;
    std::string extract; // the extract command of the snapshot lines
    std::string call;    // its arguments as it records them; @NAME@ for the release,
                         // @DIR@ for the work folder
};
TITLED_CASE(ShellCase)

class ShellCommands : public ::testing::TestWithParam<ShellCase> {};

TEST_P(ShellCommands, snapshotLinesCreateExactlyTheReleaseDirectories)
{
    const ShellCase &c = GetParam();
    std::string root = makeScratch();
    std::string bin = root + "/bin";
    mkdir(bin.c_str(), 0755);
    // Stand-ins for the extract commands: leave a mark with their arguments in -root.
    const std::string extract =
        "#!/bin/sh\n"
        "args=\"$*\"\n"
        "while [ $# -gt 0 ]; do [ \"$1\" = -root ] && root=$2; shift; done\n"
        "printf '%s\\n' \"$args\" > \"$root/extracted\"\n";
    writeFile(bin + "/" + c.extract, extract, 0755);
    writeFile(bin + "/hostname", "#!/bin/sh\necho node7\n", 0755);

    std::string work = root + "/work";
    mkdir(work.c_str(), 0755);
    RunResult run = runReleases(UNIX_BIN, c.source, 'f', {"alpha", "beta"}, work);
    ASSERT_EQ(run.outcome.status, 0);

    writeFile(root + "/commands.sh", shellScript(readFile(work + "/migrate2.lst")));
    Outcome sh = runChild({"/bin/sh", {root + "/commands.sh"}, {"PATH=" + bin + ":/usr/bin:/bin"},
                           "", work});
    EXPECT_EQ(sh.status, 0) << sh.err;

    EXPECT_EQ(listDir(work + "/extract"), (std::vector<std::string>{"alpha", "beta"}));
    for (const std::string &name : std::vector<std::string>{"alpha", "beta"}) {
        EXPECT_EQ(readFile(work + "/extract/" + name + "/extracted"),
                  replaceAll(replaceAll(c.call, "@NAME@", name), "@DIR@", work));
        EXPECT_EQ(listDir(work + "/extract/" + name), (std::vector<std::string>{"extracted"}));
    }
    removeTree(root);
}

const ShellCase SHELL_CASES[] = {
    {"Halvern", 'T', "hvn",
     "release -extract @NAME@ -nokeys -crlf -root @DIR@/extract/@NAME@ -family hf\n"},
    {"ZELM", 'C', "Release",
     "-extract @NAME@ -committed -nokeys -node node7 -root @DIR@/extract/@NAME@ -family zf\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShellCommands, ::testing::ValuesIn(SHELL_CASES), titleOf<ShellCase>);

} // namespace
