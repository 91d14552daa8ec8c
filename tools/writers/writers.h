// The three writers of torvanel's output files and the mode values they
// share with the front end.
#ifndef TORVANEL_WRITERS_H
#define TORVANEL_WRITERS_H

#include <cstdio>

// SourceSystem: the system the family is migrated from.
const int SOURCE_HALVERN2 = 1; // option -T
const int SOURCE_ZELM = 2;     // option -C

// MigrationView: what the second list migrates of each release.
const int FILE_VIEW = 1;   // option -f: snapshot of the committed version
const int CHANGE_VIEW = 2; // option -c: complete change history

// BuildPlatform: the flavour fixed when the program is built; 0 is none.
const int UNIX = 1;  // -D__UNIX__
const int INTEL = 2; // -D__INTEL

// Each writer prints its progress line on standard output, then writes its
// whole file. None flushes or closes the stream: the caller checks and
// closes it.
void writeFirstList(FILE *stream, int source, int view);

// Returns 1 when the release list holds a name longer than 255 characters,
// which release selection never lets through; nothing of such a name or of
// the names after it is written then.
int writeSecondList(FILE *stream, int source, const char *releaseWords, const char *rootDirectory,
                    const char *sourceFamily, int view, int platform);

void writeInstructions(FILE *stream, const char *outputBase, int source, int platform);

#endif
