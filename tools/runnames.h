// SPDX-License-Identifier: MIT
// Every name that a run makes, in one registry, with the interrupt hook
// through which one clean-up serves an error and an interrupt alike.
#ifndef TORVANEL_RUNNAMES_H
#define TORVANEL_RUNNAMES_H

#include "journal.h"
#include "os.h"
#include "outputset.h"
#include "reportfile.h"

struct RunNames {
    ReportNames report;
    OutputSet outputs;
    InterruptHook hook;
};

// Every name as none made yet, and no buffer lent to the streams. Every
// name's text is left as it is past its first byte, which is written
// before it is read.
void clearRunNames(RunNames *names);

// From here on an interrupt cleans up whatever the run has made and then
// ends the process by that signal.
void catchRunInterrupts(RunNames *names);

// The end of a run that failed: every name it made is removed and each
// earlier file is back; where the system refused that, the error says what
// is kept where and how to put it back. Gives back 1.
int failRun(RunNames *names);

// The one clean-up, safe in a signal handler: rolls back the outputs
// unless they are kept, and removes the report folder.
void cleanUpRunNames(void *names);

#endif
