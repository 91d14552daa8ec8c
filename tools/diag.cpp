// SPDX-License-Identifier: MIT
#include "diag.h"
#include "os.h"
#include "shared.h"
#include "textutil.h"
#include "usage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// The one printer. Marked as taking a format and a va_list, so that the
// compilers accept the format as checked by the callers.
static void printLine(const char *prefix, const char *format, va_list args) TORVANEL_PRINTF(2, 0);

static void printLine(const char *prefix, const char *format, va_list args)
{
    // Standard output only: flushing every stream would also write out the
    // buffers of output files still being closed, and a failure there
    // would be reported against the wrong file, or with no reason at all.
    // At the very end the stream is still open (only its descriptor is
    // closed), so this flush is always allowed.
    fflush(stdout);
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
}

// The entry points are variadic like the printf family, so that the
// compiler checks every format against its values; each only names its
// prefix.
void printError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("ERROR: ", format, args);
    va_end(args);
}

void printLookupError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("Error: ", format, args);
    va_end(args);
}

void printWarning(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("WARNING: ", format, args);
    va_end(args);
}

void printErrorLine(const char *line)
{
    fflush(stdout);
    fputs(line, stderr);
    fputs("\n", stderr);
}

void printUsageError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("ERROR: ", format, args);
    va_end(args);
    printUsage(stderr);
}

static int isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the backslash at s[i], of the n bytes shown, would read as the
// start of an \xNN escape.
static int readsAsEscape(const char *s, size_t i, size_t n)
{
    return i + 3 < n && s[i + 1] == 'x' && isHexDigit(s[i + 2]) && isHexDigit(s[i + 3]);
}

// By hand, not with snprintf(): a clean-up in a signal handler shows names
// too.
static size_t showHex(char *out, unsigned char c)
{
    const char *digits = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[c >> 4];
    out[3] = digits[c & 0xf];
    out[4] = '\0';
    return 4;
}

// Writes the shown form of s[i], one of the n bytes shown, at out (at most
// four characters) and gives back its length.
static size_t showByte(char *out, const char *s, size_t i, size_t n, char separator)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (separator == '\\') {
        if (c == '\\' && !readsAsEscape(s, i, n)) {
            out[0] = '\\';
            return 1;
        }
        if (c == '\\' || c < 0x20 || c == 0x7f)
            return showHex(out, c);
        out[0] = static_cast<char>(c);
        return 1;
    }
    char letter = c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\\' ? '\\' : '\0';
    if (letter != '\0') {
        out[0] = '\\';
        out[1] = letter;
        return 2;
    }
    if (c < 0x20 || c == 0x7f)
        return showHex(out, c);
    out[0] = static_cast<char>(c);
    return 1;
}

const char *showValueWith(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n,
                          ValueCut cut, char separator)
{
    size_t shown = std::min(n, SHOWN_MAX_LENGTH);
    size_t out = 0;
    for (size_t i = 0; i < shown; i++)
        out += showByte(buffer + out, s, i, shown, separator);
    if (cut == VALUE_TRUNCATED || n > SHOWN_MAX_LENGTH) {
        memcpy(buffer + out, "...", 3);
        out += 3;
    }
    buffer[out] = '\0';
    return buffer;
}

const char *showValue(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n, ValueCut cut)
{
    return showValueWith(buffer, s, n, cut, osPathSeparator());
}

const char *showString(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s)
{
    return showValue(buffer, s, strlen(s), VALUE_WHOLE);
}

const char *describeFilePlace(char (&buffer)[FILE_PLACE_SIZE], const char *name)
{
    char folder[FOLDER_BUFFER_SIZE];
    if (osFolderOf(name, folder, sizeof folder) != OS_OK)
        copyOrEmpty(folder, sizeof folder, "?");
    char shownName[SHOWN_BUFFER_SIZE];
    char shownFolder[SHOWN_BUFFER_SIZE];
    // Both shown values fit the buffer, so this cannot fail.
    // The file by its own name: its folder is named once, whole.
    formatOrEmpty(buffer, sizeof buffer, "file \"%s\" in folder \"%s\"",
                  showString(shownName, name + osFolderPartLength(name)),
                  showString(shownFolder, folder));
    return buffer;
}

void startSafeLine(SafeLine *line, SafeKind kind)
{
    line->length = 0;
    line->cut = 0;
    line->text[0] = '\0';
    addSafeText(line, kind == SAFE_ERROR ? "ERROR: " : "WARNING: ");
}

void addSafeText(SafeLine *line, const char *text)
{
    size_t length = strlen(text);
    size_t room = sizeof line->text - 1 - line->length;
    if (length > room) {
        length = room;
        line->cut = 1;
    }
    memcpy(line->text + line->length, text, length);
    line->length += length;
    line->text[line->length] = '\0';
}

void addSafeShown(SafeLine *line, const char *value)
{
    char shown[SHOWN_BUFFER_SIZE];
    addSafeText(line, showString(shown, value));
}

void addSafeReason(SafeLine *line, unsigned long fault, int inHandler)
{
    char reason[OS_REASON_SIZE];
    if (inHandler)
        osDescribeFaultSafely(fault, reason);
    else
        osDescribeFault(fault, reason);
    addSafeText(line, reason);
}

void saySafeLine(SafeLine *line, int inHandler)
{
    if (line->cut)
        memcpy(line->text + line->length - 3, "...", 3);
    if (inHandler) {
        osWriteError(line->text, line->length);
        osWriteError("\n", 1);
    } else {
        printErrorLine(line->text);
    }
}
