// SPDX-License-Identifier: MIT
// Matching a text against its fixed lines and the places of its free prose.
#ifndef TORVANEL_TEST_SHAPE_H
#define TORVANEL_TEST_SHAPE_H

#include <string>
#include <vector>

// A fixed line, or free prose: a first line beginning with `first` and, when
// `more` is set, any number of continuation lines beginning with `cont`.
// A free line holds text right after its prefix (no further indentation).
struct ShapeLine {
    bool fixed;
    std::string first;
    std::string cont;
    bool more;
};

inline ShapeLine fixedLine(const std::string &text) { return {true, text, "", false}; }
inline ShapeLine freeLine(const std::string &prefix) { return {false, prefix, "", false}; }
inline ShapeLine freeLines(const std::string &first, const std::string &cont)
{
    return {false, first, cont, true};
}

// Empty when text has this shape; otherwise says where it departs.
std::string matchShape(const std::string &text, const std::vector<ShapeLine> &shape);

#endif
