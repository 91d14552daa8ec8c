// SPDX-License-Identifier: MIT
// In-process tests of the helpers and readers that hold logic of their own.
#include "diag.h"
#include "names.h"
#include "os.h"
#include "releases.h"
#include "shared.h"
#include "support.h"
#include "textutil.h"
#include "writers/writers.h"
#include "model/model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Calls the program's helpers, readers and writers directly in the test process and compares
// return codes, buffers and error texts with expected values, mostly row by row from tables.
// Readers get their input from temporary streams filled by streamOf; what writers produce goes
// into temporary streams that contents reads back and closes. Expected values are written out in
// the rows, taken from golden files or computed by the model's rule functions. The tests share
// only constants and helper functions, so they can run in any order.
TEST(CheckedText, valuesThatDoNotFitAreRefusedAndLeaveNothingHalf)
{
    // Five bytes hold four characters and the terminator, so "abcd" just fits and "abcde" is one
    // too long.
    char small[5];
    EXPECT_EQ(copyOrEmpty(small, sizeof small, "abcd"), 0);
    EXPECT_STREQ(small, "abcd");
    // The buffer still holds "abcd" here, so the empty string that follows shows that a refusal
    // clears the old text and leaves no cut one.
    EXPECT_EQ(copyOrEmpty(small, sizeof small, "abcde"), 1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(formatOrEmpty(small, sizeof small, "%s1", "abc"), 0);
    EXPECT_STREQ(small, "abc1");
    // Formatting is held to the same limit by its result: "a.txt" has five characters and would
    // need six bytes, although the argument is a single letter.
    EXPECT_EQ(formatOrEmpty(small, sizeof small, "%s.txt", "a"), 1);
    EXPECT_STREQ(small, "");
}

// One name with the verdict expected for it. The name is a std::string because a row may hold a
// NUL byte, which a plain C string would end at.
struct NameCase {
    std::string name;
    EmptyRule empty;
    int fault;
    // Zero-based index of the first refused byte. It is compared only in rows that expect
    // NAME_BAD_CHARACTER; elsewhere the 0 is a filler.
    size_t badAt;
};

TEST(NameRules, acceptOnlyWhatCannotChangeACommandLine)
{
    // The rows fix the limits and the order of the rules. A name of 255 characters passes and one
    // of 256 does not. "-;" breaks two rules and is reported for the character at index 1, not for
    // its leading dash. The row with the NUL gives its length of 3 explicitly, or the string would
    // stop after "a".
    const NameCase cases[] = {
        {"v209", EMPTY_REFUSED, NAME_OK, 0},
        {"fam@host@7890", EMPTY_REFUSED, NAME_OK, 0},
        {"a-b.c_d+e", EMPTY_REFUSED, NAME_OK, 0},
        {"\xc3\xa9t\xc3\xa9", EMPTY_REFUSED, NAME_OK, 0},
        {".v", EMPTY_REFUSED, NAME_OK, 0},
        {std::string(255, 'x'), EMPTY_REFUSED, NAME_OK, 0},
        {std::string(256, 'x'), EMPTY_REFUSED, NAME_TOO_LONG, 0},
        {"", EMPTY_REFUSED, NAME_EMPTY, 0},
        {"", EMPTY_ALLOWED, NAME_OK, 0},
        {".", EMPTY_REFUSED, NAME_DOTS_ONLY, 0},
        {"...", EMPTY_REFUSED, NAME_DOTS_ONLY, 0},
        {"-r", EMPTY_REFUSED, NAME_LEADING_DASH, 0},
        {"a b", EMPTY_REFUSED, NAME_BAD_CHARACTER, 1},
        {std::string("a\0b", 3), EMPTY_REFUSED, NAME_BAD_CHARACTER, 1},
        {"v\x7f", EMPTY_REFUSED, NAME_BAD_CHARACTER, 1},
        {"-;", EMPTY_REFUSED, NAME_BAD_CHARACTER, 1},
    };
    for (const NameCase &c : cases) {
        // No row expects 99, so a check that reports a bad character without setting its position
        // fails.
        size_t badAt = 99;
        EXPECT_EQ(checkNameRules(c.name.data(), c.name.size(), c.empty, &badAt), c.fault)
            << c.name;
        if (c.fault == NAME_BAD_CHARACTER) {
            EXPECT_EQ(badAt, c.badAt) << c.name;
        }
    }
    // Every printable ASCII character outside letters, digits and . _ - + @
    for (int c = 0x20; c < 0x7f; c++) {
        // The "v" in front keeps the rules on leading dashes and on names of dots alone out of
        // this sweep: "v-" and "v." must pass, though "-r" and "." are refused above.
        std::string name = std::string("v") + static_cast<char>(c);
        bool allowed = isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
        size_t badAt = 0;
        EXPECT_EQ(checkNameRules(name.data(), name.size(), EMPTY_REFUSED, &badAt) == NAME_OK, allowed) << name;
    }
}

TEST(PathRules, refuseTheCommandInterpretersSpecialCharacters)
{
    // The result is the zero-based index of the first refused character, or -1 when there is none.
    // "/home/fam/work" is 14 characters long, so the blank after it stands at index 14.
    EXPECT_EQ(findPathFault("/home/fam/work dir", BACKSLASH_REFUSED), 14);
    EXPECT_EQ(findPathFault("C:\\fam\\work", BACKSLASH_ALLOWED), -1);
    EXPECT_EQ(findPathFault("/a\\b", BACKSLASH_REFUSED), 2);
    // Each character is placed behind "/a", hence the index 2. The sweep uses the mode that lets
    // backslashes through, so it shows that this allowance does not extend to the other
    // characters.
    for (char c : std::string("'\";&|<>`$%*?[](){}!#^,=\t\n\x1b")) {
        std::string path = std::string("/a") + c;
        EXPECT_EQ(findPathFault(path.c_str(), BACKSLASH_ALLOWED), 2) << path;
    }
}

TEST(ShownValues, readAsTypedWithEveryControlCharacterEscaped)
{
    // With "\x00" typed as four characters behind it, the value is 256 long and only 255 are
    // shown. The cut drops the last 0, so the backslash is followed by a single hex digit, no
    // longer looks like an escape and stays as it is. Two visible digits would have turned it into
    // \x5c, as in the row with "\xab".
    const std::string nearCut(252, 'a');
    const struct {
        const char *title;
        std::string value;
        ValueCut cut;
        char separator;
        std::string shown;
    } rows[] = {
        {"Unix: control characters and the backslash escaped", "a\tb\nc\rd\\e\x01\x7f",
         VALUE_WHOLE, '/', "a\\tb\\nc\\rd\\\\e\\x01\\x7f"},
        {"Unix: other bytes unchanged", "v2.0 \xc3\xa9t\xc3\xa9", VALUE_WHOLE, '/',
         "v2.0 \xc3\xa9t\xc3\xa9"},
        {"Windows: a path shows each backslash once", "Z:\\tmp\\au\\wsh", VALUE_WHOLE, '\\',
         "Z:\\tmp\\au\\wsh"},
        {"Windows: control characters only as \\xNN", "a\tb\nc\rd\x1b", VALUE_WHOLE, '\\',
         "a\\x09b\\x0ac\\x0dd\\x1b"},
        {"Windows: a backslash that would read as an escape", "C:\\xab\\x1\\xg0", VALUE_WHOLE,
         '\\', "C:\\x5cxab\\x1\\xg0"},
        {"Windows: the hex digits after a backslash are looked for among the shown bytes",
         nearCut + "\\x00", VALUE_WHOLE, '\\', nearCut + "\\x0..."},
        {"a value longer than is shown ends in dots", std::string(300, 'x'), VALUE_WHOLE, '/',
         std::string(255, 'x') + "..."},
        {"a value known only in part ends in dots", "ab", VALUE_TRUNCATED, '\\', "ab..."},
    };
    for (const auto &row : rows) {
        char buffer[SHOWN_BUFFER_SIZE];
        // The separator selects the style: '/' doubles backslashes and uses short escapes such as
        // \t, while '\\' keeps most backslashes single and writes control characters as \xNN.
        EXPECT_EQ(showValueWith(buffer, row.value.data(), row.value.size(), row.cut,
                                row.separator),
                  row.shown)
            << row.title;
    }
    // The host's own form: Unix here.
    char buffer[SHOWN_BUFFER_SIZE];
    EXPECT_STREQ(showString(buffer, "a\\b\t"), "a\\\\b\\t");
}

TEST(CommandPaths, oneStepDecidesForEveryPathThatGoesUnquotedIntoACommandLine)
{
    // Optional ending of the error text. Rows that pass nullptr expect the message to stop after
    // the fault, without the comma and the reason.
    const char *why = "and the snapshot view (-f) writes it unquoted into command lines";
    const struct {
        const char *path;
        int platform;
        ShortForm shortForm;
        const char *why;
        int status;
        std::string err;
    } rows[] = {
        {"/srv/fam", UNIX, SHORT_FORM_TRIED, why, 0, ""},
        {"C:\\fam\\work", INTEL, SHORT_FORM_NONE, nullptr, 0, ""},
        {"/a\\b", UNIX, SHORT_FORM_NONE, nullptr, 1,
         "ERROR: Root directory \"/a\\\\b\" is refused: it holds the character \"\\\\\"\n"},
        // Unix keeps no short names, so the path is refused as it was given.
        {"/my work", UNIX, SHORT_FORM_TRIED, why, 1,
         std::string("ERROR: Root directory \"/my work\" is refused: it holds a blank, ") + why +
             "\n"},
        {"/my work", INTEL, SHORT_FORM_TRIED, nullptr, 1,
         "ERROR: Root directory \"/my work\" is refused: it holds a blank\n"},
        {"/a;b", INTEL, SHORT_FORM_TRIED, nullptr, 1,
         "ERROR: Root directory \"/a;b\" is refused: it holds the character \";\"\n"},
    };
    for (const auto &row : rows) {
        // The function is given a writable buffer and its size, so each row works on a fresh copy.
        // The last check of the loop expects the text unchanged whether the path was accepted or
        // refused.
        char path[NAME_BUFFER_SIZE];
        ASSERT_EQ(copyOrEmpty(path, sizeof path, row.path), 0);
        // GoogleTest allows one capture of a stream at a time, so the capture starts just before
        // the call and is fetched before the next row starts another.
        testing::internal::CaptureStderr();
        int status = settleCommandPath("Root directory", path, sizeof path, row.platform,
                                       row.shortForm, row.why);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.err) << row.path;
        EXPECT_EQ(status, row.status) << row.path;
        EXPECT_STREQ(path, row.path);
    }
}

