// SPDX-License-Identifier: MIT
// What the harnesses share: a quiet console, a failure that libFuzzer keeps
// as a crash, and the rules that every harness judges by. The rules are
// written down here from what the README and the manual page promise, and
// never taken from the program: a harness that asked the code under test
// what is valid could not catch a fault in it.
#ifndef TORVANEL_FUZZ_HARNESS_H
#define TORVANEL_FUZZ_HARNESS_H

#include <sanitizer/common_interface_defs.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// An abort is what libFuzzer turns into a crash file, just like a sanitizer
// report; the console is loud again by the time a check runs.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzzFail(#condition, __FILE__, __LINE__))

[[noreturn]] inline void fuzzFail(const char *what, const char *file, int line)
{
    fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    abort();
}

// The real standard error, kept from before the first quiet stretch.
inline int fuzzLoudStderr(void)
{
    static const int fd = dup(2);
    return fd;
}

inline int fuzzNullDevice(void)
{
    static const int fd = open("/dev/null", O_RDWR);
    return fd;
}

// Standard input at its end and standard output discarded for good; the
// sanitizers report on the kept standard error even while it is quiet.
inline void fuzzSetUpConsole(void)
{
    FUZZ_CHECK(fuzzLoudStderr() >= 0 && fuzzNullDevice() >= 0);
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(fuzzLoudStderr())));
    fflush(stdout);
    FUZZ_CHECK(dup2(fuzzNullDevice(), 0) == 0 && dup2(fuzzNullDevice(), 1) == 1);
}

// Every refused input prints its error line; thousands a second would bury
// what libFuzzer itself has to say.
inline void fuzzQuiet(void)
{
    fflush(stderr);
    dup2(fuzzNullDevice(), 2);
}

inline void fuzzLoud(void)
{
    fflush(stderr);
    dup2(fuzzLoudStderr(), 2);
}

// What the code under test writes on standard error, caught in memory.
class CaughtStderr {
public:
    CaughtStderr()
    {
        fflush(stderr);
        if (fd_ < 0)
            fd_ = memfd_create("stderr", 0);
        FUZZ_CHECK(fd_ >= 0 && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0);
        FUZZ_CHECK(dup2(fd_, 2) == 2);
    }
    // Loud again; gives back what was written.
    std::string text()
    {
        fflush(stderr);
        fuzzLoud();
        std::string caught;
        char buffer[4096];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            FUZZ_CHECK(n >= 0);
            if (n == 0)
                break;
            caught.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return caught;
    }

private:
    static inline int fd_ = -1;
};

// ---- The documented rules ----------------------------------------------

// The longest release or family name, and the longest release list (every
// name and one blank after it).
const size_t RULE_NAME_MAX = 255;
const size_t RULE_LIST_MAX = 19999;
const size_t RULE_BASE_MAX = 250;

// A release or family name: ASCII letters, digits, ". _ - + @" and bytes of
// 0x80 and above.
inline bool ruleNameByte(unsigned char c)
{
    static const char others[] = "._-+@";
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || (c != '\0' && strchr(others, c) != nullptr);
}

// A directory, base name or temporary folder that goes unquoted into a
// command line: no control byte, none of these, and where its rule says so
// no blank and no backslash.
inline bool rulePathByteRefused(unsigned char c, bool blankRefused, bool backslashRefused)
{
    static const char interpreter[] = "'\";&|<>`$%*?[](){}!#^,=";
    if (c < 0x20 || c == 0x7f)
        return true;
    if (strchr(interpreter, c) != nullptr)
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

// Every reason a name is refused for; a name may have several, and the
// program may give any one of them.
struct NameVerdict {
    bool empty = false;
    bool tooLong = false;
    size_t firstBad = RULE_NONE;
    bool leadingDash = false;
    bool dotsOnly = false;
    bool accepted() const
    {
        return !empty && !tooLong && firstBad == RULE_NONE && !leadingDash && !dotsOnly;
    }
};

inline NameVerdict ruleName(const char *name, size_t length, bool emptyAllowed)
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
    verdict.dotsOnly = strspn(std::string(name, length).c_str(), ".") == length &&
                       memchr(name, '\0', length) == nullptr;
    return verdict;
}

