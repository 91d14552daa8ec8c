// SPDX-License-Identifier: MIT
// The lock, its journal and the anchor: what makes the three outputs one
// transaction, and what puts right the set of a run that died.
#include "journal.h"
#include "diag.h"
#include "os.h"
#include "outputset.h"
#include "shared.h"
#include "textutil.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

// How many random parts the run tries before it gives up on a folder
// where every one it tried was taken.
const unsigned RESERVE_ATTEMPTS = 100;

// ---- The lock and its journal -----------------------------------------------

// The journal of a run: what it names and who wrote it. The text is
// information only; that the kernel gave the lock is what tells that its
// writer has gone.
struct Journal {
    unsigned long process;
    char host[OS_HOST_NAME_SIZE];
    char suffix[SUFFIX_SIZE];
};

static int isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

// Reads "<process> <host> <random part>\n" ("-" for no random part yet);
// anything else names nothing.
static int readJournal(const char *text, Journal *journal)
{
    const char *p = text;
    size_t digits = strspn(p, "0123456789");
    if (digits == 0 || digits > sizeof LARGEST_PROCESS - 1 || p[0] == '0' || p[digits] != ' ')
        return 0;
    unsigned long long process = strtoull(p, nullptr, 10);
    if (process > 0xffffffffULL)
        return 0;
    journal->process = static_cast<unsigned long>(process);
    p += digits + 1;
    size_t host = 0;
    while (isHostCharacter(p[host]))
        host++;
    if (host == 0 || host >= sizeof journal->host || p[host] != ' ')
        return 0;
    memcpy(journal->host, p, host);
    journal->host[host] = '\0';
    p += host + 1;
    // "-": the holder has named no set yet.
    if (p[0] == '-' && p[1] == '\n') {
        journal->suffix[0] = '\0';
        return 1;
    }
    size_t letters = strspn(p, "abcdefghijklmnopqrstuvwxyz0123456789");
    if (letters != SUFFIX_SIZE - 1 || p[letters] != '\n')
        return 0;
    memcpy(journal->suffix, p, letters);
    journal->suffix[letters] = '\0';
    return 1;
}

static void formatJournal(char (&text)[LOCK_TEXT_SIZE], const char (&suffix)[SUFFIX_SIZE])
{
    char host[OS_HOST_NAME_SIZE];
    osHostName(host);
    size_t length = 0;
    while (isHostCharacter(host[length]))
        length++;
    host[length] = '\0';
    formatOrEmpty(text, sizeof text, "%lu %s %s\n", osProcessId(), length > 0 ? host : "unknown",
                  suffix[0] != '\0' ? suffix : "-");
}

// Forgotten before it is closed, so that a clean-up that an interrupt runs
// meanwhile never closes it twice (or another file that took its number).
static void closeLock(OutputSet *set)
{
    OsLock lock = set->lock;
    set->lockHeld = 0;
    set->lockMade = 0;
    set->lock = OS_NO_LOCK;
    if (lock != OS_NO_LOCK)
        osCloseLock(lock);
}

// Only this user opens its lock: a lock of another's is one that she can
// hold for ever, and whose text she writes.
static void reportForeignLock(const OutputSet *set, unsigned long owner)
{
    char place[FILE_PLACE_SIZE];
    printError("Could not lock %s: it belongs to user %lu, not to this user",
               describeFilePlace(place, set->lockName), owner);
}

