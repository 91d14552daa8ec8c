// SPDX-License-Identifier: MIT
#include "writers.h"

// Writes the first migration list by putting constant blocks one after another: a heading for the
// source, the tables common to both sources, a middle part chosen by source and view, and a
// closing block. The snapshot view differs from the full history only in that middle part, where
// it limits rows by state. Write errors are left on the stream, which writeOutputs tests right
// after the call.
#define FIRST_COMMON_BLOCK \
    "# If you use purge.target.ksh set maxerrors to 500\n" \
    "# (allowing for duplicate records)\n" \
    "set maxerrors 5000\n" \
    "# This is the recommended batchsize (a smaller number reduces the\n" \
    "# rollback on failure)\n" \
    "set batchsize 100\n" \
    "# Migrating individual tables\n" \
    "migrate Users\n" \
    "migrate HostView\n" \
    "migrate Authority\n" \
    "migrate Interest\n" \
    "migrate Cfgcomproc\n" \
    "migrate Cfgrelproc\n" \
    "migrate Config\n" \
    "migrate CompView where 1=1 order by addDate\n" \
    "migrate bCompView where name = 'root'\n" \
    "# Recommend migrating all Release records, due to references\n" \
    "# from other objects\n" \
    "migrate ReleaseView\n" \
    "migrate EnvView\n" \
    "migrate AccessView\n" \
    "migrate NotifyView\n" \
    "# Recommend migrating all defects and features, due to references\n" \
    "# from other objects\n" \
    "migrate DefectView\n" \
    "migrate FeatureView\n"

#define BUILDER_LINES \
    "migrate BuilderView\n" \
    "migrate ParserView\n"

// The state condition limits drivers and work areas; the member line has none in either view.
#define COMMITTED_DRIVER_LINES \
    "migrate DriverView where state in ('commit','complete')\n" \
    "migrate WorkAreaView where state in ('commit','complete')\n" \
    "migrate DriverMemberView order by WorkAreaName asc, committedVersion desc\n"

#define ALL_DRIVER_LINES \
    "migrate DriverView\n" \
    "migrate WorkAreaView\n" \
    "migrate DriverMemberView order by WorkareaName asc, committedVersion desc\n"

// Levels keep their commitDate order in both views; the snapshot form only adds the state
// condition.
#define COMMITTED_LEVEL_LINES \
    "migrate LevelView where state in ('commit','complete') order by commitDate\n" \
    "migrate TrackView where state in ('commit','complete')\n" \
    "migrate LevelMemberView\n"

#define ALL_LEVEL_LINES \
    "migrate LevelView order by commitDate\n" \
    "migrate TrackView\n" \
    "migrate LevelMemberView\n"

// The list ends with quit, so a further migrate line belongs above it.
#define FIRST_CLOSING_BLOCK \
    "migrate FixView\n" \
    "migrate ApproverView\n" \
    "migrate ApprovalView\n" \
    "migrate SizeView\n" \
    "migrate TestView\n" \
    "migrate VerifyView\n" \
    "migrate CoreqView\n" \
    "migrate NoteView\n" \
    "quit\n"

// The stream must already be open and stays open: closing it is left to the caller. Any source
// other than SOURCE_ZELM takes the Halvern 2 branch.
void writeFirstList(FILE *stream, int source, int view)
{
    if (source == SOURCE_ZELM) {
        fputs("Writing first set of instructions for ZELM to QH3\n", stdout);
        fputs("# Writing first set of instructions for ZELM to QH3\n", stream);
    } else {
        fputs("Writing first set of instructions for QH2 to QH3\n", stdout);
        fputs("# Writing first set of instructions for QH2 to QH3\n", stream);
    }
    fputs(FIRST_COMMON_BLOCK, stream);
    // The source is tested again because the common block must come between heading and middle
    // part. ZELM with FILE_VIEW, for example, gets the committed levels and no builder or parser
    // lines.
    if (source == SOURCE_ZELM) {
        fputs(view == FILE_VIEW ? COMMITTED_LEVEL_LINES : ALL_LEVEL_LINES, stream);
    } else {
        fputs(BUILDER_LINES, stream);
        fputs(view == FILE_VIEW ? COMMITTED_DRIVER_LINES : ALL_DRIVER_LINES, stream);
    }
    fputs(FIRST_CLOSING_BLOCK, stream);
}
