// SPDX-License-Identifier: MIT
// The three writers of torvanel's output files.
#ifndef TORVANEL_WRITERS_H
#define TORVANEL_WRITERS_H

#include "shared.h"

#include <cstdio>

// Each writer prints its progress line on standard output, then writes its
// whole file. None flushes or closes the stream: the caller checks and
// closes it.
void writeFirstList(FILE *stream, int source, int view);

// releaseWords holds at most RELEASE_WORDS_SIZE - 1 characters: every
// release name followed by one blank. The root directory comes in the
// buffer of the run, whose size bounds the extract folders made of it.
void writeSecondList(FILE *stream, int source, const char *releaseWords,
                    const char (&rootDirectory)[NAME_BUFFER_SIZE], const char *sourceFamily,
                    int view, int platform);

void writeInstructions(FILE *stream, const char *outputBase, int source, int platform);

#endif
