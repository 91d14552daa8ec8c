// SPDX-License-Identifier: MIT
// Each output's part of the transaction: its names, its new file, its
// placing, letting its earlier file go, and the one undo from its stage.
#include "outputset.h"
#include "diag.h"
#include "os.h"
#include "shared.h"
#include "textutil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#ifdef TORVANEL_TEST_STOPS
void testStop(const char *step, int number)
{
    char name[sizeof "committed" + 4];
    formatOrEmpty(name, sizeof name, "%s%d", step, number);
    const char *at = getenv("TORVANEL_STOP_AT"); // NOLINT(concurrency-mt-unsafe)
    if (at != nullptr && strcmp(at, name) == 0)
        raise(SIGSTOP);
}
#else
void testStop(const char * /*step*/, int /*number*/) {}
#endif

// ---- Messages ---------------------------------------------------------------

// "file "<name>" in folder "<folder>"", with the set's folder, which was
// named beforehand for a clean-up that an interrupt runs.
static void addPlace(SafeLine *line, const OutputSet *set, const char *name)
{
    addSafeText(line, "file \"");
    addSafeShown(line, name);
    addSafeText(line, "\" in folder \"");
    addSafeShown(line, set->folder);
    addSafeText(line, "\"");
}

void sayNotRemoved(const OutputSet *set, const char *name, unsigned long fault, int inHandler)
{
    SafeLine line;
    startSafeLine(&line, SAFE_ERROR);
    addSafeText(&line, "Could not remove ");
    addPlace(&line, set, name);
    addSafeText(&line, ": ");
    addSafeReason(&line, fault, inHandler);
    saySafeLine(&line, inHandler);
}

// An earlier file that the system would not put back stays under its
// second name; the administrator learns where, and how to put it back.
static void sayNotPutBack(const OutputSet *set, const OutputFile *file, unsigned long fault,
                          int inHandler)
{
    SafeLine line;
    startSafeLine(&line, SAFE_ERROR);
    addSafeText(&line, "Could not put back ");
    addPlace(&line, set, file->name);
    addSafeText(&line, ": ");
    addSafeReason(&line, fault, inHandler);
    addSafeText(&line, "; the earlier file is kept as \"");
    addSafeShown(&line, file->earlierName);
    addSafeText(&line, "\": put it back with ");
    addSafeText(&line, osMoveCommand());
    addSafeText(&line, " ");
    addSafeShown(&line, file->earlierName);
    addSafeText(&line, " ");
    addSafeShown(&line, file->name);
    saySafeLine(&line, inHandler);
}

void reportFault(const char *action, const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printError("Could not %s %s: %s", action, describeFilePlace(place, name), reason);
}

void reportOpenFault(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printLookupError("Could not open %s: %s", describeFilePlace(place, name), reason);
}

void reportRefusal(const char *action, const char *name, const char *why)
{
    char place[FILE_PLACE_SIZE];
    printError("Could not %s %s: %s", action, describeFilePlace(place, name), why);
}

// ---- Names ------------------------------------------------------------------

void nameOutputSet(OutputSet *set, const char (&suffix)[SUFFIX_SIZE])
{
    const char *base = set->files[FIRST_LIST].name;
    int folder = static_cast<int>(osFolderPartLength(base));
    copyOrEmpty(set->suffix, sizeof set->suffix, suffix);
    formatOrEmpty(set->anchorName, sizeof set->anchorName, "%.*s.torvanel-%s", folder, base,
                  suffix);
    for (int role = 0; role < OUTPUT_COUNT; role++) {
        OutputFile &file = set->files[role];
        formatOrEmpty(file.newName, sizeof file.newName, "%s.new%d", set->anchorName, role + 1);
        formatOrEmpty(file.earlierName, sizeof file.earlierName, "%s.old%d", set->anchorName,
                      role + 1);
        formatOrEmpty(file.noneName, sizeof file.noneName, "%s.none%d", set->anchorName,
                      role + 1);
    }
}

// In a folder where others may make names but remove only their own (a
// shared /tmp), a name of a user who is neither this one nor the folder's
// owner is never taken for the run's own: it may hold anything, and what
// the run made of it would stay in that user's hands. Gives back 1, with
// the refusal printed, for such a name or when the folder cannot be asked.
int foreignName(const char *action, const char *name, const FileFacts &facts)
{
    if (facts.kind == KIND_NONE || !facts.othersOwn)
        return 0;
    FolderFacts folder = {};
    unsigned long fault = 0;
    if (osLookUpFolder(name, &folder, &fault) != OS_OK) {
        reportFault(action, name, fault);
        return 1;
    }
    if (!folder.sticky || !folder.othersMayWrite || facts.owner == folder.owner)
        return 0;
    char place[FILE_PLACE_SIZE];
    printError("Could not %s %s: it belongs to user %lu, another user, in a folder that others "
               "may write",
               action, describeFilePlace(place, name), facts.owner);
    return 1;
}

