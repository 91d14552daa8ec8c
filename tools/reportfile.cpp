// SPDX-License-Identifier: MIT
#include "reportfile.h"
#include "diag.h"
#include "os.h"
#include "textutil.h"

#include <cstring>

// How many random parts the run tries before it gives up on a folder
// where every one it tried was taken.
const unsigned REPORT_ATTEMPTS = 100;

int holdReportFile(ReportNames *report, const char *temporaryFolder, char separator,
                   unsigned long *fault)
{
    size_t length = strlen(temporaryFolder);
    const char *between = "";
    char separatorText[2] = {separator, '\0'};
    if (length == 0 || temporaryFolder[length - 1] != separator)
        between = separatorText;
    unsigned long long seed = osRandomSeed();
    for (unsigned attempt = 0; attempt < REPORT_ATTEMPTS; attempt++) {
        char suffix[SUFFIX_SIZE];
        makeSuffix(suffix, seed, attempt);
        if (formatOrEmpty(report->folder, sizeof report->folder, "%s%storvanel%s",
                          temporaryFolder, between, suffix) != 0 ||
            formatOrEmpty(report->file, sizeof report->file, "%s%creport", report->folder,
                          separator) != 0)
            return OS_TOO_LONG;
        int madeFolder = 0;
        osHoldInterrupts();
        int status = osMakePrivateFile(report->folder, report->file, &madeFolder, fault);
        report->folderMade = madeFolder;
        // A file whose close failed is there all the same, and goes with
        // its folder.
        report->fileMade = madeFolder;
        osLetInterrupts();
        if (status == OS_OK)
            return OS_OK;
        if (!madeFolder && osFaultIsExisting(*fault))
            continue;
        dropReportFile(report, 0);
        return OS_FAILED;
    }
    return OS_FAILED;
}

// "Could not remove <what> "<name>": <reason>"
static void sayReportLeft(SafeKind kind, const char *what, const char *name, unsigned long fault,
                          int inHandler)
{
    SafeLine line;
    startSafeLine(&line, kind);
    addSafeText(&line, "Could not remove ");
    addSafeText(&line, what);
    addSafeText(&line, " \"");
    addSafeShown(&line, name);
    addSafeText(&line, "\": ");
    addSafeReason(&line, fault, inHandler);
    saySafeLine(&line, inHandler);
}

void removeReportFile(ReportNames *report, SafeKind kind, int inHandler)
{
    unsigned long fault = 0;
    // Whatever took the file's place (the command may make a folder
    // there) goes as well, and what stays is named with the reason of the
    // call that fits it.
    if (report->fileMade) {
        FileFacts facts = {};
        int folder = osLookUp(report->file, &facts, &fault) == OS_OK && facts.kind == KIND_FOLDER;
        if ((folder ? osRemoveFolder(report->file, &fault) : osRemoveFile(report->file, &fault)) ==
            OS_OK)
            report->fileMade = 0;
        else
            sayReportLeft(kind, folder ? "folder" : "file", report->file, fault, inHandler);
    }
    if (report->folderMade && !report->fileMade) {
        if (osRemoveFolder(report->folder, &fault) == OS_OK)
            report->folderMade = 0;
        else
            sayReportLeft(kind, "folder", report->folder, fault, inHandler);
    }
    // Named once is enough: a later clean-up does not name it again.
    report->fileMade = 0;
    report->folderMade = 0;
}

void dropReportFile(ReportNames *report, int keep)
{
    osHoldInterrupts();
    if (keep) {
        report->fileMade = 0;
        report->folderMade = 0;
    } else {
        removeReportFile(report, SAFE_WARNING, 0);
    }
    osLetInterrupts();
}
