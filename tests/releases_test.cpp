// SPDX-License-Identifier: MIT
// Release selection: -r pairs, the prompt and their limits.
#include "allreleases.h"
#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts the built program as a child in a scratch folder of its own, hands it release names as -r
// pairs or on standard input, and compares the result with what is expected. Tables of cases feed
// the parameterised tests, and a few single tests cover a terminal, the -o option and the Windows
// names. Expected output is joined from shared helpers in the order the program prints it, so a
// change of that order shows up here. A run that is refused must leave its folder without files.
struct SelectionCase {
    const char *title;
    std::vector<std::string> args; // after -C -c
    std::string input;
    int status;
    // On success the closing lines are expected after this text; on failure the output must end
    // with it.
    std::string out;   // after the lines that come before release selection
    std::string err;   // "@USAGE" stands for the usage text
    // Compared with the change list only when status is 0, in the order given and with duplicates
    // kept, so refused cases leave it empty.
    std::vector<std::string> releases;
};
TITLED_CASE(SelectionCase)

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// The run takes the releases, or stops before any file.
TEST_P(Selection, takesOrStops)
{
    const SelectionCase &c = GetParam();
    std::string dir = makeScratch();
    // These two are parameters 1 and 2, so a case's own arguments start at 3. With "-r", "v209",
    // "v210" the stray name is therefore the fifth, which is the number the error message gives.
    std::vector<std::string> args = {"-C", "-c"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = runChild({UNIX_BIN, args, ENV_C, c.input, dir});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, withUsage(c.err));
    if (c.status == 0) {
        EXPECT_EQ(r.out, headLines('C', 'c') + c.out + tailLines('C', dir));
        // Stops the test here if the files differ, because the next check reads one of them.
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
    // No warning stands between the count and the closing lines, although v2 follows the empty
    // line. The same text redirected would be reported as 1 more line not taken.
    EXPECT_EQ(r.out, headLines('C', 'c') + PROMPT + countLine(1) + tailLines('C', dir));
    EXPECT_EQ(readFile(dir + "/migrate2.lst"), changeListWith({"v1"}));
    removeTree(dir);
}

// The two sides of the length limit. The refusal of the longer one quotes its first 255 characters
// and then "...", which is why the shorter one also appears in that message.
const std::string NAME_255(255, 'n');
const std::string NAME_256(256, 'n');

// In "v1\n\nv2\n\nv3" the first empty line closes the list with v1; of the lines left, v2 and v3
// count and the empty one does not, giving 2. A name refused at the prompt leaves PROMPT as the
// last output, with no count after it. After -r, the names accepted before the error are still
// listed, as v209 is when parameter 5 is wrong. The zero byte case passes its length of 4, since a
// plain literal would end at the zero and lose the rest.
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

// The empty first argument gives these tests no prefix. A second instantiation of the same suite
// would need a name of its own.
INSTANTIATE_TEST_SUITE_P(, Selection, ::testing::ValuesIn(SELECTION_CASES));

// Names of 255 characters, each with a blank after it.
struct LimitCase {
    const char *title;
    // How many -r pairs go on the command line.
    int names;
    int status;
    std::string err;
    std::vector<std::string> files;
};
TITLED_CASE(LimitCase)

class SelectionLimits : public ::testing::TestWithParam<LimitCase> {};

std::string limitName(int i)
{
    // 254 letters and one digit make 255, the longest name that is accepted, so the length of a
    // single name is never the reason for a refusal. The digit repeats after ten names, which does
    // no harm because duplicates are counted again.
    return std::string(254, 'n') + static_cast<char>('0' + i % 10);
}

// The release list holds at most 19999 characters.
TEST_P(SelectionLimits, at19999Characters)
{
    const LimitCase &c = GetParam();
    std::string dir = makeScratch();
    std::vector<std::string> args = {"-C", "-c"};
    // Every pass adds 255 characters and a blank, 256 in all, to the release list.
    for (int i = 0; i < c.names; i++)
        args.insert(args.end(), {"-r", limitName(i)});
    Outcome r = runChild({UNIX_BIN, args, ENV_C, "", dir});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(listDir(dir), c.files);
    removeTree(dir);
}

// 78 names take 78 * 256 = 19968 characters, which fits. One more would make 20224, past 19999.
// Numbering starts at 0, so the 79th name, the one the error must quote, is limitName(78).
const LimitCase LIMIT_CASES[] = {
    {"78 names fill 19968 characters and are taken", 78, 0, "", DEFAULT_FILES},
    {"a 79th name would pass the limit and is refused", 79, 1,
     "ERROR: The release list would pass 19999 characters at release \"" + limitName(78) + "\"\n",
     NO_FILES},
};

INSTANTIATE_TEST_SUITE_P(, SelectionLimits, ::testing::ValuesIn(LIMIT_CASES));

// -o uses up the argument after it, so nothing is left to be read as a release and the name has to
// come from standard input.
TEST(SelectionPrompt, theBaseNameOptionLeavesNoReleaseArgumentSoThePromptIsTaken)
{
    std::string dir = makeScratch();
    Outcome r = runChild({UNIX_BIN, {"-C", "-f", "-o", "out"}, ENV_C, "v1\n", dir});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, openingLines('C', 'f') + familyLines("zf") + baseNames("out") + PROMPT +
                         countLine(1) + tailLines('C', dir));
    // All three names are built on the base name given with -o.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"out.txt", "out1.lst", "out2.lst"}));
    removeTree(dir);
}

// A name that Windows cannot make a folder of stops the Intel build before
// any file, given as -r or typed; the UNIX build takes it.
TEST(WindowsReleaseNames, stopTheIntelBuildAloneBeforeAnyFile)
{
    const struct {
        std::string name;
        // Expected from the Intel build only; for the UNIX build the same row expects no error
        // text.
        std::string intelError;
    } rows[] = {
        {"con", "ERROR: Release name \"con\" is refused: Windows reads it as a device\n"},
        {"v1.", "ERROR: Release name \"v1.\" is refused: it ends with \".\", which Windows drops "
                "from a folder name\n"},
    };
    // Two names, two programs and two ways of giving the name make eight runs, each in a fresh
    // folder so that files of one cannot count for the next.
    for (const auto &row : rows) {
        for (const std::string &program : {UNIX_BIN, INTEL_BIN}) {
            bool intel = program == INTEL_BIN;
            for (bool typed : {false, true}) {
                std::string dir = makeScratch();
                std::vector<std::string> args = {"-C", "-c"};
                // Without the pair the program prompts, and the name then arrives as a line of
                // standard input.
                if (!typed)
                    args.insert(args.end(), {"-r", row.name});
                Outcome r = runChild({program, args, ENV_C, typed ? row.name + "\n" : "", dir});
                // All runs share one test, so the title tells which combination failed. The checks
                // below do not stop the loop, and the remaining combinations still run.
                std::string title = row.name + (typed ? " typed" : " as -r") + ", " + flavourOf(program);
                EXPECT_EQ(r.status, intel ? 1 : 0) << title;
                EXPECT_EQ(r.err, intel ? row.intelError : "") << title;
                EXPECT_EQ(listDir(dir), intel ? NO_FILES : DEFAULT_FILES) << title;
                removeTree(dir);
            }
        }
    }
}

} // namespace
