// SPDX-License-Identifier: MIT
// The two fixed texts that tell the user how to call the command.
#ifndef TORVANEL_USAGE_H
#define TORVANEL_USAGE_H

#include <cstdio>

// The seven-line usage text, on the given stream.
void printUsage(FILE *stream);

// The extended help, on standard output.
void printExtendedHelp(void);

#endif
