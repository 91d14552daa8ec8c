// SPDX-License-Identifier: MIT
// What the cases of the lock and of a folder that others may write share:
// the runs, the earlier run's files, and the refusals that name a holder.
#ifndef TORVANEL_TEST_LOCKS_H
#define TORVANEL_TEST_LOCKS_H

#include "common.h"

#include <string>
#include <sys/types.h>

const std::string STOPS_BIN = TORVANEL_STOPS_BIN;
const uid_t NOBODY = 65534;

inline Child zelmRun(const std::string &dir, const std::string &release)
{
    return {UNIX_BIN, {"-C", "-c", "-r", release}, ENV_C, "", dir};
}

// A run of the test build that stops itself at a step.
inline Child stoppedAt(const std::string &dir, const std::string &step, const std::string &release)
{
    Child child = zelmRun(dir, release);
    child.program = STOPS_BIN;
    child.env.push_back("TORVANEL_STOP_AT=" + step);
    return child;
}

// The earlier run's three files, a line of text each.
inline void writeEarlierTexts(const std::string &dir)
{
    for (const std::string &name : DEFAULT_FILES)
        writeFile(dir + "/" + name, "earlier " + name + "\n");
}

inline std::string lockError(const std::string &dir, const std::string &why)
{
    return "ERROR: Could not lock file \"migrate.lock\" in folder \"" + dir + "\": " + why + "\n";
}

inline std::string busyLock(const std::string &dir, pid_t holder, const std::string &host)
{
    return lockError(dir, "process " + std::to_string(holder) + " on " + host +
                              " is writing these files; run again once it has ended");
}

#endif
