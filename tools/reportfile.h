// SPDX-License-Identifier: MIT
// The private folder of the release report of -a and the file in it: made
// with the interrupts held and recorded as they are made, so that the one
// clean-up of a run finds them, and named when they cannot be removed.
#ifndef TORVANEL_REPORTFILE_H
#define TORVANEL_REPORTFILE_H

#include "diag.h"
#include "shared.h"

#include <csignal>

struct ReportNames {
    char folder[NAME_BUFFER_SIZE];
    char file[NAME_BUFFER_SIZE];
    volatile sig_atomic_t folderMade;
    volatile sig_atomic_t fileMade;
};

// Makes the report folder (a new name in temporaryFolder, which ends in
// separator or takes it) and the file in it, recorded as they are made.
// OS_OK, OS_TOO_LONG or OS_FAILED with *fault set.
int holdReportFile(ReportNames *report, const char *temporaryFolder, char separator,
                   unsigned long *fault);

// Removes the report folder, naming in a warning what stays; with keep,
// leaves it where it is for the administrator and only forgets it.
void dropReportFile(ReportNames *report, int keep);

// Removes the report folder and what is in it, naming what stays in a line
// of kind; safe in a signal handler.
void removeReportFile(ReportNames *report, SafeKind kind, int inHandler);

#endif
