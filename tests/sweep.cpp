// SPDX-License-Identifier: MIT
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Gives the outputs the modes 0600, 0640 and 0644 and a text that holds their own name, so two
// files that changed places, or one that came back with another mode, no longer match a
// folderState taken before the run. With earlier false the folder stays as it is.
void prepare(const std::string &dir, bool earlier)
{
    if (!earlier)
        return;
    const char *const names[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};
    const int modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; i++)
        writeFile(dir + "/" + names[i], std::string("earlier ") + names[i] + "\n", modes[i]);
}

// The options go before UNIX_BIN, since strace takes what follows the program's name as that
// program's arguments. The pair -o and its file must stay first: callsOfRun puts its own trace
// file into args[1].
Child traced(const std::string &dir, const std::vector<std::string> &straceArgs)
{
    std::vector<std::string> args = {"-o", "/dev/null"};
    args.insert(args.end(), straceArgs.begin(), straceArgs.end());
    args.push_back(UNIX_BIN);
    args.insert(args.end(), ARGS.begin(), ARGS.end());
    Child child{STRACE, args, ENV_C, "", dir};
    checkNoLeaksUnderPtrace(&child);
    return child;
}

// Records an undisturbed run and turns each traced line into a call name with its count, which
// injections can then aim at one by one. A run that fails is reported, but its calls are still
// returned.
std::vector<Call> callsOfRun(bool earlier)
{
    std::string dir = makeScratch();
    prepare(dir, earlier);
    // Beside the scratch folder, not in it, so that the program's folder holds no file that is not
    // its own.
    std::string trace = dir + ".trace";
    Child child = traced(dir, {"-e", std::string("trace=") + FILE_CALLS});
    child.args[1] = trace;
    Outcome r = runChild(child);
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(readFile(trace));
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool acting = false;
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        std::string name = line.substr(0, paren);
        // Counted from the start of the trace, even before the calls are kept, because strace's
        // when= counts that way too. If two openat calls precede the first one kept, that one is
        // {openat, 3}, and when=3 hits it again.
        int occurrence = ++seen[name];
        // Once a line shows a quoted name that begins with migrate, it and all later calls are
        // kept, whatever they name; the start-up before it is left out.
        acting = acting || line.find("\"migrate") != std::string::npos;
        if (acting)
            calls.push_back({name, occurrence});
    }
    remove(trace.c_str());
    removeTree(dir);
    return calls;
}

// Whether the messages tell the user of this leftover. The quotes are part of the search, so a
// name that is only the beginning of a longer one does not count.
bool namedAsLeft(const std::string &err, const std::string &name)
{
    std::istringstream lines(err);
    const std::string quoted = "\"" + name + "\"";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ERROR: Could not remove file " + quoted, 0) == 0 ||
            line.rfind("WARNING: Could not remove file " + quoted, 0) == 0 ||
            line.find("the earlier file is kept as " + quoted) != std::string::npos)
            return true;
        // Here one line lists several files: the name must come after " could not: ", and the line
        // must end in one of the two phrases, 16 and 17 characters long.
        size_t list = line.find(" could not: ");
        bool stays = (line.size() > 16 && line.compare(line.size() - 16, 16, " stay until then") == 0) ||
                     (line.size() > 17 && line.compare(line.size() - 17, 17, " stays until then") == 0);
        if (list != std::string::npos && stays && line.find(quoted, list) != std::string::npos)
            return true;
    }
    return false;
}

// The folder is looked at before the next run starts, as that run changes it. The next run must
// then succeed silently and leave the default files alone, with every leftover gone. An empty
// string means that all held.
std::string judgeUnsureCommit(const Outcome &r, const std::string &dir)
{
    if (r.out.find(DONE_LINE) == std::string::npos)
        return "an unsure commit without the completion line";
    if (textsIn(dir) != zelmHistorySet("beta"))
        return "an unsure commit without the new set";
    for (const std::string &name : listDir(dir))
        if (std::find(DEFAULT_FILES.begin(), DEFAULT_FILES.end(), name) == DEFAULT_FILES.end() &&
            !namedAsLeft(r.err, name))
            return "an unsure commit leaves " + name + " unnamed";
    Outcome next = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
    if (next.status != 0 || !next.err.empty() || listDir(dir) != DEFAULT_FILES)
        return "the run after an unsure commit ended with " + std::to_string(next.status) + ": " +
               next.err;
    return "";
}