// Opens the lock file, recorded as the run's while it is open: OS_OK,
// OS_BUSY while its holder removes it, OS_FAILED with the refusal printed.
static int openLock(OutputSet *set)
{
    unsigned long fault = 0;
    int made = 0;
    OsLock lock = OS_NO_LOCK;
    osHoldInterrupts();
    int opened = osOpenLock(set->lockName, &lock, &made, &fault);
    if (opened == OS_OK) {
        set->lock = lock;
        set->lockMade = made;
        // Until the run has read it, the text may name what a dead run
        // left.
        set->journalPending = !made;
    }
    osLetInterrupts();
    if (opened != OS_FAILED)
        return opened;
    // A folder that takes no new file takes none of the three either.
    FileFacts facts = {};
    unsigned long lookFault = 0;
    int looked = osLookUp(set->lockName, &facts, &lookFault) == OS_OK;
    if (looked && facts.kind == KIND_NONE)
        for (const OutputFile &file : set->files)
            reportOpenFault(file.name, fault);
    else if (looked && facts.othersOwn)
        reportForeignLock(set, facts.owner);
    else
        reportFault("lock", set->lockName, fault);
    return OS_FAILED;
}

// The open lock file: a regular file and not another user's in a shared
// folder, then locked. OS_OK, OS_BUSY or OS_FAILED with the refusal
// printed.
static int lockOpenFile(const OutputSet *set)
{
    FileFacts facts = {};
    unsigned long fault = 0;
    if (osLookUpLock(set->lock, &facts, &fault) != OS_OK) {
        reportFault("lock", set->lockName, fault);
        return OS_FAILED;
    }
    if (facts.kind != KIND_REGULAR) {
        reportRefusal("lock", set->lockName, "it is not a regular file");
        return OS_FAILED;
    }
    if (foreignName("lock", set->lockName, facts))
        return OS_FAILED;
    if (facts.othersOwn) {
        reportForeignLock(set, facts.owner);
        return OS_FAILED;
    }
    // Its text is written in place: through a second name it would be
    // written into another file.
    if (facts.links > 1) {
        char place[FILE_PLACE_SIZE];
        printError("Could not lock %s: it has %lu names, and its text would be written into "
                   "another file",
                   describeFilePlace(place, set->lockName), facts.links);
        return OS_FAILED;
    }
    int status = osTryLock(set->lock, &fault);
    if (status == OS_FAILED) {
        char reason[OS_REASON_SIZE];
        char place[FILE_PLACE_SIZE];
        osDescribeFault(fault, reason);
        printError("Could not lock %s: its file system refuses to lock files: %s",
                   describeFilePlace(place, set->lockName), reason);
    }
    // The holder that went before may have removed it: the name is another
    // file's now, or none, and the next try opens that.
    int named = status == OS_OK ? osLockStillNamed(set->lock, set->lockName, &fault) : 1;
    if (named < 0) {
        reportFault("lock", set->lockName, fault);
        status = OS_FAILED;
    } else if (named == 0) {
        status = OS_BUSY;
    }
    return status;
}

// One try at the lock: OS_OK once it is held, OS_BUSY with the holder's
// text in holder (empty when it cannot be read) while another holds it,
// OS_FAILED with the refusal printed.
static int tryLock(OutputSet *set, char (&holder)[LOCK_TEXT_SIZE])
{
    holder[0] = '\0';
    int status = openLock(set);
    if (status != OS_OK)
        return status;
    status = lockOpenFile(set);
    if (status == OS_OK) {
        set->lockHeld = 1;
        return status;
    }
    unsigned long fault = 0;
    if (status == OS_BUSY && osReadLockText(set->lock, holder, sizeof holder, &fault) != OS_OK)
        holder[0] = '\0';
    int made = set->lockMade;
    closeLock(set);
    // A name that the run made and cannot lock is its to remove; one that
    // another run locked meanwhile is that run's.
    if (made && status == OS_FAILED)
        osRemoveFile(set->lockName, &fault);
    return status;
}

static void reportBusyLock(const OutputSet *set, const char *holder)
{
    Journal journal = {};
    char place[FILE_PLACE_SIZE];
    describeFilePlace(place, set->lockName);
    if (readJournal(holder, &journal))
        printError("Could not lock %s: process %lu on %s is writing these files; run again once "
                   "it has ended",
                   place, journal.process, journal.host);
    else
        printError("Could not lock %s: another run is writing these files; run again once it "
                   "has ended",
                   place);
}

