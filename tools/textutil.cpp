#include "textutil.h"

#include <cstdarg>
#include <cstring>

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

void printEscaped(FILE *stream, const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '\t': fputs("\\t", stream); break;
        case '\n': fputs("\\n", stream); break;
        case '\r': fputs("\\r", stream); break;
        case '\\': fputs("\\\\", stream); break;
        default:
            if (c < 0x20 || c == 0x7f)
                fprintf(stream, "\\x%02x", c);
            else
                putc(c, stream);
        }
    }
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

static void printCharacterReason(const char *text, size_t at)
{
    if (text[at] == ' ') {
        fputs("it holds a blank", stderr);
        return;
    }
    fputs("it holds the character \"", stderr);
    printEscaped(stderr, text + at, 1);
    fputs("\"", stderr);
}

void reportNameFault(const char *label, const char *name, size_t length, int truncated,
                     int fault, size_t badAt)
{
    fprintf(stderr, "ERROR: %s \"", label);
    printEscaped(stderr, name, length);
    fputs(truncated ? "...\" is refused: " : "\" is refused: ", stderr);
    switch (fault) {
    case NAME_EMPTY: fputs("it is empty", stderr); break;
    case NAME_TOO_LONG: fputs("it is longer than 255 characters", stderr); break;
    case NAME_DOTS_ONLY: fputs("it is made of dots alone", stderr); break;
    case NAME_LEADING_DASH: fputs("it begins with \"-\"", stderr); break;
    default: printCharacterReason(name, badAt); break;
    }
    fputs("\n", stderr);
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
    fprintf(stderr, "ERROR: %s \"", label);
    printEscaped(stderr, path, strlen(path));
    fputs("\" is refused: ", stderr);
    printCharacterReason(path, static_cast<size_t>(badAt));
    fputs("\n", stderr);
}
