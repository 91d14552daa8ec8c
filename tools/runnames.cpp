// SPDX-License-Identifier: MIT
#include "runnames.h"
#include "diag.h"
#include "journal.h"
#include "os.h"
#include "reportfile.h"

static void cleanUp(RunNames *names, int inHandler)
{
    rollBackOutputs(&names->outputs, inHandler);
    removeReportFile(&names->report, SAFE_ERROR, inHandler);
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
    osHoldInterrupts();
    cleanUp(names, 0);
    osEndInterrupts(INTERRUPTS_DEFAULT);
    return 1;
}