// Takes the lock, looking again for a while when another run holds it.
static int lockOutputs(OutputSet *set)
{
    char holder[LOCK_TEXT_SIZE] = "";
    for (unsigned waited = 0;; waited += LOCK_POLL_MILLISECONDS) {
        int status = tryLock(set, holder);
        if (status != OS_BUSY)
            return status == OS_OK ? 0 : 1;
        if (waited >= LOCK_WAIT_MILLISECONDS)
            break;
        testStop("waiting", 0);
        osSleepMilliseconds(LOCK_POLL_MILLISECONDS);
    }
    reportBusyLock(set, holder);
    return 1;
}

// ---- Putting right what a dead run left --------------------------------------

// Removes a name that a dead run made; 0 or 1 with the error printed.
static int removeLeftOver(const OutputSet *set, const char *name)
{
    unsigned long fault = 0;
    if (osRemoveFile(name, &fault) == OS_OK)
        return 0;
    sayNotRemoved(set, name, fault, 0);
    return 1;
}

// The stage in which a dead run that had not passed its commit left one
// output, from what its names hold.
static int stageFound(const FileFacts &final, const FileFacts &fresh, const FileFacts &earlier,
                      const FileFacts &none)
{
    int there = final.kind != KIND_NONE;
    int written = fresh.kind != KIND_NONE;
    if (earlier.kind != KIND_NONE) {
        // A second name of the output itself (the dead run linked it and
        // got no further) is only an extra name: moved back, it would stay
        // where it is.
        int second = there && earlier.index != 0 && earlier.device == final.device &&
                     earlier.index == final.index;
        if (second || (written && there))
            return written ? STAGE_KEPT : STAGE_SECOND;
        if (written)
            return STAGE_MOVED;
        return there ? STAGE_PLACED_OVER : STAGE_ASIDE;
    }
    if (none.kind != KIND_NONE) {
        if (written)
            return STAGE_MARKED;
        return there ? STAGE_PLACED_NEW : STAGE_MARK_LEFT;
    }
    return written ? STAGE_NEW : STAGE_NONE;
}

// One output of a dead run, from what its names hold: before its commit
// the same undo as a run's own, from the stage that the names show; after
// it, the run's own names removed. Every name is looked at first.
static int putRightFile(OutputSet *set, OutputFile *file, int committed)
{
    FileFacts final = {};
    FileFacts fresh = {};
    FileFacts earlier = {};
    FileFacts none = {};
    const char *action = "put right";
    if (!trustedName(action, file->name, 1, &final) ||
        !trustedName(action, file->newName, 0, &fresh) ||
        // A second name of an output that was a symbolic link is one too.
        !trustedName(action, file->earlierName, 1, &earlier) ||
        !trustedName(action, file->noneName, 0, &none))
        return 1;
    int failed = 0;
    if (!committed) {
        file->stage = stageFound(final, fresh, earlier, none);
        int stage = file->stage;
        failed |= undoOutput(set, file, 0);
        // A name that the stage does not account for goes too.
        int freshInStage = stage == STAGE_NEW || stage == STAGE_MARKED || stage == STAGE_KEPT ||
                           stage == STAGE_MOVED;
        int markInStage =
            stage == STAGE_MARKED || stage == STAGE_PLACED_NEW || stage == STAGE_MARK_LEFT;
        if (fresh.kind != KIND_NONE && !freshInStage)
            failed |= removeLeftOver(set, file->newName);
        if (none.kind != KIND_NONE && !markInStage)
            failed |= removeLeftOver(set, file->noneName);
        file->stage = STAGE_NONE;
        return failed;
    }
    if (earlier.kind != KIND_NONE)
        failed |= removeLeftOver(set, file->earlierName);
    if (fresh.kind != KIND_NONE)
        failed |= removeLeftOver(set, file->newName);
    if (none.kind != KIND_NONE)
        failed |= removeLeftOver(set, file->noneName);
    return failed;
}

