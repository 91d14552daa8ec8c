// SPDX-License-Identifier: MIT
// The one model of what torvanel promises, shared by the test suite and the
// fuzz harnesses: the rules for names, paths and the base, the three files
// as the golden files give them for any values, the console lines of a run
// and what a refused run leaves behind. Each rule says where the README or
// the manual page (torvanel(1)) promises it. Nothing here asks the program:
// a model that took its answers from the code under test could not catch a
// fault in it. Test and harness alike build with TORVANEL_GOLDEN_DIR.
#ifndef TORVANEL_MODEL_H
#define TORVANEL_MODEL_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#ifndef TORVANEL_GOLDEN_DIR
#error "Give the folder of the golden files: -DTORVANEL_GOLDEN_DIR=\"...\""
#endif

// ---- Names, paths and the base -------------------------------------------

// README "Release names", torvanel(1) RELEASE NAMES: 1 to 255 characters;
// README "Usage" and the -o entry of OPTIONS: a base of at most 250, so that
// "<base>.lock" is a file name; the release list holds every name and one
// blank after it, 19,999 characters at most.
const size_t RULE_NAME_MAX = 255;
const size_t RULE_LIST_MAX = 19999;
const size_t RULE_BASE_MAX = 250;
// README "Release names": the root directory of a snapshot run.
const size_t RULE_ROOT_MAX = 255;
// An error line shows at most this many bytes of a value (torvanel(1)
// DIAGNOSTICS).
const size_t RULE_SHOWN_MAX = 255;

// README "Release names": ASCII letters, digits, ". _ - + @" and bytes of
// 0x80 and above.
const char RULE_NAME_PUNCTUATION[] = "._-+@";
// README "Release names": what a directory, the base and TMPDIR must not
// hold, besides control characters, and where the rule says so a blank and
// (UNIX build) a backslash.
const char RULE_INTERPRETER_CHARACTERS[] = "'\";&|<>`$%*?[](){}!#^,=";

inline bool ruleNameByte(unsigned char c)
{
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr(RULE_NAME_PUNCTUATION, c) != nullptr);
}

inline bool rulePathByteRefused(unsigned char c, bool blankRefused, bool backslashRefused)
{
    if (c < 0x20 || c == 0x7f)
        return true;
    if (c != '\0' && strchr(RULE_INTERPRETER_CHARACTERS, c) != nullptr)
        return true;
    return (c == ' ' && blankRefused) || (c == '\\' && backslashRefused);
}

const size_t RULE_NONE = static_cast<size_t>(-1);

// The index of the first refused byte of a path, or RULE_NONE.
inline size_t ruleFirstPathFault(const std::string &path, bool blankRefused, bool backslashRefused)
{
    for (size_t i = 0; i < path.size(); i++)
        if (rulePathByteRefused(static_cast<unsigned char>(path[i]), blankRefused, backslashRefused))
            return i;
    return RULE_NONE;
}

// Every reason a name is refused for; a name may have several.
struct NameVerdict {
    bool empty = false;
    bool tooLong = false;
    size_t firstBad = RULE_NONE;
    bool leadingDash = false;
    bool dotsOnly = false;
    // The Intel build only (README "Release names"): a name that Windows
    // reads as a device, or one that ends with a dot, which Windows drops.
    bool device = false;
    bool trailingDot = false;
    bool accepted() const
    {
        return !empty && !tooLong && firstBad == RULE_NONE && !leadingDash && !dotsOnly && !device &&
               !trailingDot;
    }
};

