// SPDX-License-Identifier: MIT
#include "writers.h"

#include <cstring>

// The comment above a template that takes values names them in order; the
// fixed texts take none.

#define SECOND_OPENING_TEXT \
    "# Few warnings should be reported migrating part data\n" \
    "set maxerrors 100\n" \
    "# You can increase decache to increase performance if you do not approach\n" \
    "# your paging space limit during tests\n" \
    "set decache 1\n" \
    "# This is the recommended batchsize (a smaller number reduces\n" \
    "# the rollback on failure)\n" \
    "set batchsize 100\n"

// object
#define MIGRATING_LINE "# Migrating %s data\n"

#define CHANGE_VIEW_OPENING \
    "# Unset top for changeView migration\n" \
    "set top\n"

#define HALVERN_CHANGE_OPENING \
    "migrate versionView where 1=1 order by addDate\n" \
    "migrate branchPoints\n"

#define COMMON_PARTS_COMMENTS \
    "# Common Part migation requires all releases for guarenteed success\n" \
    "# - Run separately if using a selected set of releases\n" \
    "# - Warning: This is a very time comsuming command\n" \
    "# migrate commonParts\n"

// name
#define CHANGE_LINE "migrate changeView where releaseName = '%s' order by versionID\n"

// object, name
#define VIEW_LINE "migrate %sView where releaseName = '%s'\n"
// object, name
#define FULL_VIEW_LINE "migrate %sFullView where releaseName = '%s'\n"

// The lines of an extract block. folder is the release's extract folder,
// composed once per release in the separator of the flavour.
#define ZELM_EXPORT_NOTE "# Extract directory must be exported for ZELM to mount\n"
// folder
#define SET_TOP_LINE "set top %s\n"
// folder
#define MAKE_PATH_LINE "! mkdir -p %s\n"
// root: the Intel form has no -p, so the extract folder is made first.
#define MAKE_EXTRACT_INTEL_LINE "! mkdir %s\\extract\n"
// folder
#define MAKE_FOLDER_LINE "! mkdir %s\n"
#define ZELM_UNIX_NOTE "# Extract without expanding keywords\n"
#define HALVERN_UNIX_NOTE "# Extract without expanding keywords and convert text files to Unix format\n"
#define INTEL_NOTE "# Extract without expanding keywords and convert text files to Intel format\n"
// name, folder, family. The Intel form also converts line ends, and names
// the host as the command interpreter there does.
#define ZELM_UNIX_EXTRACT_LINE "! Release -extract %s -committed -nokeys -node $(hostname) -root %s -family %s\n"
#define ZELM_INTEL_EXTRACT_LINE \
    "! Release -extract %s -committed -nokeys -crlf -node %%HOSTNAME%% -root %s -family %s\n"
// name, folder, family
#define HALVERN_EXTRACT_LINE "! hvn release -extract %s -nokeys -crlf -root %s -family %s\n"
// object, name
#define HALVERN_VIEW_LINE "migrate %sView -release %s where dropDate is null\n"
// folder
#define REMOVE_NOTE "# rm -rf %s\n"

// A release block is its lines joined into one template, printed once for
// each release: a run may write thousands, and each printing call costs
// more than its lines. The values go in the order of the lines.

// name, object, name
#define ZELM_HISTORY_BLOCK CHANGE_LINE VIEW_LINE
// object, name, object, name
#define HALVERN_HISTORY_BLOCK FULL_VIEW_LINE VIEW_LINE
// folder, folder, name, folder, family, object, name, folder
#define ZELM_UNIX_BLOCK \
    ZELM_EXPORT_NOTE SET_TOP_LINE MAKE_PATH_LINE ZELM_UNIX_NOTE ZELM_UNIX_EXTRACT_LINE VIEW_LINE REMOVE_NOTE
// folder, root, folder, name, folder, family, object, name, folder
#define ZELM_INTEL_BLOCK \
    ZELM_EXPORT_NOTE SET_TOP_LINE MAKE_EXTRACT_INTEL_LINE MAKE_FOLDER_LINE INTEL_NOTE \
    ZELM_INTEL_EXTRACT_LINE VIEW_LINE REMOVE_NOTE
// folder, folder, name, folder, family, object, name, folder
#define HALVERN_UNIX_BLOCK \
    SET_TOP_LINE MAKE_PATH_LINE HALVERN_UNIX_NOTE HALVERN_EXTRACT_LINE HALVERN_VIEW_LINE REMOVE_NOTE
// folder, root, folder, name, folder, family, object, name, folder
#define HALVERN_INTEL_BLOCK \
    SET_TOP_LINE MAKE_EXTRACT_INTEL_LINE MAKE_FOLDER_LINE INTEL_NOTE HALVERN_EXTRACT_LINE \
    HALVERN_VIEW_LINE REMOVE_NOTE

