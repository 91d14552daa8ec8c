// SPDX-License-Identifier: MIT
// Every written command does what it says: the inputs that would change a
// command line are refused where they would reach one, the others are
// accepted unchanged, and the "!" lines of real runs, handed to /bin/sh as
// the migration utility hands them, make exactly the directories and calls
// they name.
#include "allreleases.h"
#include "common.h"
#include "model/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Begins with a comma because it continues the reason, as in "it holds a blank, and the snapshot
// view (-f) writes it ...".
const std::string ROOT_WHY = ", and the snapshot view (-f) writes it unquoted into command lines";

// What a run prints once its family is taken. A snapshot that refuses the family stops before the
// family lines, so those rows use openingLines alone.
std::string opening(char source, char view, const std::string &family)
{
    return openingLines(source, view) + familyLines(family);
}

const std::string ONE_RELEASE = selectionLines({"alpha"});

// Each row runs in a folder of its own, PARENT/LEAF.
template <typename Case> class InLeafFolder : public ::testing::TestWithParam<Case> {
protected:
    // The row chooses the name of dir, which may hold blanks, tabs or a backslash at its end;
    // parent is an ordinary scratch folder around it, so that removing parent clears both.
    std::string parent, dir;

    // Case must have a member leaf. GetParam is reached through this-> because the base class
    // depends on the template parameter, and the compiler would not look for the bare name there.
    void SetUp() override
    {
        parent = makeScratch();
        dir = parent + "/" + this->GetParam().leaf;
        // A fatal failure in SetUp keeps the test body from running, so no program is started in a
        // folder that does not exist.
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    // Runs after a failed ASSERT in the body as well, so the folders go whatever the outcome.
    void TearDown() override { removeTree(parent); }
};

// The files of an accepted run of release alpha, with base name base and
// root directory root: exactly those three, as the golden files hold them.
void expectGoldenFiles(const std::string &dir, const std::string &base, char source, char view,
                       const std::string &program, const std::string &root)
{
    // Fatal, so that the comparisons below do not read files that are missing. It leaves this
    // function only, not the test that called it. The listing is of dir itself, so base must not
    // lead into another folder.
    ASSERT_EQ(listDir(dir), (std::vector<std::string>{base + ".txt", base + "1.lst", base + "2.lst"}));
    const std::string flavour = flavourOf(program);
    // The golden text is chosen by source and view alone: both flavours must write the same first
    // list. The second list also depends on flavour and root, and the instruction file on source,
    // flavour and base name but not on the view.
    EXPECT_EQ(readFile(dir + "/" + base + "1.lst"), firstGolden(source, view));
    EXPECT_EQ(readFile(dir + "/" + base + "2.lst"), secondGolden(source, view, flavour, 1, root));
    EXPECT_EQ(readFile(dir + "/" + base + ".txt"), instructionGolden(source, flavour, base));
}

// Tokens in the expected texts: @ROOT for the run's folder, @TAIL for the
// lines from the root directory on of a run that goes through.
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
    // Empty in the refused rows, where no file is expected and the field is not read.
    std::string base; // of the files an accepted run writes
};
TITLED_CASE(RunCase)

class Commands : public InLeafFolder<RunCase> {};

// A refused input stops the run before any file; an accepted one is
// written unchanged into the golden files.
TEST_P(Commands, takeOnlySafeInputs)
{
    const RunCase &c = GetParam();
    // The two letters of the row become the options, 'T' and 'c' giving "-T" "-c"; the same vector
    // later goes to the model, so program and model judge the same command line.
    std::vector<std::string> args = {std::string("-") + c.source, std::string("-") + c.view};
    args.insert(args.end(), c.more.begin(), c.more.end());
    Outcome r = runChild({c.program, args, c.env, "", dir});
    // @TAIL must be replaced first, because its text brings @ROOT with it. The other way round, a
    // literal "@ROOT" would be left in the expected output.
    auto expand = [&](const std::string &text) {
        return replaceAll(replaceAll(text, "@TAIL", tailLines(c.source, "@ROOT")), "@ROOT", dir);
    };
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.err, expand(c.err));
    // The model that the arguments harness judges by gives the same run.
    Expected model = expected(runOf(c.program == INTEL_BIN, args, c.env, dir));
    // The row's written texts are held against the program above and against the model here. A
    // model that drifts from the program therefore fails in a row with a title, not only on some
    // input of the harness.
    EXPECT_EQ(model.success, c.status == 0);
    EXPECT_EQ(model.out, expand(c.out)) << "the model's standard output";
    EXPECT_EQ(model.err, expand(c.err)) << "the model's standard error";
    if (c.status != 0) {
        // Nothing at all may be there, not even an empty or half-written list, so each check that
        // refuses must come before the first file is opened.
        EXPECT_EQ(listDir(dir), NO_FILES);
    } else {
        expectGoldenFiles(dir, c.base, c.source, c.view, c.program, dir);
    }
}

