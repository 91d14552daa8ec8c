// SPDX-License-Identifier: MIT
// The model against what the README shows: its character lists are the
// model's, and each message it quotes is one the model gives for the value
// the README names. A README edited apart from the model, or a model rule
// that drifted from the README, fails here before any harness judges by it.
#include "model.h"
#include "support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Reads README.md from disk and compares its text with what the model's functions and constants
// give. One test cuts the "Release names" section out of it and compares the characters listed
// between backticks as sets. A second gathers the messages quoted in the text blocks and looks
// each one up in a set of lines built by calling the model with the README's values. The third
// does not open the README: it runs a table of output bases through ruleBaseError. The tests share
// only this path and the helpers, so their order does not matter. The README is looked for two
// folders above the golden folder.
const std::string README_PATH = std::string(TORVANEL_GOLDEN_DIR) + "/../../README.md";

// Gives the text from the line break before the heading up to the next "## " heading, or to the
// end of the text when none follows. A "### " heading does not end the section, since a blank must
// follow the second "#". A heading that is absent, or has no line break before it, gives "".
std::string section(const std::string &readme, const std::string &title)
{
    size_t at = readme.find("\n## " + title + "\n");
    if (at == std::string::npos)
        return "";
    // Starts one past at, because the heading just found matches this search too and would end the
    // section at once.
    size_t end = readme.find("\n## ", at + 1);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The characters of a list such as "`. _ - + @`", blanks left out.
std::set<char> charactersOf(const std::string &list)
{
    // As a set, the order of the characters and any repeats do not count. Dropping line breaks as
    // well as blanks lets a list wrap in the README.
    std::set<char> characters;
    for (char c : list)
        if (c != ' ' && c != '\n')
            characters.insert(c);
    return characters;
}

TEST(ModelAndReadme, theNameAndPathCharactersAreTheReadmes)
{
    std::string names = section(readFile(README_PATH), "Release names");
    ASSERT_FALSE(names.empty()) << "README.md has no section \"Release names\"";
    std::string lead = "ASCII letters, digits, `";
    size_t at = names.find(lead);
    // Must stop the test here: npos plus the length of lead wraps round to a small offset, and
    // unrelated text would be compared.
    ASSERT_NE(at, std::string::npos);
    at += lead.size();
    EXPECT_EQ(charactersOf(names.substr(at, names.find('`', at) - at)), charactersOf(RULE_NAME_PUNCTUATION));

    lead = "any of ``";
    at = names.find(lead);
    ASSERT_NE(at, std::string::npos);
    at += lead.size();
    // This list is fenced by double backticks, so a single backtick inside it is taken as one of
    // the characters and not as the end.
    EXPECT_EQ(charactersOf(names.substr(at, names.find("``", at) - at)),
              charactersOf(RULE_INTERPRETER_CHARACTERS));
}

// Every ERROR, Error and WARNING line of the README's text blocks.
std::vector<std::string> quotedMessages(const std::string &readme)
{
    std::vector<std::string> lines;
    bool inText = false;
    for (const std::string &line : linesOf(readme)) {
        // Every fence line sets the state anew. Only an exact "```text" met outside a text block
        // opens one; the fence that closes it finds inText true and clears it. A block of another
        // kind leaves inText false at both of its fences.
        if (line.compare(0, 3, "```") == 0)
            inText = !inText && line == "```text\n";
        else if (inText && (line.compare(0, 6, "ERROR:") == 0 || line.compare(0, 6, "Error:") == 0 ||
                            line.compare(0, 8, "WARNING:") == 0))
            lines.push_back(line);
    }
    return lines;
}

TEST(ModelAndReadme, everyMessageTheReadmeQuotesIsTheModels)
{
    std::string work = "/home/ann/work";
    // Lookup is by the whole line with its line break, so a message newly quoted in the README
    // needs an entry here, built from the same values.
    std::set<std::string> model = {
        nameError("Release name", "v1;rm"),
        pathError("Root directory", "/home/ann/my work", ruleFirstPathFault("/home/ann/my work", true, true),
                  ROOT_WHY),
        ruleBaseError("~/fam1", false),
        pathError("TMPDIR", "/home/ann/t m p", ruleFirstPathFault("/home/ann/t m p", true, true)),
        tmpdirFolderError("TMPDIR", "/scratch/tmp", "Permission denied"),
        unreadWarning(2),
        stdinIsOutputError("rel.txt"),
        unsetError("ZELM_KEYS"),
        KEYS_WARNING,
        unsetError("ZELM_BECOME"),
        writeError("migrate2.lst", work, "No space left on device"),
        writeError("migrate2.lst", work, "File too large"),
        openError("migrate.txt", work, "Too many open files"),
        replaceError("migrate2.lst", work, "it is a folder"),
        replaceError("migrate2.lst", work, "Permission denied"),
        replaceError("migrate.txt", "/tmp", "Operation not permitted"),
        STDOUT_ERROR,
        lockError("migrate.lock", work, heldLockReason(4242, "build7")),
        lockError("migrate.lock", work, UNNAMED_HOLDER_REASON),
        lockError("migrate.lock", "/mnt/share", noLocksReason("No locks available")),
        replaceError("migrate1.lst", "/tmp/au", foreignReason(1001)),
        lockError("migrate.lock", "/tmp/au", foreignReason(1001)),
        lockError("migrate.lock", "/tmp/au", NOT_REGULAR_REASON),
        lockError("migrate.lock", work, "No space left on device"),
        putBackError("migrate1.lst", work, "Input/output error", ".torvanel-k2v9qa.old1"),
        leftForNextRunError("migrate.lock", ".torvanel-k2v9qa"),
        leftForNextRunError("migrate.lock", ".torvanel-k2v9qa", {".torvanel-k2v9qa.none1"}),
        removeError("migrate1.lst", work, "Input/output error"),
        unsureCommitError(work, "Input/output error"),
        journalLeftError("migrate.lock"),
        finishedByNextRunError({"migrate.lock", ".torvanel-k2v9qa.old1", ".torvanel-k2v9qa.old2",
                                ".torvanel-k2v9qa.old3"}),
        lockError("migrate.lock", work, lockLinksReason(2)),
        lockError("migrate.lock", work, foreignLockReason(1001)),
        removeWarning(".torvanel-k2v9qa.old1", work, "Operation not permitted"),
        reportLeftLine("WARNING: ", "folder", "/tmp/torvanelh3k9wq", "Operation not permitted"),
    };
    // Lines the model does not give: the value is elided in the README, and
    // the device names are the Windows program's.
    const std::vector<std::string> elsewhere = {"\"/very/long/...\"", "names a device"};
    std::vector<std::string> quoted = quotedMessages(readFile(README_PATH));
    // Guards the loop below, which would pass without checking anything if no quoted line were
    // found.
    EXPECT_GE(quoted.size(), model.size()) << "the README quotes fewer messages than the model gives";
    for (const std::string &line : quoted) {
        bool apart = false;
        for (const std::string &text : elsewhere)
            apart = apart || line.find(text) != std::string::npos;
        if (!apart) {
            EXPECT_EQ(model.count(line), 1U) << "the model gives no such line: " << line;
        }
    }
}

// The base rule of the README's last paragraph of "Release names", with
// the reason each refusal names.
TEST(ModelAndReadme, theBaseRuleRefusesWhatTheInstructionCommandsCannotHold)
{
    // The rows mark the edges of the rule. A backslash is taken only with intel set, while a tab
    // is refused even then. "~" counts only at the start, and in "~;" the bad character is named
    // ahead of the leading "~". An empty base and one of exactly 250 characters are taken.
    struct {
        std::string base;
        bool intel;
        std::string reason; // "" when the base is taken
    } cases[] = {
        {"fam1", false, ""},
        {"../lists/fam1", false, ""},
        {"..\\lists\\fam1", true, ""},
        {"", false, ""},
        {std::string(250, 'b'), false, ""},
        {"~x", false, "it begins with \"~\""},
        {"a~", false, ""},
        {"-x", false, "it begins with \"-\""},
        {"a b", false, "it holds a blank"},
        {"a\\b", false, "it holds the character \"\\\\\""},
        {"a\tb", true, "it holds the character \"\\t\""},
        {"~;", false, "it holds the character \";\""},
    };
    for (const auto &c : cases) {
        std::string expected =
            c.reason.empty() ? "" : "ERROR: Output FileName \"" + ruleShown(c.base) + "\" is refused: " + c.reason + "\n";
        EXPECT_EQ(ruleBaseError(c.base, c.intel), expected) << c.base;
    }
    // One character past the limit. It stands outside the table because this message has no "is
    // refused: " part.
    EXPECT_EQ(ruleBaseError(std::string(251, 'b'), false),
              "ERROR: Output FileName \"" + std::string(251, 'b') + "\" is longer than 250 characters\n");
}

} // namespace