TEST(FilePlace, namesTheFileAndTheAbsoluteFolderItLiesIn)
{
    char cwd[PATH_MAX];
    // Relative names are expected below the current folder, so the rows cannot be built without it
    // and the test stops here if it is not known.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const struct {
        const char *name;
        std::string place;
    } rows[] = {
        {"/srv/fam/migrate1.lst", "file \"migrate1.lst\" in folder \"/srv/fam\""},
        {"/migrate1.lst", "file \"migrate1.lst\" in folder \"/\""},
        {"fam/sub/migrate1.lst", "file \"migrate1.lst\" in folder \"" + std::string(cwd) + "/fam/sub\""},
        {"migrate\t1.lst", "file \"migrate\\t1.lst\" in folder \"" + std::string(cwd) + "\""},
    };
    // A file directly below the root must give the folder "/" and not an empty name, and a tab in
    // the file name must come out as the two characters \t.
    for (const auto &row : rows) {
        char place[FILE_PLACE_SIZE];
        EXPECT_EQ(describeFilePlace(place, row.name), row.place);
    }
}

// A stream over a string, as the readers see a file.
FILE *streamOf(const std::string &content)
{
    // The stream is both written and read, so it has to be rewound in between, which also puts the
    // reader at the first byte. The size is passed explicitly, so NUL bytes survive. The caller
    // closes the stream, and the temporary file disappears with it.
    FILE *f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    rewind(f);
    return f;
}

