// SPDX-License-Identifier: MIT
// The run's two checked lookups. A helper whose name ends in "Checked"
// reports its own failure on standard error and gives back a failure value
// (null, or 1); the caller decides whether to stop.
#ifndef TORVANEL_CHECKED_H
#define TORVANEL_CHECKED_H

#include <cstdio>

// Opens a file; a failure names the file, its folder and the reason.
FILE *openChecked(const char *name, const char *mode);

// Reads an environment variable; an unset one is named.
const char *getEnvChecked(const char *name);

#endif
