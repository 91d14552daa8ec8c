// SPDX-License-Identifier: MIT
// In-process tests of the helpers and readers that hold logic of their own.
#include "names.h"
#include "os.h"
#include "releases.h"
#include "textutil.h"
#include "writers/writers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(CheckedText, valuesThatDoNotFitAreRefusedAndLeaveNothingHalf)
{
    char small[5];
    EXPECT_EQ(copyOrEmpty(small, sizeof small, "abcd"), 0);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(copyOrEmpty(small, sizeof small, "abcde"), 1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(formatOrEmpty(small, sizeof small, "%s1", "abc"), 0);
    EXPECT_STREQ(small, "abc1");
    EXPECT_EQ(formatOrEmpty(small, sizeof small, "%s.txt", "a"), 1);
    EXPECT_STREQ(small, "");
}

struct NameCase {
    std::string name;
    EmptyRule empty;
    int fault;
    size_t badAt;
};

TEST(NameRules, acceptOnlyWhatCannotChangeACommandLine)
{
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
        size_t badAt = 99;
        EXPECT_EQ(checkNameRules(c.name.data(), c.name.size(), c.empty, &badAt), c.fault)
            << c.name;
        if (c.fault == NAME_BAD_CHARACTER) {
            EXPECT_EQ(badAt, c.badAt) << c.name;
        }
    }
    // Every printable ASCII character outside letters, digits and . _ - + @
    for (int c = 0x20; c < 0x7f; c++) {
        std::string name = std::string("v") + static_cast<char>(c);
        bool allowed = isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
        size_t badAt = 0;
        EXPECT_EQ(checkNameRules(name.data(), name.size(), EMPTY_REFUSED, &badAt) == NAME_OK, allowed) << name;
    }
}

TEST(PathRules, refuseTheCommandInterpretersSpecialCharacters)
{
    EXPECT_EQ(findPathFault("/home/fam/work dir", BLANK_ALLOWED, BACKSLASH_REFUSED), -1);
    EXPECT_EQ(findPathFault("/home/fam/work dir", BLANK_REFUSED, BACKSLASH_REFUSED), 14);
    EXPECT_EQ(findPathFault("C:\\fam\\work", BLANK_REFUSED, BACKSLASH_ALLOWED), -1);
    EXPECT_EQ(findPathFault("/a\\b", BLANK_ALLOWED, BACKSLASH_REFUSED), 2);
    for (char c : std::string("'\";&|<>`$%*?[](){}!#^,=\t\n\x1b")) {
        std::string path = std::string("/a") + c;
        EXPECT_EQ(findPathFault(path.c_str(), BLANK_ALLOWED, BACKSLASH_ALLOWED), 2) << path;
    }
}

// A stream over a string, as the readers see a file.
FILE *streamOf(const std::string &content)
{
    FILE *f = tmpfile();
    fwrite(content.data(), 1, content.size(), f);
    rewind(f);
    return f;
}

std::string contents(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    for (int c; (c = getc(f)) != EOF;)
        s += static_cast<char>(c);
    fclose(f);
    return s;
}

TEST(PromptReader, takesLinesUpToAnEmptyLineOrTheEnd)
{
    char words[RELEASE_WORDS_SIZE];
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

const char ROOT[NAME_BUFFER_SIZE] = "/r";

TEST(SecondList, splitsTheReleaseListAtEveryBlank)
{
    // Release selection never lets an empty name through, but the writer
    // still writes one block per blank-ended word.
    std::string list = contents([] {
        FILE *f = tmpfile();
        writeSecondList(f, SOURCE_HALVERN2, "a  b ", ROOT, "fam", CHANGE_VIEW, UNIX);
        return f;
    }());
    EXPECT_NE(list.find("migrate PartView where releaseName = 'a'\n"
                        "migrate PartFullView where releaseName = ''\n"
                        "migrate PartView where releaseName = ''\n"
                        "migrate PartFullView where releaseName = 'b'\n"),
              std::string::npos);
}

TEST(SecondList, writesWholeAnyNameTheReleaseListCanHold)
{
    // Release selection lets no name past 255 characters through; the
    // writer still has no limit of its own below the list's.
    const std::string longName(256, 'x');
    const std::string wholeList(RELEASE_WORDS_SIZE - 2, 'y');
    const struct {
        std::string words;
        std::string name;
    } rows[] = {
        {"a " + longName + " b ", longName},
        {wholeList + " ", wholeList},
    };
    for (const auto &row : rows) {
        FILE *f = tmpfile();
        writeSecondList(f, SOURCE_ZELM, row.words.c_str(), ROOT, "fam", CHANGE_VIEW, UNIX);
        std::string list = contents(f);
        EXPECT_NE(list.find("migrate changeView where releaseName = '" + row.name +
                            "' order by versionID\n"
                            "migrate FileView where releaseName = '" + row.name + "'\n"),
                  std::string::npos)
            << row.name.size();
        EXPECT_EQ(list.substr(list.size() - 5), "quit\n");
    }
}

TEST(Instructions, theBaseNameIsWrittenUnchangedEvenWithPercentSigns)
{
    // The run refuses such a base name; the writer still takes it as a value.
    for (int source : {SOURCE_HALVERN2, SOURCE_ZELM}) {
        for (int platform : {UNIX, INTEL}) {
            FILE *plain = tmpfile();
            FILE *percent = tmpfile();
            writeInstructions(plain, "BASE", source, platform);
            writeInstructions(percent, "a%s%d%%b", source, platform);
            std::string expected = contents(plain);
            for (size_t at = expected.find("BASE"); at != std::string::npos;
                 at = expected.find("BASE", at))
                expected.replace(at, 4, "a%s%d%%b");
            EXPECT_EQ(contents(percent), expected);
            EXPECT_NE(expected.find("a%s%d%%b2.lst"), std::string::npos);
        }
    }
}

TEST(ShortPath, onUnixIsThePathItselfAndNeverPassesItsBuffer)
{
    char buffer[8];
    EXPECT_EQ(osShortPath("/a b", buffer, sizeof buffer), OS_OK);
    EXPECT_STREQ(buffer, "/a b");
    EXPECT_EQ(osShortPath("/my work", buffer, sizeof buffer), OS_TOO_LONG);
    EXPECT_STREQ(buffer, "");
}

} // namespace