// The journal names the set of a run that held the lock and has gone
// (the kernel gave the lock, so it has): its anchor tells whether it had
// succeeded. Until all is put right the journal stays, so that the next
// run tries again.
static int putRightEarlierRun(OutputSet *set, const Journal &journal)
{
    if (journal.suffix[0] == '\0') {
        set->journalPending = 0;
        return 0;
    }
    nameOutputSet(set, journal.suffix);
    FileFacts anchor = {};
    if (!trustedName("put right", set->anchorName, 0, &anchor))
        return 1;
    int committed = anchor.kind == KIND_NONE;
    int failed = 0;
    // Every output is put right, not only those up to the first failure.
    for (OutputFile &file : set->files) {
        // cppcheck-suppress useStlAlgorithm
        failed |= putRightFile(set, &file, committed);
    }
    if (!failed && !committed)
        failed |= removeLeftOver(set, set->anchorName);
    set->journalPending = failed;
    return failed;
}

// The lock is this run's once it holds it: its text says so at once, and
// still names what an earlier holder left, should this run die too.
static int claimLock(OutputSet *set, Journal *journal)
{
    char text[LOCK_TEXT_SIZE];
    unsigned long fault = 0;
    if (osReadLockText(set->lock, text, sizeof text, &fault) != OS_OK) {
        reportFault("lock", set->lockName, fault);
        return 1;
    }
    if (!readJournal(text, journal))
        journal->suffix[0] = '\0';
    formatJournal(text, journal->suffix);
    if (osWriteLockText(set->lock, text, &fault) != OS_OK) {
        reportFault("lock", set->lockName, fault);
        return 1;
    }
    // A text that still names a dead run's set is on the disk whole: cut
    // short by a power cut, it would name nothing.
    if (journal->suffix[0] != '\0' && osSyncLock(set->lock, &fault) != OS_OK) {
        reportFault("lock", set->lockName, fault);
        return 1;
    }
    return 0;
}

// ---- Hold -------------------------------------------------------------------

// Another user's names are refused before anything is made; a folder or
// another kind of file at an output name is refused after the lists are
// written, with every other name that cannot be replaced.
static int checkNamesFirst(const OutputSet *set)
{
    int failed = 0;
    for (const OutputFile &file : set->files) {
        FileFacts facts = {};
        unsigned long fault = 0;
        if (osLookUp(file.name, &facts, &fault) == OS_OK && foreignName("replace", file.name, facts))
            failed = 1;
    }
    FileFacts lock = {};
    if (!trustedName("lock", set->lockName, 0, &lock))
        failed = 1;
    return failed;
}

// The random part of the run's names: written into the journal before the
// anchor that takes it is made, so that a run killed at any moment leaves
// nothing that the next one cannot find.
// settle: the folder has changed since it was last synced (the lock is
// new, or a dead run's set was put right): that reaches the disk before the
// journal names another set.
static int reserveNames(OutputSet *set, int settle)
{
    unsigned long long seed = osRandomSeed();
    unsigned long fault = 0;
    // The sync opens the folder as the anchor will be opened next: where
    // that fails, none of the three can be made either.
    if (settle && osSyncFolder(set->lockName, &fault) != OS_OK) {
        for (const OutputFile &file : set->files)
            reportOpenFault(file.name, fault);
        return 1;
    }
    for (unsigned attempt = 0; attempt < RESERVE_ATTEMPTS; attempt++) {
        char suffix[SUFFIX_SIZE];
        makeSuffix(suffix, seed, attempt);
        nameOutputSet(set, suffix);
        char text[LOCK_TEXT_SIZE];
        formatJournal(text, suffix);
        // The journal is on the disk before the first name it names is
        // made, or a power cut could leave that name with nothing that
        // names it.
        if (osWriteLockText(set->lock, text, &fault) != OS_OK ||
            osSyncLock(set->lock, &fault) != OS_OK) {
            reportFault("lock", set->lockName, fault);
            return 1;
        }
        osHoldInterrupts();
        FILE *anchor = osCreateExclusive(set->anchorName, &fault);
        if (anchor != nullptr)
            set->anchorMade = 1;
        osLetInterrupts();
        if (anchor == nullptr && osFaultIsExisting(fault))
            continue;
        if (anchor == nullptr)
            break;
        // Empty, and only its name counts.
        if (fclose(anchor) != 0) {
            fault = static_cast<unsigned long>(errno);
            break;
        }
        return 0;
    }
    // The folder takes no new file: none of the three can be made.
    for (const OutputFile &file : set->files)
        reportOpenFault(file.name, fault);
    return 1;
}

