// SPDX-License-Identifier: MIT
#include "writers.h"

// Where the instructions send the reader; each address is written in every
// variant of the file from this one place.
#define TECHNICAL_LIBRARY_ADDRESS "http://www.norvane.com/support/halvern/techlib/"
// Pasted into STATUS_AND_REPEAT_ITEMS, which fprintf uses as a format, so a percent sign in this
// address would have to be doubled. The library address above goes out through fputs and has no
// such rule.
#define TOOLS_DOWNLOAD_ADDRESS "ftp://ftp.norvane.com/pub/halvern/xfertools/"

// Carries no item number because it continues item 1 of both pre-migration blocks; the three-space
// indent lines it up under that item's text.
#define TECHNICAL_REPORTS_NOTE \
    "   Technical reports on the migration issues of ZELM and Halvern are available\n" \
    "   at " TECHNICAL_LIBRARY_ADDRESS " (select the library section there).\n"

#define README_ITEM \
    "2. Read the README.TXT file provided with the installation media for any \n" \
    "   notes on the migration.\n"

// The number 5 is fixed in the text, so a block that uses this must place items 1 to 4 before it.
// Adding or dropping an item in one block means renumbering here, which changes the other block
// too.
#define INSTALLATION_MANUAL_ITEM \
    "5. Follow the directions for migration in the manual Quenta Halvern\n" \
    "   Enterprise Server Version 3 Installation.  Use the on-line copy\n" \
    "   delivered on CD-ROM: its directions are the more current.\n"

#define PRE_MIGRATION_HEADING \
    "PRE-MIGRATION RECOMMENDATIONS\n" \
    "-----------------------------\n"

#define BLOCK_1Z \
    PRE_MIGRATION_HEADING \
    "1. Upgrade ZELM family to ZELM 2.3.1.3 (or later), using latest Updatekit and HotFix.\n" \
    TECHNICAL_REPORTS_NOTE \
    README_ITEM \
    "3. Create a superuser login and a host-list entry for the Halvern family\n" \
    "   account in the ZELM family that is to be migrated.\n" \
    "4. Back up the ZELM family and its database.\n" \
    INSTALLATION_MANUAL_ITEM \
    "\n"

#define BLOCK_1H \
    PRE_MIGRATION_HEADING \
    "1. Upgrade Halvern V2 family to Updatekit 209, then add HotFix 3.\n" \
    TECHNICAL_REPORTS_NOTE \
    README_ITEM \
    "3. Create a superuser login and a host-list entry for the\n" \
    "   Halvern V3 family account in the Halvern V2\n" \
    "   family that is to be migrated.\n" \
    "4. Backup the Quenta Halvern V2 family.\n" \
    INSTALLATION_MANUAL_ITEM \
    "\n"

// The last sentence is left open on purpose: the block that follows completes it with "executing
// zelmxfer:" or "executing hvxfer:".
#define MIGRATION_HEADING \
    "MIGRATION COMMANDS\n" \
    "------------------\n" \
    "Use the following commands wherever the migration instructions call for\n"

// Holds two of the four %s in each migration block, one in item 2 and one in item 3. Another %s
// added here needs another argument in both fprintf calls of writeInstructions.
#define STATUS_AND_REPEAT_ITEMS \
    "2.  For status: tail -f %s1.out\n" \
    "    * tail.exe for Vendrel and Windows NT provided in xfertools.zip \n" \
    "      which is available from the Norvane ftp site for Quenta Halvern:\n" \
    "      " TOOLS_DOWNLOAD_ADDRESS "\n" \
    "3.  Repeat for %s2.lst\n" \
    "4.  Return to the migration instructions for the following steps:\n" \
    "    - Update starting Defect/Feature number in fhcsequence table\n" \
    "    - Performance tuning\n" \
    "    - Backup of the database\n" \
    "\n"

#define POST_MIGRATION_HEADING \
    "POST-MIGRATION RECOMMENDATIONS\n" \
    "------------------------------\n"

// Its four %s are all the output base.
#define BLOCK_2Z \
    MIGRATION_HEADING \
    "executing zelmxfer:\n" \
    "1.  zelmxfer < %s1.lst 2>&1 | tee %s1.out\n" \
    STATUS_AND_REPEAT_ITEMS \
    POST_MIGRATION_HEADING \
    "1.  Remove the authorities from the ZELM family so that no further work\n" \
    "    can be done on the migrated ZELM release.\n" \
    "\n"

