// SPDX-License-Identifier: MIT
// The fixed texts that tell the user how to call the command and what it is.
#ifndef TORVANEL_USAGE_H
#define TORVANEL_USAGE_H

#include <cstdio>

// The seven-line usage text, on the given stream.
void printUsage(FILE *stream);

// The extended help, on standard output.
void printExtendedHelp(void);

// The answer to --version, on standard output: "torvanel VERSION" first,
// for scripts that read one line, then the copyright and the licence.
void printVersion(const char *version);

#endif
