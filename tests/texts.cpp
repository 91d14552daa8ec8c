// SPDX-License-Identifier: MIT
#include "texts.h"

// Builds the expected shape of the usage, help and instruction texts as vectors of lines, in which
// a fixed line is spelled out whole and a free entry carries only its leading text. The help shape
// is the usage shape with more lines after it; the instruction shape is three blocks joined in
// order and then a closing line. Each builder returns a vector of its own and shares no state, so
// they can be called in any order. The source letter is tested only against 'C' and the flavour
// only against "intel", so another value falls to the Halvern V2 or the UNIX wording.
typedef std::vector<ShapeLine> Shape;

// Takes the added lines by const reference, so callers can pass a braced list that lives just for
// the call. The two arguments must be different vectors: inserting a vector's own range into
// itself is undefined.
static void append(Shape &to, const Shape &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Starts with an empty line, which belongs to the expected text. The help builder puts its own
// lines behind this shape, so a change here alters both expected texts.
Shape usageShape()
{
    return {
        fixedLine(""),
        fixedLine("torvanel usage:"),
        fixedLine("torvanel -T|-C|-h|-? -f|-c [-o <outfile>] [-a|-r <release>...]"),
        fixedLine("torvanel                       - This help message"),
        fixedLine("torvanel [-h|-?]               - Extended help"),
        fixedLine("Notes: Parameters must be used in order above,"),
        fixedLine("       Run command from family account home directory."),
    };
}

Shape helpShape()
{
    // The help repeats the whole usage text first, so the usage lines are kept in one place and
    // are not written again below.
    Shape shape = usageShape();
    // Line order and trailing blanks are part of the expectation. The two tee lines of the first
    // ZELM example end in a blank and those of the second do not, so neither pair can stand in for
    // the other.
    append(shape, {
        fixedLine(""),
        fixedLine("Version: $KW=@(#); $ChkD=1999/04/30 18:31:34; $FN=tools/torvanel; $Own=wtessel; $Ver; $EKW;"),
        fixedLine(""),
        fixedLine("Description:"),
        freeLines("   ", "   "),
        fixedLine("   Quenta Halvern Version 3 migration utilities:"),
        fixedLine("   - hvxfer:   Migrate from Halvern Version 2"),
        fixedLine("   - zelmxfer: Migrate from ZELM Version 2.3.1.3 (or later)"),
        fixedLine(""),
        freeLines("   ", "   "),
        fixedLine("   Example: Migrate all data in a Halvern V2 family to"),
        fixedLine("   a Halvern V3 family (generate script, list instructions, migrate):"),
        fixedLine("   $ torvanel -T -c -o hvxfer -a"),
        fixedLine("   $ more hvxfer.txt"),
        fixedLine("   $ hvxfer < hvxfer1.lst > hvxfer.out 2>&1"),
        fixedLine("   $ hvxfer < hvxfer2.lst >> hvxfer.out 2>&1"),
        fixedLine("   Example: ZELM 2.3.1 to Halvern V3 migration,"),
        fixedLine("   migrating snapshots of selected releases from ZELM 2.3.1 family to"),
        fixedLine("   a Halvern V3 family (generate script, list instructions, migrate):"),
        fixedLine("   $ torvanel -C -f -o zelmxfer -r v209 -r v210"),
        fixedLine("   $ more zelmxfer.txt"),
        fixedLine("   $ zelmxfer < zelmxfer1.lst 2>&1 | tee zelmxfer1.out "),
        fixedLine("   $ zelmxfer < zelmxfer2.lst 2>&1 | tee zelmxfer2.out "),
        fixedLine("   Example: ZELM 2.3.1.4 to Halvern V3 migration,"),
        freeLines("   ", "   "),
        fixedLine("   $ torvanel -C -f -o zelmxfer < release.list"),
        fixedLine("   $ more zelmxfer.txt"),
        fixedLine("   $ zelmxfer < zelmxfer1.lst 2>&1 | tee zelmxfer1.out"),
        fixedLine("   $ zelmxfer < zelmxfer2.lst 2>&1 | tee zelmxfer2.out"),
        fixedLine(""),
        fixedLine("Details:"),
        fixedLine("   Executing torvanel generates the following outputs (assume \"-o XXX\" used):"),
        fixedLine("   - XXX.txt: Instructions for performing migration, customized based on"),
        fixedLine("     the parameters used in torvanel."),
        fixedLine("   - XXX1.lst: First file containing actual migration commands,"),
        fixedLine("     customized based on the parameters used in torvanel.  Commands in this"),
        freeLines("     ", "     "),
        fixedLine("   - XXX2.lst: Second file containing actual migration commands,"),
        fixedLine("     customized based on the parameters used in torvanel.  Commands in this"),
        freeLines("     ", "     "),
        freeLines("   ", "   "),
        freeLine("   - "),
        freeLine("   - "),
        freeLines("   - ", "     "),
        fixedLine("Options:"),
        fixedLine("   Migrate from ZELM, Halvern, or provide help:"),
        fixedLine("   -C: To migrate from ZELM Version 2.3.1 (ZELM 2.3.1.3 or later) required."),
        fixedLine("   -T: To migrate from Quenta Halvern Version 2.09"),
        fixedLine("   -h or -?: For this detailed help"),
        fixedLine("   Migrate snapshot of files or complete change history:"),
        fixedLine("   -f: Migrate FileView (snapshot of committed release)"),
        fixedLine("   -c: Migrate ChangeView (complete history of release)"),
        fixedLine("   Output file option:"),
        fixedLine("   -o: Specify filename for migration listfile.  Default=migrate.lst."),
        fixedLine("   Migrate selected release or all releases:"),
        fixedLine("   -r ReleaseName: The release to be migrated.  Use -r for each release."),
        fixedLine("   -a: To migrate the entire family (all releases)"),
        fixedLine("       Note: If no releases are specified, and -a is not used, then the user"),
        freeLines("       ", "       "),
        fixedLine(""),
        fixedLine(""),
        fixedLine("Notes:"),
        freeLines("   1. ", "      "),
        fixedLine("      Quenta Halvern Version 3 Administrator's Guide."),
        freeLines("      ", "      "),
        freeLines("   2. ", "      "),
        fixedLine("   3. Required environment variables"),
        fixedLine("      For ZELM 2.3.1:"),
        fixedLine("      To migrate from ZELM 2.3.1:"),
        fixedLine("         ZELM_FAMILY, ZELM_USER, ZELM_BECOME, ZELM_KEYS, ZELM_ALLCOMMON"),
        fixedLine("         HV_FAMILY, HV_USER, HV_BECOME, HV_DBPATH, HOSTNAME"),
        fixedLine("      To migrate from Halvern Version 2:"),
        fixedLine("         HV_FAMILY, HV_FAMILY_CLIENT, HV_USER, HV_BECOME, HOSTNAME"),
        fixedLine(""),
    });
    return shape;
}

// Gives five numbered points: 1, 2 and 5 are laid out alike for both sources, while 3 and 4 differ
// in their number of lines and so are appended separately.
static Shape block1(char source)
{
    Shape shape = {
        fixedLine("PRE-MIGRATION RECOMMENDATIONS"),
        fixedLine("-----------------------------"),
        fixedLine(source == 'C'
                      ? "1. Upgrade ZELM family to ZELM 2.3.1.3 (or later), using latest Updatekit and HotFix."
                      : "1. Upgrade Halvern V2 family to Updatekit 209, then add HotFix 3."),
        freeLine("   "),
        freeLine("   "),
        fixedLine("2. Read the README.TXT file provided with the installation media for any "),
        freeLine("   "),
    };
    // For 'C' points 3 and 4 take three lines, all free after their leading text. Otherwise they
    // take four, two of them fixed, so the branches cannot be merged by swapping words inside a
    // line.
    if (source == 'C') {
        append(shape, {freeLine("3. "), freeLine("   "), freeLine("4. ")});
    } else {
        append(shape, {
            freeLine("3. "),
            fixedLine("   Halvern V3 family account in the Halvern V2"),
            freeLine("   "),
            fixedLine("4. Backup the Quenta Halvern V2 family."),
        });
    }
    // Comes after the branch because point 5 must follow point 4 of either source. The empty line
    // at its end separates this block from the heading of the next one.
    append(shape, {
        freeLine("5. "),
        fixedLine("   Enterprise Server Version 3 Installation.  Use the on-line copy"),
        freeLines("   ", "   "),
        fixedLine(""),
    });
    return shape;
}

// Writes base into the names of the list and output files. Base "hvxfer" with source 'T' gives "1.
// hvxfer > hvxfer1.out 2>&1 < hvxfer1.lst". It is joined as plain text, so a percent sign in it
// stays as it is.
static Shape block2(char source, const std::string &base)
{
    // In the command line each + binds before the ?:, so both choices are complete strings by the
    // time one is picked. The order of the redirections differs between the two sources and is
    // part of the expected text.
    Shape shape = {
        fixedLine("MIGRATION COMMANDS"),
        fixedLine("------------------"),
        freeLine(""),
        fixedLine(source == 'C' ? "executing zelmxfer:" : "executing hvxfer:"),
        fixedLine(source == 'C' ? "1.  zelmxfer < " + base + "1.lst 2>&1 | tee " + base + "1.out"
                                : "1.  hvxfer > " + base + "1.out 2>&1 < " + base + "1.lst"),
        fixedLine("2.  For status: tail -f " + base + "1.out"),
        fixedLine("    * tail.exe for Vendrel and Windows NT provided in xfertools.zip "),
        freeLine("      "),
        freeLine("      "),
        fixedLine("3.  Repeat for " + base + "2.lst"),
        freeLine("4.  "),
        fixedLine("    - Update starting Defect/Feature number in fhcsequence table"),
        freeLine("    - "),
        freeLine("    - "),
        fixedLine(""),
    };
    // The commands above already end in an empty line. The 'C' branch goes straight to its
    // heading, whereas the other branch adds a second empty line first, so the gap before the same
    // heading is one line for 'C' and two otherwise.
    if (source == 'C') {
        append(shape, {
            fixedLine("POST-MIGRATION RECOMMENDATIONS"),
            fixedLine("------------------------------"),
            freeLine("1.  "),
            freeLine("    "),
        });
    } else {
        append(shape, {
            fixedLine(""),
            fixedLine("POST-MIGRATION RECOMMENDATIONS"),
            fixedLine("------------------------------"),
            fixedLine("1.  Remove authorities from QH2 family to block any further"),
            fixedLine("    work on the migrated QH2 release."),
        });
    }
    // Closes either branch with the empty line that stands before the heading of the verification
    // block.
    shape.push_back(fixedLine(""));
    return shape;
}

// The Intel form has its own short text and returns early without using base. The other form names
// the second list twice and ends in lines that both sources share.
static Shape block3(char source, const std::string &flavour, const std::string &base)
{
    if (flavour == "intel") {
        Shape shape = {
            fixedLine("RECOMMENDED VERIFICATION ACTIONS"),
            fixedLine("---------------------------------------"),
            freeLine("1. "),
        };
        // Point 1 ends in one fixed line for 'C' and in two otherwise, so point 2 is added only
        // after this choice.
        if (source == 'C') {
            shape.push_back(fixedLine("   ZELM and Quenta Halvern Version 3."));
        } else {
            shape.push_back(fixedLine("   Quenta Halvern Version 2 and"));
            shape.push_back(fixedLine("   Quenta Halvern Version 3."));
        }
        shape.push_back(freeLine("2. "));
        return shape;
    }
    // Starts empty and is assigned whole by one of the two branches; the shared ending can be
    // appended only after that.
    Shape shape;
    if (source == 'C') {
        shape = {
            fixedLine("OPTIONAL ACTIONS FOR ZELM MIGRATION"),
            fixedLine("-----------------------------------"),
            freeLine("1. "),
            freeLine("   "),
            fixedLine("      finish_levels.ksh"),
            fixedLine("      handover_tasks.ksh"),
            fixedLine("      purge_target.ksh"),
            fixedLine(""),
            fixedLine("VERIFICATION ACTIONS FOR ZELM MIGRATION"),
            fixedLine("---------------------------------------"),
            fixedLine("1. Change to directory with " + base + "2.lst"),
            fixedLine("2. pairaudit.ksh -C " + base + "2.lst "),
            fixedLine("   pairaudit.ksh will temporarily create $HOME/zelm/extract"),
        };
    } else {
        // With base "migrate" the audit line reads "2. pairaudit.ksh -T migrate2.lst " and keeps
        // its trailing blank.
        shape = {
            fixedLine("VERIFICATION ACTIONS FOR HALVERN V2 MIGRATION"),
            fixedLine("---------------------------------------"),
            fixedLine("1. Change to directory with " + base + "2.lst"),
            fixedLine("2. pairaudit.ksh -T " + base + "2.lst "),
            fixedLine("   pairaudit.ksh will temporarily create $HOME/HVv2/extract"),
        };
    }
    // The first of these lines finishes the sentence that the last line of either branch begins,
    // so nothing may be put between them.
    append(shape, {
        fixedLine("   and $HOME/HVv300/extract directory structures. "),
        fixedLine("3. Review output file: summary.file."),
    });
    return shape;
}

// The order of the calls is the order of the text. Flavour matters to the third block alone, and
// base to the second and third.
Shape instructionShape(char source, const std::string &flavour, const std::string &base)
{
    Shape shape = block1(source);
    append(shape, block2(source, base));
    append(shape, block3(source, flavour, base));
    // The first two blocks end in an empty line of their own but the third does not, so the
    // closing brings the empty line that sets it apart.
    append(shape, {fixedLine(""), fixedLine("end of instructions"), fixedLine("")});
    return shape;
}