// Returns an empty string for an acceptable end, else what is wrong. A successful run must have
// the new set, a failed one exactly the state in before; sent is a further signal that may have
// ended the run, or 0 for none.
std::string judge(const Outcome &r, const std::string &dir, const std::vector<std::string> &before,
                  int sent)
{
    std::vector<std::string> wanted = before.empty() ? NO_FILES : DEFAULT_FILES;
    if (r.status == 1 && r.err.find(UNSURE_COMMIT) != std::string::npos)
        return judgeUnsureCommit(r, dir);
    if (r.status == 0) {
        if (r.out.size() < DONE_LINE.size() ||
            r.out.compare(r.out.size() - DONE_LINE.size(), DONE_LINE.size(), DONE_LINE) != 0)
            return "status 0 without the completion line";
        if (textsIn(dir) != zelmHistorySet("beta"))
            return "status 0 without the new set";
        for (const std::string &name : listDir(dir))
            if (std::find(DEFAULT_FILES.begin(), DEFAULT_FILES.end(), name) == DEFAULT_FILES.end() &&
                !namedAsLeft(r.err, name))
                return "status 0 leaves " + name + " without a warning";
        return "";
    }
    // finishChild gives a death by signal as 128 plus its number, so SIGTERM, 15, arrives here as
    // 143.
    const int ends[] = {1, 128 + SIGTERM, 128 + SIGUSR1, 128 + SIGALRM, 128 + SIGXCPU};
    if (std::find(std::begin(ends), std::end(ends), r.status) == std::end(ends) &&
        !(sent != 0 && r.status == 128 + sent))
        return "status " + std::to_string(r.status);
    if (r.out.find(DONE_LINE) != std::string::npos)
        return "the completion line, and status " + std::to_string(r.status);
    // Each kept earlier file is put back with the command that its error
    // gives.
    std::regex putBack("put it back with mv -f (\\S+) (\\S+)");
    // These renames change the folder, so they must come before folderState reads it for the
    // comparison.
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), putBack), end; m != end; ++m)
        if (rename((dir + "/" + (*m)[1].str()).c_str(), (dir + "/" + (*m)[2].str()).c_str()) != 0)
            return "the error's command does not put " + (*m)[1].str() + " back";
    std::vector<std::string> state;
    for (const std::string &line : folderState(dir)) {
        std::string name = line.substr(0, line.find(' '));
        bool output = std::find(wanted.begin(), wanted.end(), name) != wanted.end();
        if (!output && !namedAsLeft(r.err, name))
            return "the run leaves " + name + " unnamed";
        // The whole line is kept, so mode, owner, group and text must all match before; leftovers
        // that were named do not enter the comparison.
        if (output)
            state.push_back(line);
    }
    if (state != before)
        return "another set than the earlier one, with status " + std::to_string(r.status);
    return "";
}

// The first run cannot write its output to the full device and must fail with status 1, yet leave
// one whole set: the earlier one with its modes and owners, or the new one by names and texts.
// Only then does a plain run have to succeed silently with the new set.
std::string judgeAfterKill(const std::string &dir, const std::vector<std::string> &before)
{
    Child failing{UNIX_BIN, ARGS, ENV_C, "", dir};
    failing.stdoutMode = STDOUT_FULL;
    Outcome f = runChild(failing);
    if (f.status != 1)
        return "the run after the kill ended with " + std::to_string(f.status) + ": " + f.err;
    bool earlier = folderState(dir) == before;
    bool fresh = listDir(dir) == DEFAULT_FILES && textsIn(dir) == zelmHistorySet("beta");
    if (!earlier && !fresh)
        return "after the kill, neither set: " + ::testing::PrintToString(listDir(dir));
    Outcome r = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
    if (r.status != 0 || !r.err.empty() || listDir(dir) != DEFAULT_FILES || textsIn(dir) != zelmHistorySet("beta"))
        return "the plain run after the kill ended with " + std::to_string(r.status) + ": " + r.err;
    return "";
}

// For the second rename, FAIL_ONCE gives "rename:error=EIO:when=2", and FAIL_FROM_THEN_ON adds a
// "+", which makes every later rename fail too. SIGNAL_AT gives four entries for rename and
// linkat, one for other calls.
std::vector<std::string> injections(const Call &call, Fault fault)
{
    std::string at = call.name + ":";
    std::string when = ":when=" + std::to_string(call.occurrence);
    switch (fault) {
    case FAIL_ONCE:
        return {at + "error=EIO" + when};
    case FAIL_FROM_THEN_ON:
        return {at + "error=EIO" + when + "+"};
    case SIGNAL_AT: {
        std::vector<std::string> signals = {at + "signal=SIGTERM" + when};
        // The other interrupts while the files take their names.
        if (call.name == "rename" || call.name == "linkat")
            for (const char *other : {"SIGUSR1", "SIGALRM", "SIGXCPU"})
                signals.push_back(at + "signal=" + other + when);
        return signals;
    }
    case KILL_AT:
        return {at + "signal=SIGKILL" + when};
    }
    return {};
}

// The second run starts from what the first one left, so a first run that succeeds but leaves a
// state the next cannot handle is found as well. With straceArgs, both runs get the same options.
std::string plainRunsAfter(const std::string &dir, const std::vector<std::string> &straceArgs)
{
    for (int run = 1; run <= 2; run++) {
        Outcome r = runChild(straceArgs.empty() ? Child{UNIX_BIN, ARGS, ENV_C, "", dir}
                                                : traced(dir, straceArgs));
        if (r.status != 0 || !r.err.empty())
            return "plain run " + std::to_string(run) + " ended with " + std::to_string(r.status) +
                   ": " + r.err;
        if (listDir(dir) != DEFAULT_FILES || textsIn(dir) != zelmHistorySet("beta"))
            return "plain run " + std::to_string(run) + " leaves " +
                   ::testing::PrintToString(listDir(dir));
    }
    return "";
}
