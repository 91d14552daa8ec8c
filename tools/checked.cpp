// SPDX-License-Identifier: MIT
#include "checked.h"
#include "diag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

FILE *openChecked(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    if (stream == nullptr) {
        // The C library's own reason, on every system, taken before the
        // folder is looked up.
        const char *reason = strerror(errno); // NOLINT(concurrency-mt-unsafe)
        char place[FILE_PLACE_SIZE];
        printLookupError("Could not open %s: %s", describeFilePlace(place, name), reason);
    }
    return stream;
}

const char *getEnvChecked(const char *name)
{
    const char *value = getenv(name);
    if (value == nullptr)
        printLookupError("%s environment variable must be set", name);
    return value;
}
