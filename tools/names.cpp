// SPDX-License-Identifier: MIT
#include "names.h"
#include "diag.h"
#include "os.h"
#include "shared.h"
#include "textutil.h"

#include <algorithm>
#include <cstring>
#include <iterator>

static constexpr int isNameCharacter(unsigned char c)
{
    if (c >= 0x80)
        return 1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 1;
    return c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
}

// The same answer for every byte, made by the compiler: a run checks up to
// 20,000 characters of names, one look-up each.
struct NameCharacters {
    bool allowed[256];
};

static constexpr NameCharacters nameCharacters(void)
{
    NameCharacters table = {};
    for (int c = 0; c < 256; c++)
        table.allowed[c] = isNameCharacter(static_cast<unsigned char>(c)) != 0;
    return table;
}

static constexpr NameCharacters NAME_CHARACTERS = nameCharacters();

int checkNameRules(const char *name, size_t length, EmptyRule empty, size_t *badAt)
{
    if (length == 0)
        return empty == EMPTY_ALLOWED ? NAME_OK : NAME_EMPTY;
    if (length > NAME_MAX_LENGTH)
        return NAME_TOO_LONG;
    for (size_t i = 0; i < length; i++) {
        if (!NAME_CHARACTERS.allowed[static_cast<unsigned char>(name[i])]) {
            *badAt = i;
            return NAME_BAD_CHARACTER;
        }
    }
    if (name[0] == '-')
        return NAME_LEADING_DASH;
    size_t dots = 0;
    while (dots < length && name[dots] == '.')
        dots++;
    if (dots == length)
        return NAME_DOTS_ONLY;
    return NAME_OK;
}

// "it holds the character "<c>"": its words, and one byte shown in at most
// four characters.
const size_t CHARACTER_REASON_SIZE = sizeof "it holds the character \"\\xNN\"";

// The reason for a refused byte: "it holds a blank" or "it holds the
// character "<c>"".
static const char *characterReason(char (&buffer)[CHARACTER_REASON_SIZE], const char *text,
                                   size_t at)
{
    if (text[at] == ' ')
        return "it holds a blank";
    char shown[SHOWN_BUFFER_SIZE];
    formatOrEmpty(buffer, sizeof buffer, "it holds the character \"%s\"",
                  showValue(shown, text + at, 1, VALUE_WHOLE));
    return buffer;
}

void reportNameFault(const char *label, const char *name, size_t length, ValueCut cut,
                     int fault, size_t badAt)
{
    char shown[SHOWN_BUFFER_SIZE];
    showValue(shown, name, length, cut);
    if (fault == NAME_TOO_LONG) {
        printError("%s \"%s\" is refused: it is longer than %zu characters", label, shown,
                   NAME_MAX_LENGTH);
        return;
    }
    char reasonBuffer[CHARACTER_REASON_SIZE];
    const char *reason = fault == NAME_EMPTY          ? "it is empty"
                         : fault == NAME_DOTS_ONLY    ? "it is made of dots alone"
                         : fault == NAME_LEADING_DASH ? "it begins with \"-\""
                         : fault == NAME_LEADING_TILDE ? "it begins with \"~\""
                         : fault == NAME_DEVICE ? "Windows reads it as a device"
                         : fault == NAME_TRAILING_DOT
                             ? "it ends with \".\", which Windows drops from a folder name"
                             : characterReason(reasonBuffer, name, badAt);
    printError("%s \"%s\" is refused: %s", label, shown, reason);
}

int checkCommandName(const char *label, const char *name, size_t length, ValueCut cut,
                     EmptyRule empty)
{
    size_t badAt = 0;
    int fault = cut == VALUE_TRUNCATED ? NAME_TOO_LONG : checkNameRules(name, length, empty, &badAt);
    if (fault == NAME_OK)
        return 0;
    reportNameFault(label, name, length, cut, fault, badAt);
    return 1;
}

static int lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

static int startsAs(const char *name, size_t length, const char *word)
{
    size_t i = 0;
    for (; word[i] != '\0'; i++)
        if (i >= length || lowerAscii(name[i]) != word[i])
            return 0;
    return 1;
}

