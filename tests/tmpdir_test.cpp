// SPDX-License-Identifier: MIT
// The temporary folder of -a: TMPDIR, the default folder, and a folder that
// cannot take the report.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct TemporaryFolderCase {
    const char *title;
    std::string tmpdir; // @ROOT@ stands for the case's root folder
    std::string make;   // the folder made before the run, below the root; "" for none
    std::string err;    // the whole error output, @ROOT@ as above
};
TITLED_CASE(TemporaryFolderCase)

class TemporaryFolder : public AllReleases, public ::testing::WithParamInterface<TemporaryFolderCase> {};

TEST_P(TemporaryFolder, thatCannotTakeTheReportIsNamedWithTheReason)
{
    const TemporaryFolderCase &c = GetParam();
    if (!c.make.empty()) {
        ASSERT_EQ(mkdir((root + "/" + c.make).c_str(), 0755), 0);
    }
    ReportRun how;
    how.tmpdir = TMPDIR_GIVEN;
    how.tmpdirValue = replaceAll(c.tmpdir, "@ROOT@", root);
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, replaceAll(c.err, "@ROOT@", root));
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({}));
    EXPECT_FALSE(exists(root + "/record")) << "no report command ran";
    if (!c.make.empty()) {
        EXPECT_EQ(rmdir((root + "/" + c.make).c_str()), 0) << "the folder is left empty";
    }
    EXPECT_EQ(listDir(work), NO_FILES);
}

const std::string D250(250, 'd');

const TemporaryFolderCase TEMPORARY_FOLDER_CASES[] = {
    {"a blank", "@ROOT@/t m p", "t m p",
     "ERROR: TMPDIR \"@ROOT@/t m p\" is refused: it holds a blank\n"},
    {"a semicolon", "@ROOT@/t;p", "t;p",
     "ERROR: TMPDIR \"@ROOT@/t;p\" is refused: it holds the character \";\"\n"},
    {"a folder that does not exist", "@ROOT@/missing", "",
     "ERROR: Could not create a folder for the release report in TMPDIR \"@ROOT@/missing\": No such "
     "file or directory\n"},
    // Named through /proc/self/cwd (the work folder), the folder has a name
    // of the same length on every machine, so its shortened form is known.
    {"a name too long for the report file", "/proc/self/cwd/" + D250, "work/" + D250,
     "ERROR: TMPDIR \"/proc/self/cwd/" + std::string(240, 'd') +
         "...\" is too long: the release report file would pass 255 characters\n"},
};

INSTANTIATE_TEST_SUITE_P(, TemporaryFolder, ::testing::ValuesIn(TEMPORARY_FOLDER_CASES));

struct DefaultTmpCase {
    const char *title;
    Tmpdir tmpdir;
};
TITLED_CASE(DefaultTmpCase)

class DefaultTemporaryFolder : public AllReleases,
                               public ::testing::WithParamInterface<DefaultTmpCase> {};

TEST_P(DefaultTemporaryFolder, takesTheReportFileIntoTmp)
{
    ReportRun how;
    how.tmpdir = GetParam().tmpdir;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, headLines('T', 'c') + allLines({"v1"}) + tailLines('T', work));
    // Where the report command wrote, as it saw it; the folder is gone after the run.
    std::string output = readFile(root + "/record.output");
    EXPECT_EQ(maskRandom(output, "torvanel"), "/tmp/torvanelXXXXXX/report\n");
    EXPECT_FALSE(exists(output.substr(0, output.rfind('/'))));
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

const DefaultTmpCase DEFAULT_TMP_CASES[] = {
    {"without TMPDIR", TMPDIR_UNSET},
    {"with an empty TMPDIR", TMPDIR_GIVEN},
};

INSTANTIATE_TEST_SUITE_P(, DefaultTemporaryFolder, ::testing::ValuesIn(DEFAULT_TMP_CASES));

} // namespace