// A name that the run would act on without having made it (an output, the
// lock, a name that a dead run's journal gives): a regular file or nothing,
// and not another user's in a shared folder. links says whether a symbolic
// link passes too (an output name, which is replaced, never written
// through).
int trustedName(const char *action, const char *name, int links, FileFacts *facts)
{
    unsigned long fault = 0;
    if (osLookUp(name, facts, &fault) != OS_OK) {
        reportFault(action, name, fault);
        return 0;
    }
    if (foreignName(action, name, *facts))
        return 0;
    if (facts->kind == KIND_FOLDER) {
        reportRefusal(action, name, "it is a folder");
        return 0;
    }
    if (facts->kind == KIND_OTHER || (facts->kind == KIND_LINK && !links)) {
        reportRefusal(action, name, "it is not a regular file");
        return 0;
    }
    return 1;
}

// ---- Open, close, check, place ----------------------------------------------

int openOutputs(OutputSet *set)
{
    int failed = 0;
    for (OutputFile &file : set->files) {
        unsigned long fault = 0;
        osHoldInterrupts();
        file.stream = osCreateExclusive(file.newName, &fault);
        if (file.stream != nullptr)
            file.stage = STAGE_NEW;
        osLetInterrupts();
        if (file.stream == nullptr) {
            reportOpenFault(file.name, fault);
            failed = 1;
            continue;
        }
        if (file.buffer != nullptr)
            setvbuf(file.stream, file.buffer, _IOFBF, file.bufferSize);
    }
    if (!failed)
        return 0;
    for (OutputFile &file : set->files) {
        if (file.stream != nullptr)
            fclose(file.stream);
        file.stream = nullptr;
    }
    return 1;
}

int closeOutputs(OutputSet *set, const int faults[OUTPUT_COUNT])
{
    int failed = 0;
    for (int role = 0; role < OUTPUT_COUNT; role++) {
        OutputFile &file = set->files[role];
        int broken = ferror(file.stream) != 0;
        unsigned long fault = 0;
        // What the earlier file carried goes to the new one while it is
        // open, before its sync: through the open file, so that a name
        // swapped meanwhile for a link to another file changes nothing
        // there.
        if (!broken && osTakeAttributes(file.name, file.stream, &fault) != OS_OK) {
            reportFault("replace", file.name, fault);
            failed = 1;
        }
        int closed = osCloseSynced(file.stream, &fault);
        file.stream = nullptr;
        if (!broken && closed == OS_OK)
            continue;
        failed = 1;
        if (faults[role] != 0)
            fault = static_cast<unsigned long>(faults[role]);
        char reason[OS_REASON_SIZE];
        if (fault != 0)
            osDescribeFault(fault, reason);
        else
            copyOrEmpty(reason, sizeof reason, "the system gave no reason");
        char place[FILE_PLACE_SIZE];
        printError("Could not write %s: %s", describeFilePlace(place, file.name), reason);
    }
    return failed;
}

int checkOutputs(OutputSet *set)
{
    int failed = 0;
    for (OutputFile &file : set->files) {
        FileFacts facts = {};
        if (!trustedName("replace", file.name, 1, &facts)) {
            failed = 1;
            continue;
        }
        file.hadEarlier = facts.kind != KIND_NONE;
        // A file that this user may not write is left alone, as an open in
        // place would have left it.
        unsigned long fault = facts.kind == KIND_REGULAR ? facts.writeFault : 0;
        if (fault == 0)
            fault = facts.replaceFault;
        if (fault != 0) {
            reportFault("replace", file.name, fault);
            failed = 1;
        }
    }
    return failed;
}

int placeOutputs(OutputSet *set)
{
    unsigned long fault = 0;
    for (OutputFile &file : set->files) {
        if (file.hadEarlier)
            continue;
        osHoldInterrupts();
        FILE *mark = osCreateExclusive(file.noneName, &fault);
        if (mark != nullptr)
            file.stage = STAGE_MARKED;
        osLetInterrupts();
        if (mark == nullptr) {
            reportFault("replace", file.name, fault);
            return 1;
        }
        if (fclose(mark) != 0) {
            reportFault("replace", file.name, static_cast<unsigned long>(errno));
            return 1;
        }
    }
    // The anchor, the new names and the marks reach the disk before any
    // name is taken: after a power cut, what a placed file took is read
    // from them.
    if (osSyncFolder(set->files[FIRST_LIST].name, &fault) != OS_OK) {
        reportFault("replace", set->files[FIRST_LIST].name, fault);
        return 1;
    }
    for (int role = 0; role < OUTPUT_COUNT; role++) {
        OutputFile &file = set->files[role];
        Placing done = {};
        osHoldInterrupts();
        int placed = osPlaceFile(file.newName, file.name, file.earlierName, &done, &fault);
        // A name that lost its earlier file since the check is undone as
        // one that had none: the new file goes.
        if (done.placed)
            file.stage = done.earlierKept || done.earlierMoved ? STAGE_PLACED_OVER
                                                               : STAGE_PLACED_NEW;
        else if (done.earlierKept)
            file.stage = STAGE_KEPT;
        else if (done.earlierMoved)
            file.stage = STAGE_MOVED;
        osLetInterrupts();
        if (placed != OS_OK) {
            reportFault("replace", file.name, fault);
            return 1;
        }
        testStop("placed", role + 1);
    }
    // The new names reach the disk before anything earlier is let go.
    if (osSyncFolder(set->files[FIRST_LIST].name, &fault) != OS_OK) {
        reportFault("replace", set->files[FIRST_LIST].name, fault);
        return 1;
    }
    return 0;
}

