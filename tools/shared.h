// SPDX-License-Identifier: MIT
// What every module of the run shares: the limits of its buffers and the
// values of its modes. It includes nothing of the program's own, so that
// any module may include it without reaching up.
#ifndef TORVANEL_SHARED_H
#define TORVANEL_SHARED_H

#include <cstddef>

// A buffer for one file, folder, release or family name, terminating zero
// included.
const size_t NAME_BUFFER_SIZE = 256;
// The longest release or family name that may go into a command line.
const size_t NAME_MAX_LENGTH = NAME_BUFFER_SIZE - 1;
// The release list: every release name followed by one blank, terminating
// zero included.
const size_t RELEASE_WORDS_SIZE = 20000;
// A folder named in a message: room for one longer than any name may be,
// so that the message can show what was too long.
const size_t FOLDER_BUFFER_SIZE = 4 * NAME_BUFFER_SIZE;
// Any int as %d prints it, terminating zero included (the compilers this
// builds with all have a 32-bit int).
const size_t INT_TEXT_SIZE = sizeof "-2147483648";
static_assert(sizeof(int) == 4, "INT_TEXT_SIZE holds a 32-bit int");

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
