// SPDX-License-Identifier: MIT
#include "diag.h"
#include "names.h"
#include "os.h"
#include "usage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Marked as taking a format and a va_list, so that the compilers accept the
// format as checked by the callers.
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

void printFileError(ErrorForm form, const char *action, const char *name, const char *reason)
{
    char folder[FOLDER_BUFFER_SIZE];
    if (osFolderOf(name, folder, sizeof folder) != OS_OK)
        copyOrEmpty(folder, sizeof folder, "?");
    char shownName[SHOWN_BUFFER_SIZE];
    char shownFolder[SHOWN_BUFFER_SIZE];
    showString(shownName, name);
    showString(shownFolder, folder);
    if (form == LOOKUP_FORM)
        printLookupError("%s file \"%s\" in folder \"%s\": %s", action, shownName, shownFolder,
                         reason);
    else
        printError("%s file \"%s\" in folder \"%s\": %s", action, shownName, shownFolder, reason);
}

void printStandardOutputLost(void)
{
    // Standard output may be closed by now, so it is not flushed first.
    fputs("ERROR: Could not write to standard output\n", stderr);
}
