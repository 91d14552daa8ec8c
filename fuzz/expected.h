// SPDX-License-Identifier: MIT
// The command lines of a second list as the interpreter that runs them
// reads them; the lists themselves are the model's (tests/model/model.h).
#ifndef TORVANEL_FUZZ_EXPECTED_H
#define TORVANEL_FUZZ_EXPECTED_H

#include "harness.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

// Releases whose command lines read soundly, each as two different 64-bit
// hashes of its key: a table of fixed size takes nothing from the heap,
// so that an execution ends with the allocations it began with (libFuzzer
// runs an input a second time, to look for a leak, whenever one does
// not). A key that matched another in both hashes would go unread; with
// at most half of the 2^17 slots in use, that is a risk the check can
// take. Emptied when half full, so that the memory stays bounded and
// probing short.
struct SoundTable {
    static const size_t SLOTS = 1 << 17;
    uint64_t first[SLOTS], second[SLOTS];
    size_t used;
};

inline uint64_t fnv1a(const std::string &key)
{
    uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : key)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

// Whether key was there already; it is there afterwards.
inline bool seenBefore(SoundTable &table, const std::string &key)
{
    // 0 marks an empty slot.
    uint64_t first = fnv1a(key) | 1;
    uint64_t second = std::hash<std::string>{}(key);
    size_t at = static_cast<size_t>(first) & (SoundTable::SLOTS - 1);
    for (; table.first[at] != 0; at = (at + 1) & (SoundTable::SLOTS - 1))
        if (table.first[at] == first && table.second[at] == second)
            return true;
    if (table.used >= SoundTable::SLOTS / 2) {
        memset(&table, 0, sizeof table);
        at = static_cast<size_t>(first) & (SoundTable::SLOTS - 1);
    }
    table.first[at] = first;
    table.second[at] = second;
    table.used++;
    return false;
}

// Every command line of a second list, for each release, must read as its
// template does with each value one literal word of its own: a value that
// the interpreter would split, expand, match or run fails here.
inline void checkCommandLines(const ListShape &shape, bool intel, const std::vector<std::string> &names,
                              const std::string &root, const std::string &family)
{
    auto words = intel ? cmdWords : shWords;
    // How a release's lines read is a matter of the list's templates and
    // the three values alone, and the fuzzers give the same values again
    // and again: each release is read once for a list, root and family.
    static SoundTable soundReleases;
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(&shape)) + (intel ? "i" : "u");
    key += '\0' + root + '\0' + family + '\0';
    size_t keyPrefix = key.size();
    for (const std::string &name : names) {
        key.resize(keyPrefix);
        key += name;
        if (seenBefore(soundReleases, key))
            continue;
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
