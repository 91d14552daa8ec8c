// SPDX-License-Identifier: MIT
// Release selection: the releases whose parts the second list migrates,
// from -r pairs, from standard input, or from the source system's report.
#ifndef TORVANEL_RELEASES_H
#define TORVANEL_RELEASES_H

#include "os.h"
#include "reportfile.h"
#include "shared.h"

#include <cstdio>

// Fills releaseWords (RELEASE_WORDS_SIZE bytes) with every release name
// followed by one blank. Returns 0 to go on, 1 when the run must stop with
// status 1 (the reason has been printed). The report folder of -a is made
// in report, among the run's names, so that an interrupt removes it, and
// the report command is run with hook, so that an interrupt ends it.
int selectReleases(int argc, char *argv[], int firstReleaseArg, int source,
                   const char *sourceFamily, int platform, char *releaseWords,
                   ReportNames *report, InterruptHook *hook);

// The prompt and the release report, each from an open stream; exposed so
// that they can be driven with any input. *count is the number of names
// appended. platform is the flavour whose release-name rules apply.
int readPromptReleases(FILE *in, char *releaseWords, int *count, int platform = UNIX);
int readReportReleases(FILE *report, const char *reportName, char *releaseWords,
                       int platform = UNIX);

#endif
