// SPDX-License-Identifier: MIT
// Release selection: -r pairs, the prompt, and -a through the report command.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ZELM change-history list names each release in two lines, which
// makes the releases taken easy to read off.
std::string changeListWith(const std::vector<std::string> &releases)
{
    return secondList('C', 'c', "unix", releases, "");
}

struct SelectionCase {
    const char *title;
    std::vector<std::string> args; // after -C -c
    std::string input;
    int status;
    std::string out;   // after the lines that come before release selection
    std::string err;   // "@USAGE" stands for the usage text
    std::vector<std::string> releases;
};
TITLED_CASE(SelectionCase)

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// The run takes the releases, or stops before any file.
TEST_P(Selection, takesOrStops)
{
    const SelectionCase &c = GetParam();
    std::string dir = makeScratch();
    std::vector<std::string> args = {"-C", "-c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = runChild({UNIX_BIN, args, ENV_C, c.input, dir});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, withUsage(c.err));
    if (c.status == 0) {
        EXPECT_EQ(r.out, headLines('C', 'c') + c.out + tailLines('C', dir));
        ASSERT_EQ(listDir(dir), DEFAULT_FILES);
        EXPECT_EQ(readFile(dir + "/migrate2.lst"), changeListWith(c.releases));
    } else {
        EXPECT_EQ(r.out, headLines('C', 'c') + c.out);
        EXPECT_EQ(listDir(dir), NO_FILES);
    }
    removeTree(dir);
}

TEST(Prompt, atATerminalTheEmptyLineEndsTheListWithoutAWord)
{
    // What the administrator typed after the empty line is not the list's.
    std::string dir = makeScratch();
    Child child{UNIX_BIN, {"-C", "-c"}, ENV_C, "v1\n\nv2\n", dir};
    child.stdinTerminal = true;
    // Counting what follows would wait for ever on a terminal.
    child.timeoutSeconds = 5;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, headLines('C', 'c') + PROMPT + countLine(1) + tailLines('C', dir));
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), changeListWith({"v1"}));
    removeTree(dir);
}

const std::string NAME_255(255, 'n');
const std::string NAME_256(256, 'n');

const SelectionCase SELECTION_CASES[] = {
    {"an empty first line leaves the list empty", {}, "\n", 0, PROMPT + countLine(0), "", {}},
    {"end of input at once leaves the list empty", {}, "", 0, PROMPT + countLine(0), "", {}},
    // A redirected list says what it leaves after the empty line; the
    // empty lines there count for nothing.
    {"an empty line ends the entry, and the lines after it are counted", {}, "v1\n\nv2\n\nv3", 0,
     PROMPT + countLine(1) + "WARNING: The release list ends at the empty line; 2 more lines after it were not taken\n",
     "", {"v1"}},
    {"one line after the empty line is one line", {}, "v1\nv2\n\n\nv3\n", 0,
     PROMPT + countLine(2) + "WARNING: The release list ends at the empty line; 1 more line after it was not taken\n",
     "", {"v1", "v2"}},
    {"a list that ends at its empty line gives no warning", {}, "v1\nv2\n\n\n", 0, PROMPT + countLine(2), "",
     {"v1", "v2"}},
    {"a last line without line end is taken", {}, "v1\nv2", 0, PROMPT + countLine(2), "", {"v1", "v2"}},
    {"the same name twice counts twice", {}, "v1\nv1\n", 0, PROMPT + countLine(2), "", {"v1", "v1"}},
    {"a name of 255 characters is taken", {}, NAME_255 + "\n", 0, PROMPT + countLine(1), "", {NAME_255}},
    {"a line of blanks is refused", {}, "   \n", 1, PROMPT, "ERROR: Release name \"   \" is refused: it holds a blank\n", {}},
    {"a blank inside a typed name is refused", {}, "v1 v2\n", 1, PROMPT, "ERROR: Release name \"v1 v2\" is refused: it holds a blank\n", {}},
    {"a single quote is refused at the prompt", {}, "v1\nv'2\n", 1, PROMPT, "ERROR: Release name \"v'2\" is refused: it holds the character \"'\"\n", {}},
    {"a control character is shown escaped", {}, "v\x01\n", 1, PROMPT, "ERROR: Release name \"v\\x01\" is refused: it holds the character \"\\x01\"\n", {}},
    {"a carriage return is refused", {}, "v1\r\n", 1, PROMPT, "ERROR: Release name \"v1\\r\" is refused: it holds the character \"\\r\"\n", {}},
    {"a zero byte is refused", {}, std::string("v\0x\n", 4), 1, PROMPT, "ERROR: Release name \"v\\x00x\" is refused: it holds the character \"\\x00\"\n", {}},
    {"a typed name of 256 characters is refused", {}, NAME_256 + "\nv2\n", 1, PROMPT, "ERROR: Release name \"" + NAME_255 + "...\" is refused: it is longer than 255 characters\n", {}},
    {"-r pairs are taken in order", {"-r", "v209", "-r", "v210"}, "", 0, selectionLines({"v209", "v210"}), "", {"v209", "v210"}},
    {"names keep their letters, digits, marks and non-ASCII bytes", {"-r", "V-1.2_b+c@d", "-r", "\xc3\xa9t\xc3\xa9"}, "", 0, selectionLines({"V-1.2_b+c@d", "\xc3\xa9t\xc3\xa9"}), "", {"V-1.2_b+c@d", "\xc3\xa9t\xc3\xa9"}},
    {"-r as the last argument", {"-r"}, "", 1, listLines({}), "ERROR: Release name missing after -r\n@USAGE", {}},
    {"a name without -r before it", {"-r", "v209", "v210"}, "", 1, listLines({"v209"}), "ERROR: Parameter 5 must be -r\n@USAGE", {}},
    {"-a after a pair is no -r", {"-r", "v209", "-a"}, "", 1, listLines({"v209"}), "ERROR: Parameter 5 must be -r\n@USAGE", {}},
    {"a release named -a is refused", {"-r", "-a"}, "", 1, listLines({}), "ERROR: Release name \"-a\" is refused: it begins with \"-\"\n", {}},
    {"an empty release name is refused", {"-r", ""}, "", 1, listLines({}), "ERROR: Release name \"\" is refused: it is empty\n", {}},
    {"a name of dots is refused", {"-r", ".."}, "", 1, listLines({}), "ERROR: Release name \"..\" is refused: it is made of dots alone\n", {}},
    {"a semicolon is refused after -r", {"-r", "v;1"}, "", 1, listLines({}), "ERROR: Release name \"v;1\" is refused: it holds the character \";\"\n", {}},
    {"a path separator is refused", {"-r", "v/1"}, "", 1, listLines({}), "ERROR: Release name \"v/1\" is refused: it holds the character \"/\"\n", {}},
    {"a backslash is refused and shown escaped", {"-r", "v\\1"}, "", 1, listLines({}), "ERROR: Release name \"v\\\\1\" is refused: it holds the character \"\\\\\"\n", {}},
    {"-a must be the last argument", {"-a", "x"}, "", 1, allLines({}), "ERROR: -a must be last parameter when used\n@USAGE", {}},
};