// Takes over the stream: it is closed here, so a caller must not use or close it afterwards.
std::string contents(FILE *f)
{
    // Reading after writing on one stream needs a flush or a reposition between them. The rewind
    // also makes the result start at the first byte, wherever the writer stopped.
    fflush(f);
    rewind(f);
    std::string s;
    // The character is held as an int so that EOF stays distinct from a byte of value 0xff.
    for (int c; (c = getc(f)) != EOF;)
        s += static_cast<char>(c);
    fclose(f);
    return s;
}

TEST(PromptReader, takesLinesUpToAnEmptyLineOrTheEnd)
{
    char words[RELEASE_WORDS_SIZE];
    // In the first row the empty line ends the list, so "c" is not taken and the words are "a b "
    // with a count of 2. In the last row "b c" is refused for its blank, yet the "a " taken before
    // it stays in the buffer and in the count.
    struct {
        std::string input;
        int status;
        std::string words;
        int count;
    } cases[] = {
        {"a\nb\n\nc\n", 0, "a b ", 2},
        {"a\nb", 0, "a b ", 2},
        {"", 0, "", 0},
        {"\n", 0, "", 0},
        {"a\nb c\n", 1, "a ", 1},
    };
    for (const auto &c : cases) {
        words[0] = '\0';
        // No row expects -1, so the reader has to set the count even when it takes no name.
        int count = -1;
        FILE *in = streamOf(c.input);
        EXPECT_EQ(readPromptReleases(in, words, &count), c.status) << c.input;
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(count, c.count);
        fclose(in);
    }
}

