#include "textutil.h"

#include <cstdarg>
#include <cstring>

#include "diag.h"

int copyChecked(char *dst, size_t size, const char *src)
{
    size_t length = strlen(src);
    if (size == 0)
        return 1;
    if (length >= size) {
        dst[0] = '\0';
        return 1;
    }
    memcpy(dst, src, length + 1);
    return 0;
}

// Variadic like the printf family it wraps, so that the compiler checks
// every format against its values.
int formatChecked(char *dst, size_t size, const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(dst, size, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0)
            dst[0] = '\0';
        return 1;
    }
    return 0;
}

const char *showValue(char (&buffer)[SHOWN_BUFFER_SIZE], const char *s, size_t n, int truncated)
{
    size_t out = 0;
    size_t shown = n < SHOWN_MAX_LENGTH ? n : SHOWN_MAX_LENGTH;
    // Some callers show an empty value, and cppcheck takes that for every call.
    // cppcheck-suppress knownConditionTrueFalse
    for (size_t i = 0; i < shown; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        const char *escape = c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                           : c == '\\' ? "\\\\" : nullptr;
        if (escape != nullptr) {
            memcpy(buffer + out, escape, 2);
            out += 2;
        } else if (c < 0x20 || c == 0x7f) {
            snprintf(buffer + out, 5, "\\x%02x", c);
            out += 4;
        } else {
            buffer[out++] = static_cast<char>(c);
        }
    }
    // Some callers show one byte only, and cppcheck takes that for every call.
    // cppcheck-suppress knownConditionTrueFalse
    if (truncated || n > shown) {
        memcpy(buffer + out, "...", 3);
        out += 3;
    }
    buffer[out] = '\0';
    return buffer;
}

static int isNameCharacter(unsigned char c)
{
    if (c >= 0x80)
        return 1;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return 1;
    return c == '.' || c == '_' || c == '-' || c == '+' || c == '@';
}

int checkNameRules(const char *name, size_t length, int emptyAllowed, size_t *badAt)
{
    if (length == 0)
        return emptyAllowed ? NAME_OK : NAME_EMPTY;
    if (length > NAME_MAX_LENGTH)
        return NAME_TOO_LONG;
    for (size_t i = 0; i < length; i++) {
        if (!isNameCharacter(static_cast<unsigned char>(name[i]))) {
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

// The reason for a refused byte: "it holds a blank" or "it holds the
// character "<c>"".
static const char *characterReason(char (&buffer)[32], const char *text, size_t at)
{
    if (text[at] == ' ')
        return "it holds a blank";
    char shown[SHOWN_BUFFER_SIZE];
    formatChecked(buffer, sizeof buffer, "it holds the character \"%s\"",
                  showValue(shown, text + at, 1, 0));
    return buffer;
}

void reportNameFault(const char *label, const char *name, size_t length, int truncated,
                     int fault, size_t badAt)
{
    static_assert(NAME_MAX_LENGTH == 255, "the message below names the limit");
    char reasonBuffer[32];
    const char *reason = fault == NAME_EMPTY          ? "it is empty"
                         : fault == NAME_TOO_LONG     ? "it is longer than 255 characters"
                         : fault == NAME_DOTS_ONLY    ? "it is made of dots alone"
                         : fault == NAME_LEADING_DASH ? "it begins with \"-\""
                                                      : characterReason(reasonBuffer, name, badAt);
    char shown[SHOWN_BUFFER_SIZE];
    printError("%s \"%s\" is refused: %s", label, showValue(shown, name, length, truncated),
               reason);
}

long findPathFault(const char *path, int refuseBlank, int refuseBackslash)
{
    static const char special[] = "'\";&|<>`$%*?[](){}!#^,=";
    for (long i = 0; path[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f || strchr(special, c) != nullptr)
            return i;
        if ((refuseBlank && c == ' ') || (refuseBackslash && c == '\\'))
            return i;
    }
    return -1;
}

void reportPathFault(const char *label, const char *path, long badAt)
{
    char reasonBuffer[32];
    char shown[SHOWN_BUFFER_SIZE];
    printError("%s \"%s\" is refused: %s", label, showValue(shown, path, strlen(path), 0),
               characterReason(reasonBuffer, path, static_cast<size_t>(badAt)));
}