INSTANTIATE_TEST_SUITE_P(, Selection, ::testing::ValuesIn(SELECTION_CASES));

// Names of 255 characters, each with a blank after it.
struct LimitCase {
    const char *title;
    int names;
    int status;
    std::string err;
    std::vector<std::string> files;
};
TITLED_CASE(LimitCase)

class SelectionLimits : public ::testing::TestWithParam<LimitCase> {};

std::string limitName(int i)
{
    return std::string(254, 'n') + static_cast<char>('0' + i % 10);
}

// The release list holds at most 19999 characters.
TEST_P(SelectionLimits, at19999Characters)
{
    const LimitCase &c = GetParam();
    std::string dir = makeScratch();
    std::vector<std::string> args = {"-C", "-c"};
    for (int i = 0; i < c.names; i++)
        args.insert(args.end(), {"-r", limitName(i)});
    Outcome r = runChild({UNIX_BIN, args, ENV_C, "", dir});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listDir(dir), c.files);
    removeTree(dir);
}

const LimitCase LIMIT_CASES[] = {
    {"78 names fill 19968 characters and are taken", 78, 0, "", DEFAULT_FILES},
    {"a 79th name would pass the limit and is refused", 79, 1,
     "ERROR: The release list would pass 19999 characters at release \"" + limitName(78) + "\"\n",
     NO_FILES},
};

INSTANTIATE_TEST_SUITE_P(, SelectionLimits, ::testing::ValuesIn(LIMIT_CASES));

TEST(SelectionPrompt, theBaseNameOptionLeavesNoReleaseArgumentSoThePromptIsTaken)
{
    std::string dir = makeScratch();
    Outcome r = runChild({UNIX_BIN, {"-C", "-f", "-o", "out"}, ENV_C, "v1\n", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, openingLines('C', 'f') + familyLines("zf") + baseNames("out") + PROMPT +
                         countLine(1) + tailLines('C', dir));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"out.txt", "out1.lst", "out2.lst"}));
    removeTree(dir);
}

// A name that Windows cannot make a folder of stops the Intel build before
// any file, given as -r or typed; the UNIX build takes it.
TEST(WindowsReleaseNames, stopTheIntelBuildAloneBeforeAnyFile)
{
    const struct {
        std::string name;
        std::string intelError;
    } rows[] = {
        {"con", "ERROR: Release name \"con\" is refused: Windows reads it as a device\n"},
        {"v1.", "ERROR: Release name \"v1.\" is refused: it ends with \".\", which Windows drops "
                "from a folder name\n"},
    };
    for (const auto &row : rows) {
        for (const std::string &program : {UNIX_BIN, INTEL_BIN}) {
            bool intel = program == INTEL_BIN;
            for (bool typed : {false, true}) {
                std::string dir = makeScratch();
                std::vector<std::string> args = {"-C", "-c"};
                if (!typed)
                    args.insert(args.end(), {"-r", row.name});
                Outcome r = runChild({program, args, ENV_C, typed ? row.name + "\n" : "", dir});
                std::string title = row.name + (typed ? " typed" : " as -r") + ", " + flavourOf(program);
                EXPECT_EQ(r.status, intel ? 1 : 0) << title;
                EXPECT_EQ(r.err, intel ? row.intelError : "") << title;
                EXPECT_EQ(listDir(dir), intel ? NO_FILES : DEFAULT_FILES) << title;
                removeTree(dir);
            }
        }
    }
}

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

// The one report folder left in tmp, with its report file.
std::string leftReport(const std::string &tmp)
{
    std::vector<std::string> left = listDir(tmp);
    EXPECT_EQ(left.size(), 1u);
    if (left.empty())
        return "";
    EXPECT_EQ(maskRandom(left[0], "torvanel"), "torvanelXXXXXX");
    EXPECT_EQ(listDir(tmp + "/" + left[0]), (std::vector<std::string>{"report"}));
    return tmp + "/" + left[0] + "/report";
}

std::string reportCommand(char source, const std::string &report)
{
    return source == 'T'
               ? "hvn report -view releaseView -where \"dropDate is null\" -raw -family hf > " + report + " 2>&1"
               : "Report -view releaseView -where \"dropDate is null\" -raw -family zf 2>&1 > " + report + " 2>&1";
}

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
