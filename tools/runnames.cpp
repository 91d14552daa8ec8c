// SPDX-License-Identifier: MIT
#include "runnames.h"
#include "diag.h"
#include "journal.h"
#include "os.h"
#include "reportfile.h"

// Undoes what a failed or interrupted run has made, rolling back the outputs before removing the
// report folder. Both paths meet in cleanUp: failRun passes inHandler 0, while the hook set by
// catchRunInterrupts passes 1. The registry has to be cleared before the hook is installed,
// because the clean-up acts on the flags it finds there.
static void cleanUp(RunNames *names, int inHandler)
{
    rollBackOutputs(&names->outputs, inHandler);
    removeReportFile(&names->report, SAFE_ERROR, inHandler);
}

void clearRunNames(RunNames *names)
{
    names->report = ReportNames{};
    names->hook = InterruptHook{};
    OutputSet *set = &names->outputs;
    for (OutputFile &file : set->files) {
        file.name[0] = '\0';
        file.newName[0] = '\0';
        file.earlierName[0] = '\0';
        file.noneName[0] = '\0';
        file.hadEarlier = 0;
        file.stage = STAGE_NONE;
        file.stream = nullptr;
        file.buffer = nullptr;
        file.bufferSize = 0;
    }
    set->lockName[0] = '\0';
    set->anchorName[0] = '\0';
    set->suffix[0] = '\0';
    set->folder[0] = '\0';
    set->lock = OS_NO_LOCK;
    set->lockHeld = 0;
    set->lockMade = 0;
    set->anchorMade = 0;
    set->journalPending = 0;
    set->kept = 0;
}

void cleanUpRunNames(void *names)
{
    cleanUp(static_cast<RunNames *>(names), 1);
}

void catchRunInterrupts(RunNames *names)
{
    names->outputs.lock = OS_NO_LOCK;
    names->hook.undo = cleanUpRunNames;
    names->hook.context = names;
    osCatchInterrupts(&names->hook);
}

int failRun(RunNames *names)
{
    // Held first, so that no interrupt starts this clean-up again halfway through.
    osHoldInterrupts();
    cleanUp(names, 0);
    osEndInterrupts(INTERRUPTS_DEFAULT);
    return 1;
}