// README "Release names": CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9, and
// COM and LPT with a superscript 1, 2 or 3 (the byte 0xB9, 0xB2 or 0xB3,
// or the same in UTF-8), in any case and with any extension.
inline bool ruleDeviceName(const std::string &name)
{
    std::string stem = name.substr(0, name.find('.'));
    for (char &c : stem)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    std::string port = stem.substr(0, 3);
    if (port != "com" && port != "lpt")
        return false;
    std::string digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xb9" || digit == "\xb2" ||
           digit == "\xb3" || digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

inline NameVerdict ruleName(const char *name, size_t length, bool emptyAllowed, bool intel = false)
{
    NameVerdict verdict;
    if (length == 0) {
        verdict.empty = !emptyAllowed;
        return verdict;
    }
    verdict.tooLong = length > RULE_NAME_MAX;
    for (size_t i = 0; i < length && verdict.firstBad == RULE_NONE; i++)
        if (!ruleNameByte(static_cast<unsigned char>(name[i])))
            verdict.firstBad = i;
    verdict.leadingDash = name[0] == '-';
    size_t dots = 0;
    while (dots < length && name[dots] == '.')
        dots++;
    verdict.dotsOnly = dots == length;
    verdict.device = intel && ruleDeviceName(std::string(name, length));
    verdict.trailingDot = intel && name[length - 1] == '.';
    return verdict;
}

inline bool ruleNameAccepted(const std::string &name, bool emptyAllowed = false, bool intel = false)
{
    return ruleName(name.data(), name.size(), emptyAllowed, intel).accepted();
}

// A value as an error line shows it (torvanel(1) DIAGNOSTICS): control bytes
// and, where "/" parts folders, the backslash made visible; at most 255
// bytes, and "..." after a cut or after a value known only in part.
inline std::string ruleShown(const std::string &value, bool partial = false)
{
    std::string shown;
    for (size_t i = 0; i < value.size() && i < RULE_SHOWN_MAX; i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (c == '\t')
            shown += "\\t";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\\')
            shown += "\\\\";
        else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else
            shown += static_cast<char>(c);
    }
    if (partial || value.size() > RULE_SHOWN_MAX)
        shown += "...";
    return shown;
}

// The reason an error line gives for a refused byte.
inline std::string ruleByteReason(char c)
{
    return c == ' ' ? "it holds a blank" : "it holds the character \"" + ruleShown(std::string(1, c)) + "\"";
}

// The reason a name is refused for, or "" when it is taken. Of several, the
// first in the order the README's sentence gives them: its length, a
// refused character, a leading "-", dots alone, then the Intel build's
// device and last dot. A value known only in part (a line past 256
// characters) is too long.
inline std::string ruleNameReason(const std::string &name, bool emptyAllowed, bool partial = false,
                                  bool intel = false)
{
    NameVerdict verdict = ruleName(name.data(), name.size(), emptyAllowed, intel);
    if (partial || verdict.tooLong)
        return "it is longer than 255 characters";
    if (verdict.empty)
        return "it is empty";
    if (verdict.firstBad != RULE_NONE)
        return ruleByteReason(name[verdict.firstBad]);
    if (verdict.leadingDash)
        return "it begins with \"-\"";
    if (verdict.dotsOnly)
        return "it is made of dots alone";
    if (verdict.device)
        return "Windows reads it as a device";
    if (verdict.trailingDot)
        return "it ends with \".\", which Windows drops from a folder name";
    return "";
}

// README "Release names", torvanel(1) OPTIONS -o: the base goes unquoted
// into the instruction file's commands, so a blank, a control character, an
// interpreter's character (a backslash too in the UNIX build), a leading
// "-" (an option there) and a leading "~" (the shell's home folder) are
// refused; longer than 250 characters it is refused before all that. Gives
// the error line, or "" when the base is taken.
inline std::string ruleBaseError(const std::string &base, bool intel)
{
    if (base.size() > RULE_BASE_MAX)
        return "ERROR: Output FileName \"" + ruleShown(base) + "\" is longer than " +
               std::to_string(RULE_BASE_MAX) + " characters\n";
    size_t bad = ruleFirstPathFault(base, true, !intel);
    std::string reason = bad != RULE_NONE       ? ruleByteReason(base[bad])
                         : base.empty()         ? ""
                         : base[0] == '-'       ? "it begins with \"-\""
                         : base[0] == '~'       ? "it begins with \"~\""
                                                : "";
    return reason.empty() ? "" : "ERROR: Output FileName \"" + ruleShown(base) + "\" is refused: " + reason + "\n";
}

// ---- Release lists as the readers must take them -------------------------

// The names a reader must take, or accepted false with the error line it
// must give.
struct ListVerdict {
    bool accepted = true;
    std::vector<std::string> names;
    std::string error;
    // The report: the names taken before the refused line, each printed.
    size_t takenBeforeError = 0;
};

inline void ruleTake(ListVerdict &verdict, size_t &used, const std::string &name, bool partial,
                     bool intel = false)
{
    if (!verdict.accepted)
        return;
    std::string reason = ruleNameReason(name, false, partial, intel);
    if (!reason.empty()) {
        verdict.accepted = false;
        verdict.error = "ERROR: Release name \"" + ruleShown(name, partial) + "\" is refused: " + reason + "\n";
        return;
    }
    // torvanel(1) DIAGNOSTICS: the list would pass its limit at this name.
    if (used + name.size() + 1 > RULE_LIST_MAX) {
        verdict.accepted = false;
        verdict.error = "ERROR: The release list would pass " + std::to_string(RULE_LIST_MAX) +
                        " characters at release \"" + ruleShown(name) + "\"\n";
        return;
    }
    used += name.size() + 1;
    verdict.names.push_back(name);
}

// The input cut at every separator byte: n separators give n + 1 pieces.
inline std::vector<std::string> piecesOf(const uint8_t *data, size_t size, char separator)
{
    std::vector<std::string> pieces;
    const char *at = reinterpret_cast<const char *>(data);
    const char *end = at + size;
    for (;;) {
        const char *cut =
            at < end ? static_cast<const char *>(memchr(at, separator, static_cast<size_t>(end - at))) : nullptr;
        pieces.emplace_back(at, cut != nullptr ? cut : end);
        if (cut == nullptr)
            return pieces;
        at = cut + 1;
    }
}

// README "Usage", torvanel(1) OPTIONS: typed names, one a line, up to an
// empty line or the end of input; a line is read no further than 256
// characters, so a longer one is refused at once. used is what the list
// held before. unread counts the lines that are not empty after the empty
// line, for the warning of a list from a file or a pipe.
struct PromptVerdict {
    ListVerdict list;
    bool endedAtEmptyLine = false;
    long unread = 0;
};

inline PromptVerdict rulePromptRead(const std::string &typed, size_t used, bool intel = false)
{
    PromptVerdict verdict;
    size_t at = 0;
    while (at < typed.size() && verdict.list.accepted) {
        size_t end = typed.find('\n', at);
        if (end == std::string::npos)
            end = typed.size();
        if (end == at) {
            verdict.endedAtEmptyLine = true;
            at = end + 1;
            break;
        }
        bool cut = end - at > RULE_NAME_MAX;
        ruleTake(verdict.list, used, typed.substr(at, cut ? RULE_NAME_MAX : end - at), cut, intel);
        at = end + 1;
    }
    if (verdict.endedAtEmptyLine && verdict.list.accepted)
        for (size_t line = at; line < typed.size();) {
            size_t end = typed.find('\n', line);
            if (end == std::string::npos)
                end = typed.size();
            verdict.unread += end > line;
            line = end + 1;
        }
    return verdict;
}

inline ListVerdict rulePrompt(const std::string &typed, size_t used, bool intel = false)
{
    return rulePromptRead(typed, used, intel).list;
}

// README "Usage": a release report; every line counts, the last one also
// without a line end; each gives the name before its first bar, and a line
// without a bar is refused (torvanel(1) DIAGNOSTICS). A name is read no
// further than 255 characters, so a longer one is refused as too long.
inline ListVerdict ruleReport(const std::string &report, size_t used, bool intel = false)
{
    ListVerdict verdict;
    long line = 1;
    for (size_t at = 0; at < report.size() && verdict.accepted; line++) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos)
            end = report.size();
        size_t bar = report.find('|', at);
        bool hasBar = bar != std::string::npos && bar < end;
        size_t nameEnd = hasBar ? bar : end;
        bool cut = nameEnd - at > RULE_NAME_MAX;
        if (!hasBar && !cut) {
            verdict.accepted = false;
            verdict.error = "ERROR: Line " + std::to_string(line) + " of the release report holds no \"|\"\n";
        } else {
            ruleTake(verdict, used, report.substr(at, cut ? RULE_NAME_MAX : nameEnd - at), cut, intel);
        }
        at = end + 1;
    }
    verdict.takenBeforeError = verdict.names.size();
    return verdict;
}

