// SPDX-License-Identifier: MIT
// What the sweeps of a run's file-system calls share: the calls a run
// makes, the faults strace plays at each, and the judges of the two ends
// that a run may have, from status 0 and the new set in place to another
// status with the earlier set as it was and every name left named.
#ifndef TORVANEL_TEST_SWEEP_H
#define TORVANEL_TEST_SWEEP_H

#include "common.h"

#include <string>
#include <vector>

const std::string STRACE = "/usr/bin/strace";

// Every call that acts on a file, its data or its name, by any of the
// names a C library may use for it.
const char *const FILE_CALLS =
    "openat,open,creat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,"
    "rmdir,fsync,fdatasync,ftruncate,pwrite64,write,writev,read,pread64,close,fcntl,"
    "newfstatat,fstat,lstat,stat,statx,access,faccessat,faccessat2,chmod,fchmod,fchmodat,chown,"
    "fchown,fchownat,lchown,pselect6,getcwd";

// A ZELM run, whose files cannot be mistaken for the earlier ones.
const std::vector<std::string> ARGS = {"-C", "-c", "-r", "beta"};

// The folder a case starts from: an earlier run's three files, or none.
void prepare(const std::string &dir, bool earlier);

Child traced(const std::string &dir, const std::vector<std::string> &straceArgs);

// One call of a run: its name and which call of that name it is, counted
// from the start of the process, as strace's when= counts.
struct Call {
    std::string name;
    int occurrence;
};

// The calls of a plain run from the first that names one of its files on.
std::vector<Call> callsOfRun(bool earlier);

enum Fault { FAIL_ONCE, FAIL_FROM_THEN_ON, SIGNAL_AT, KILL_AT };

struct SweepCase {
    const char *title;
    bool earlier;
    Fault fault;
};
TITLED_CASE(SweepCase)

// Whether an error or warning line names name as one that the run leaves:
// a name that a message only mentions (the folder of a failed write, say)
// does not count.
bool namedAsLeft(const std::string &err, const std::string &name);

// The third end, which only a file system that fails its syncs gives: the
// completion line and the new set, but status 1, since the commit could
// not be made sure on the disk; what stays is named, and the next run
// finishes it.
const std::string UNSURE_COMMIT =
    "the new files are in place, but a power cut may still bring the earlier ones back";

std::string judgeUnsureCommit(const Outcome &r, const std::string &dir);

// What a run that a fault ended must have left: "" when it is one of the
// two ends, or what is wrong. sent: a signal that the run was sent, by
// which it may end too.
std::string judge(const Outcome &r, const std::string &dir, const std::vector<std::string> &before,
                  int sent = 0);

// After a kill: a run that fails before it places anything shows what the
// next run finds once it has put right what the killed run left (the
// earlier set, or the killed run's new one), and a plain run then writes
// its set.
std::string judgeAfterKill(const std::string &dir, const std::vector<std::string> &before);

std::vector<std::string> injections(const Call &call, Fault fault);

// Two runs without a fault after one that a fault ended: the first puts
// right what that one left, and both end with their set alone. ""
// when they do, or what is wrong.
std::string plainRunsAfter(const std::string &dir, const std::vector<std::string> &straceArgs);

#endif
