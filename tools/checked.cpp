// The run's two checked lookups: each reports its own failure and leaves
// the decision to stop to its caller.
#include "torvanel.h"

#include <cstdlib>

FILE *openChecked(const char *name, const char *mode)
{
    FILE *stream = fopen(name, mode);
    if (stream == nullptr)
        fprintf(stderr, "Error: Could not open file \"%s\"\n", name);
    return stream;
}

const char *getEnvChecked(const char *name)
{
    const char *value = getenv(name);
    if (value == nullptr)
        fprintf(stderr, "Error: %s environment variable must be set\n", name);
    return value;
}