inline std::string ruleWords(const std::vector<std::string> &names)
{
    std::string words;
    for (const std::string &name : names)
        words += name + " ";
    return words;
}

// ---- The golden files ----------------------------------------------------

inline std::string goldenText(const std::string &name)
{
    std::string path = std::string(TORVANEL_GOLDEN_DIR) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "model: cannot read the golden file %s\n", path.c_str());
        abort();
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    fclose(f);
    return text;
}

inline std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size() - 1;
        lines.push_back(text.substr(at, end + 1 - at));
    }
    return lines;
}

// Where a value goes in a block: bytes that no golden file holds.
const char MARK_ROOT = '\x01';
const char MARK_NAME = '\x02';
const char MARK_FAMILY = '\x03';

// A second list (README "Outputs": one block per release): text that
// stands once, and blocks that stand once for each release, in the order
// of the file.
struct ListShape {
    struct Part {
        bool perRelease;
        std::string text;
        // The text cut at its marks: each piece and the mark after it (or
        // none), so that a list of many releases fills quickly.
        std::vector<std::pair<std::string, char>> pieces;
    };
    std::vector<Part> parts;
    // The template lines that the utility hands to the interpreter.
    std::vector<std::string> commands;
    // The family that the golden lists hold after "-family", or "".
    std::string family;
};

