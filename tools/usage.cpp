// SPDX-License-Identifier: MIT
#include "usage.h"

// The build passes the one copyright line that the package, the zip and
// the Windows version resource carry too.
#ifndef TORVANEL_COPYRIGHT
#error "Give the copyright line: -DTORVANEL_COPYRIGHT=\"Copyright (c) ...\""
#endif

// Prints the command's fixed texts: the short usage, the extended help and the version answer.
// Each text is a macro of adjacent string literals that the compiler joins, so printing keeps no
// state. The extended help begins by calling the short usage, which keeps the synopsis in one
// place. None of the functions looks at the result of a write: a failure stays marked on the
// stream, and runTorvanel settles the console after the help and version texts, so lost output
// still ends in status 1.
#define VERSION_KEYWORDS \
    "$KW=@(#); $ChkD=1999/04/30 18:31:34; $FN=tools/torvanel; $Own=wtessel; $Ver; $EKW;"

// The order note is a rule of the parser: optionStep takes only -T or -C as argument 1 and -f or
// -c as argument 2, and outputNameStep looks for -o only as argument 3. A change there needs a
// change here. The help options count only when they stand alone: "torvanel -h -f" gets past the
// help test with argc 3 and is refused for its first parameter.
#define USAGE_TEXT \
    "\n" \
    "torvanel usage:\n" \
    "torvanel -T|-C|-h|-? -f|-c [-o <outfile>] [-a|-r <release>...]\n" \
    "torvanel                       - This help message\n" \
    "torvanel [-h|-?]               - Extended help\n" \
    "Notes: Parameters must be used in order above,\n" \
    "       Run command from family account home directory.\n"

// One %s: the version keywords.
#define VERSION_AND_DESCRIPTION \
    "\n" \
    "Version: %s\n" \
    "\n" \
    "Description:\n" \
    "   This utility creates a migration script for use by the\n" \
    "   Quenta Halvern Version 3 migration utilities:\n" \
    "   - hvxfer:   Migrate from Halvern Version 2\n" \
    "   - zelmxfer: Migrate from ZELM Version 2.3.1.3 (or later)\n" \
    "\n" \
    "   The generated script is the input of these utilities.  A file with\n" \
    "   instructions for carrying out the migration is generated together\n" \
    "   with the script.\n" \
    "   Example: Migrate all data in a Halvern V2 family to\n" \
    "   a Halvern V3 family (generate script, list instructions, migrate):\n" \
    "   $ torvanel -T -c -o hvxfer -a\n" \
    "   $ more hvxfer.txt\n" \
    "   $ hvxfer < hvxfer1.lst > hvxfer.out 2>&1\n" \
    "   $ hvxfer < hvxfer2.lst >> hvxfer.out 2>&1\n" \
    "   Example: ZELM 2.3.1 to Halvern V3 migration,\n" \
    "   migrating snapshots of selected releases from ZELM 2.3.1 family to\n" \
    "   a Halvern V3 family (generate script, list instructions, migrate):\n" \
    "   $ torvanel -C -f -o zelmxfer -r v209 -r v210\n" \
    "   $ more zelmxfer.txt\n" \
    "   $ zelmxfer < zelmxfer1.lst 2>&1 | tee zelmxfer1.out \n" \
    "   $ zelmxfer < zelmxfer2.lst 2>&1 | tee zelmxfer2.out \n" \
    "   Example: ZELM 2.3.1.4 to Halvern V3 migration,\n" \
    "   migrating snapshots of selected releases whose names are read from a file:\n" \
    "   $ torvanel -C -f -o zelmxfer < release.list\n" \
    "   $ more zelmxfer.txt\n" \
    "   $ zelmxfer < zelmxfer1.lst 2>&1 | tee zelmxfer1.out\n" \
    "   $ zelmxfer < zelmxfer2.lst 2>&1 | tee zelmxfer2.out\n" \
    "\n"

