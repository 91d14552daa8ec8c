// The run's two checked lookups: each reports its own failure and leaves
// the decision to stop to its caller.
#include "torvanel.h"
#include "diag.h"

#include <cstdlib>

FILE *openChecked(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    if (stream == nullptr)
        printLookupError("Could not open file \"%s\"", name);
    return stream;
}

const char *getEnvChecked(const char *name)
{
    const char *value = getenv(name);
    if (value == nullptr)
        printLookupError("%s environment variable must be set", name);
    return value;
}
