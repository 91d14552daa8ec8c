// SPDX-License-Identifier: MIT
// The three files of runs that go through, byte for byte.
#include "common.h"
#include "texts.h"

#include <gtest/gtest.h>

namespace {

struct RunResult {
    std::string dir;
    Outcome outcome;
};

// Runs in a fresh directory with the releases as -r pairs; with none, an
// empty line answers the prompt.
RunResult runReleases(const std::string &program, char source, char view,
                      const std::vector<std::string> &releases)
{
    std::string dir = makeScratch();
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
};
TITLED_CASE(VariantCase)

class Variants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(Variants, everyReleaseCountGivesTheGoldenFiles)
{
    const VariantCase &c = GetParam();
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
        EXPECT_EQ(readFile(run.dir + "/migrate.txt"),
                  instructionGolden(c.source, c.flavour, "migrate"));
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
    {"Halvern snapshot", 'T', 'f', "unix"},
    {"Halvern snapshot in the Intel form", 'T', 'f', "intel"},
    {"Halvern change history", 'T', 'c', "unix"},
    {"Halvern change history in the Intel form", 'T', 'c', "intel"},
    {"ZELM snapshot", 'C', 'f', "unix"},
    {"ZELM snapshot in the Intel form", 'C', 'f', "intel"},
    {"ZELM change history", 'C', 'c', "unix"},
    {"ZELM change history in the Intel form", 'C', 'c', "intel"},
};

INSTANTIATE_TEST_SUITE_P(, Variants, ::testing::ValuesIn(VARIANT_CASES));

// The expectations of every other test are made from the golden files; a
// golden file edited out of shape would make them all wrong the same way.
TEST(FixtureCheck, theGoldenFilesHaveTheShapeTheExpectationsAreMadeFrom)
{
    EXPECT_EQ(matchShape(golden("help.txt"), helpShape()), "");
    EXPECT_EQ(matchShape(usage(), usageShape()), "");
    std::string library, download;
    for (char source : {'T', 'C'}) {
        // The first lists have a fixed length: one line lost or doubled shows.
        for (char view : {'f', 'c'})
            EXPECT_EQ(countLines(firstGolden(source, view)), source == 'T' ? 41 : 39);
        for (const std::string &flavour : std::vector<std::string>{"unix", "intel"}) {
            SCOPED_TRACE(std::string(1, source) + " " + flavour);
            EXPECT_EQ(countLines(secondGolden(source, 'f', flavour, 0, "")), 11);
            EXPECT_EQ(countLines(secondGolden(source, 'c', flavour, 0, "")), source == 'T' ? 19 : 17);
            // Lists of any releases are made from the lists of none and of
            // one; the list of two shows that this holds, also where the
            // Halvern change history keeps a second line per release at its
            // end.
            for (char view : {'f', 'c'}) {
                EXPECT_EQ(secondList(source, view, flavour, {"alpha"}, "@ROOT@"),
                          secondGolden(source, view, flavour, 1, "@ROOT@"));
                EXPECT_EQ(secondList(source, view, flavour, {"alpha", "beta"}, "@ROOT@"),
                          secondGolden(source, view, flavour, 2, "@ROOT@"));
            }
            std::string text = instructionGolden(source, flavour, "migrate");
            EXPECT_EQ(matchShape(text, instructionShape(source, flavour, "migrate")), "");
            // Both web addresses are the same in every instruction variant.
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

} // namespace