inline bool ruleNameAccepted(const std::string &name, bool emptyAllowed = false)
{
    return ruleName(name.data(), name.size(), emptyAllowed).accepted();
}

// A value as an error line shows it: control bytes and the backslash made
// visible, at most 255 bytes, "..." after a cut or a value known only in
// part.
inline std::string ruleShown(const std::string &value, bool partial = false)
{
    std::string shown;
    for (size_t i = 0; i < value.size() && i < 255; i++) {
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
    if (partial || value.size() > 255)
        shown += "...";
    return shown;
}

// The reason an error line gives for a refused byte.
inline std::string ruleByteReason(char c)
{
    return c == ' ' ? "it holds a blank" : "it holds the character \"" + ruleShown(std::string(1, c)) + "\"";
}

// ---- Release lists as the readers must take them -------------------------

// The names a reader must take, or accepted false when it must refuse the
// input. full is set when the names are fine but the list would pass its
// limit.
struct ListVerdict {
    bool accepted = true;
    std::vector<std::string> names;
};

inline void ruleTake(ListVerdict &verdict, size_t &used, const std::string &name, bool cut)
{
    if (!verdict.accepted)
        return;
    if (cut || !ruleNameAccepted(name) || used + name.size() + 1 > RULE_LIST_MAX) {
        verdict.accepted = false;
        return;
    }
    used += name.size() + 1;
    verdict.names.push_back(name);
}

// The input cut at every separator byte: n separators give n + 1 pieces.
inline std::vector<std::string> piecesOf(const uint8_t *data, size_t size, char separator)
{
    std::vector<std::string> pieces(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == static_cast<uint8_t>(separator))
            pieces.emplace_back();
        else
            pieces.back() += static_cast<char>(data[i]);
    }
    return pieces;
}

// Typed names: one a line, up to an empty line or the end of input; a line
// past 256 characters is refused. used is what the list held before.
inline ListVerdict rulePrompt(const std::string &typed, size_t used)
{
    ListVerdict verdict;
    for (size_t at = 0; at < typed.size() && verdict.accepted;) {
        size_t end = typed.find('\n', at);
        if (end == std::string::npos)
            end = typed.size();
        if (end == at)
            break;
        ruleTake(verdict, used, typed.substr(at, end - at), false);
        at = end + 1;
    }
    return verdict;
}

// A release report: every line counts, the last one also without a line
// end; each gives the name before its first bar, and a line without a bar
// is refused.
inline ListVerdict ruleReport(const std::string &report, size_t used)
{
    ListVerdict verdict;
    for (size_t at = 0; at < report.size() && verdict.accepted;) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos)
            end = report.size();
        size_t bar = report.find('|', at);
        if (bar == std::string::npos || bar > end)
            verdict.accepted = false;
        else
            ruleTake(verdict, used, report.substr(at, bar - at), false);
        at = end + 1;
    }
    return verdict;
}

inline std::string ruleWords(const std::vector<std::string> &names)
{
    std::string words;
    for (const std::string &name : names)
        words += name + " ";
    return words;
}

// Fills words with valid names of exactly want characters in all (or one
// less, where a lone blank would be left over), so that short inputs reach
// the list limit too; gives back the length.
inline size_t fuzzFillWords(char *words, size_t size, size_t want)
{
    if (want > size - 1)
        want = size - 1;
    size_t used = 0;
    while (want - used >= 2) {
        size_t block = want - used;
        if (block > RULE_NAME_MAX + 1)
            block = RULE_NAME_MAX + 1;
        if (want - used - block == 1)
            block--;
        memset(words + used, 'p', block - 1);
        words[used + block - 1] = ' ';
        used += block;
    }
    // Garbage past the terminator shows a reader that forgets to end the list.
    memset(words + used, 'x', size - used);
    words[used] = '\0';
    return used;
}

// Two leading input bytes choose whether the list starts nearly full.
inline size_t fuzzPrefill(const uint8_t *data, size_t size, char *words, size_t wordsSize)
{
    if (size < 2 || (data[0] & 1) == 0)
        return fuzzFillWords(words, wordsSize, 0);
    return fuzzFillWords(words, wordsSize, RULE_LIST_MAX - 4 * static_cast<size_t>(data[1]));
}

#endif
