// SPDX-License-Identifier: MIT
#include "checked.h"
#include "diag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

FILE *openChecked(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    // The C library's own reason, on every system.
    if (stream == nullptr)
        printFileError(LOOKUP_FORM, "Could not open", name, strerror(errno)); // NOLINT(concurrency-mt-unsafe)
    return stream;
}

const char *getEnvChecked(const char *name)
{
    const char *value = getenv(name);
    if (value == nullptr)
        printLookupError("%s environment variable must be set", name);
    return value;
}