TEST(ReportReader, takesTheNameBeforeTheFirstBarOfEveryLine)
{
    char words[RELEASE_WORDS_SIZE];
    // A last line without a newline still counts. The row with 3000 extra bars shows that a very
    // long line is one line: a remainder read as a new line would add an empty name. A line
    // without a bar is refused, but names from earlier lines stay.
    struct {
        std::string report;
        int status;
        std::string words;
    } cases[] = {
        {"a|1|2\nb||\n", 0, "a b "},
        {"a|1\nb|2", 0, "a b "},
        {"a|" + std::string(3000, '|') + "\nb|\n", 0, "a b "},
        {"nobar", 1, ""},
        {"a|\nnobar\n", 1, "a "},
    };
    for (const auto &c : cases) {
        words[0] = '\0';
        FILE *report = streamOf(c.report);
        EXPECT_EQ(readReportReleases(report, "report", words), c.status) << c.report;
        EXPECT_EQ(words, c.words);
        fclose(report);
    }
}

// The Intel form's second list makes a folder of each release, so names
// that Windows reads as a device, or whose last dot it drops, are refused
// there however they come in; the UNIX form takes them. Each reader's
// refusal is the model's, and each name's verdict is written out here
// too, so that the model cannot go wrong unseen.
TEST(ReleaseNames, thatWindowsCannotMakeAFolderOfAreRefusedInTheIntelFormAlone)
{
    // Case does not matter, and the part before the first dot decides, so "nul.tar.gz" is refused.
    // A device number is one character from 1 on, which leaves "com0" and "com10" free. The byte
    // \xb9 or \xb3 and the pair \xc2\xb2 also count as such a number, while \xc2\xb4 does not.
    const struct {
        std::string name;
        bool intelRefused;
    } rows[] = {
        {"con", true},          {"NUL", true},          {"Prn", true},
        {"com1", true},         {"COM9", true},         {"aux.txt", true},
        {"Lpt9.v2", true},      {"nul.tar.gz", true},   {"com\xb9", true},
        {"LPT\xb3.x", true},    {"com\xc2\xb2", true}, {"v1.", true},
        {"v1.2.", true},        {"com0", false},        {"com10", false},
        {"lpt", false},         {"conx", false},        {"xcon", false},
        {"nul_", false},        {"com\xc2\xb4", false}, {"v1.2", false},
        {".v1", false},         {"com", false},
    };
    for (const auto &row : rows) {
        for (int platform : {UNIX, INTEL}) {
            bool intel = platform == INTEL;
            // Holds the model to the written verdict before the readers are held to the model.
            // "con" must be accepted for UNIX and refused for Intel, and "v1.2" accepted for both.
            EXPECT_EQ(ruleNameAccepted(row.name, false, intel), !(intel && row.intelRefused))
                << row.name << " in the model";
            char words[RELEASE_WORDS_SIZE] = "";
            int count = -1;
            FILE *in = streamOf(row.name + "\n");
            testing::internal::CaptureStderr();
            int status = readPromptReleases(in, words, &count, platform);
            std::string err = testing::internal::GetCapturedStderr();
            fclose(in);
            // The model gets the very text that the reader got, so status, error text and the
            // names kept can be compared one to one.
            ListVerdict typed = rulePrompt(row.name + "\n", 0, intel);
            EXPECT_EQ(status, typed.accepted ? 0 : 1) << row.name << (intel ? " (Intel)" : "");
            EXPECT_EQ(err, typed.error) << row.name;
            EXPECT_EQ(words, ruleWords(typed.names)) << row.name;

            // The buffer still holds what the prompt reader took and is used again for the report
            // reader.
            words[0] = '\0';
            // The name under test stands on the second line, so the reader meets it with "v0"
            // already taken, and the comparison covers what stays in the list after a refusal.
            FILE *report = streamOf("v0|a\n" + row.name + "|b\n");
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            status = readReportReleases(report, "report", words, platform);
            // Standard output is not compared, but the capture must be fetched to end it, or the
            // next one could not start.
            testing::internal::GetCapturedStdout();
            err = testing::internal::GetCapturedStderr();
            fclose(report);
            ListVerdict listed = ruleReport("v0|a\n" + row.name + "|b\n", 0, intel);
            EXPECT_EQ(status, listed.accepted ? 0 : 1) << row.name << (intel ? " (Intel)" : "");
            EXPECT_EQ(err, listed.error) << row.name;
            EXPECT_EQ(words, ruleWords(listed.names)) << row.name;
        }
    }
}

