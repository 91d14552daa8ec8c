// The run's two checked lookups: each reports its own failure and leaves
// the decision to stop to its caller.
#include "torvanel.h"
#include "diag.h"
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

void printFileFault(int lookupForm, const char *action, const char *name, const char *reason)
{
    char folder[4 * NAME_BUFFER_SIZE];
    if (platformFolderOf(name, folder, sizeof folder) != PLATFORM_OK)
        copyChecked(folder, sizeof folder, "?");
    char shownName[SHOWN_BUFFER_SIZE];
    char shownFolder[SHOWN_BUFFER_SIZE];
    showValue(shownName, name, strlen(name), 0);
    showValue(shownFolder, folder, strlen(folder), 0);
    if (lookupForm)
        printLookupError("%s file \"%s\" in folder \"%s\": %s", action, shownName, shownFolder,
                         reason);
    else
        printError("%s file \"%s\" in folder \"%s\": %s", action, shownName, shownFolder, reason);
}

FILE *openChecked(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    // The C library's own reason, on every platform.
    if (stream == nullptr)
        printFileFault(1, "Could not open", name, strerror(errno)); // NOLINT(concurrency-mt-unsafe)
    return stream;
}

const char *getEnvChecked(const char *name)
{
    const char *value = getenv(name);
    if (value == nullptr)
        printLookupError("%s environment variable must be set", name);
    return value;
}
