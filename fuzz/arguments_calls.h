// SPDX-License-Identifier: MIT
// The file-system calls of an in-process run, taken over by the arguments
// harness (as posix_spawn is): one of them may be made to fail, chosen by
// its kind and its occurrence, with an error of the input's choosing; and
// names in the default temporary folder go below the harness's own folder,
// so that no input leaves anything outside it.
#ifndef TORVANEL_FUZZ_ARGUMENTS_CALLS_H
#define TORVANEL_FUZZ_ARGUMENTS_CALLS_H

#include <string>

enum CallKind {
    CALL_OPEN,
    CALL_LINK,
    CALL_RENAME,
    CALL_UNLINK,
    CALL_FSYNC,
    CALL_FTRUNCATE,
    CALL_PWRITE,
    CALL_WRITE, // write, and fflush of a stream
    CALL_CLOSE, // close, and fclose of a stream
    CALL_MKDIR,
    CALL_RMDIR,
    CALL_FCHMOD,
    CALL_FCHOWN,
    CALL_KINDS
};

// From now until disarmCalls(), the occurrence-th call (from 0) of kind
// fails with error; a kind of CALL_KINDS fails nothing. Calls on the
// standard streams are the console's, which has failures of its own, and
// are never counted.
void armCalls(unsigned kind, unsigned occurrence, int error);
// Whether the chosen call was made, and so failed.
bool disarmCalls(void);

// The harness's own calls while a run is in progress (the shell stand-in)
// are neither counted nor failed.
struct HarnessCalls {
    HarnessCalls();
    ~HarnessCalls();
};

// Where names below "/tmp/torvanel" go instead: a folder of the harness.
void setDefaultTemporaryStandIn(const std::string &folder);

#endif