// The second list as the writer writes it, with the family of the golden files.
std::string secondListOf(int source, const std::string &words, const char (&root)[NAME_BUFFER_SIZE],
                         int view, int platform)
{
    // The root parameter is a reference to an array of exactly NAME_BUFFER_SIZE, so a shorter
    // buffer or a bare pointer does not compile. The stream needs no close here because contents
    // does it.
    FILE *f = tmpfile();
    writeSecondList(f, source, words.c_str(), root, source == SOURCE_ZELM ? "zf" : "hf", view,
                    platform);
    return contents(f);
}

// Declared at the full buffer size because secondListOf accepts no other; the bytes after "/r" are
// zero.
const char ROOT[NAME_BUFFER_SIZE] = "/r";

TEST(SecondList, splitsTheReleaseListAtEveryBlank)
{
    // Release selection lets neither an empty name nor one past 255
    // characters through, but the writer still writes one block per
    // blank-ended word, each name whole.
    const std::string longName(256, 'x');
    // Each blank ends a word, so two blanks in a row enclose an empty one: "a  b " gives "a", ""
    // and "b".
    const struct {
        std::string words;
        std::vector<std::string> names;
    } rows[] = {
        {"a  b ", {"a", "", "b"}},
        {"a " + longName + " b ", {"a", longName, "b"}},
    };
    // The Halvern change history: a block per release, then a line per release.
    const std::string none = golden("second-T-c-unix-0.lst");
    const size_t closing = none.find("# Common Part");
    // The position is used to cut the golden text in two, and substr would throw on npos, so the
    // test stops here if the mark is absent.
    ASSERT_NE(closing, std::string::npos);
    for (const auto &row : rows) {
        std::string blocks, changes;
        // Blocks and change lines are gathered apart because the list holds the blocks of all
        // names first and the change lines after them. For "a" and "b" that is two lines for a,
        // two for b, then one changeView line each.
        for (const std::string &name : row.names) {
            blocks += "migrate PartFullView where releaseName = '" + name + "'\n"
                      "migrate PartView where releaseName = '" + name + "'\n";
            changes += "migrate changeView where releaseName = '" + name + "' order by versionID\n";
        }
        EXPECT_EQ(secondListOf(SOURCE_HALVERN2, row.words, ROOT, CHANGE_VIEW, UNIX),
                  none.substr(0, closing) + blocks + changes + none.substr(closing))
            << row.words.size();
    }
}

TEST(SecondList, theLongestRootAndNameAreWrittenWholeInEveryVariant)
{
    // The longest root directory the run holds and a name that fills the
    // whole release list: every line that names them, the extract folder
    // made of both among them, has them whole.
    char root[NAME_BUFFER_SIZE];
    // One slash and NAME_BUFFER_SIZE - 2 letters leave exactly one byte for the terminator.
    const std::string longRoot = "/" + std::string(NAME_BUFFER_SIZE - 2, 'r');
    ASSERT_EQ(copyOrEmpty(root, sizeof root, longRoot.c_str()), 0);
    // The blank added at the call and the terminator take the last two bytes of a full release
    // list.
    const std::string name(RELEASE_WORDS_SIZE - 2, 'y');
    for (int source : {SOURCE_HALVERN2, SOURCE_ZELM}) {
        for (int view : {FILE_VIEW, CHANGE_VIEW}) {
            for (int platform : {UNIX, INTEL}) {
                // Builds the golden file's name from the three choices; ZELM, file view and Intel
                // give "second-C-f-intel-1.lst".
                std::string file = std::string("second-") + (source == SOURCE_ZELM ? "C" : "T") +
                                   (view == FILE_VIEW ? "-f-" : "-c-") +
                                   (platform == INTEL ? "intel" : "unix") + "-1.lst";
                // The golden text has placeholders for root and name. The root goes in first,
                // which works because it consists of a slash and the letter r and so cannot
                // contain "alpha" for the second replacement to hit.
                EXPECT_EQ(secondListOf(source, name + " ", root, view, platform),
                          replaceAll(replaceAll(golden(file), "@ROOT@", longRoot), "alpha", name))
                    << file;
            }
        }
    }
}