// The names follow OUTPUT_NAME_ENDS in torvanel.cpp, which adds "1.lst", "2.lst" and ".txt" to the
// base: "-o XXX" gives XXX1.lst, XXX2.lst and XXX.txt. Nothing ties this text to that table, so
// the two must be changed together.
#define DETAILS \
    "Details:\n" \
    "   Executing torvanel generates the following outputs (assume \"-o XXX\" used):\n" \
    "   - XXX.txt: Instructions for performing migration, customized based on\n" \
    "     the parameters used in torvanel.\n" \
    "   - XXX1.lst: First file containing actual migration commands,\n" \
    "     customized based on the parameters used in torvanel.  Commands in this\n" \
    "     file migrate all data other than parts.\n" \
    "   - XXX2.lst: Second file containing actual migration commands,\n" \
    "     customized based on the parameters used in torvanel.  Commands in this\n" \
    "     file migrate all files and parts, either as a snapshot of each release\n" \
    "     or as its complete change history.\n" \
    "   These scripts do the following:\n" \
    "   - Create an extract directory.\n" \
    "   - Create a subdirectory for each release.\n" \
    "   - Provide a commented-out entry that deletes a release's directory once\n" \
    "     the release has been migrated.\n"

// The variable names are plain text here, apart from the look-ups in environmentStep. That step
// ends the run when the source family (ZELM_FAMILY or HV_FAMILY_CLIENT) or HV_FAMILY is unset,
// while a missing ZELM_KEYS brings only a warning and the run goes on.
#define OPTIONS_AND_NOTES \
    "Options:\n" \
    "   Migrate from ZELM, Halvern, or provide help:\n" \
    "   -C: To migrate from ZELM Version 2.3.1 (ZELM 2.3.1.3 or later) required.\n" \
    "   -T: To migrate from Quenta Halvern Version 2.09\n" \
    "   -h or -?: For this detailed help\n" \
    "   Migrate snapshot of files or complete change history:\n" \
    "   -f: Migrate FileView (snapshot of committed release)\n" \
    "   -c: Migrate ChangeView (complete history of release)\n" \
    "   Output file option:\n" \
    "   -o: Specify filename for migration listfile.  Default=migrate.lst.\n" \
    "   Migrate selected release or all releases:\n" \
    "   -r ReleaseName: The release to be migrated.  Use -r for each release.\n" \
    "   -a: To migrate the entire family (all releases)\n" \
    "       Note: If no releases are specified, and -a is not used, then the user\n" \
    "       is prompted for each release.\n" \
    "\n" \
    "\n" \
    "Notes:\n" \
    "   1. This tool and its accompanying technical report are a supplement to the\n" \
    "      Quenta Halvern Version 3 Administrator's Guide.\n" \
    "      Read the guide's chapter on migration before using this tool.\n" \
    "   2. The output of this tool rests on the experience of Halvern's\n" \
    "      development, test and service teams.  Editing it may be wished for,\n" \
    "      but should not be necessary.\n" \
    "   3. Required environment variables\n" \
    "      For ZELM 2.3.1:\n" \
    "      To migrate from ZELM 2.3.1:\n" \
    "         ZELM_FAMILY, ZELM_USER, ZELM_BECOME, ZELM_KEYS, ZELM_ALLCOMMON\n" \
    "         HV_FAMILY, HV_USER, HV_BECOME, HV_DBPATH, HOSTNAME\n" \
    "      To migrate from Halvern Version 2:\n" \
    "         HV_FAMILY, HV_FAMILY_CLIENT, HV_USER, HV_BECOME, HOSTNAME\n" \
    "\n"

// The caller picks the stream because the same text serves two ends: a call without arguments
// sends it to stderr and fails, while requested help sends it to stdout and can succeed.
void printUsage(FILE *stream)
{
    // fputs adds no newline of its own, so the text must end with one.
    fputs(USAGE_TEXT, stream);
}

// The four parts go to the same stream in reading order, so they cannot overtake one another in
// its buffer.
void printExtendedHelp(void)
{
    printUsage(stdout);
    // Here the text itself is the format, so a literal percent sign added to it must be doubled,
    // and a second conversion would need its own argument. The keywords go in as an argument and
    // are copied as they are.
    fprintf(stdout, VERSION_AND_DESCRIPTION, VERSION_KEYWORDS);
    // From here on the texts are no formats: a percent sign in them is printed unchanged.
    fputs(DETAILS, stdout);
    fputs(OPTIONS_AND_NOTES, stdout);
}

// version must be a terminated string, not null, since it is printed through %s: "1.2.3" gives the
// line "torvanel 1.2.3".
void printVersion(const char *version)
{
    printf("torvanel %s\n", version);
    // TORVANEL_COPYRIGHT must expand to a string literal, because it is joined to its neighbours
    // at compile time; a pointer variable would not compile here.
    fputs(TORVANEL_COPYRIGHT "\n"
          "License MIT: <https://opensource.org/license/mit/>.\n"
          "This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n",
          stdout);
}