int holdOutputs(OutputSet *set)
{
    set->lock = OS_NO_LOCK;
    if (osFolderOf(set->files[FIRST_LIST].name, set->folder, sizeof set->folder) != OS_OK)
        copyOrEmpty(set->folder, sizeof set->folder, "?");
    Journal journal = {};
    if (checkNamesFirst(set) != 0 || lockOutputs(set) != 0 || claimLock(set, &journal) != 0)
        return 1;
    testStop("locked", 0);
    int settle = set->lockMade || journal.suffix[0] != '\0';
    if (putRightEarlierRun(set, journal) != 0 || reserveNames(set, settle) != 0)
        return 1;
    testStop("reserved", 0);
    return openOutputs(set);
}

// ---- Keep and roll back -----------------------------------------------------

static void warnNotRemoved(const char *name, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char place[FILE_PLACE_SIZE];
    osDescribeFault(fault, reason);
    printWarning("Could not remove %s: %s", describeFilePlace(place, name), reason);
}

// The names that stay for the next run with this base, in one line:
// opening, then "\"a\", \"b\" and \"c\" stay until then". Each is named
// once, so that nothing the run leaves goes unsaid.
struct LeftNames {
    const char *names[2 + 3 * OUTPUT_COUNT];
    size_t count;
};

static void addLeft(LeftNames *left, const char *name)
{
    if (left->count < sizeof left->names / sizeof left->names[0])
        left->names[left->count++] = name;
}

static void sayLeft(const char *opening, const LeftNames *left, int inHandler)
{
    SafeLine line;
    startSafeLine(&line, SAFE_ERROR);
    addSafeText(&line, opening);
    for (size_t i = 0; i < left->count; i++) {
        if (i > 0)
            addSafeText(&line, i + 1 == left->count ? " and " : ", ");
        addSafeText(&line, "\"");
        addSafeShown(&line, left->names[i]);
        addSafeText(&line, "\"");
    }
    addSafeText(&line, left->count == 1 ? " stays until then" : " stay until then");
    saySafeLine(&line, inHandler);
}

// The anchor is gone, but its going is not on the disk: nothing more is
// removed, so that the next run, which reads the journal, finds every
// earlier file and mark and finishes the commit, or after a power cut
// puts the earlier set back. The run has not succeeded.
static int failCommit(OutputSet *set, unsigned long fault)
{
    char reason[OS_REASON_SIZE];
    char shown[SHOWN_BUFFER_SIZE];
    osDescribeFault(fault, reason);
    printError("Could not sync folder \"%s\": %s; the new files are in place, but a power cut "
               "may still bring the earlier ones back",
               showString(shown, set->folder), reason);
    LeftNames left = {};
    addLeft(&left, set->lockName);
    for (const OutputFile &file : set->files) {
        if (file.stage == STAGE_PLACED_OVER)
            addLeft(&left, file.earlierName);
        if (file.stage == STAGE_PLACED_NEW)
            addLeft(&left, file.noneName);
    }
    sayLeft("The next run with this base finishes what this one could not: ", &left, 0);
    closeLock(set);
    return 1;
}