// ---- Keep and undo ----------------------------------------------------------

static void warnNotRemoved(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printWarning("Could not remove %s: %s", describeFilePlace(place, name), reason);
}

void letEarlierGo(OutputSet *set)
{
    unsigned long fault = 0;
    for (OutputFile &file : set->files) {
        const char *left = file.stage == STAGE_PLACED_OVER  ? file.earlierName
                           : file.stage == STAGE_PLACED_NEW ? file.noneName
                                                            : nullptr;
        if (left != nullptr && osRemoveFile(left, &fault) != OS_OK)
            warnNotRemoved(left, fault);
        file.stage = STAGE_NONE;
    }
}

// Removes one of the file's names; 1 once it is gone, 0 with the name
// named.
static int removeName(const OutputSet *set, const char *name, int inHandler)
{
    unsigned long fault = 0;
    if (osRemoveFile(name, &fault) == OS_OK)
        return 1;
    sayNotRemoved(set, name, fault, inHandler);
    return 0;
}

// Moves the earlier file back; 1 once it is back, 0 with the error that
// says where it is kept and how to put it back: the backup is the last
// copy, so it stays.
static int moveBack(const OutputSet *set, const OutputFile *file, int inHandler)
{
    unsigned long fault = 0;
    if (osRestoreFile(file->earlierName, file->name, &fault) == OS_OK)
        return 1;
    sayNotPutBack(set, file, fault, inHandler);
    return 0;
}

// The stage after two steps of an undo that do not depend on each other:
// both done, only the one, only the other, or neither.
static int stageAfter(int oneDone, int otherDone, int onlyOne, int onlyOther, int neither)
{
    return oneDone && otherDone ? STAGE_NONE : oneDone ? onlyOne : otherDone ? onlyOther : neither;
}

int undoOutput(const OutputSet *set, OutputFile *file, int inHandler)
{
    switch (file->stage) {
    case STAGE_NEW:
        if (removeName(set, file->newName, inHandler))
            file->stage = STAGE_NONE;
        break;
    case STAGE_MARKED: {
        int fresh = removeName(set, file->newName, inHandler);
        int mark = removeName(set, file->noneName, inHandler);
        file->stage = stageAfter(fresh, mark, STAGE_MARK_LEFT, STAGE_NEW, STAGE_MARKED);
        break;
    }
    case STAGE_KEPT: {
        int extraName = removeName(set, file->earlierName, inHandler);
        int fresh = removeName(set, file->newName, inHandler);
        file->stage = stageAfter(extraName, fresh, STAGE_NEW, STAGE_SECOND, STAGE_KEPT);
        break;
    }
    case STAGE_MOVED: {
        int back = moveBack(set, file, inHandler);
        int fresh = removeName(set, file->newName, inHandler);
        file->stage = stageAfter(back, fresh, STAGE_NEW, STAGE_ASIDE, STAGE_MOVED);
        break;
    }
    case STAGE_PLACED_OVER:
    case STAGE_ASIDE:
        if (moveBack(set, file, inHandler))
            file->stage = STAGE_NONE;
        break;
    case STAGE_PLACED_NEW:
        // The mark stays until the new file has gone: the next run reads
        // from it that the name had none.
        if (removeName(set, file->name, inHandler))
            file->stage = removeName(set, file->noneName, inHandler) ? STAGE_NONE : STAGE_MARK_LEFT;
        break;
    case STAGE_SECOND:
        if (removeName(set, file->earlierName, inHandler))
            file->stage = STAGE_NONE;
        break;
    case STAGE_MARK_LEFT:
        if (removeName(set, file->noneName, inHandler))
            file->stage = STAGE_NONE;
        break;
    default:
        break;
    }
    return file->stage != STAGE_NONE;
}

int undoOutputs(OutputSet *set, int inHandler, int *moved)
{
    int left = 0;
    *moved = 0;
    for (OutputFile &file : set->files) {
        if (file.stream != nullptr && !inHandler) {
            fclose(file.stream);
            file.stream = nullptr;
        }
        *moved |= file.stage == STAGE_MOVED || file.stage == STAGE_PLACED_OVER ||
                  file.stage == STAGE_PLACED_NEW || file.stage == STAGE_ASIDE;
        left |= undoOutput(set, &file, inHandler);
    }
    return left;
}