const std::vector<std::string> ALPHA = {"-r", "alpha"};
const std::vector<std::string> ENV_T_FAMILY_BLANK = {"HV_FAMILY_CLIENT=my fam", "HV_FAMILY=t"};
// ZELM_FAMILY is set but empty, which is not the same as missing: a missing variable stops either
// view with its own error, while an empty one is taken by the change view and refused as "it is
// empty" by a snapshot.
const std::vector<std::string> ENV_C_FAMILY_EMPTY = {"ZELM_FAMILY=", "ZELM_KEYS=YES",
                                                     "ZELM_BECOME=b", "HV_FAMILY=t"};

// -o must come before the release, since it counts as an option only at position 3. The release
// stays alpha because expectGoldenFiles compares with the files for that name.
std::vector<std::string> withBase(const std::string &base)
{
    return {"-o", base, "-r", "alpha"};
}

// shown is the name as the message prints it, already escaped by the caller: a tab appears as \t
// and a backslash doubled, so the base name a\b is passed here with two backslashes.
std::string baseRefused(const std::string &shown, const std::string &reason)
{
    return "ERROR: Output FileName \"" + shown + "\" is refused: " + reason + "\n";
}

// Long, yet within the 255 bytes that a Linux file system allows for one name, because the extract
// folders are named after releases.
const std::string LONG_NAME(200, 'n');

