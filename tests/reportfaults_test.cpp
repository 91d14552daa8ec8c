// SPDX-License-Identifier: MIT
// The report of -a in its private folder, and a report command that fails,
// cannot be found or leaves a report that cannot be read.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(AllReleases, theReportGoesIntoAPrivateFolderThatIsGoneAfterTheRun)
{
    Outcome r = run(ReportRun{});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // As the report command saw it: in TMPDIR, mode 0700, the runner's own,
    // only the report file.
    EXPECT_EQ(maskRandom(readFile(root + "/record.output"), "torvanel"),
              tmp + "/torvanelXXXXXX/report\n");
    EXPECT_EQ(readFile(root + "/record.folder"), "700 " + std::to_string(geteuid()) + "\nreport\n");
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

TEST_F(AllReleases, anAppendOnlyTMPDIRKeepsTheReportFolderWhichTheWarningNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder append-only";
    if (system(("chattr +a '" + tmp + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system keeps no append-only attribute (chattr +a failed)";
    // The report file goes from the folder the run made; the folder stays
    // in TMPDIR, which lets no name go.
    Outcome r = run(ReportRun{});
    std::vector<std::string> left = listDir(tmp);
    EXPECT_EQ(system(("chattr -a '" + tmp + "'").c_str()), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({"v1"}) + tailLines('T', work));
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(r.err, "WARNING: Could not remove folder \"" + tmp + "/" + left[0] +
                         "\": Operation not permitted\n");
    EXPECT_EQ(listDir(tmp + "/" + left[0]), NO_FILES);
    EXPECT_EQ(textsIn(work), (std::vector<std::string>{firstGolden('T', 'c'),
                                                       secondList('T', 'c', "unix", {"v1"}, work),
                                                       instructionGolden('T', "unix", "migrate")}));
}

// The console lines of a report command that failed with this output.
std::string failedReport(char source, const std::string &report, const std::string &output)
{
    return headLines(source, 'c') + allLines({}) +
           "ERROR: The following command did not execute correctly\n->" +
           reportCommand(source, report) + "\n->OUTPUT of command:\n" + output;
}

// The Intel form shows the captured output with "type", which only the
// Windows command interpreter has; tests/windows runs those cases.
struct FailedReportCase {
    const char *title;
    char source;
};
TITLED_CASE(FailedReportCase)

class FailedReport : public AllReleases, public ::testing::WithParamInterface<FailedReportCase> {};

TEST_P(FailedReport, showsItsCommandAndOutputAndLeavesTheReportFile)
{
    const FailedReportCase &c = GetParam();
    ReportRun how;
    how.source = c.source;
    how.report = "boom\n";
    how.reportStatus = 3;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string report = leftReport(tmp);
    EXPECT_EQ(readFile(report), "boom\n");
    EXPECT_EQ(r.out, failedReport(c.source, report, "boom\n"));
    EXPECT_EQ(listDir(work), NO_FILES);
}

const FailedReportCase FAILED_REPORT_CASES[] = {
    {"Halvern", 'T'},
    {"ZELM", 'C'},
};

INSTANTIATE_TEST_SUITE_P(, FailedReport, ::testing::ValuesIn(FAILED_REPORT_CASES));

TEST_F(AllReleases, aRelativeTMPDIRBeginningWithADashReachesTheCommandsAsAnAbsoluteName)
{
    // Given as it is, cat would take "-t/..." for options.
    mkdir((work + "/-t").c_str(), 0755);
    ReportRun how;
    how.report = "boom\n";
    how.reportStatus = 3;
    how.tmpdir = TMPDIR_GIVEN;
    how.tmpdirValue = "-t";
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string report = leftReport(work + "/-t");
    EXPECT_EQ(r.out, failedReport('T', report, "boom\n"));
}

TEST_F(AllReleases, aReportCommandThatCannotBeFoundIsAFailedReport)
{
    ReportRun how;
    how.report = "";
    how.standInsOnPath = false;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string report = leftReport(tmp);
    // What the shell says of a command it cannot find, heard from the same
    // command line started as the run starts it, by a shell named sh.
    std::string complaint = root + "/complaint";
    Outcome sh = runChild({"/bin/sh", {"-c", "sh -c \"$0\"", reportCommand('T', complaint)},
                           {"PATH=/usr/bin:/bin"}, "", work});
    EXPECT_EQ(sh.status, 127);
    EXPECT_NE(readFile(complaint), "");
    EXPECT_EQ(readFile(report), readFile(complaint)) << "the shell's complaint is captured";
    EXPECT_EQ(r.out, failedReport('T', report, readFile(complaint)));
    EXPECT_EQ(listDir(work), NO_FILES);
}

TEST_F(AllReleases, aReportFileThatVanishesCannotBeOpened)
{
    ReportRun how;
    how.reportFile = REPORT_FILE_REMOVED;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskRandom(r.err, "torvanel"),
              "Error: Could not open file \"report\" in folder \"" + tmp +
                  "/torvanelXXXXXX\": No such file or directory\n");
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({}));
    EXPECT_EQ(listDir(work), NO_FILES);
}

TEST_F(AllReleases, aReportThatCannotBeReadStopsTheRunAndIsRemoved)
{
    // A directory where the report file was opens, but reading it fails.
    ReportRun how;
    how.reportFile = REPORT_FILE_MADE_A_FOLDER;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskRandom(r.err, "torvanel"),
              "ERROR: Could not read the release report \"" + tmp + "/torvanelXXXXXX/report\"\n");
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({}));
    EXPECT_EQ(listDir(work), NO_FILES);
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

} // namespace