inline void fillInto(std::string &out, const std::string &text, const std::string &root,
                     const std::string &name, const std::string &family)
{
    for (size_t at = 0; at < text.size();) {
        size_t mark = at;
        while (mark < text.size() && (text[mark] < MARK_ROOT || text[mark] > MARK_FAMILY))
            mark++;
        out.append(text, at, mark - at);
        if (mark == text.size())
            break;
        out += text[mark] == MARK_ROOT ? root : text[mark] == MARK_NAME ? name : family;
        at = mark + 1;
    }
}

// Into list, which keeps its room from call to call.
inline void secondInto(std::string &list, const ListShape &shape, const std::vector<std::string> &names,
                       const std::string &root, const std::string &family)
{
    list.clear();
    size_t perRelease = 0;
    for (const ListShape::Part &part : shape.parts)
        perRelease += part.perRelease ? part.text.size() : 0;
    list.reserve(2048 + names.size() * (perRelease + 8 * (root.size() + family.size() + 32)));
    for (const ListShape::Part &part : shape.parts) {
        if (!part.perRelease)
            list += part.text;
        else
            for (const std::string &name : names)
                for (const auto &piece : part.pieces) {
                    list += piece.first;
                    if (piece.second != '\0')
                        list += piece.second == MARK_ROOT ? root : piece.second == MARK_NAME ? name : family;
                }
    }
}

inline std::string secondFrom(const ListShape &shape, const std::vector<std::string> &names,
                              const std::string &root, const std::string &family)
{
    std::string list;
    secondInto(list, shape, names, root, family);
    return list;
}