// The expected output also fixes the order of the checks. A snapshot's refused family stops after
// the opening lines, while a refused base name comes after the family lines, so the family has
// been taken by then. The name a%s%d%%b must come back unchanged in the message, which would fail
// if it were ever used as a printf format. The backslash rows differ by build: refused in UNIX,
// kept in Intel, where on Linux it becomes part of the file names.
const RunCase COMMAND_CASES[] = {
    // The source family is checked where it reaches a command line.
    {"the change view accepts and prints a family with a blank", UNIX_BIN, 'T', 'c', ALPHA,
     ENV_T_FAMILY_BLANK, "w", 0, opening('T', 'c', "my fam") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL",
     "", "migrate"},
    {"the change view accepts and prints an empty family", INTEL_BIN, 'C', 'c', ALPHA,
     ENV_C_FAMILY_EMPTY, "w", 0, opening('C', 'c', "") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL", "",
     "migrate"},
    {"the change view accepts a family with a semicolon", UNIX_BIN, 'T', 'c', ALPHA,
     {"HV_FAMILY_CLIENT=fam;rm", "HV_FAMILY=t"}, "w", 0,
     opening('T', 'c', "fam;rm") + DEFAULT_NAMES + ONE_RELEASE + "@TAIL", "", "migrate"},
    {"a snapshot refuses an empty family", UNIX_BIN, 'C', 'f', ALPHA, ENV_C_FAMILY_EMPTY, "w", 1,
     openingLines('C', 'f'), "ERROR: ZELM_FAMILY \"\" is refused: it is empty\n", ""},
    {"a snapshot refuses a family with a blank", INTEL_BIN, 'T', 'f', ALPHA, ENV_T_FAMILY_BLANK,
     "w", 1,
     openingLines('T', 'f'), "ERROR: HV_FAMILY_CLIENT \"my fam\" is refused: it holds a blank\n", ""},
    // The base name goes into the instruction file's commands.
    {"a base name with a command after a semicolon is refused", UNIX_BIN, 'C', 'c',
     withBase("x;touch y"), ENV_C, "w", 1, opening('C', 'c', "zf"),
     baseRefused("x;touch y", "it holds the character \";\""), ""},
    {"a base name with a blank is refused", INTEL_BIN, 'T', 'f', withBase("my out"), ENV_T, "w", 1,
     opening('T', 'f', "hf"), baseRefused("my out", "it holds a blank"), ""},
    {"a base name that begins with a minus is refused", UNIX_BIN, 'T', 'c', withBase("-x"), ENV_T,
     "w", 1, opening('T', 'c', "hf"), baseRefused("-x", "it begins with \"-\""), ""},
    // sh reads "zelmxfer < ~/fam11.lst" from the home folder, not from ./~.
    {"a base name that begins with a tilde is refused", UNIX_BIN, 'C', 'c', withBase("~/fam1"),
     ENV_C, "w", 1, opening('C', 'c', "zf"), baseRefused("~/fam1", "it begins with \"~\""), ""},
    {"a base name with a tab is refused and shown escaped", UNIX_BIN, 'T', 'c', withBase("a\tb"),
     ENV_T, "w", 1, opening('T', 'c', "hf"), baseRefused("a\\tb", "it holds the character \"\\t\""),
     ""},
    {"a base name with a percent sign is refused", UNIX_BIN, 'C', 'f', withBase("a%s%d%%b"), ENV_C,
     "w", 1, opening('C', 'f', "zf"), baseRefused("a%s%d%%b", "it holds the character \"%\""), ""},
    {"a base name with a redirection is refused", INTEL_BIN, 'C', 'c', withBase("out>x"), ENV_C,
     "w", 1, opening('C', 'c', "zf"), baseRefused("out>x", "it holds the character \">\""), ""},
    {"a base name with a dollar sign is refused", UNIX_BIN, 'T', 'f', withBase("$HOME"), ENV_T, "w",
     1, opening('T', 'f', "hf"), baseRefused("$HOME", "it holds the character \"$\""), ""},
    {"a backslash in a UNIX base name is refused", UNIX_BIN, 'T', 'c', withBase("a\\b"), ENV_T, "w",
     1, opening('T', 'c', "hf"), baseRefused("a\\\\b", "it holds the character \"\\\\\""), ""},
    {"an Intel base name may hold a backslash", INTEL_BIN, 'T', 'c', withBase("a\\b"), ENV_T, "w", 0,
     opening('T', 'c', "hf") + baseNames("a\\b") + ONE_RELEASE + "@TAIL", "", "a\\b"},
    {"an ordinary base name is accepted", UNIX_BIN, 'C', 'f', withBase("v2.1_out+x@y-z"), ENV_C,
     "w", 0, opening('C', 'f', "zf") + baseNames("v2.1_out+x@y-z") + ONE_RELEASE + "@TAIL", "",
     "v2.1_out+x@y-z"},
    {"an inner minus sign is accepted", UNIX_BIN, 'T', 'c', withBase("out-x"), ENV_T, "w", 0,
     opening('T', 'c', "hf") + baseNames("out-x") + ONE_RELEASE + "@TAIL", "", "out-x"},
};

INSTANTIATE_TEST_SUITE_P(, Commands, ::testing::ValuesIn(COMMAND_CASES));

// The root directory goes unquoted into the snapshot commands. A run in
// PARENT/LEAF with release alpha; the root the run names is that folder
// unless the row says otherwise.
struct RootCase {
    // Rows give the fields by position and most stop after refusal; named then takes its default,
    // the folder of the run.
    const char *title;
    std::string program;
    char source, view;
    std::string leaf;
    std::string refusal; // what the refusal says the folder holds, empty when accepted
    std::string named = "@ROOT"; // the root as an accepted run names it, @PARENT its parent
};
TITLED_CASE(RootCase)

class RootDirectory : public InLeafFolder<RootCase> {};

