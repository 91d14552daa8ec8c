// SPDX-License-Identifier: MIT
#include "releases.h"
#include "checked.h"
#include "diag.h"
#include "names.h"
#include "os.h"
#include "shared.h"
#include "textutil.h"

#include <cstdio>
#include <cstring>

#define ZELM_REPORT_COMMAND \
    "Report -view releaseView -where \"dropDate is null\" -raw -family %s 2>&1 > %s 2>&1"
#define HALVERN_REPORT_COMMAND \
    "hvn report -view releaseView -where \"dropDate is null\" -raw -family %s > %s 2>&1"
#define REPORT_FAILED \
    "ERROR: The following command did not execute correctly\n->%s\n->OUTPUT of command:\n"

// A composed command line, terminating zero included.
const size_t COMMAND_BUFFER_SIZE = 1000;

// Checks a release name and appends it and one blank to the list.
// *used is the list's length, kept as it grows, so that a long list is
// never measured again for each name.
static int takeRelease(char *releaseWords, size_t *used, const char *name, size_t length,
                       ValueCut cut, int platform)
{
    if (checkReleaseName(name, length, cut, platform) != 0)
        return 1;
    if (*used + length + 1 > RELEASE_WORDS_SIZE - 1) {
        char shown[SHOWN_BUFFER_SIZE];
        printError("The release list would pass %zu characters at release \"%s\"",
                   RELEASE_WORDS_SIZE - 1, showValue(shown, name, length, VALUE_WHOLE));
        return 1;
    }
    memcpy(releaseWords + *used, name, length);
    releaseWords[*used + length] = ' ';
    releaseWords[*used + length + 1] = '\0';
    *used += length + 1;
    return 0;
}

static void printCount(int count)
{
    printf("Total number of releases in list: %d\n", count);
}

// Reads one line without its line end into name. Returns 0 at the end of
// input with nothing read. A line longer than the buffer is marked
// truncated, and reading stops there: such a name is refused anyway, and
// the rest may never end (standard input from /dev/zero).
static int readLine(FILE *in, char (&name)[NAME_BUFFER_SIZE], size_t *length, ValueCut *cut)
{
    int c;
    *length = 0;
    *cut = VALUE_WHOLE;
    while ((c = getc(in)) != EOF && c != '\n') {
        if (*length == NAME_BUFFER_SIZE - 1) {
            *cut = VALUE_TRUNCATED;
            break;
        }
        name[(*length)++] = static_cast<char>(c);
    }
    name[*length] = '\0';
    return c != EOF || *length > 0 || *cut == VALUE_TRUNCATED;
}

int readPromptReleases(FILE *in, char *releaseWords, int *count, int platform)
{
    char name[NAME_BUFFER_SIZE];
    size_t length;
    ValueCut cut;
    size_t used = strlen(releaseWords);
    *count = 0;
    while (readLine(in, name, &length, &cut) && (length > 0 || cut == VALUE_TRUNCATED)) {
        if (takeRelease(releaseWords, &used, name, length, cut, platform) != 0)
            return 1;
        ++*count;
    }
    if (ferror(in)) {
        printError("Could not read the release names from standard input");
        return 1;
    }
    return 0;
}

// The rest of a redirected input after the empty line that ends the list
// is read no further than this, so that even an endless input ends.
const long UNREAD_SCAN_LIMIT = 1024L * 1024L;

// Counts the lines that are not empty in the rest of the input. *more is
// set when the limit stopped the count.
static long countUnreadLines(FILE *in, int *more)
{
    long lines = 0;
    int inLine = 0;
    *more = 0;
    for (long read = 0;; read++) {
        if (read == UNREAD_SCAN_LIMIT) {
            *more = 1;
            break;
        }
        int c = getc(in);
        if (c == EOF)
            break;
        if (c == '\n') {
            lines += inLine;
            inLine = 0;
        } else {
            inLine = 1;
        }
    }
    return lines + inLine;
}