TEST(Instructions, theBaseNameIsWrittenUnchangedEvenWithPercentSigns)
{
    // The run refuses such a base name; the writer still takes it as a value.
    for (int source : {SOURCE_HALVERN2, SOURCE_ZELM}) {
        for (int platform : {UNIX, INTEL}) {
            FILE *plain = tmpfile();
            FILE *percent = tmpfile();
            // Both texts are written with the same source and platform and differ only in the base
            // name, so replacing the name in one must yield the other.
            writeInstructions(plain, "BASE", source, platform);
            writeInstructions(percent, "a%s%d%%b", source, platform);
            std::string expected = contents(plain);
            // The search resumes where the last replacement was made, and the loop ends because
            // the inserted name does not contain "BASE".
            for (size_t at = expected.find("BASE"); at != std::string::npos;
                 at = expected.find("BASE", at))
                expected.replace(at, 4, "a%s%d%%b");
            EXPECT_EQ(contents(percent), expected);
            // Makes sure that the base name occurs in the text at all; without it, two texts
            // lacking the name would also compare equal.
            EXPECT_NE(expected.find("a%s%d%%b2.lst"), std::string::npos);
        }
    }
}

TEST(ShortPath, onUnixIsThePathItselfAndNeverPassesItsBuffer)
{
    // Eight bytes take "/a b" with room to spare, but "/my work" has eight characters and needs a
    // ninth byte for the terminator. The refusal must also clear the "/a b" left from the first
    // call.
    char buffer[8];
    EXPECT_EQ(osShortPath("/a b", buffer, sizeof buffer), OS_OK);
    EXPECT_STREQ(buffer, "/a b");
    EXPECT_EQ(osShortPath("/my work", buffer, sizeof buffer), OS_TOO_LONG);
    EXPECT_STREQ(buffer, "");
}

} // namespace

// A clean-up in a signal handler takes its fault texts from a fixed table:
// each must read as the system's own, and a fault outside it by its number.
TEST(HandlerFaultTexts, readAsTheSystemsOwnOrGiveTheNumber)
{
    const int faults[] = {EPERM,  ENOENT,    EINTR,        EIO,     EBADF,     EAGAIN, ENOMEM,
                          EACCES, EBUSY,     EEXIST,       EXDEV,   ENOTDIR,   EISDIR, EINVAL,
                          ETXTBSY, EFBIG,    ENOSPC,       EROFS,   EMLINK,    ENAMETOOLONG,
                          ENOSYS, ENOTEMPTY, ELOOP,        EOVERFLOW, EOPNOTSUPP, ESTALE, EDQUOT};
    for (int fault : faults) {
        char safe[OS_REASON_SIZE];
        char system[OS_REASON_SIZE];
        // Both texts are made at run time for the same number, so the fixed table is measured
        // against the wording of the system the test runs on.
        osDescribeFaultSafely(static_cast<unsigned long>(fault), safe);
        osDescribeFault(static_cast<unsigned long>(fault), system);
        EXPECT_STREQ(safe, system) << "errno " << fault;
    }
    char unknown[OS_REASON_SIZE];
    // ECHRNG stands for a fault outside the table: the text must fall back to "error " and the
    // decimal number.
    osDescribeFaultSafely(ECHRNG, unknown);
    EXPECT_EQ(std::string(unknown), "error " + std::to_string(ECHRNG));
    // Zero is no fault, but it goes the same way as an unlisted number instead of giving an empty
    // text.
    osDescribeFaultSafely(0, unknown);
    EXPECT_STREQ(unknown, "error 0");
}