TEST_P(RootDirectory, inCommandLines)
{
    const RootCase &c = GetParam();
    Outcome r = runChild({c.program, {std::string("-") + c.source, std::string("-") + c.view, "-r",
                                      "alpha"},
                          envFor(c.source), "", dir});
    // Printed in both outcomes: the root is checked only after the releases have been taken, so a
    // refusal leaves these lines on standard output and adds no tail.
    std::string selection = headLines(c.source, c.view) + ONE_RELEASE;
    if (c.refusal.empty()) {
        // For the Intel row with leaf "end\" this gives PARENT/end, while the folder on disk keeps
        // its backslash. That is why expectGoldenFiles gets two paths: dir to find the files and
        // named for the root written in them.
        std::string named = replaceAll(replaceAll(c.named, "@ROOT", dir), "@PARENT", parent);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, selection + tailLines(c.source, named));
        expectGoldenFiles(dir, "migrate", c.source, c.view, c.program, named);
    } else {
        // Backslashes are doubled before the tab is turned into \t. In the other order the
        // backslash of that \t would be doubled too, and a folder a<tab>b would be expected with
        // two backslashes before the t.
        std::string shown = replaceAll(replaceAll(dir, "\\", "\\\\"), "\t", "\\t");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: Root directory \"" + shown + "\" is refused: it holds " +
                             c.refusal + ROOT_WHY + "\n");
        EXPECT_EQ(r.out, selection);
        EXPECT_EQ(listDir(dir), NO_FILES);
    }
}

// The argument is the character in its escaped form, so a backslash is given as two of them and a
// tab as backslash and t.
std::string character(const std::string &shown)
{
    return "the character \"" + shown + "\"";
}

// Several names stand in more than one row because the answer depends on view or build: "my work"
// and "a;b" are refused in a snapshot and taken in the change view, where the root does not reach
// a command line, and "a\b" is refused in UNIX but is an ordinary path in Intel.
const RootCase ROOT_CASES[] = {
    {"UNIX refuses a blank in a snapshot", UNIX_BIN, 'T', 'f', "my work", "a blank"},
    {"Intel built on Linux has no short names and refuses a blank", INTEL_BIN, 'C', 'f', "my work",
     "a blank"},
    {"the change view accepts a blank in UNIX", UNIX_BIN, 'T', 'c', "my work", ""},
    {"the change view accepts a blank in Intel", INTEL_BIN, 'C', 'c', "my work", ""},
    {"the change view accepts a semicolon", UNIX_BIN, 'T', 'c', "a;b", ""},
    {"a semicolon is refused", UNIX_BIN, 'T', 'f', "a;b", character(";")},
    {"a dollar sign is refused", INTEL_BIN, 'T', 'f', "a$b", character("$")},
    {"a percent sign is refused in Intel", INTEL_BIN, 'T', 'f', "a%b", character("%")},
    {"an ampersand is refused", UNIX_BIN, 'T', 'f', "a&b", character("&")},
    {"a single quote is refused", UNIX_BIN, 'T', 'f', "a'b", character("'")},
    {"a comma is refused for the Intel interpreter", INTEL_BIN, 'T', 'f', "a,b", character(",")},
    {"a tab is refused and shown escaped", UNIX_BIN, 'T', 'f', "a\tb", character("\\t")},
    {"a backslash is refused in UNIX", UNIX_BIN, 'T', 'f', "a\\b", character("\\\\")},
    {"UNIX refuses a folder that ends in a backslash", UNIX_BIN, 'C', 'f', "trail\\",
     character("\\\\")},
    {"UNIX keeps a backslash at the end in the change view", UNIX_BIN, 'T', 'c', "trail\\", ""},
    {"a backslash is the Intel separator", INTEL_BIN, 'T', 'f', "a\\b", ""},
    {"Intel drops one backslash at the end", INTEL_BIN, 'T', 'f', "end\\", "", "@PARENT/end"},
    {"ordinary punctuation is accepted", UNIX_BIN, 'T', 'f', "v-1.2_x+y@z", ""},
};

INSTANTIATE_TEST_SUITE_P(, RootDirectory, ::testing::ValuesIn(ROOT_CASES));

// Two ways in which the directory's name cannot be used: it is too long, or it no longer exists.
// Each has its own error line.
TEST(CurrentDirectory, thatCannotBeNamedStopsTheRunBeforeAnyFile)
{
    std::string parent = makeScratch();
    // Deep enough that the full name passes 255 characters.
    std::string deep = parent;
    // Each turn adds 41 characters, so from a parent of 20 it makes seven folders and stops at
    // 307. The name is built from short parts because one part may not pass 255 characters, and
    // mkdir is called at each level because it makes only the last folder of a path.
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
    // A process can stay in a directory that has been removed, but the system then has no name to
    // give for it. There is no folder left to list afterwards, so only the status and the error
    // line are checked.
    child.removeDirFirst = true;
    r = runChild(child);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: Could not read the name of the current directory\n");
    removeTree(parent);
}

