// SPDX-License-Identifier: MIT
// The output files as they must read, rebuilt from the values of a run, and
// the command lines as the interpreter that runs them reads them. The text
// comes from the golden files of the test suite, the one copy of each
// expected file: the lists without a release and with one give the blocks
// that each release adds, and the list with two shows that the blocks
// were found right.
#ifndef TORVANEL_FUZZ_EXPECTED_H
#define TORVANEL_FUZZ_EXPECTED_H

#include "harness.h"

#include <map>
#include <string>
#include <vector>

#ifndef TORVANEL_GOLDEN_DIR
#error "Give the folder of the golden files: -DTORVANEL_GOLDEN_DIR=\"...\""
#endif

inline std::string goldenText(const std::string &name)
{
    std::string path = std::string(TORVANEL_GOLDEN_DIR) + "/" + name;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        fprintf(stderr, "fuzz: cannot read the golden file %s\n", path.c_str());
        abort();
    }
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// Where a value goes in a block: bytes that no golden file holds.
const char MARK_ROOT = '\x01';
const char MARK_NAME = '\x02';
const char MARK_FAMILY = '\x03';

inline std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A second list: text that stands once, and blocks that stand once for each
// release, in the order of the file.
struct ListShape {
    struct Part {
        bool perRelease;
        std::string text;
        // The text cut at its marks: each piece of text and the mark after
        // it (or none), so that a list of many releases fills quickly.
        std::vector<std::pair<std::string, char>> pieces;
    };
    std::vector<Part> parts;
    // The template lines that the utility hands to the interpreter.
    std::vector<std::string> commands;
};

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
    // Each part as its lines, a block marked per release.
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
    auto shapeFrom = [](const std::vector<std::pair<bool, std::vector<std::string>>> &from) {
        ListShape shape;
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
        fprintf(stderr, "fuzz: the golden lists of %s are not blocks for each release\n", variant.c_str());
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

inline const std::string &firstExpected(bool zelm, bool snapshot)
{
    static std::map<std::string, std::string> texts;
    std::string name = std::string("first-") + (zelm ? "C" : "T") + "-" + (snapshot ? "f" : "c") + ".lst";
    auto found = texts.find(name);
    if (found == texts.end())
        found = texts.emplace(name, goldenText(name)).first;
    return found->second;
}

inline std::string instructionsExpected(bool zelm, bool intel, const std::string &base)
{
    static std::map<std::string, std::string> texts;
    std::string name = std::string("instructions-") + (zelm ? "C" : "T") + "-" + (intel ? "intel" : "unix") + ".txt";
    auto found = texts.find(name);
    if (found == texts.end())
        found = texts.emplace(name, goldenText(name)).first;
    return replaced(found->second, "@BASE@", base);
}

// ---- Command lines as the interpreter reads them -------------------------

// One word of a command line: literal when the interpreter passes its text
// on as it stands; an operator or a word with anything to expand, quote or
// match is not.
struct ShellWord {
    std::string text;
    bool literal;
    bool operator==(const ShellWord &other) const
    {
        return text == other.text && literal == other.literal;
    }
};

// sh: blanks part words; ; & | < > ( ) are operators; quotes, the
// backslash, $ and the backquote, the glob characters and braces make a
// word other than literal, as does a ~ that begins it; a # that begins a
// word starts a comment.
inline std::vector<ShellWord> shWords(const std::string &line)
{
    std::vector<ShellWord> words;
    std::string word;
    bool inWord = false;
    bool literal = true;
    auto end = [&] {
        if (inWord)
            words.push_back({word, literal});
        word.clear();
        inWord = false;
        literal = true;
    };
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end();
            continue;
        }
        if (strchr(";&|<>()", c) != nullptr) {
            end();
            words.push_back({std::string(1, c), false});
            continue;
        }
        if (c == '#' && !inWord)
            break;
        if (c == '$' && i + 1 < line.size() && line[i + 1] == '(') {
            // A command substitution is one piece of its word, nested or not.
            size_t depth = 0;
            size_t j = i;
            for (; j < line.size(); j++) {
                depth += line[j] == '(';
                depth -= line[j] == ')';
                if (line[j] == ')' && depth == 0)
                    break;
            }
            word += line.substr(i, j + 1 - i);
            inWord = true;
            literal = false;
            i = j;
            continue;
        }
        if (c == '\'' || c == '"') {
            size_t close = line.find(c, i + 1);
            if (close == std::string::npos)
                close = line.size() - 1;
            word += line.substr(i, close + 1 - i);
            inWord = true;
            literal = false;
            i = close;
            continue;
        }
        if (c == '\\' && i + 1 < line.size()) {
            word += line.substr(i, 2);
            inWord = true;
            literal = false;
            i++;
            continue;
        }
        if (strchr("$`\\*?[]{}", c) != nullptr || (c == '~' && !inWord))
            literal = false;
        word += c;
        inWord = true;
    }
    end();
    return words;
}

// cmd, which runs the lines of the Intel build: blanks, commas, semicolons
// and equals signs part words; & | < > ( ) are operators; ^ escapes, a
// double quote quotes, % and ! expand. The backslash is the directory
// separator there and stays literal.
inline std::vector<ShellWord> cmdWords(const std::string &line)
{
    std::vector<ShellWord> words;
    std::string word;
    bool literal = true;
    auto end = [&] {
        if (!word.empty())
            words.push_back({word, literal});
        word.clear();
        literal = true;
    };
    for (char c : line) {
        if (strchr(" \t,;=", c) != nullptr) {
            end();
        } else if (strchr("&|<>()", c) != nullptr) {
            end();
            words.push_back({std::string(1, c), false});
        } else {
            if (strchr("^\"%!", c) != nullptr)
                literal = false;
            word += c;
        }
    }
    end();
    return words;
}

// Every command line of a second list, for each release, must read as its
// template does with each value one literal word of its own: a value that
// the interpreter would split, expand, match or run fails here.
inline void checkCommandLines(const ListShape &shape, bool intel, const std::vector<std::string> &names,
                              const std::string &root, const std::string &family)
{
    auto words = intel ? cmdWords : shWords;
    for (const std::string &name : names) {
        for (const std::string &command : shape.commands) {
            std::string line;
            fillInto(line, command, root, name, family);
            std::vector<ShellWord> expected;
            for (size_t at = 0, blank; at <= command.size(); at = blank + 1) {
                blank = command.find(' ', at);
                if (blank == std::string::npos)
                    blank = command.size();
                std::string piece = command.substr(at, blank - at);
                if (piece.find_first_of("\x01\x02\x03") != std::string::npos) {
                    std::string value;
                    fillInto(value, piece, root, name, family);
                    expected.push_back({value, true});
                } else {
                    for (const ShellWord &word : words(piece))
                        expected.push_back(word);
                }
            }
            if (words(line) != expected) {
                fprintf(stderr, "fuzz: the command line \"%s\" does not read as \"%s\"\n", line.c_str(),
                        command.c_str());
                fuzzFail("command line sound", __FILE__, __LINE__);
            }
        }
    }
}

#endif
