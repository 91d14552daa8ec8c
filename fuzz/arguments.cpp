// SPDX-License-Identifier: MIT
// The whole run on an argument vector made from the input: a first byte
// that chooses how the releases are given, then the arguments after the
// command name, each ended by a zero byte (the last one may lack it). So
// that each of the three ways of release selection is reached as often as
// the others, the first byte modulo 3 keeps the release arguments as they
// are (0), drops them for the prompt (1) or puts "-a" in their place (2). The run takes place in a private scratch directory with a fixed
// environment and standard input at its end; -a finds stand-ins for the
// report commands there.
#include "harness.h"

#include <climits>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const size_t ARGUMENT_LIMIT = 400;

// Enough to hold 79 releases of 255 characters and their options.
const size_t INPUT_LIMIT = 32768;

const char STAND_IN_REPORT[] = "#!/bin/sh\nprintf 'v1|a|b\\nv2|c\\n'\n";

char *scratchRoot(void)
{
    static char root[NAME_BUFFER_SIZE];
    return root;
}

// libFuzzer reads inputs and writes crash files relative to where it was
// started, so the run goes into the scratch directory only for its length.
int startingDirectory(void)
{
    static const int fd = open(".", O_RDONLY | O_DIRECTORY);
    return fd;
}

void removeEntries(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            FUZZ_CHECK(unlink((dir + "/" + name).c_str()) == 0);
    }
    closedir(d);
}

std::vector<std::string> entriesOf(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(d);
    return names;
}

void removeScratch(void)
{
    std::string root = scratchRoot();
    for (const char *sub : {"/work", "/tmp", "/bin"}) {
        removeEntries(root + sub);
        rmdir((root + sub).c_str());
    }
    rmdir(root.c_str());
}

void writeStandIn(const std::string &path)
{
    FILE *f = fopen(path.c_str(), "w");
    FUZZ_CHECK(f != nullptr);
    fputs(STAND_IN_REPORT, f);
    FUZZ_CHECK(fclose(f) == 0 && chmod(path.c_str(), 0755) == 0);
}

bool endsWith(const std::string &text, const char *end)
{
    size_t n = strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

std::string contentsOf(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    for (int c; (c = getc(f)) != EOF;)
        text += static_cast<char>(c);
    fclose(f);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    const char *parent = getenv("TMPDIR");
    if (parent == nullptr || parent[0] == '\0')
        parent = "/tmp";
    char *root = scratchRoot();
    FUZZ_CHECK(formatOrEmpty(root, NAME_BUFFER_SIZE, "%s/torvanel-fuzz-XXXXXX", parent) == 0);
    FUZZ_CHECK(mkdtemp(root) != nullptr);
    // The report file must be found from inside the work directory.
    char absolute[PATH_MAX];
    FUZZ_CHECK(realpath(root, absolute) != nullptr);
    FUZZ_CHECK(copyOrEmpty(root, NAME_BUFFER_SIZE, absolute) == 0);
    std::string base = root;
    for (const char *sub : {"/work", "/tmp", "/bin"})
        FUZZ_CHECK(mkdir((base + sub).c_str(), 0700) == 0);
    writeStandIn(base + "/bin/hvn");
    writeStandIn(base + "/bin/Report");
    FUZZ_CHECK(startingDirectory() >= 0);
    atexit(removeScratch);

    setenv("TMPDIR", (base + "/tmp").c_str(), 1);
    setenv("PATH", (base + "/bin:/usr/bin:/bin").c_str(), 1);
    setenv("HV_FAMILY", "target", 1);
    setenv("HV_FAMILY_CLIENT", "hvsource", 1);
    setenv("ZELM_FAMILY", "zelmsource", 1);
    setenv("ZELM_KEYS", "YES", 1);
    setenv("ZELM_BECOME", "admin", 1);
    return 0;
}

enum ReleaseWay { RELEASES_AS_GIVEN = 0, RELEASES_PROMPTED = 1, RELEASES_ALL = 2 };

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > INPUT_LIMIT)
        return 0;
    int way = data[0] % 3;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    std::vector<char *> argv;
    static char program[] = "torvanel";
    static char all[] = "-a";
    argv.push_back(program);
    for (size_t at = 0; at < size - 1; at += strlen(&text[at]) + 1)
        argv.push_back(&text[at]);
    if (way != RELEASES_AS_GIVEN) {
        // Where the run looks for the first release argument.
        size_t first = argv.size() > 4 && strcmp(argv[3], "-o") == 0 ? 5 : 3;
        if (argv.size() > first)
            argv.resize(first);
        if (way == RELEASES_ALL)
            argv.push_back(all);
    }
    if (argv.size() > ARGUMENT_LIMIT)
        return 0;
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    bool named = argc > 4 && strcmp(argv[3], "-o") == 0;
    // A base name with a slash would write outside the scratch directory.
    if (named && strchr(argv[4], '/') != nullptr)
        return 0;
    std::string base = named ? argv[4] : "migrate";

    std::string root = scratchRoot();
    FUZZ_CHECK(chdir((root + "/work").c_str()) == 0);
    fflush(stdout);
    clearerr(stdin);
    fuzzQuiet();
    int status = runTorvanel(argc, argv.data());
    fflush(stdout);
    fuzzLoud();
    FUZZ_CHECK(fchdir(startingDirectory()) == 0);

    FUZZ_CHECK(status == 0 || status == 1);
    std::vector<std::string> files = entriesOf(root + "/work");
    // The help and the version line write no file, and end with status 0.
    bool help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "-?") == 0 ||
                              strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0);
    if (status == 1 || help) {
        // Nothing is written when the run is refused.
        FUZZ_CHECK(files.empty());
    } else {
        FUZZ_CHECK(files.size() == 3);
        std::string work = root + "/work/";
        std::string first = contentsOf(work + base + "1.lst");
        std::string second = contentsOf(work + base + "2.lst");
        std::string instructions = contentsOf(work + base + ".txt");
        FUZZ_CHECK(endsWith(first, "\nquit\n") && endsWith(second, "\nquit\n"));
        FUZZ_CHECK(endsWith(instructions, "\nend of instructions\n\n"));
        // The report is removed once it has been read.
        FUZZ_CHECK(entriesOf(root + "/tmp").empty());
    }
    removeEntries(root + "/work");
    // A failed report is left for the administrator; here it goes.
    removeEntries(root + "/tmp");
    return 0;
}