// Takes the name at *position into name and moves past the blank after it.
// Gives back 0 at the end of the list. The list never holds more than
// RELEASE_WORDS_SIZE - 1 characters, so any name in it fits name.
static int nextReleaseName(const char **position, char (&name)[RELEASE_WORDS_SIZE])
{
    const char *start = *position;
    if (*start == '\0')
        return 0;
    const char *blank = strchr(start, ' ');
    size_t length = blank != nullptr ? static_cast<size_t>(blank - start) : strlen(start);
    if (length > RELEASE_WORDS_SIZE - 1)
        length = RELEASE_WORDS_SIZE - 1;
    memcpy(name, start, length);
    name[length] = '\0';
    *position = start[length] == ' ' ? start + length + 1 : start + length;
    return 1;
}

// root, the separator, "extract", the separator and name, into a folder
// buffer that always holds them. Copied, not formatted: it is made once
// for each release, and formatting it would cost more than printing it.
static void composeExtractFolder(char *folder, const char *root, const char *separator,
                                 const char *name)
{
    const char *const parts[] = {root, separator, "extract", separator, name};
    char *end = folder;
    for (const char *part : parts) {
        size_t length = strlen(part);
        memcpy(end, part, length);
        end += length;
    }
    *end = '\0';
}

static void writeHistoryBlock(FILE *stream, int source, const char *object, const char *name)
{
    if (source == SOURCE_ZELM)
        fprintf(stream, ZELM_HISTORY_BLOCK, name, object, name);
    else
        fprintf(stream, HALVERN_HISTORY_BLOCK, object, name, object, name);
}

static void writeExtractBlock(FILE *stream, int source, const char *object, const char *name,
                              const char (&root)[NAME_BUFFER_SIZE], const char *family,
                              int platform)
{
    const int intel = platform == INTEL;
    // The root holds fewer than NAME_BUFFER_SIZE characters and the name
    // fewer than RELEASE_WORDS_SIZE, so the folder always fits.
    char folder[NAME_BUFFER_SIZE + sizeof "/extract/" + RELEASE_WORDS_SIZE];
    composeExtractFolder(folder, root, intel ? "\\" : "/", name);

    if (source == SOURCE_ZELM && intel)
        fprintf(stream, ZELM_INTEL_BLOCK, folder, root, folder, name, folder, family, object, name,
                folder);
    else if (source == SOURCE_ZELM)
        fprintf(stream, ZELM_UNIX_BLOCK, folder, folder, name, folder, family, object, name, folder);
    else if (intel)
        fprintf(stream, HALVERN_INTEL_BLOCK, folder, root, folder, name, folder, family, object, name,
                folder);
    else
        fprintf(stream, HALVERN_UNIX_BLOCK, folder, folder, name, folder, family, object, name,
                folder);
}

void writeSecondList(FILE *stream, int source, const char *releaseWords,
                    const char (&rootDirectory)[NAME_BUFFER_SIZE], const char *sourceFamily,
                    int view, int platform)
{
    const char *object;
    if (source == SOURCE_ZELM) {
        fputs("Writing second set of instructions for ZELM to QH3\n", stdout);
        fputs("# Writing second set of instructions for ZELM to QH3\n", stream);
        object = "File";
    } else {
        fputs("Writing second set of instructions for QH2 to QH3\n", stdout);
        fputs("# Writing second set of instructions for QH2 to QH3\n", stream);
        object = "Part";
    }
    fputs(SECOND_OPENING_TEXT, stream);
    fprintf(stream, MIGRATING_LINE, object);
    int halvernHistory = view == CHANGE_VIEW && source != SOURCE_ZELM;
    if (view == CHANGE_VIEW)
        fputs(CHANGE_VIEW_OPENING, stream);
    if (halvernHistory)
        fputs(HALVERN_CHANGE_OPENING, stream);

    char name[RELEASE_WORDS_SIZE];
    const char *position = releaseWords;
    while (nextReleaseName(&position, name) == 1) {
        if (view == CHANGE_VIEW)
            writeHistoryBlock(stream, source, object, name);
        else
            writeExtractBlock(stream, source, object, name, rootDirectory, sourceFamily,
                              platform);
    }

    if (halvernHistory) {
        position = releaseWords;
        while (nextReleaseName(&position, name) == 1)
            fprintf(stream, CHANGE_LINE, name);
    }
    if (view == CHANGE_VIEW)
        fputs(COMMON_PARTS_COMMENTS, stream);
    fputs("quit\n", stream);
}