// Its four %s are all the output base.
#define BLOCK_2H \
    MIGRATION_HEADING \
    "executing hvxfer:\n" \
    "1.  hvxfer > %s1.out 2>&1 < %s1.lst\n" \
    STATUS_AND_REPEAT_ITEMS \
    "\n" \
    POST_MIGRATION_HEADING \
    "1.  Remove authorities from QH2 family to block any further\n" \
    "    work on the migrated QH2 release.\n" \
    "\n"

// Its two %s are both the output base.
#define BLOCK_3ZU \
    "OPTIONAL ACTIONS FOR ZELM MIGRATION\n" \
    "-----------------------------------\n" \
    "1. Clean up the work in progress in the target release or releases with\n" \
    "   the following shell scripts:\n" \
    "      finish_levels.ksh\n" \
    "      handover_tasks.ksh\n" \
    "      purge_target.ksh\n" \
    "\n" \
    "VERIFICATION ACTIONS FOR ZELM MIGRATION\n" \
    "---------------------------------------\n" \
    "1. Change to directory with %s2.lst\n" \
    "2. pairaudit.ksh -C %s2.lst \n" \
    "   pairaudit.ksh will temporarily create $HOME/zelm/extract\n" \
    "   and $HOME/HVv300/extract directory structures. \n" \
    "3. Review output file: summary.file.\n"

// Its two %s are both the output base.
#define BLOCK_3HU \
    "VERIFICATION ACTIONS FOR HALVERN V2 MIGRATION\n" \
    "---------------------------------------\n" \
    "1. Change to directory with %s2.lst\n" \
    "2. pairaudit.ksh -T %s2.lst \n" \
    "   pairaudit.ksh will temporarily create $HOME/HVv2/extract\n" \
    "   and $HOME/HVv300/extract directory structures. \n" \
    "3. Review output file: summary.file.\n"

// Item 1 stops after "in", so the text placed next must name the two products to extract from.
#define BY_HAND_HEADING \
    "RECOMMENDED VERIFICATION ACTIONS\n" \
    "---------------------------------------\n" \
    "1. Extract the committed version of the selected releases in\n"

#define COMPARE_ITEM "2. Compare the two results with whatever tools are at hand.\n"

#define BLOCK_3ZI \
    BY_HAND_HEADING \
    "   ZELM and Quenta Halvern Version 3.\n" \
    COMPARE_ITEM

#define BLOCK_3HI \
    BY_HAND_HEADING \
    "   Quenta Halvern Version 2 and\n" \
    "   Quenta Halvern Version 3.\n" \
    COMPARE_ITEM

// Starts with a blank line because none of the four variants of the third block ends with one.
#define BLOCK_4 \
    "\n" \
    "end of instructions\n" \
    "\n"

// Builds the file from four parts in order: before, during and after migration, then the closing
// lines. Any source other than SOURCE_ZELM gets the Halvern V2 text, and any platform other than
// UNIX gets the by-hand checks. Blocks with %s go through fprintf and the rest through fputs, so a
// block that gains its first %s must also change call.
void writeInstructions(FILE *stream, const char *outputBase, int source, int platform)
{
    fputs("Writing user instructions\n", stdout);
    const char *base = outputBase;
    if (source == SOURCE_ZELM) {
        fputs(BLOCK_1Z, stream);
        // With base "run", the command becomes "zelmxfer < run1.lst 2>&1 | tee run1.out", the
        // status line "tail -f run1.out" and the repeat line "run2.lst". Too few arguments here
        // would be undefined behaviour.
        fprintf(stream, BLOCK_2Z, base, base, base, base);
        if (platform == UNIX)
            fprintf(stream, BLOCK_3ZU, base, base);
        else
            fputs(BLOCK_3ZI, stream);
    } else {
        fputs(BLOCK_1H, stream);
        // This command names the .out file before the .lst file, the reverse of the ZELM one. The
        // order of arguments does not matter only because all four are the same string.
        fprintf(stream, BLOCK_2H, base, base, base, base);
        // The UNIX text relies on a ksh script and takes the base twice, for "run2.lst" in both
        // steps; the other text names no files and so needs no arguments.
        if (platform == UNIX)
            fprintf(stream, BLOCK_3HU, base, base);
        else
            fputs(BLOCK_3HI, stream);
    }
    fputs(BLOCK_4, stream);
}