// The golden lists of a variant have no release, alpha alone, and alpha
// and beta, in @ROOT@, with the family after "-family". The lines that the
// list of one release adds are its blocks; where one list of two releases
// shows them apart (the Halvern history: both releases' views, then both
// change lines), a block is cut in two where that makes the list of two.
inline ListShape shapeOf(const std::string &variant)
{
    std::string none = goldenText("second-" + variant + "-0.lst");
    std::string one = goldenText("second-" + variant + "-1.lst");
    std::string two = goldenText("second-" + variant + "-2.lst");
    std::string family;
    size_t at = one.find("-family ");
    if (at != std::string::npos)
        family = one.substr(at + 8, one.find('\n', at) - at - 8);

    std::vector<std::string> noneLines = linesOf(none);
    std::vector<std::pair<bool, std::vector<std::string>>> parts;
    size_t j = 0;
    for (const std::string &line : linesOf(one)) {
        bool fixed = j < noneLines.size() && line == noneLines[j];
        j += fixed;
        std::string text = line;
        if (!fixed) {
            if (!family.empty())
                text = replaced(text, "-family " + family + "\n", std::string("-family ") + MARK_FAMILY + "\n");
            text = replaced(replaced(text, "@ROOT@", std::string(1, MARK_ROOT)), "alpha",
                            std::string(1, MARK_NAME));
        }
        if (parts.empty() || parts.back().first == fixed)
            parts.push_back({!fixed, {}});
        parts.back().second.push_back(text);
    }
    auto shapeFrom = [&family](const std::vector<std::pair<bool, std::vector<std::string>>> &from) {
        ListShape shape;
        shape.family = family;
        for (const auto &part : from) {
            shape.parts.push_back({part.first, "", {}});
            for (const std::string &text : part.second) {
                shape.parts.back().text += text;
                if (part.first && text.compare(0, 2, "! ") == 0)
                    shape.commands.push_back(text.substr(2, text.size() - 3));
            }
            std::vector<std::pair<std::string, char>> &pieces = shape.parts.back().pieces;
            pieces.push_back({"", '\0'});
            for (char c : shape.parts.back().text) {
                if (c >= MARK_ROOT && c <= MARK_FAMILY) {
                    pieces.back().second = c;
                    pieces.push_back({"", '\0'});
                } else {
                    pieces.back().first += c;
                }
            }
        }
        return shape;
    };
    auto fits = [&](const ListShape &shape) {
        return j == noneLines.size() && secondFrom(shape, {"alpha", "beta"}, "@ROOT@", family) == two &&
               secondFrom(shape, {}, "@ROOT@", family) == none;
    };
    ListShape shape = shapeFrom(parts);
    for (size_t p = 0; p < parts.size() && !fits(shape); p++) {
        for (size_t cut = 1; parts[p].first && cut < parts[p].second.size() && !fits(shape); cut++) {
            auto split = parts;
            std::vector<std::string> tail(split[p].second.begin() + static_cast<long>(cut), split[p].second.end());
            split[p].second.resize(cut);
            split.insert(split.begin() + static_cast<long>(p) + 1, {true, tail});
            shape = shapeFrom(split);
        }
    }
    if (!fits(shape)) {
        fprintf(stderr, "model: the golden lists of %s are not blocks for each release\n", variant.c_str());
        abort();
    }
    return shape;
}

inline std::string variantOf(bool zelm, bool snapshot, bool intel)
{
    return std::string(zelm ? "C" : "T") + "-" + (snapshot ? "f" : "c") + "-" + (intel ? "intel" : "unix");
}

// Read once, at the first use.
inline const ListShape &secondShape(bool zelm, bool snapshot, bool intel)
{
    static std::map<std::string, ListShape> shapes;
    std::string variant = variantOf(zelm, snapshot, intel);
    auto found = shapes.find(variant);
    if (found == shapes.end())
        found = shapes.emplace(variant, shapeOf(variant)).first;
    return found->second;
}

inline const std::string &goldenOnce(const std::string &name)
{
    static std::map<std::string, std::string> texts;
    auto found = texts.find(name);
    if (found == texts.end())
        found = texts.emplace(name, goldenText(name)).first;
    return found->second;
}

inline const std::string &firstExpected(bool zelm, bool snapshot)
{
    return goldenOnce(std::string("first-") + (zelm ? "C" : "T") + "-" + (snapshot ? "f" : "c") + ".lst");
}