// A file or pipe of release names with an empty line in the middle would
// otherwise migrate only the names before it, and say nothing of the rest.
// At a terminal the empty line is how the administrator ends the list.
static void warnOfUnreadLines(FILE *in)
{
    if (feof(in) || ferror(in) || osInputIsTerminal())
        return;
    int more = 0;
    long lines = countUnreadLines(in, &more);
    if (lines == 0)
        return;
    if (more)
        printf("WARNING: The release list ends at the empty line; at least %ld more lines after "
               "it were not taken\n",
               lines);
    else if (lines == 1)
        fputs("WARNING: The release list ends at the empty line; 1 more line after it was not "
              "taken\n",
              stdout);
    else
        printf("WARNING: The release list ends at the empty line; %ld more lines after it were "
               "not taken\n",
               lines);
}

static int promptReleases(char *releaseWords, int platform)
{
    fputs("Enter name of release(s) to migrate.  Finish by pressing <enter>.\n", stdout);
    fputs("Enter release: ", stdout);
    // The prompt has no line end, so a pipe or file would otherwise hold it back.
    fflush(stdout);
    int count = 0;
    if (readPromptReleases(stdin, releaseWords, &count, platform) != 0)
        return 1;
    printCount(count);
    warnOfUnreadLines(stdin);
    return 0;
}

static int listedReleases(int argc, char *argv[], int firstReleaseArg, char *releaseWords,
                          int platform)
{
    fputs("Migrating list of releases\n", stdout);
    int count = 0;
    size_t used = strlen(releaseWords);
    for (int p = firstReleaseArg; p < argc; p += 2) {
        if (strcmp(argv[p], "-r") != 0) {
            printUsageError("Parameter %d must be -r", p);
            return 1;
        }
        if (p + 1 == argc) {
            printUsageError("Release name missing after -r");
            return 1;
        }
        const char *name = argv[p + 1];
        if (takeRelease(releaseWords, &used, name, strlen(name), VALUE_WHOLE, platform) != 0)
            return 1;
        count++;
        printf("Migrating release: %s\n", name);
    }
    printCount(count);
    return 0;
}

// Reads one report line and keeps the name before its first "|" in name.
// Gives back the character that ended the reading: the line end, EOF, or
// the character past the name limit, where reading stops, as such a name
// is refused anyway. *seen counts the characters read.
static int readReportLine(FILE *report, char (&name)[NAME_BUFFER_SIZE], size_t *length,
                          int *sawBar, size_t *seen)
{
    int c;
    *length = 0;
    *sawBar = 0;
    *seen = 0;
    while ((c = getc(report)) != EOF && c != '\n') {
        ++*seen;
        if (*sawBar)
            continue;
        if (c == '|')
            *sawBar = 1;
        else if (*length < NAME_BUFFER_SIZE - 1)
            name[(*length)++] = static_cast<char>(c);
        else
            break;
    }
    name[*length] = '\0';
    return c;
}

int readReportReleases(FILE *report, const char *reportName, char *releaseWords, int platform)
{
    char name[NAME_BUFFER_SIZE];
    size_t used = strlen(releaseWords);
    for (long line = 1;; line++) {
        size_t length = 0;
        size_t seen = 0;
        int sawBar = 0;
        int c = readReportLine(report, name, &length, &sawBar, &seen);
        if (c == EOF && ferror(report)) {
            char shown[SHOWN_BUFFER_SIZE];
            printError("Could not read the release report \"%s\"",
                       showString(shown, reportName));
            return 1;
        }
        // The end of the report, unless a last line without a line end
        // came before it; that line counts like every other.
        if (c == EOF && seen == 0)
            return 0;
        ValueCut cut = c != EOF && c != '\n' ? VALUE_TRUNCATED : VALUE_WHOLE;
        if (!sawBar && cut == VALUE_WHOLE) {
            printError("Line %ld of the release report holds no \"|\"", line);
            return 1;
        }
        if (takeRelease(releaseWords, &used, name, length, cut, platform) != 0)
            return 1;
        printf("Migrating release: %s\n", name);
        if (c == EOF)
            return 0;
    }
}

