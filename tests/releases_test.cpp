// Release selection: -r pairs, the prompt, and -a through the report command.
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string usage() { return golden("usage.txt"); }

// The ZELM change-history list is two lines per release, which makes the
// releases taken easy to read off.
std::string changeListWith(const std::vector<std::string> &releases)
{
    std::string list = golden("second-C-c-unix-0.lst");
    std::string blocks;
    for (const std::string &name : releases)
        blocks += "migrate changeView where releaseName = '" + name + "' order by versionID\n"
                  "migrate FileView where releaseName = '" + name + "'\n";
    return list.insert(list.find("# Common Part"), blocks);
}

std::string countLine(size_t n)
{
    return "Total number of releases in list: " + std::to_string(n) + "\n";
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

TEST_P(Selection, takesTheReleasesOrStopsBeforeAnyFile)
{
    const SelectionCase &c = GetParam();
    std::string dir = makeScratch();
    std::vector<std::string> args = {"-C", "-c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = runChild({UNIX_BIN, args, ENV_C, c.input, dir});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, replaceAll(c.err, "@USAGE", usage()));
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

const std::string NAME_255(255, 'n');
const std::string NAME_256(256, 'n');

const SelectionCase SELECTION_CASES[] = {
    {"an empty first line leaves the list empty", {}, "\n", 0, PROMPT + countLine(0), "", {}},
    {"end of input at once leaves the list empty", {}, "", 0, PROMPT + countLine(0), "", {}},
    {"an empty line ends the entry", {}, "v1\nv2\n\nv3\n", 0, PROMPT + countLine(2), "", {"v1", "v2"}},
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
    {"-r pairs are taken in order", {"-r", "v209", "-r", "v210"}, "", 0, "Migrating list of releases\nMigrating release: v209\nMigrating release: v210\n" + countLine(2), "", {"v209", "v210"}},
    {"names keep their letters, digits, marks and non-ASCII bytes", {"-r", "V-1.2_b+c@d", "-r", "\xc3\xa9t\xc3\xa9"}, "", 0, "Migrating list of releases\nMigrating release: V-1.2_b+c@d\nMigrating release: \xc3\xa9t\xc3\xa9\n" + countLine(2), "", {"V-1.2_b+c@d", "\xc3\xa9t\xc3\xa9"}},
    {"-r as the last argument", {"-r"}, "", 1, "Migrating list of releases\n", "ERROR: Release name missing after -r\n@USAGE", {}},
    {"a name without -r before it", {"-r", "v209", "v210"}, "", 1, "Migrating list of releases\nMigrating release: v209\n", "ERROR: Parameter 5 must be -r\n@USAGE", {}},
    {"-a after a pair is no -r", {"-r", "v209", "-a"}, "", 1, "Migrating list of releases\nMigrating release: v209\n", "ERROR: Parameter 5 must be -r\n@USAGE", {}},
    {"a release named -a is refused", {"-r", "-a"}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"-a\" is refused: it begins with \"-\"\n", {}},
    {"an empty release name is refused", {"-r", ""}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"\" is refused: it is empty\n", {}},
    {"a name of dots is refused", {"-r", ".."}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"..\" is refused: it is made of dots alone\n", {}},
    {"a semicolon is refused after -r", {"-r", "v;1"}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"v;1\" is refused: it holds the character \";\"\n", {}},
    {"a path separator is refused", {"-r", "v/1"}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"v/1\" is refused: it holds the character \"/\"\n", {}},
    {"a backslash is refused and shown escaped", {"-r", "v\\1"}, "", 1, "Migrating list of releases\n", "ERROR: Release name \"v\\\\1\" is refused: it holds the character \"\\\\\"\n", {}},
    {"-a must be the last argument", {"-a", "x"}, "", 1, "Migrating all releases\n", "ERROR: -a must be last parameter when used\n@USAGE", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Selection, ::testing::ValuesIn(SELECTION_CASES), titleOf<SelectionCase>);

TEST(SelectionLimits, theReleaseListHoldsAtMost19999Characters)
{
    for (int count : {78, 79}) {
        std::string dir = makeScratch();
        std::vector<std::string> args = {"-C", "-c"};
        for (int i = 0; i < count; i++) {
            args.push_back("-r");
            args.push_back(std::string(254, 'n') + static_cast<char>('0' + i % 10));
        }
        Outcome r = runChild({UNIX_BIN, args, ENV_C, "", dir});
        if (count == 78) {
            // 78 names of 255 characters and their blanks fill 19,968 characters.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(listDir(dir), DEFAULT_FILES);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "ERROR: The release list would pass 19999 characters at release \"" +
                                 args.back() + "\"\n");
            EXPECT_EQ(listDir(dir), NO_FILES);
        }
        removeTree(dir);
    }
}

TEST(SelectionPrompt, theBaseNameOptionLeavesNoReleaseArgumentSoThePromptIsTaken)
{
    std::string dir = makeScratch();
    Outcome r = runChild({UNIX_BIN, {"-C", "-f", "-o", "out"}, ENV_C, "v1\n", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Migrating from ZELM Version 2.3.1\n"
                     "Migrating snapshot of committed version of release(s)\n"
                     "Source family: zf\nTarget family: t\n"
                     "Migration file 1: out1.lst\nMigration file 2: out2.lst\n"
                     "Instruction file: out.txt\n" +
                         PROMPT + countLine(1) + tailLines('C', dir));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"out.txt", "out1.lst", "out2.lst"}));
    removeTree(dir);
}

// -a runs the source system's report command. Stand-ins for hvn and Report
// record their arguments, print a prepared report and end with a chosen status.
class AllReleases : public ::testing::Test {
protected:
    std::string root, bin, tmp, work;
    std::vector<std::string> extraEnv; // for the stand-ins

    void SetUp() override
    {
        root = makeScratch();
        bin = root + "/bin";
        tmp = root + "/tmp";
        work = root + "/work";
        mkdir(bin.c_str(), 0755);
        mkdir(tmp.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        const std::string stub = "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > \"$STUB_RECORD\"\n"
                                 "cat \"$STUB_REPORT\"\n"
                                 "[ -n \"$STUB_REMOVE\" ] && rm -f \"$TMPDIR\"/torvanel*/report\n"
                                 "if [ -n \"$STUB_DIRECTORY\" ]; then\n"
                                 "  for f in \"$TMPDIR\"/torvanel*/report; do rm -f \"$f\"; mkdir \"$f\"; done\n"
                                 "fi\n"
                                 "for d in \"$TMPDIR\"/torvanel*; do\n"
                                 "  [ -d \"$d\" ] || continue\n"
                                 "  stat -c '%a %u' -- \"$d\" > \"$STUB_RECORD.folder\"\n"
                                 "  ls -A -- \"$d\" >> \"$STUB_RECORD.folder\"\n"
                                 "done\n"
                                 "exit ${STUB_STATUS:-0}\n";
        writeFile(bin + "/hvn", stub, 0755);
        writeFile(bin + "/Report", stub, 0755);
    }
    void TearDown() override { removeTree(root); }

    Outcome run(char source, const std::string &report, int stubStatus = 0,
                const std::string &path = "", const std::string &tmpdir = "@",
                const std::string &program = UNIX_BIN, bool removeReport = false)
    {
        writeFile(root + "/report", report);
        std::vector<std::string> env = envFor(source);
        env.push_back("PATH=" + (path.empty() ? bin + ":/usr/bin:/bin" : path));
        if (tmpdir != "-")
            env.push_back("TMPDIR=" + (tmpdir == "@" ? tmp : tmpdir));
        env.push_back("STUB_RECORD=" + root + "/record");
        env.push_back("STUB_REPORT=" + root + "/report");
        env.push_back("STUB_STATUS=" + std::to_string(stubStatus));
        if (removeReport)
            env.push_back("STUB_REMOVE=1");
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return runChild({program, {std::string("-") + source, "-c", "-a"}, env, "", work});
    }

    std::string taken(const std::vector<std::string> &releases)
    {
        std::string s = "Migrating all releases\n";
        for (const std::string &name : releases)
            s += "Migrating release: " + name + "\n";
        return s;
    }
};

TEST_F(AllReleases, theReportCommandGetsTheFamilyAndEveryReportLineIsARelease)
{
    for (char source : {'T', 'C'}) {
        Outcome r = run(source, "v209|x|y\nv210|z\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, headLines(source, 'c') + taken({"v209", "v210"}) + tailLines(source, work));
        EXPECT_EQ(readFile(root + "/record"),
                  source == 'T' ? "report\n-view\nreleaseView\n-where\ndropDate is null\n-raw\n-family\nhf\n"
                                : "-view\nreleaseView\n-where\ndropDate is null\n-raw\n-family\nzf\n");
        EXPECT_EQ(listDir(tmp), NO_FILES) << "the report file is removed after reading";
        EXPECT_NE(readFile(work + "/migrate2.lst").find("releaseName = 'v210'"), std::string::npos);
    }
}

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
    Outcome r = run('C', c.report);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (c.status == 0) {
        EXPECT_EQ(r.out, headLines('C', 'c') + taken(c.releases) + tailLines('C', work));
        EXPECT_EQ(readFile(work + "/migrate2.lst"), changeListWith(c.releases));
    } else {
        EXPECT_EQ(r.out, headLines('C', 'c') + taken(c.releases));
        EXPECT_EQ(listDir(work), NO_FILES);
    }
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

const ReportCase REPORT_CASES[] = {
    {"an empty report gives no release and no count line", "", 0, {}, ""},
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

INSTANTIATE_TEST_SUITE_P(Cases, ReportLines, ::testing::ValuesIn(REPORT_CASES), titleOf<ReportCase>);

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
    Outcome r = run('T', "v1|\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // As the report command saw it: mode 0700, the runner's own, only the report file.
    EXPECT_EQ(readFile(root + "/record.folder"), "700 " + std::to_string(geteuid()) + "\nreport\n");
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

TEST_F(AllReleases, aFailedReportShowsItsCommandAndOutputAndLeavesTheReportFile)
{
    for (char source : {'T', 'C'}) {
        Outcome r = run(source, "boom\n", 3);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "");
        std::string report = leftReport(tmp);
        EXPECT_EQ(readFile(report), "boom\n");
        EXPECT_EQ(r.out, headLines(source, 'c') + "Migrating all releases\n"
                         "ERROR: The following command did not execute correctly\n->" +
                         reportCommand(source, report) + "\n->OUTPUT of command:\nboom\n");
        EXPECT_EQ(listDir(work), NO_FILES);
        removeTree(report.substr(0, report.size() - 7));
    }
}

TEST_F(AllReleases, aRelativeTMPDIRBeginningWithADashReachesTheCommandsAsAnAbsoluteName)
{
    // Given as it is, cat would take "-t/..." for options.
    mkdir((work + "/-t").c_str(), 0755);
    Outcome r = run('T', "boom\n", 3, "", "-t");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    std::string report = leftReport(work + "/-t");
    EXPECT_EQ(r.out, headLines('T', 'c') + "Migrating all releases\n"
                     "ERROR: The following command did not execute correctly\n->" +
                     reportCommand('T', report) + "\n->OUTPUT of command:\nboom\n");
}

TEST_F(AllReleases, aReportCommandThatCannotBeFoundIsAFailedReport)
{
    Outcome r = run('T', "", 0, "/usr/bin:/bin");
    EXPECT_EQ(r.status, 1);
    std::string report = leftReport(tmp);
    std::string captured = readFile(report);
    EXPECT_NE(captured.find("hvn"), std::string::npos) << "the shell's complaint is captured";
    EXPECT_EQ(r.out, headLines('T', 'c') + "Migrating all releases\n"
                     "ERROR: The following command did not execute correctly\n->" +
                     reportCommand('T', report) + "\n->OUTPUT of command:\n" + captured);
    EXPECT_EQ(listDir(work), NO_FILES);
}

TEST_F(AllReleases, aReportFileThatVanishesCannotBeOpened)
{
    Outcome r = run('T', "v1|\n", 0, "", "@", UNIX_BIN, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskRandom(r.err, "torvanel"),
              "Error: Could not open file \"" + tmp + "/torvanelXXXXXX/report\" in folder \"" + tmp +
                  "/torvanelXXXXXX\": No such file or directory\n");
    EXPECT_EQ(r.out, headLines('T', 'c') + "Migrating all releases\n");
    EXPECT_EQ(listDir(work), NO_FILES);
}

TEST_F(AllReleases, aReportThatCannotBeReadStopsTheRunAndIsRemoved)
{
    // A directory where the report file was opens, but reading it fails.
    extraEnv = {"STUB_DIRECTORY=1"};
    Outcome r = run('T', "v1|\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(maskRandom(r.err, "torvanel"),
              "ERROR: Could not read the release report \"" + tmp + "/torvanelXXXXXX/report\"\n");
    EXPECT_EQ(r.out, headLines('T', 'c') + "Migrating all releases\n");
    EXPECT_EQ(listDir(work), NO_FILES);
    EXPECT_EQ(listDir(tmp), NO_FILES);
}

struct TemporaryFolderCase {
    const char *title;
    std::string tmpdir; // below the case's root folder, made there unless it is "missing"
    std::string err;    // @FOLDER@ stands for the folder, shown as errors show it
};
TITLED_CASE(TemporaryFolderCase)

class TemporaryFolder : public AllReleases, public ::testing::WithParamInterface<TemporaryFolderCase> {};

TEST_P(TemporaryFolder, thatCannotTakeTheReportIsNamedWithTheReason)
{
    const TemporaryFolderCase &c = GetParam();
    std::string folder = root + "/" + c.tmpdir;
    if (c.tmpdir != "missing")
        mkdir(folder.c_str(), 0755);
    Outcome r = run('T', "v1|\n", 0, "", folder);
    EXPECT_EQ(r.status, 1);
    std::string shown = folder.size() > 255 ? folder.substr(0, 255) + "..." : folder;
    EXPECT_EQ(r.err, replaceAll(c.err, "@FOLDER@", shown));
    EXPECT_EQ(r.out, headLines('T', 'c') + "Migrating all releases\n");
    EXPECT_FALSE(exists(root + "/record")) << "no report command ran";
    EXPECT_EQ(listDir(work), NO_FILES);
    if (c.tmpdir != "missing") {
        EXPECT_EQ(listDir(folder), NO_FILES);
    }
}

const std::string LONG_FOLDER(250, 'd');

const TemporaryFolderCase TEMPORARY_FOLDER_CASES[] = {
    {"a blank", "t m p", "ERROR: TMPDIR \"@FOLDER@\" is refused: it holds a blank\n"},
    {"a semicolon", "t;p", "ERROR: TMPDIR \"@FOLDER@\" is refused: it holds the character \";\"\n"},
    {"a folder that does not exist", "missing",
     "ERROR: Could not create a folder for the release report in TMPDIR \"@FOLDER@\": No such file or directory\n"},
    {"a name too long for the report file", LONG_FOLDER,
     "ERROR: TMPDIR \"@FOLDER@\" is too long: the release report file would pass 255 characters\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TemporaryFolder, ::testing::ValuesIn(TEMPORARY_FOLDER_CASES),
                         titleOf<TemporaryFolderCase>);

TEST_F(AllReleases, withoutTMPDIRTheReportFileGoesToTmp)
{
    for (const std::string &tmpdir : std::vector<std::string>{"-", ""}) {
        Outcome r = run('T', "v1|\n", 0, "", tmpdir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, headLines('T', 'c') + taken({"v1"}) + tailLines('T', work));
    }
}

} // namespace
