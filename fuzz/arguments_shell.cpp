// SPDX-License-Identifier: MIT
// The shell stand-in: the program starts its commands through /bin/sh -c,
// and during an in-process run the harness does what sh would.
#include "arguments_calls.h"
#include "arguments_stage.h"
#include "expected.h"

#include <climits>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

// What a report command line holds, read as sh reads it: the words of the
// template, with the family and the report file each one literal word.
// Gives back the report file, or "" when the line reads otherwise.
std::string reportFileOf(const std::vector<ShellWord> &words, bool zelm, const std::string &family)
{
    std::vector<ShellWord> shape = shWords(reportCommand(zelm, "FAMILY", "FILE"));
    if (words.size() != shape.size())
        return "";
    std::string file;
    for (size_t i = 0; i < words.size(); i++) {
        if (shape[i].text == "FAMILY") {
            if (!(words[i] == ShellWord{family, true}))
                return "";
        } else if (shape[i].text == "FILE") {
            if (!words[i].literal)
                return "";
            file = words[i].text;
        } else if (!(words[i] == shape[i])) {
            return "";
        }
    }
    return file;
}

// Writes size bytes onto a descriptor as a command's output would, as far
// as it takes them; 0, or 1 when a write fails.
int writeOnto(int to, const char *bytes, size_t size)
{
    for (size_t at = 0; at < size;) {
        ssize_t n = write(to, bytes + at, size - at);
        if (n <= 0)
            return 1;
        at += static_cast<size_t>(n);
    }
    return 0;
}

// Copies a file onto a descriptor as cat does; 0, or 1 when a write fails.
int copyOnto(const std::string &from, int to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(in >= 0);
    char buffer[65536];
    int failed = 0;
    for (ssize_t n; !failed && (n = read(in, buffer, sizeof buffer)) > 0;)
        failed = writeOnto(to, buffer, static_cast<size_t>(n));
    close(in);
    return failed;
}

// What /bin/sh would do with the lines the run gives it, done here: the
// stand-in's report written where the line sends it, or a report shown on
// standard output. A line that reads otherwise than its template fails.
int runHere(const char *line)
{
    HarnessCalls own;
    const Run *run = currentRun();
    FUZZ_CHECK(run != nullptr);
    std::vector<ShellWord> words = shWords(line);
    for (bool zelm : {false, true}) {
        std::string file = reportFileOf(words, zelm, run->sourceFamily);
        if (file.empty())
            continue;
        int out = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        FUZZ_CHECK(out >= 0);
        int failed = writeOnto(out, run->report.data(), run->report.size());
        close(out);
        return failed || run->reportFails ? 1 : 0;
    }
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"cat", true})
        return copyOnto(words[1].text, 1);
    // What sh's own "type" says is the interpreter's; the model does not
    // read it.
    if (words.size() == 2 && words[1].literal && words[0] == ShellWord{"type", true})
        return 127;
    dprintf(fuzzLoudStderr(), "fuzz: the run hands sh the line \"%s\", which reads otherwise than its template\n",
            ruleShown(line).c_str());
    fuzzFail("a command line as sh reads it", __FILE__, __LINE__);
}

} // namespace

// The command is a child that has ended already with the status the line gives: its
// process number is one that no process can have, and waitpid gives its
// status at once. Everything else is spawned and waited for as ever.
const pid_t DONE_CHILD = INT_MAX;

int &doneChildStatus(void)
{
    static int status = -1;
    return status;
}

using Spawn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                      char *const[], char *const[]);
using Wait = pid_t (*)(pid_t, int *, int);

extern "C" int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                           const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])
{
    if (currentRun() == nullptr || strcmp(path, "/bin/sh") != 0 || argv[1] == nullptr || strcmp(argv[1], "-c") != 0 ||
        argv[2] == nullptr) {
        static const Spawn next = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
        FUZZ_CHECK(next != nullptr);
        return next(pid, path, actions, attributes, argv, envp);
    }
    // A run waits for each command before it starts the next.
    FUZZ_CHECK(doneChildStatus() < 0);
    doneChildStatus() = runHere(argv[2]);
    *pid = DONE_CHILD;
    return 0;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int options)
{
    if (pid == DONE_CHILD) {
        FUZZ_CHECK(doneChildStatus() >= 0);
        if (status != nullptr)
            *status = (doneChildStatus() & 0xff) << 8;
        doneChildStatus() = -1;
        return pid;
    }
    static const Wait next = reinterpret_cast<Wait>(dlsym(RTLD_NEXT, "waitpid"));
    FUZZ_CHECK(next != nullptr);
    return next(pid, status, options);
}