// Makes the private folder of the release report and the file in it. Every
// refusal names what the administrator can change: the variable that chose
// the temporary folder (or the default folder), the folder and why.
static int makeReportFile(int platform, ReportNames *report)
{
    char folder[FOLDER_BUFFER_SIZE];
    const char *variable = nullptr;
    unsigned long fault = 0;
    char reason[OS_REASON_SIZE];
    char shown[SHOWN_BUFFER_SIZE];
    int status = osTemporaryFolder(folder, sizeof folder, &variable, &fault);
    const char *label = variable != nullptr ? variable : "The default temporary folder";
    const char *place = variable != nullptr ? variable : "the default temporary folder";
    if (status == OS_TOO_LONG) {
        printError("%s is longer than %zu characters", label, sizeof folder - 1);
        return 1;
    }
    if (status == OS_NOT_IN_CODE_PAGE) {
        reportLostCharacter(label, folder, nullptr);
        return 1;
    }
    if (status != OS_OK) {
        osDescribeFault(fault, reason);
        printError("Could not find the folder that %s names: %s", place, reason);
        return 1;
    }
    // The folder goes unquoted into the report command, as an absolute
    // name (a relative one such as "-x" would read as an option); the
    // names made in it hold letters and digits only.
    if (settleCommandPath(label, folder, sizeof folder, platform, SHORT_FORM_TRIED, nullptr) != 0)
        return 1;
    status = holdReportFile(report, folder, osPathSeparator(), &fault);
    if (status == OS_TOO_LONG) {
        printError("%s \"%s\" is too long: the release report file would pass %zu characters",
                   label, showString(shown, folder), sizeof report->file - 1);
        return 1;
    }
    if (status != OS_OK) {
        osDescribeFault(fault, reason);
        printError("Could not create a folder for the release report in %s \"%s\": %s", place,
                   showString(shown, folder), reason);
        return 1;
    }
    return 0;
}

static int allReleases(int argc, int firstReleaseArg, int source, const char *sourceFamily,
                       int platform, char *releaseWords, ReportNames *report,
                       InterruptHook *hook)
{
    fputs("Migrating all releases\n", stdout);
    if (argc > firstReleaseArg + 1) {
        printUsageError("-a must be last parameter when used");
        return 1;
    }
    // The family goes unquoted into the report command.
    if (checkSourceFamily(source, sourceFamily) != 0)
        return 1;

    if (makeReportFile(platform, report) != 0)
        return 1;
    const char *reportName = report->file;
    // From here on every stop removes the report folder again, except when
    // the report command failed or its file cannot be opened: what the
    // command left stays for the administrator.

    char command[COMMAND_BUFFER_SIZE];
    if (formatOrEmpty(command, sizeof command,
                      source == SOURCE_ZELM ? ZELM_REPORT_COMMAND : HALVERN_REPORT_COMMAND,
                      sourceFamily, reportName) != 0) {
        dropReportFile(report, 0);
        printError("The report command would be longer than %zu characters",
                   COMMAND_BUFFER_SIZE - 1);
        return 1;
    }
    if (osRunCommand(command, hook) != 0) {
        // What the command left stays for the administrator.
        dropReportFile(report, 1);
        printf(REPORT_FAILED, command);
        if (formatOrEmpty(command, sizeof command, platform == INTEL ? "type %s" : "cat %s",
                          reportName) != 0)
            return 1; // cannot happen: the report command held the name already
        fflush(stdout);
        fflush(stderr);
        osRunCommand(command, hook);
        return 1;
    }

    FILE *stream = openChecked(reportName, "rb");
    if (stream == nullptr) {
        dropReportFile(report, 1);
        return 1;
    }
    int status = readReportReleases(stream, reportName, releaseWords, platform);
    fclose(stream);
    dropReportFile(report, 0);
    return status;
}

int selectReleases(int argc, char *argv[], int firstReleaseArg, int source,
                   const char *sourceFamily, int platform, char *releaseWords,
                   ReportNames *report, InterruptHook *hook)
{
    releaseWords[0] = '\0';
    if (argc <= firstReleaseArg)
        return promptReleases(releaseWords, platform);
    if (strcmp(argv[firstReleaseArg], "-a") == 0)
        return allReleases(argc, firstReleaseArg, source, sourceFamily, platform, releaseWords,
                           report, hook);
    return listedReleases(argc, argv, firstReleaseArg, releaseWords, platform);
}