inline std::string instructionsExpected(bool zelm, bool intel, const std::string &base)
{
    return replaced(goldenOnce(std::string("instructions-") + (zelm ? "C" : "T") + "-" + (intel ? "intel" : "unix") +
                               ".txt"),
                    "@BASE@", base);
}

// ---- The console lines of a run -------------------------------------------
// README "A worked example" and "Usage", torvanel(1) DESCRIPTION, OPTIONS
// and DIAGNOSTICS. Standard output carries the progress; standard error
// every error line, and a log of both reads in the order they were printed.

// Source 'T' or 'C' and view 'f' or 'c', as the options name them.
inline std::string openingLines(char source, char view)
{
    std::string s = source == 'T' ? "Migrating from Halvern Version 2\n" : "Migrating from ZELM Version 2.3.1\n";
    return s + (view == 'f' ? "Migrating snapshot of committed version of release(s)\n"
                            : "Migrating complete change history of release(s)\n");
}

inline std::string familyLines(const std::string &source, const std::string &target = "t")
{
    return "Source family: " + source + "\nTarget family: " + target + "\n";
}

// The file names of base name base, as the run lists them.
inline std::string baseNames(const std::string &base)
{
    return "Migration file 1: " + base + "1.lst\nMigration file 2: " + base + "2.lst\nInstruction file: " + base +
           ".txt\n";
}

const std::string DEFAULT_NAMES = "Using default for output filenames: migrate\n" + baseNames("migrate");
const std::string PROMPT = "Enter name of release(s) to migrate.  Finish by pressing <enter>.\n"
                           "Enter release: ";
// README "Environment": without ZELM_KEYS one line on each stream.
const std::string KEYS_WARNING = "WARNING: To migrate ZELM Keywords, set ZELM_KEYS=YES\n";

inline std::string unsetError(const std::string &variable)
{
    return "Error: " + variable + " environment variable must be set\n";
}

inline std::string releaseLines(const std::vector<std::string> &releases)
{
    std::string s;
    for (const std::string &name : releases)
        s += "Migrating release: " + name + "\n";
    return s;
}

// Releases given as -r pairs, as far as the run takes them.
inline std::string listLines(const std::vector<std::string> &releases)
{
    return "Migrating list of releases\n" + releaseLines(releases);
}

// Releases taken from the report of -a.
inline std::string allLines(const std::vector<std::string> &releases)
{
    return "Migrating all releases\n" + releaseLines(releases);
}

inline std::string countLine(size_t n)
{
    return "Total number of releases in list: " + std::to_string(n) + "\n";
}

// README "Usage": a list from a file or a pipe that goes on after its
// empty line; torvanel(1) OPTIONS: the rest is read no further than a
// mebibyte, which makes the count a least one.
inline std::string unreadWarning(long lines, bool atLeast = false)
{
    if (atLeast)
        return "WARNING: The release list ends at the empty line; at least " + std::to_string(lines) +
               " more lines after it were not taken\n";
    if (lines == 1)
        return "WARNING: The release list ends at the empty line; 1 more line after it was not taken\n";
    return "WARNING: The release list ends at the empty line; " + std::to_string(lines) +
           " more lines after it were not taken\n";
}

inline std::string rootLine(const std::string &root)
{
    return "Writing to root directory: " + root + "\n";
}

inline std::string writingLines(char source)
{
    std::string system = source == 'T' ? "QH2" : "ZELM";
    return "Writing first set of instructions for " + system + " to QH3\n" + "Writing second set of instructions for " +
           system + " to QH3\n" + "Writing user instructions\n";
}

const std::string DONE_LINE = "Processing complete: Output files generated.\n";
const std::string STDOUT_ERROR = "ERROR: Could not write to standard output\n";