int isDeviceName(const char *name, size_t length)
{
    // The part before the first dot names the device, the blanks at its
    // end left out.
    size_t stem = 0;
    while (stem < length && name[stem] != '.')
        stem++;
    while (stem > 0 && name[stem - 1] == ' ')
        stem--;
    static const char *const DEVICES[] = {"con", "prn", "aux", "nul"};
    if (stem == 3 && std::any_of(std::begin(DEVICES), std::end(DEVICES), [name](const char *device) {
            return startsAs(name, 3, device);
        }))
        return 1;
    if (stem < 4 || (!startsAs(name, stem, "com") && !startsAs(name, stem, "lpt")))
        return 0;
    unsigned char digit = static_cast<unsigned char>(name[3]);
    int superscript = digit == 0xb9 || digit == 0xb2 || digit == 0xb3;
    if (stem == 4)
        return (digit >= '1' && digit <= '9') || superscript;
    unsigned char second = static_cast<unsigned char>(name[4]);
    return stem == 5 && digit == 0xc2 && (second == 0xb9 || second == 0xb2 || second == 0xb3);
}

int checkReleaseName(const char *name, size_t length, ValueCut cut, int platform)
{
    if (checkCommandName("Release name", name, length, cut, EMPTY_REFUSED) != 0)
        return 1;
    if (platform != INTEL)
        return 0;
    // "extract\v1." is made as "extract\v1", the folder of release v1.
    int fault = isDeviceName(name, length)    ? NAME_DEVICE
                : name[length - 1] == '.' ? NAME_TRAILING_DOT
                                          : NAME_OK;
    if (fault == NAME_OK)
        return 0;
    reportNameFault("Release name", name, length, cut, fault, 0);
    return 1;
}

int checkSourceFamily(int source, const char *sourceFamily)
{
    return checkCommandName(source == SOURCE_ZELM ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT",
                            sourceFamily, strlen(sourceFamily), VALUE_WHOLE, EMPTY_REFUSED);
}

long findPathFault(const char *path, BackslashRule backslash)
{
    static const char special[] = "'\";&|<>`$%*?[](){}!#^,=";
    for (long i = 0; path[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f || strchr(special, c) != nullptr)
            return i;
        if (c == ' ' || (backslash == BACKSLASH_REFUSED && c == '\\'))
            return i;
    }
    return -1;
}

// Prints: ERROR: <label> "<path>" is refused: <reason>[, <why>]
static void reportRefusal(const char *label, const char *path, const char *reason,
                          const char *why)
{
    char shown[SHOWN_BUFFER_SIZE];
    showString(shown, path);
    if (why != nullptr)
        printError("%s \"%s\" is refused: %s, %s", label, shown, reason, why);
    else
        printError("%s \"%s\" is refused: %s", label, shown, reason);
}

void reportPathFault(const char *label, const char *path, long badAt, const char *why)
{
    char reasonBuffer[CHARACTER_REASON_SIZE];
    reportRefusal(label, path, characterReason(reasonBuffer, path, static_cast<size_t>(badAt)),
                  why);
}

void reportLostCharacter(const char *label, const char *path, const char *why)
{
    reportRefusal(label, path,
                  "it holds a character that the ANSI code page cannot hold (shown as \"?\")",
                  why);
}

// The command interpreter of the Intel form takes the backslash as the
// directory separator; the Unix shell takes it as an escape.
static BackslashRule backslashRuleOf(int platform)
{
    return platform == UNIX ? BACKSLASH_REFUSED : BACKSLASH_ALLOWED;
}

int settleCommandPath(const char *label, char *path, size_t size, int platform,
                      ShortForm shortForm, const char *why)
{
    BackslashRule backslash = backslashRuleOf(platform);
    long badAt = findPathFault(path, backslash);
    if (badAt < 0)
        return 0;
    // Windows gives most folders with a blank a short name without one,
    // which serves in a command line just as well. A system without short
    // names gives the path back as it is, which fails again here.
    char shortPath[FOLDER_BUFFER_SIZE];
    if (shortForm == SHORT_FORM_TRIED &&
        osShortPath(path, shortPath, sizeof shortPath) == OS_OK &&
        findPathFault(shortPath, backslash) < 0 && strlen(shortPath) < size) {
        copyOrEmpty(path, size, shortPath);
        return 0;
    }
    reportPathFault(label, path, badAt, why);
    return 1;
}
