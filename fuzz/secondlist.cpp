// SPDX-License-Identifier: MIT
// The second-list writer on arbitrary accepted release lists. The first byte
// chooses source, view and flavour, the second how often the names repeat;
// then come lines: the root directory, the source family and candidate
// release names. Only what the run would let through reaches the writer,
// as in a real run. Every "!" line, which the migration utility hands to
// the command interpreter, must split at blanks into exactly the words of
// its template, each inserted value one word.
#include "harness.h"
#include "writers/writers.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back() += static_cast<char>(data[i]);
    }
    return lines;
}

bool acceptedName(const std::string &name, EmptyRule empty)
{
    size_t badAt = 0;
    return checkNameRules(name.data(), name.size(), empty, &badAt) == NAME_OK;
}

std::string contentsOf(FILE *stream)
{
    std::string text;
    rewind(stream);
    for (int c; (c = getc(stream)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// The "!" lines of one snapshot block, in the words of their templates:
// @R stands for the root directory, @N for the release, @F for the family.
const char *const ZELM_UNIX_LINES[] = {
    "! mkdir -p @R/extract/@N",
    "! Release -extract @N -committed -nokeys -node $(hostname) -root @R/extract/@N -family @F"};
const char *const ZELM_INTEL_LINES[] = {
    "! mkdir @R\\extract", "! mkdir @R\\extract\\@N",
    ("! Release -extract @N -committed -nokeys -crlf -node %HOSTNAME% -root @R\\extract\\@N "
     "-family @F")};
const char *const HALVERN_UNIX_LINES[] = {
    "! mkdir -p @R/extract/@N", "! hvn release -extract @N -nokeys -crlf -root @R/extract/@N -family @F"};
const char *const HALVERN_INTEL_LINES[] = {
    "! mkdir @R\\extract", "! mkdir @R\\extract\\@N",
    "! hvn release -extract @N -nokeys -crlf -root @R\\extract\\@N -family @F"};

std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words(1);
    for (char c : line) {
        if (c == ' ')
            words.emplace_back();
        else
            words.back() += c;
    }
    return words;
}

// The template word with the values put in, in one pass, so that a value
// that itself holds "@R", "@N" or "@F" stays as it is.
std::string filled(const std::string &word, const std::string &root, const std::string &name,
                   const std::string &family)
{
    std::string out;
    for (size_t i = 0; i < word.size(); i++) {
        char mark = i + 1 < word.size() && word[i] == '@' ? word[i + 1] : '\0';
        if (mark == 'R' || mark == 'N' || mark == 'F') {
            out += mark == 'R' ? root : mark == 'N' ? name : family;
            i++;
        } else {
            out += word[i];
        }
    }
    return out;
}

// Checks one "!" line against its template: the same number of words,
// each word the template's word with the values put in.
void checkCommandLine(const std::string &line, const char *lineTemplate, const std::string &root,
                      const std::string &name, const std::string &family)
{
    std::vector<std::string> expected = wordsOf(lineTemplate);
    std::vector<std::string> words = wordsOf(line);
    FUZZ_CHECK(words.size() == expected.size());
    for (size_t i = 0; i < words.size(); i++) {
        FUZZ_CHECK(!words[i].empty());
        FUZZ_CHECK(words[i] == filled(expected[i], root, name, family));
    }
}

// The lines that begin with prefix, in order.
std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> found;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (text.compare(at, prefix.size(), prefix) == 0)
            found.push_back(text.substr(at, end - at));
    return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    int source = (data[0] & 1) ? SOURCE_ZELM : SOURCE_HALVERN2;
    int view = (data[0] & 2) ? CHANGE_VIEW : FILE_VIEW;
    int platform = (data[0] & 4) ? INTEL : UNIX;
    int repeats = 1 + data[1];
    std::vector<std::string> lines = linesOf(data + 2, size - 2);

    std::string root = lines[0];
    if (root.size() >= NAME_BUFFER_SIZE || root.find('\0') != std::string::npos ||
        findPathFault(root.c_str(), BLANK_REFUSED,
                      platform == UNIX ? BACKSLASH_REFUSED : BACKSLASH_ALLOWED) >= 0)
        root = "/srv/fam";
    // The run refuses an empty family only where it goes into a command line.
    EmptyRule familyEmpty = view == FILE_VIEW ? EMPTY_REFUSED : EMPTY_ALLOWED;
    std::string family = lines.size() > 1 && acceptedName(lines[1], familyEmpty) ? lines[1] : "fam";

    char words[RELEASE_WORDS_SIZE];
    size_t used = 0;
    std::vector<std::string> names;
    for (int r = 0; r < repeats; r++) {
        for (size_t i = 2; i < lines.size(); i++) {
            const std::string &name = lines[i];
            if (!acceptedName(name, EMPTY_REFUSED) || used + name.size() + 1 > RELEASE_WORDS_SIZE - 1)
                continue;
            memcpy(words + used, name.data(), name.size());
            words[used + name.size()] = ' ';
            used += name.size() + 1;
            names.push_back(name);
        }
    }
    words[used] = '\0';
    FUZZ_CHECK(fuzzCheckReleaseWords(words, 0) == static_cast<int>(names.size()));

    FILE *out = tmpfile();
    FUZZ_CHECK(out != nullptr);
    // The writer takes the root in the run's buffer; the check above keeps it shorter.
    char rootBuffer[NAME_BUFFER_SIZE];
    FUZZ_CHECK(copyOrEmpty(rootBuffer, sizeof rootBuffer, root.c_str()) == 0);
    writeSecondList(out, source, words, rootBuffer, family.c_str(), view, platform);
    FUZZ_CHECK(fflush(out) == 0 && !ferror(out));
    std::string list = contentsOf(out);
    fclose(out);

    FUZZ_CHECK(list.size() >= 5 && list.compare(list.size() - 5, 5, "quit\n") == 0);
    FUZZ_CHECK(list.find('\0') == std::string::npos);
    // Every release gets its block, whole and in order.
    const char *separator = platform == INTEL ? "\\extract\\" : "/extract/";
    std::vector<std::string> marks =
        view == FILE_VIEW ? linesStartingWith(list, "set top ")
                          : linesStartingWith(list, "migrate changeView where releaseName = '");
    FUZZ_CHECK(marks.size() == names.size());
    for (size_t i = 0; i < names.size(); i++) {
        std::string expected =
            view == FILE_VIEW ? "set top " + root + separator + names[i]
                              : "migrate changeView where releaseName = '" + names[i] +
                                    "' order by versionID";
        FUZZ_CHECK(marks[i] == expected);
    }

    std::vector<std::string> commands = linesStartingWith(list, "!");
    if (view == CHANGE_VIEW) {
        FUZZ_CHECK(commands.empty());
        return 0;
    }
    const char *const *templates = source == SOURCE_ZELM
                                       ? (platform == INTEL ? ZELM_INTEL_LINES : ZELM_UNIX_LINES)
                                       : (platform == INTEL ? HALVERN_INTEL_LINES : HALVERN_UNIX_LINES);
    size_t perRelease = platform == INTEL ? 3 : 2;
    FUZZ_CHECK(commands.size() == names.size() * perRelease);
    for (size_t i = 0; i < commands.size(); i++)
        checkCommandLine(commands[i], templates[i % perRelease], root, names[i / perRelease], family);
    return 0;
}
