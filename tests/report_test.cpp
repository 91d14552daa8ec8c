// SPDX-License-Identifier: MIT
// Release selection with -a: the family the report command gets, and each
// line of its report read as a release.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ReportCommandCase {
    const char *title;
    std::string program;
    char source;
    std::string arguments; // as the stand-in records them, one a line
};
TITLED_CASE(ReportCommandCase)

class ReportCommand : public AllReleases, public ::testing::WithParamInterface<ReportCommandCase> {};

TEST_P(ReportCommand, getsTheFamilyAndEveryReportLineIsARelease)
{
    const ReportCommandCase &c = GetParam();
    ReportRun how;
    how.source = c.source;
    // Only the text before the first bar is the release, so "alpha|x|y" must give alpha, however
    // many fields follow.
    how.report = "alpha|x|y\nbeta|z\n";
    how.program = c.program;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, headLines(c.source, 'c') + allLines({"alpha", "beta"}) + tailLines(c.source, work));
    EXPECT_EQ(readFile(root + "/record"), c.arguments);
    EXPECT_EQ(listDir(tmp), NO_FILES) << "the report file is removed after reading";
    EXPECT_EQ(readFile(work + "/migrate2.lst"), secondGolden(c.source, 'c', flavourOf(c.program), 2, work));
}

// One argument a line: "dropDate is null" on a single line proves that it arrives as one argument,
// not split at its blanks.
const std::string HALVERN_REPORT_ARGUMENTS =
    "report\n-view\nreleaseView\n-where\ndropDate is null\n-raw\n-family\nhf\n";
const std::string ZELM_REPORT_ARGUMENTS = "-view\nreleaseView\n-where\ndropDate is null\n-raw\n-family\nzf\n";

const ReportCommandCase REPORT_COMMAND_CASES[] = {
    {"Halvern", UNIX_BIN, 'T', HALVERN_REPORT_ARGUMENTS},
    {"ZELM", UNIX_BIN, 'C', ZELM_REPORT_ARGUMENTS},
    {"Halvern in the Intel form", INTEL_BIN, 'T', HALVERN_REPORT_ARGUMENTS},
    {"ZELM in the Intel form", INTEL_BIN, 'C', ZELM_REPORT_ARGUMENTS},
};

INSTANTIATE_TEST_SUITE_P(, ReportCommand, ::testing::ValuesIn(REPORT_COMMAND_CASES));

// For status 0, releases is the whole list; otherwise it holds those printed before the line that
// stopped the run.
struct ReportCase {
    const char *title;
    std::string report;
    int status;
    std::vector<std::string> releases;
    std::string err;
};
TITLED_CASE(ReportCase)

class ReportLines : public AllReleases, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportLines, areReadToTheirLineEnds)
{
    const ReportCase &c = GetParam();
    ReportRun how;
    how.source = 'C';
    how.report = c.report;
    Outcome r = run(how);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
        EXPECT_EQ(r.out, headLines('C', 'c') + allLines(c.releases) + tailLines('C', work));
        EXPECT_EQ(readFile(work + "/migrate2.lst"), changeListWith(c.releases));
    } else {
        EXPECT_EQ(r.out, headLines('C', 'c') + allLines(c.releases));
        EXPECT_EQ(listDir(work), NO_FILES);
    }
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

// The zero byte case gives its length, 5, because a string built from the bare literal would end
// at that byte and lose the bar.
const ReportCase REPORT_CASES[] = {
    {"an empty report gives a list without releases", "", 0, {}, ""},
    {"a last line without line end is taken", "v1|a\nv2|b", 0, {"v1", "v2"}, ""},
    {"a report of one line without line end gives that release", "v1|a", 0, {"v1"}, ""},
    {"a last line without line end and without a bar stops the run", "v1|a\nv2", 1, {"v1"}, "ERROR: Line 2 of the release report holds no \"|\"\n"},
    {"a carriage return stays behind the bar", "v1|a\r\nv2|\r\n", 0, {"v1", "v2"}, ""},
    {"a line longer than one read is one release", "v1|" + std::string(5000, 'x') + "\nv2|\n", 0, {"v1", "v2"}, ""},
    {"a line without a bar stops the run", "v1|a\nwarning: slow\n", 1, {"v1"}, "ERROR: Line 2 of the release report holds no \"|\"\n"},
    {"an empty line has no bar either", "\n", 1, {}, "ERROR: Line 1 of the release report holds no \"|\"\n"},
    {"a refused name stops the run", "v1|a\nv;2|b\n", 1, {"v1"}, "ERROR: Release name \"v;2\" is refused: it holds the character \";\"\n"},
    {"a zero byte in a name is refused", std::string("v\0|a\n", 5), 1, {}, "ERROR: Release name \"v\\x00\" is refused: it holds the character \"\\x00\"\n"},
    {"an empty name is refused", "|a\n", 1, {}, "ERROR: Release name \"\" is refused: it is empty\n"},
    {"a name of 300 characters is refused", std::string(300, 'n') + "|\n", 1, {}, "ERROR: Release name \"" + std::string(255, 'n') + "...\" is refused: it is longer than 255 characters\n"},
};

INSTANTIATE_TEST_SUITE_P(, ReportLines, ::testing::ValuesIn(REPORT_CASES));

} // namespace
