// SPDX-License-Identifier: MIT
#include "writers.h"

#include <cstring>

#define SECOND_OPENING_BLOCK \
    "# Few warnings should be reported migrating part data\n" \
    "set maxerrors 100\n" \
    "# You can increase decache to increase performance if you do not approach\n" \
    "# your paging space limit during tests\n" \
    "set decache 1\n" \
    "# This is the recommended batchsize (a smaller number reduces\n" \
    "# the rollback on failure)\n" \
    "set batchsize 100\n" \
    "# Migrating %s data\n"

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

// Every template below takes its values in the order the comment names.

// root, name; root, name; name, root, name, family; object, name; root, name
#define ZELM_EXTRACT_UNIX \
    "# Extract directory must be exported for ZELM to mount\n" \
    "set top %s/extract/%s\n" \
    "! mkdir -p %s/extract/%s\n" \
    "# Extract without expanding keywords\n" \
    "! Release -extract %s -committed -nokeys -node $(hostname) -root %s/extract/%s -family %s\n" \
    "migrate %sView where releaseName = '%s'\n" \
    "# rm -rf %s/extract/%s\n"

// root, name; root; root, name; name, root, name, family; object, name; root, name
#define ZELM_EXTRACT_INTEL \
    "# Extract directory must be exported for ZELM to mount\n" \
    "set top %s\\extract\\%s\n" \
    "! mkdir %s\\extract\n" \
    "! mkdir %s\\extract\\%s\n" \
    "# Extract without expanding keywords and convert text files to Intel format\n" \
    "! Release -extract %s -committed -nokeys -crlf -node %%HOSTNAME%% -root %s\\extract\\%s -family %s\n" \
    "migrate %sView where releaseName = '%s'\n" \
    "# rm -rf %s\\extract\\%s\n"

// root, name; root, name; name, root, name, family; object, name; root, name
#define HALVERN_EXTRACT_UNIX \
    "set top %s/extract/%s\n" \
    "! mkdir -p %s/extract/%s\n" \
    "# Extract without expanding keywords and convert text files to Unix format\n" \
    "! hvn release -extract %s -nokeys -crlf -root %s/extract/%s -family %s\n" \
    "migrate %sView -release %s where dropDate is null\n" \
    "# rm -rf %s/extract/%s\n"

// root, name; root; root, name; name, root, name, family; object, name; root, name
#define HALVERN_EXTRACT_INTEL \
    "set top %s\\extract\\%s\n" \
    "! mkdir %s\\extract\n" \
    "! mkdir %s\\extract\\%s\n" \
    "# Extract without expanding keywords and convert text files to Intel format\n" \
    "! hvn release -extract %s -nokeys -crlf -root %s\\extract\\%s -family %s\n" \
    "migrate %sView -release %s where dropDate is null\n" \
    "# rm -rf %s\\extract\\%s\n"

// name; object, name
#define ZELM_HISTORY \
    "migrate changeView where releaseName = '%s' order by versionID\n" \
    "migrate %sView where releaseName = '%s'\n"

// object, name; object, name
#define HALVERN_HISTORY \
    "migrate %sFullView where releaseName = '%s'\n" \
    "migrate %sView where releaseName = '%s'\n"

// name
#define CHANGE_LINE "migrate changeView where releaseName = '%s' order by versionID\n"

// Takes the name at *position into name and moves past the blank after it.
// Gives back 0 at the end of the list. The list never holds more than
// RELEASE_WORDS_SIZE - 1 characters, so any name in it fits name.
static int nextReleaseName(const char **position, char (&name)[RELEASE_WORDS_SIZE])
{
    const char *start = *position;
    if (*start == '\0')
        return 0;
    size_t length = 0;
    while (start[length] != '\0' && start[length] != ' ' && length < RELEASE_WORDS_SIZE - 1)
        length++;
    memcpy(name, start, length);
    name[length] = '\0';
    *position = start[length] == ' ' ? start + length + 1 : start + length;
    return 1;
}

static void writeReleaseBlock(FILE *stream, int source, const char *object, const char *name,
                              const char *root, const char *family, int view, int platform)
{
    if (view == CHANGE_VIEW) {
        if (source == SOURCE_ZELM)
            fprintf(stream, ZELM_HISTORY, name, object, name);
        else
            fprintf(stream, HALVERN_HISTORY, object, name, object, name);
        return;
    }
    if (source == SOURCE_ZELM && platform == INTEL)
        fprintf(stream, ZELM_EXTRACT_INTEL, root, name, root, root, name, name, root, name, family,
                object, name, root, name);
    else if (source == SOURCE_ZELM)
        fprintf(stream, ZELM_EXTRACT_UNIX, root, name, root, name, name, root, name, family, object,
                name, root, name);
    else if (platform == INTEL)
        fprintf(stream, HALVERN_EXTRACT_INTEL, root, name, root, root, name, name, root, name,
                family, object, name, root, name);
    else
        fprintf(stream, HALVERN_EXTRACT_UNIX, root, name, root, name, name, root, name, family,
                object, name, root, name);
}

void writeSecondList(FILE *stream, int source, const char *releaseWords, const char *rootDirectory,
                    const char *sourceFamily, int view, int platform)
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
    fprintf(stream, SECOND_OPENING_BLOCK, object);
    int halvernHistory = view == CHANGE_VIEW && source != SOURCE_ZELM;
    if (view == CHANGE_VIEW)
        fputs(CHANGE_VIEW_OPENING, stream);
    if (halvernHistory)
        fputs(HALVERN_CHANGE_OPENING, stream);

    char name[RELEASE_WORDS_SIZE];
    const char *position = releaseWords;
    while (nextReleaseName(&position, name) == 1)
        writeReleaseBlock(stream, source, object, name, rootDirectory, sourceFamily, view, platform);

    if (halvernHistory) {
        position = releaseWords;
        while (nextReleaseName(&position, name) == 1)
            fprintf(stream, CHANGE_LINE, name);
    }
    if (view == CHANGE_VIEW)
        fputs(COMMON_PARTS_COMMENTS, stream);
    fputs("quit\n", stream);
}