// The base name may lead into a folder that exists: the files go there, while the root directory
// in the output stays the folder of the run.
TEST(BaseName, aPathToAnotherFolderIsAccepted)
{
    std::string dir = makeScratch();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    // Both builds write to the same names, the second over the files of the first. The instruction
    // file is therefore compared inside the loop, directly after the run that wrote it.
    for (const std::string &program : {UNIX_BIN, INTEL_BIN}) {
        Outcome r = runChild({program, {"-T", "-f", "-o", "sub/out", "-r", "alpha"}, ENV_T, "", dir});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, opening('T', 'f', "hf") + baseNames("sub/out") + ONE_RELEASE +
                             tailLines('T', dir));
        EXPECT_EQ(listDir(dir + "/sub"),
                  (std::vector<std::string>{"out.txt", "out1.lst", "out2.lst"}));
        EXPECT_EQ(readFile(dir + "/sub/out.txt"), instructionGolden('T', flavourOf(program), "sub/out"));
    }
    removeTree(dir);
}

// -a runs the report command with the family in it.
struct FamilyCase {
    const char *title;
    char source;
    // A plain pointer because it is handed to ReportRun::sourceFamily, where null would mean
    // keeping the usual family; the empty string is a value of its own and must reach the run.
    const char *family;
    std::string reason;
};
TITLED_CASE(FamilyCase)

class AllReleasesFamily : public AllReleases, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(AllReleasesFamily, isRefusedBeforeTheReportCommandRuns)
{
    const FamilyCase &c = GetParam();
    ReportRun how;
    how.source = c.source;
    how.sourceFamily = c.family;
    Outcome r = run(how);
    EXPECT_EQ(r.status, 1);
    // The family has already been printed, because the change view takes it unchecked until -a
    // needs it for the report command. The list of releases has begun but holds none.
    EXPECT_EQ(r.out, opening(c.source, 'c', c.family) + DEFAULT_NAMES + allLines({}));
    EXPECT_EQ(r.err, "ERROR: " + familyVariable(c.source) + " \"" + c.family + "\" is refused: " +
                         c.reason + "\n");
    EXPECT_FALSE(exists(root + "/record")) << "the report command ran";
    // No report folder may be left behind in the place where TMPDIR points.
    EXPECT_EQ(listDir(tmp), NO_FILES);
    EXPECT_EQ(listDir(work), NO_FILES);
}

// The change view accepts these same values with -r, as COMMAND_CASES shows; it is the report
// command of -a that makes them refusable here.
const FamilyCase FAMILY_CASES[] = {
    {"an empty Halvern family", 'T', "", "it is empty"},
    {"an empty ZELM family", 'C', "", "it is empty"},
    {"a Halvern family with a blank", 'T', "my fam", "it holds a blank"},
    {"a ZELM family with a semicolon", 'C', "fam;rm", "it holds the character \";\""},
};

INSTANTIATE_TEST_SUITE_P(, AllReleasesFamily, ::testing::ValuesIn(FAMILY_CASES));

// Standard output and standard error in one file, as in
// "torvanel ... > run.log 2>&1": the log reads in the order of the run.
struct LogCase {
    const char *title;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    // Both streams in one text, in the order in which they must reach the file.
    std::string log; // @ROOT for the directory of the run
};
TITLED_CASE(LogCase)

class CombinedLog : public ::testing::TestWithParam<LogCase> {};

// Standard output to a regular file is normally held in a buffer while standard error goes out at
// once. A run that did not flush before an error would put the error line ahead of the text
// printed earlier, which separate captures cannot show.
TEST_P(CombinedLog, readsInTheOrderTheRunPrinted)
{
    const LogCase &c = GetParam();
    std::string dir = makeScratch();
    // The log has a folder of its own, outside the directory in which the program runs and writes
    // its lists.
    std::string logDir = makeScratch();
    // After -c and its script, sh takes the next argument as $0 and the rest as "$@", so UNIX_BIN
    // is the program and the row's arguments follow. The quotes keep "v;1" one argument, exec
    // makes the program's exit status the one seen here, and 2>&1 after the redirection lets both
    // streams share one file position.
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" > \"$LOG\" 2>&1", UNIX_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = c.env;
    env.push_back("LOG=" + logDir + "/run.log");
    Outcome r = runChild({"/bin/sh", args, env, "", dir});
    EXPECT_EQ(r.status, c.status);
    // Empty captures show that both streams went to the log and nothing slipped past it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(logDir + "/run.log"), replaceAll(c.log, "@ROOT", dir));
    removeTree(dir);
    removeTree(logDir);
}

