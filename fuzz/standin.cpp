// SPDX-License-Identifier: MIT
// The source systems' release report commands (hvn, Report) for the
// arguments harness's interrupted runs, which are programs of their own:
// each prints the report that the input gave. The harness lets such a run
// through only when the rules give it status 0, so the command never fails
// on purpose; in-process runs get their report from the harness itself.
// A small program of its own, not a shell script, so that a run with -a
// costs one interpreter less.
#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const char *in = getenv("TORVANEL_FUZZ_IN");
    if (in == nullptr)
        return 2;
    std::string folder = in;
    FILE *report = fopen((folder + "/report").c_str(), "rb");
    if (report == nullptr)
        return 2;
    char buffer[65536];
    int failed = 0;
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, report)) > 0;)
        failed |= fwrite(buffer, 1, n, stdout) != n;
    fclose(report);
    failed |= fflush(stdout) != 0;
    return failed;
}
