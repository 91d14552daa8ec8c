// SPDX-License-Identifier: MIT
// The mode values of a run, shared by the front end and the writers.
#ifndef TORVANEL_MODES_H
#define TORVANEL_MODES_H

// SourceSystem: the system the family is migrated from.
const int SOURCE_HALVERN2 = 1; // option -T
const int SOURCE_ZELM = 2;     // option -C

// MigrationView: what the second list migrates of each release.
const int FILE_VIEW = 1;   // option -f: snapshot of the committed version
const int CHANGE_VIEW = 2; // option -c: complete change history

// BuildPlatform: the flavour fixed when the program is built; 0 is none.
const int UNIX = 1;  // -D__UNIX__
const int INTEL = 2; // -D__INTEL

#endif
