#include "diag.h"
#include "usage.h"

#include <cstdarg>
#include <cstdio>

// The format reaches here from the checked wrappers below.
static void printLine(const char *prefix, const char *format, va_list args) TORVANEL_PRINTF(2, 0);

static void printLine(const char *prefix, const char *format, va_list args)
{
    fflush(stdout);
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputs("\n", stderr);
}

// Variadic like the printf family they wrap, so that the compiler checks
// every format against its values.
void printError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("ERROR: ", format, args);
    va_end(args);
}

void printUsageError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("ERROR: ", format, args);
    va_end(args);
    printUsage(stderr);
}

void printLookupError(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    va_list args;
    va_start(args, format);
    printLine("Error: ", format, args);
    va_end(args);
}