// README "Usage": --version alone, on standard output.
inline std::string versionText(const std::string &version)
{
    return "torvanel " + version + "\n" +
           "Copyright (c) 2026 the torvanel authors\n"
           "License MIT: <https://opensource.org/license/mit/>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// -h, -? or --help alone, on standard output.
inline std::string helpText()
{
    return goldenOnce("help.txt");
}

// An error in the shape of the command line: the line, then the usage text.
inline std::string usageText()
{
    return goldenOnce("usage.txt");
}
inline std::string usageError(const std::string &text)
{
    return "ERROR: " + text + "\n" + usageText();
}

// README "Release names": a refused value of a command line, with the
// reason of its rule and, for the root directory, why it matters.
inline std::string nameError(const std::string &label, const std::string &name, bool emptyAllowed = false)
{
    return "ERROR: " + label + " \"" + ruleShown(name) + "\" is refused: " + ruleNameReason(name, emptyAllowed) + "\n";
}

inline std::string pathError(const std::string &label, const std::string &path, size_t bad, const std::string &why = "")
{
    return "ERROR: " + label + " \"" + ruleShown(path) + "\" is refused: " + ruleByteReason(path[bad]) +
           (why.empty() ? "" : ", " + why) + "\n";
}

const std::string ROOT_WHY = "and the snapshot view (-f) writes it unquoted into command lines";

inline std::string stdinIsOutputError(const std::string &name)
{
    return "ERROR: Standard input is the file \"" + ruleShown(name) + "\", which this run would replace\n";
}

// README "Outputs": the file, its folder and the system's reason.
inline std::string fileError(const std::string &prefix, const std::string &action, const std::string &name,
                             const std::string &folder, const std::string &reason)
{
    // The file by its own name; its folder once, whole.
    std::string own = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    return prefix + "Could not " + action + " file \"" + ruleShown(own) + "\" in folder \"" + ruleShown(folder) +
           "\": " + reason + "\n";
}
inline std::string openError(const std::string &name, const std::string &folder, const std::string &reason)
{
    return fileError("Error: ", "open", name, folder, reason);
}
inline std::string writeError(const std::string &name, const std::string &folder, const std::string &reason)
{
    return fileError("ERROR: ", "write", name, folder, reason);
}
inline std::string replaceError(const std::string &name, const std::string &folder, const std::string &reason)
{
    return fileError("ERROR: ", "replace", name, folder, reason);
}

// README "Outputs", the lock: a second run with the same base in the same
// folder is refused once its wait is over, naming the holder that the
// lock's text gives; a lock of another user in a folder that others may
// write is never taken for the run's own.
inline std::string lockError(const std::string &lockName, const std::string &folder, const std::string &reason)
{
    return fileError("ERROR: ", "lock", lockName, folder, reason);
}
inline std::string heldLockReason(unsigned long process, const std::string &host)
{
    return "process " + std::to_string(process) + " on " + host + " is writing these files; run again once it has ended";
}
// A lock whose text names no holder.
const std::string UNNAMED_HOLDER_REASON = "another run is writing these files; run again once it has ended";
// README "A folder that others may write": an output, the lock or a name
// the lock's text gives, of another user there.
inline std::string foreignReason(unsigned long user)
{
    return "it belongs to user " + std::to_string(user) + ", another user, in a folder that others may write";
}
const std::string NOT_REGULAR_REASON = "it is not a regular file";
// README "The lock": a lock that is not the run's own.
inline std::string lockLinksReason(unsigned long links)
{
    return "it has " + std::to_string(links) + " names, and its text would be written into another file";
}
inline std::string foreignLockReason(unsigned long user)
{
    return "it belongs to user " + std::to_string(user) + ", not to this user";
}
inline std::string noLocksReason(const std::string &reason)
{
    return "its file system refuses to lock files: " + reason;
}

// README "Outputs": an earlier file that the system would not put back is
// named with the command that does; what could not be undone stays for
// the next run with the base; a name that could not be let go is a warning.
inline std::string putBackError(const std::string &name, const std::string &folder, const std::string &reason,
                                const std::string &kept)
{
    return "ERROR: Could not put back file \"" + ruleShown(name) + "\" in folder \"" + ruleShown(folder) + "\": " +
           reason + "; the earlier file is kept as \"" + ruleShown(kept) + "\": put it back with mv -f " + kept + " " +
           name + "\n";
}
// "\"a\", \"b\" and \"c\" stay until then"
inline std::string stayingNames(const std::vector<std::string> &names)
{
    std::string list;
    for (size_t i = 0; i < names.size(); i++)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + ruleShown(names[i]) + "\"");
    return list + (names.size() == 1 ? " stays until then\n" : " stay until then\n");
}
inline std::string leftForNextRunError(const std::string &lockName, const std::string &anchor,
                                       const std::vector<std::string> &more = {})
{
    std::vector<std::string> names = {lockName, anchor};
    names.insert(names.end(), more.begin(), more.end());
    return "ERROR: The next run with this base puts back what this one could not: " + stayingNames(names);
}
// A commit whose sync failed: the new set stands, what stays is named.
inline std::string unsureCommitError(const std::string &folder, const std::string &reason)
{
    return "ERROR: Could not sync folder \"" + ruleShown(folder) + "\": " + reason +
           "; the new files are in place, but a power cut may still bring the earlier ones back\n";
}
// A dead run's set that this run could not put right: its lock stays.
inline std::string journalLeftError(const std::string &lockName)
{
    return "ERROR: The next run with this base puts right what this one could not: " + stayingNames({lockName});
}
inline std::string finishedByNextRunError(const std::vector<std::string> &names)
{
    return "ERROR: The next run with this base finishes what this one could not: " + stayingNames(names);
}
// The report folder of -a, or its file, that could not be removed.
inline std::string reportLeftLine(const std::string &prefix, const std::string &what, const std::string &name,
                                  const std::string &reason)
{
    return prefix + "Could not remove " + what + " \"" + ruleShown(name) + "\": " + reason + "\n";
}
inline std::string removeWarning(const std::string &name, const std::string &folder, const std::string &reason)
{
    return fileError("WARNING: ", "remove", name, folder, reason);
}
inline std::string removeError(const std::string &name, const std::string &folder, const std::string &reason)
{
    return fileError("ERROR: ", "remove", name, folder, reason);
}