// In the last row the error for ZELM_KEYS comes before the warning about it and the one for
// ZELM_BECOME after, an order that the tests with separate streams cannot tell.
const LogCase LOG_CASES[] = {
    {"a refused release name follows the releases taken", {"-T", "-f", "-r", "v209", "-r", "v;1"},
     ENV_T, 1,
     headLines('T', 'f') + listLines({"v209"}) +
         "ERROR: Release name \"v;1\" is refused: it holds the character \";\"\n"},
    {"the usage text follows its error line", {"-C", "-c", "-r", "v209", "x"}, ENV_C, 1,
     headLines('C', 'c') + listLines({"v209"}) + withUsage("ERROR: Parameter 5 must be -r\n@USAGE")},
    {"the variable errors stand among the opening lines", {"-C", "-c", "-r", "v209"},
     {"ZELM_FAMILY=zf", "HV_FAMILY=t"}, 0,
     openingLines('C', 'c') + unsetError("ZELM_KEYS") + KEYS_WARNING + unsetError("ZELM_BECOME") +
         familyLines("zf") + DEFAULT_NAMES + selectionLines({"v209"}) + tailLines('C', "@ROOT")},
};

INSTANTIATE_TEST_SUITE_P(, CombinedLog, ::testing::ValuesIn(LOG_CASES));

// The "!" lines of migrate2.lst run through /bin/sh, as the migration
// utility runs them, with stand-ins for mkdir and the extract commands that
// record every call, one argument per line.
struct ShellCase {
    const char *title;
    char source;
    std::vector<std::string> releases;
};
TITLED_CASE(ShellCase)

class ShellLines : public ::testing::TestWithParam<ShellCase> {};

// The calls a snapshot block makes, as the stand-ins record them.
std::string expectedCalls(char source, const std::string &name, const std::string &root,
                          const std::string &family)
{
    // Each call is the command's name on one line, then its arguments in brackets, one per line.
    // The brackets make an empty or split argument visible: a folder broken at a blank would give
    // two bracketed lines instead of one.
    std::string dir = root + "/extract/" + name;
    std::string calls = "mkdir\n[-p]\n[" + dir + "]\n";
    if (source == 'T')
        return calls + "hvn\n[release]\n[-extract]\n[" + name + "]\n[-nokeys]\n[-crlf]\n[-root]\n[" +
               dir + "]\n[-family]\n[" + family + "]\n";
    return calls + "Release\n[-extract]\n[" + name + "]\n[-committed]\n[-nokeys]\n[-node]\n[node7]\n"
                   "[-root]\n[" + dir + "]\n[-family]\n[" + family + "]\n";
}