int keepOutputs(OutputSet *set)
{
    testStop("complete", 0);
    set->kept = 1;
    unsigned long fault = 0;
    // The anchor goes first: a run killed from here on has succeeded, and
    // the next run lets the rest go. An anchor that stays would read as a
    // run that had not, so the journal is emptied instead.
    const char *commit = set->anchorName;
    if (osRemoveFile(set->anchorName, &fault) != OS_OK) {
        warnNotRemoved(set->anchorName, fault);
        if (osWriteLockText(set->lock, "", &fault) != OS_OK)
            return failCommit(set, fault);
        commit = set->lockName;
    }
    set->anchorMade = 0;
    // The commit is on the disk before the run can end with status 0.
    if ((commit == set->lockName ? osSyncLock(set->lock, &fault)
                                 : osSyncFolder(commit, &fault)) != OS_OK)
        return failCommit(set, fault);
    testStop("committed", 0);
    letEarlierGo(set);
    // The journal goes only once what it names is gone on the disk too:
    // otherwise a power cut could bring back names that nothing names.
    if (osSyncFolder(set->lockName, &fault) != OS_OK ||
        osRemoveFile(set->lockName, &fault) != OS_OK)
        warnNotRemoved(set->lockName, fault);
    closeLock(set);
    return 0;
}

// Removes a name that the run made and has recorded in *made; a name that
// stays is named. Gives back 1 when it stays.
static int removeMade(const OutputSet *set, const char *name, volatile sig_atomic_t *made,
                      int inHandler)
{
    unsigned long fault = 0;
    if (!*made)
        return 0;
    if (osRemoveFile(name, &fault) != OS_OK) {
        sayNotRemoved(set, name, fault, inHandler);
        return 1;
    }
    *made = 0;
    return 0;
}

// Rolls back what this run did, from its own record. Safe in a signal
// handler. Gives back 1 when something could not be undone: the journal
// and the anchor then stay, so that the next run finds it.
int rollBackOutputs(OutputSet *set, int inHandler)
{
    if (set->kept)
        return 0;
    int moved = 0;
    int left = undoOutputs(set, inHandler, &moved);
    unsigned long fault = 0;
    // What was put back is on the disk before the anchor goes, and the
    // anchor's going before the journal does: after a power cut the folder
    // then reads as one set or the other, and no name outlives its journal.
    if (!left && set->anchorMade) {
        if (moved && osSyncFolder(set->anchorName, &fault) != OS_OK)
            left = 1;
        else
            left = removeMade(set, set->anchorName, &set->anchorMade, inHandler);
        if (!left && osSyncFolder(set->lockName, &fault) != OS_OK)
            left = 1;
    }
    // A lock that the run opened, made and has not yet recorded as held
    // may be held all the same (the interrupt came right after the call
    // that took it); another run's lock is left to that run.
    if (!set->lockHeld && set->lockMade && set->lock != OS_NO_LOCK &&
        osTryLock(set->lock, &fault) == OS_OK)
        set->lockHeld = 1;
    if (left && set->lockHeld) {
        LeftNames names = {};
        addLeft(&names, set->lockName);
        if (set->anchorMade)
            addLeft(&names, set->anchorName);
        for (const OutputFile &file : set->files)
            if (file.stage == STAGE_PLACED_NEW)
                addLeft(&names, file.noneName);
        sayLeft("The next run with this base puts back what this one could not: ", &names,
                inHandler);
    } else if (set->lockHeld && set->journalPending) {
        // The lock still names what a dead run left, which this run did not
        // put right: it stays for the next run, and says so.
        LeftNames names = {};
        addLeft(&names, set->lockName);
        sayLeft("The next run with this base puts right what this one could not: ", &names,
                inHandler);
    }
    // Removed while it is still held, so that a run waiting for it finds
    // the name gone or another file's when it gets the lock.
    if (set->lockHeld && !left && !set->journalPending &&
        osRemoveFile(set->lockName, &fault) != OS_OK)
        sayNotRemoved(set, set->lockName, fault, inHandler);
    closeLock(set);
    return left;
}