// README "Usage": the temporary folder of -a. label is the variable that
// chose it, or "" for the default folder.
inline std::string tmpdirLabel(const std::string &variable, bool capital)
{
    return !variable.empty() ? variable : capital ? "The default temporary folder" : "the default temporary folder";
}
inline std::string tmpdirTooLongError(const std::string &variable, const std::string &folder)
{
    return "ERROR: " + tmpdirLabel(variable, true) + " \"" + ruleShown(folder) +
           "\" is too long: the release report file would pass 255 characters\n";
}
inline std::string tmpdirFolderError(const std::string &variable, const std::string &folder,
                                     const std::string &reason)
{
    return "ERROR: Could not create a folder for the release report in " + tmpdirLabel(variable, false) + " \"" +
           ruleShown(folder) + "\": " + reason + "\n";
}

// The report commands of -a (torvanel(1) OPTIONS -a), run through /bin/sh.
inline std::string reportCommand(bool zelm, const std::string &family, const std::string &reportFile)
{
    return zelm ? "Report -view releaseView -where \"dropDate is null\" -raw -family " + family + " 2>&1 > " +
                      reportFile + " 2>&1"
                : "hvn report -view releaseView -where \"dropDate is null\" -raw -family " + family + " > " +
                      reportFile + " 2>&1";
}

// A report command that fails: the command, then what it wrote.
inline std::string reportFailedLines(const std::string &command, const std::string &output)
{
    return "ERROR: The following command did not execute correctly\n->" + command + "\n->OUTPUT of command:\n" +
           output;
}

// ---- What a run leaves ----------------------------------------------------
// README "Outputs": a run that does not end with status 0 leaves the folder
// exactly as it was; README "Usage": the report folder in TMPDIR goes after
// reading, and stays, with its report, only when the report command fails.
const char REPORT_FOLDER_PATTERN[] = "torvanelXXXXXX";
const char REPORT_FILE_NAME[] = "report";

#endif
