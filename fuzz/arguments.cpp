// SPDX-License-Identifier: MIT
// The whole run, in the flavour this harness is built in, with everything
// it reads taken from the input (prepareRun()): the arguments, the
// environment, the folder the run is made in, standard input, the release
// report and TMPDIR, and the failures the system gives: a read-only
// folder, a folder at an output name, a file-size limit, too few file
// descriptors, a closed or full standard output, or any one file-system
// call of the run that fails (arguments.h).
//
// The run must end as the model of the documented behaviour says: its
// judge, judgeEnd() in tests/model/run.h, which the test suite checks
// against its tables and against right and wrong ends of its own:
// status 0 when every value is valid and the system fails nothing, with
// all three files exactly as the golden files give them for those values
// and every "!" line sound; status 1 otherwise, with the folder as it
// was, byte for byte. Either way every console line is the model's, on
// its stream and in its order, and the TMPDIR folder holds nothing, or
// after a failed report command just the report's folder with the report.
// A failed call may end the run in one of three ways only, each with every
// name that differs from the set it leaves named.
//
// Each execution costs little beyond the run itself: the run's folder and
// its TMPDIR folder stay from one execution to the next, renamed to what
// the next input names, with the earlier files that it lays out again; the
// typed list and the environment are rewritten in place; a lock is planted
// only where the rules let the run get as far as locking; and a report
// command is answered in-process (arguments_calls.cpp).
#include "arguments.h"

#include <cstdlib>
#include <cstring>

namespace {

// libFuzzer's own default.
const unsigned DEFAULT_TIMEOUT_SECONDS = 1200;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzSetUpConsole();
    // The time limit of one run is libFuzzer's -timeout.
    unsigned seconds = DEFAULT_TIMEOUT_SECONDS;
    for (int i = 1; i < *argc; i++)
        if (strncmp((*argv)[i], "-timeout=", 9) == 0)
            seconds = static_cast<unsigned>(strtoul((*argv)[i] + 9, nullptr, 10));
    setUpStage(seconds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Stage stage;
    if (size > INPUT_LIMIT || !prepareRun(data, size, stage))
        return 0;
    layOutStage(stage);
    executeRun(stage);
    checkEnd(stage);
    return 0;
}