// Two programs run in turn: torvanel writes the list, then sh runs the "!" lines taken from it.
// What the shell made of the lines is compared, not how they are written, so a wrong quote or a
// split word shows as a wrong call.
TEST_P(ShellLines, makeExactlyTheDirectoriesAndCallsTheyName)
{
    const ShellCase &c = GetParam();
    std::string scratch = makeScratch();
    std::string bin = scratch + "/bin";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    // Each stand-in records its name and its arguments, then the real mkdir
    // makes the directory.
    const std::string record = "#!/bin/sh\n"
                               "{ echo \"${0##*/}\"; for a in \"$@\"; do echo \"[$a]\"; done; } >> \"$CALLS\"\n";
    writeFile(bin + "/mkdir", record + "exec /bin/mkdir \"$@\"\n", 0755);
    writeFile(bin + "/hvn", record, 0755);
    writeFile(bin + "/Release", record, 0755);
    // A fixed name in place of the machine's own, so that the expected calls are the same wherever
    // the test runs.
    writeFile(bin + "/hostname", "#!/bin/sh\necho node7\n", 0755);

    // A directory whose name uses the characters a root may hold.
    std::string root = scratch + "/Root.dir_2+x@y-z~1";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    // Like the root above, it mixes punctuation that the checks accept, to show that the shell
    // passes these characters on unchanged.
    const std::string family = "fam.1_a+b@c-d";
    std::vector<std::string> args = {std::string("-") + c.source, "-f"};
    for (const std::string &name : c.releases) {
        args.push_back("-r");
        args.push_back(name);
    }
    // Each source reads its family from its own variable, and ZELM looks up two more. With all of
    // them set, the run has no missing variable to report.
    std::vector<std::string> env = c.source == 'T'
                                       ? std::vector<std::string>{"HV_FAMILY_CLIENT=" + family, "HV_FAMILY=t"}
                                       : std::vector<std::string>{"ZELM_FAMILY=" + family, "ZELM_KEYS=YES",
                                                                  "ZELM_BECOME=b", "HV_FAMILY=t"};
    Outcome run = runChild({UNIX_BIN, args, env, "", root});
    // Fatal because the rest reads the list this run writes; the message carries the run's own
    // error text.
    ASSERT_EQ(run.status, 0) << run.err;

    std::string list = readFile(root + "/migrate2.lst");
    // The directories that the list names to the migration utility, in list order, to be compared
    // with those that the shell makes.
    std::vector<std::string> tops = linesAfter(list, "set top ");
    writeFile(scratch + "/lines.sh", shellScript(list));
    Outcome sh = runChild({"/bin/sh", {"-e", scratch + "/lines.sh"},
                           {"PATH=" + bin + ":/usr/bin:/bin", "CALLS=" + scratch + "/calls"}, "", root});
    EXPECT_EQ(sh.status, 0) << sh.err;
    EXPECT_EQ(sh.out, "");
    EXPECT_EQ(sh.err, "");

    // Calls are counted for each release given, directories for each different name. With v1 given
    // twice, calls holds two blocks and made ends with one entry.
    std::string calls;
    std::vector<std::string> made;
    for (const std::string &name : c.releases) {
        calls += expectedCalls(c.source, name, root, family);
        made.push_back(name);
    }
    EXPECT_EQ(readFile(scratch + "/calls"), calls);
    // Each mkdir made exactly the directory that "set top" names, and
    // nothing else.
    std::sort(made.begin(), made.end());
    // unique removes only neighbours that are equal, so the sort has to come first; the sorted
    // order is also the one in which the listing is compared.
    made.erase(std::unique(made.begin(), made.end()), made.end());
    EXPECT_EQ(listDir(root + "/extract"), made);
    // Fatal because the loop uses one index for both vectors.
    ASSERT_EQ(tops.size(), c.releases.size());
    for (size_t i = 0; i < tops.size(); i++) {
        EXPECT_EQ(tops[i], root + "/extract/" + c.releases[i]);
        EXPECT_EQ(listDir(tops[i]), NO_FILES);
    }
    // The run's three files and the one extract folder, so a line that redirected or created
    // something beside them would be seen here.
    EXPECT_EQ(listDir(root), (std::vector<std::string>{"extract", "migrate.txt", "migrate1.lst",
                                                        "migrate2.lst"}));
    removeTree(scratch);
}

// Names with the punctuation that a release name may hold, inside it or at its end as in "c++",
// and the 200-character one. LONG_NAME must be defined above, since this list copies it.
const std::vector<std::string> ORDINARY = {"v2.09", "rel_1", "c++", "a@b", "x-y", "v.1.2-rc_3+b@7",
                                           LONG_NAME};

// The repeated name runs mkdir -p twice on one directory, which must succeed the second time or -e
// would stop the script before the second extract.
const ShellCase SHELL_CASES[] = {
    {"Halvern snapshot of ordinary names", 'T', ORDINARY},
    {"ZELM snapshot of ordinary names", 'C', ORDINARY},
    {"Halvern snapshot of one name given twice", 'T', {"v1", "v1"}},
    {"ZELM snapshot of a name of 200 characters", 'C', {LONG_NAME}},
};

INSTANTIATE_TEST_SUITE_P(, ShellLines, ::testing::ValuesIn(SHELL_CASES));

} // namespace
