// SPDX-License-Identifier: MIT
#include "shape.h"

#include <functional>

// Matches a text line by line against a list of shape entries, going back to try another split
// where a continued free entry may cover more or fewer lines. The text is first cut into lines,
// then a recursive matcher uses freeFits for the free ones.
static bool freeFits(const std::string &line, const std::string &prefix)
{
    return line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
           line[prefix.size()] != ' ';
}

std::string matchShape(const std::string &text, const std::vector<ShapeLine> &shape)
{
    if (!text.empty() && text.back() != '\n')
        return "the text does not end with a line end";
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));

    // Kept across failed attempts, so the message names the furthest line reached, not where the
    // last attempt gave up.
    size_t deepest = 0;
    // i: next text line, j: next shape entry, inFree: inside a continued free entry
    std::function<bool(size_t, size_t, bool)> match = [&](size_t i, size_t j, bool inFree) -> bool {
        deepest = std::max(deepest, i);
        if (inFree) {
            const ShapeLine &entry = shape[j];
            // Ending the free entry here is tried first, so it may have no continuation lines;
            // line i is taken as one only if that fails.
            if (match(i, j + 1, false))
                return true;
            return i < lines.size() && freeFits(lines[i], entry.cont) && match(i + 1, j, true);
        }
        if (j == shape.size())
            return i == lines.size();
        if (i == lines.size())
            return false;
        const ShapeLine &entry = shape[j];
        if (entry.fixed)
            return lines[i] == entry.first && match(i + 1, j + 1, false);
        if (!freeFits(lines[i], entry.first))
            return false;
        return entry.more ? match(i + 1, j, true) : match(i + 1, j + 1, false);
    };
    if (match(0, 0, false))
        return "";
    return "departs near line " + std::to_string(deepest + 1) + ": \"" +
           (deepest < lines.size() ? lines[deepest] : std::string("<end>")) + "\"";
}
