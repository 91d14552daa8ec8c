// SPDX-License-Identifier: MIT
// The whole run, in the flavour this harness is built in, with everything
// it reads taken from the input:
//
//   byte 0  bits 0-1 how the releases are given (0, 3: the arguments as
//           they are; 1: none, so the prompt reads standard input; 2: "-a"
//           in their place); bit 2 earlier outputs lie in the folder; bit 3
//           standard input is one of them (bits 4-5 say which); bits 6-7
//           TMPDIR: 0 a folder below the scratch folder, 1 one that does not
//           exist, 2 a relative name of one, 3 unset (empty with byte 1 bit 7)
//   byte 1  bits 0-4 unset HV_FAMILY, HV_FAMILY_CLIENT, ZELM_FAMILY,
//           ZELM_KEYS, ZELM_BECOME; bit 5 the report command fails; bit 6
//           a symbolic link at the first output name
//   byte 2  bits 0-2 a failure the system gives (0-2 none, then a
//           read-only folder; a folder at an output name; a file-size
//           limit; too few file descriptors; standard output closed or
//           full), bits 3-7 its measure; with none, bit 3 makes the
//           earlier outputs read-only files, which are replaced all the same
//   bytes 3, 4  with byte 3 bit 7, byte 4 goes into a field: bits 0-2 say
//           which (the folder name, the TMPDIR folder, the source family,
//           standard input, the report, the last, fourth or third
//           argument), bits 3-6 where in it. A byte that a rule treats
//           apart, in the one value where it matters, is then a change of
//           two header bytes, not a lucky insertion in the right place.
//
// then fields ended by zero bytes: the name of the folder the run is made
// in, the name of the TMPDIR folder, the source family, the target family,
// standard input, the report command's output, and the arguments after the
// command name.
//
// The run must end as the documented rules say: status 0 when every value
// is valid and the system fails nothing, with all three files exactly as
// the golden files give them for those values and every "!" line sound;
// status 1 otherwise, with the folder as it was, byte for byte.
#include "expected.h"
#include "shared.h"
#include "os.h"
#include "torvanel.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <dirent.h>
#include <linux/capability.h>
#include <map>
#include <stdio_ext.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <vector>

namespace {

const size_t ARGUMENT_LIMIT = 400;
const size_t INPUT_LIMIT = 32768;

std::string &scratch(void)
{
    static std::string base;
    return base;
}

// libFuzzer reads inputs and writes crash files relative to where it was
// started, so the run goes into its folder only for its length.
int startingDirectory(void)
{
    static const int fd = open(".", O_RDONLY | O_DIRECTORY);
    return fd;
}

void removeTree(const std::string &path)
{
    struct stat info = {};
    if (lstat(path.c_str(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *entry = readdir(d)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    removeTree(path + "/" + name);
            }
            closedir(d);
        }
        FUZZ_CHECK(rmdir(path.c_str()) == 0);
    } else {
        FUZZ_CHECK(unlink(path.c_str()) == 0);
    }
}

void removeEntries(const std::string &dir)
{
    if (DIR *d = opendir(dir.c_str())) {
        std::vector<std::string> names;
        while (dirent *entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
        for (const std::string &name : names)
            removeTree(dir + "/" + name);
    }
}

// What a folder holds: each entry's type, mode and contents.
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> entries;
    DIR *d = opendir(dir.c_str());
    FUZZ_CHECK(d != nullptr);
    while (dirent *entry = readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat info = {};
        FUZZ_CHECK(lstat(path.c_str(), &info) == 0);
        std::string state = std::to_string(info.st_mode) + ":";
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            FUZZ_CHECK(n >= 0);
            state.append(target, static_cast<size_t>(n));
        } else if (S_ISREG(info.st_mode)) {
            FILE *f = fopen(path.c_str(), "rb");
            FUZZ_CHECK(f != nullptr);
            char buffer[8192];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
                state.append(buffer, n);
            fclose(f);
        } else if (S_ISDIR(info.st_mode)) {
            state += "folder of " + std::to_string(snapshot(path).size());
        }
        entries[name] = state;
    }
    closedir(d);
    return entries;
}

void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(fwrite(text.data(), 1, text.size(), f) == text.size() || text.empty());
    FUZZ_CHECK(fclose(f) == 0);
}

bool isFolder(const std::string &path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Root may do anything in any folder; a read-only folder fails it only
// without the capability to override file permissions.
void dropPermissionOverride(void)
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    FUZZ_CHECK(syscall(SYS_capget, &header, caps) == 0);
    caps[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
    FUZZ_CHECK(syscall(SYS_capset, &header, caps) == 0);
}

enum Failure {
    FAIL_NONE,
    FAIL_READ_ONLY_FOLDER,
    FAIL_FOLDER_AT_OUTPUT,
    FAIL_FILE_SIZE,
    FAIL_DESCRIPTORS,
    FAIL_STDOUT
};

Failure failureOf(unsigned byte)
{
    static const Failure kinds[] = {FAIL_NONE,      FAIL_NONE,         FAIL_NONE,        FAIL_READ_ONLY_FOLDER,
                                    FAIL_FOLDER_AT_OUTPUT, FAIL_FILE_SIZE, FAIL_DESCRIPTORS, FAIL_STDOUT};
    return kinds[byte & 7];
}

// One run as the input gives it.
struct Run {
    bool intel = false;
    std::vector<std::string> args; // after the command name
    std::string folder;            // where the run is made, absolute
    bool tmpdirSet = true;
    std::string tmpdir;
    bool tmpdirMade = false;
    bool sourceSet = true, targetSet = true;
    std::string sourceFamily, targetFamily;
    std::string typed;
    int stdinOutput = -1; // which earlier output standard input reads, or -1
    bool reportFails = false;
    std::string report;
    Failure failure = FAIL_NONE;
    unsigned measure = 0;
};

// What the run must do: fail, or write these three files.
struct Outcome {
    bool success = false;
    bool files = false;
    std::string first, second, instructions;
    std::vector<std::string> names;
    std::string root, family;
    bool zelm = false, snapshot = false;
};

std::string baseOf(const std::vector<std::string> &args)
{
    return args.size() > 3 && args[2] == "-o" ? args[3] : "migrate";
}

// The documented rules of a run, from the arguments to the files.
Outcome expected(const Run &run)
{
    Outcome out;
    const std::vector<std::string> &a = run.args;
    size_t argc = a.size() + 1;
    auto arg = [&](size_t i) -> const std::string & { return a[i - 1]; };
    if (argc <= 1)
        return out;
    if (argc == 2 && (arg(1) == "-?" || arg(1) == "-h" || arg(1) == "--help" || arg(1) == "--version")) {
        out.success = run.failure != FAIL_STDOUT;
        return out;
    }
    if (argc < 3 || (arg(1) != "-T" && arg(1) != "-C") || (arg(2) != "-f" && arg(2) != "-c"))
        return out;
    out.zelm = arg(1) == "-C";
    out.snapshot = arg(2) == "-f";
    if (!run.sourceSet || !run.targetSet)
        return out;
    out.family = run.sourceFamily;
    if (out.snapshot && !ruleNameAccepted(out.family))
        return out;
    size_t first = 3;
    std::string base = "migrate";
    if (argc > 3 && arg(3) == "-o") {
        if (argc == 4)
            return out;
        base = arg(4);
        if (base.size() > RULE_BASE_MAX || ruleFirstPathFault(base, true, !run.intel) != RULE_NONE ||
            base[0] == '-')
            return out;
        first = 5;
    }
    if (argc <= first && run.stdinOutput >= 0)
        return out;

    ListVerdict list;
    if (argc <= first) {
        list = rulePrompt(run.typed, 0);
    } else if (arg(first) == "-a") {
        if (argc > first + 1 || !ruleNameAccepted(out.family))
            return out;
        std::string folder = run.tmpdirSet && !run.tmpdir.empty() ? run.tmpdir : "/tmp";
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder[0] != '/')
            folder = run.folder + "/" + folder;
        if (folder.size() >= 1024 || ruleFirstPathFault(folder, true, true) != RULE_NONE ||
            folder.size() + (folder == "/" ? 0 : 1) + strlen("torvanelXXXXXX/report") > 255 ||
            !isFolder(folder) || run.reportFails ||
            (run.failure == FAIL_FILE_SIZE && run.report.size() > run.measure * 128))
            return out;
        list = ruleReport(run.report, 0);
    } else {
        size_t used = 0;
        for (size_t p = first; p < argc && list.accepted; p += 2) {
            if (arg(p) != "-r" || p + 1 == argc)
                return out;
            ruleTake(list, used, arg(p + 1), false);
        }
    }
    if (!list.accepted)
        return out;
    out.names = list.names;

    out.root = run.folder;
    if (out.root.size() > 255)
        return out;
    if (run.intel && !out.root.empty() && out.root.back() == '\\')
        out.root.pop_back();
    if (out.snapshot && ruleFirstPathFault(out.root, true, !run.intel) != RULE_NONE)
        return out;

    out.files = true;
    out.first = firstExpected(out.zelm, out.snapshot);
    out.second = secondFrom(secondShape(out.zelm, out.snapshot, run.intel), out.names, out.root, out.family);
    out.instructions = instructionsExpected(out.zelm, run.intel, base);
    size_t limit = run.measure * 128;
    switch (run.failure) {
    case FAIL_NONE:
        out.success = true;
        break;
    case FAIL_FILE_SIZE:
        out.success = out.first.size() <= limit && out.second.size() <= limit && out.instructions.size() <= limit;
        break;
    default:
        break;
    }
    return out;
}

void setOrUnset(const char *name, bool set, const std::string &value)
{
    if (set)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

void setLimit(int resource, rlim_t value, rlimit *before)
{
    FUZZ_CHECK(getrlimit(resource, before) == 0);
    rlimit limit = *before;
    limit.rlim_cur = value;
    FUZZ_CHECK(setrlimit(resource, &limit) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzSetUpConsole();
    dropPermissionOverride();
    const char *parent = getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") +
                          "/torvanel-fuzz-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back('\0');
    FUZZ_CHECK(mkdtemp(made.data()) != nullptr);
    char absolute[PATH_MAX];
    FUZZ_CHECK(realpath(made.data(), absolute) != nullptr);
    scratch() = absolute;
    const std::string &base = scratch();
    for (const char *sub : {"/w", "/tmp", "/bin", "/in"})
        FUZZ_CHECK(mkdir((base + sub).c_str(), 0755) == 0);
    // The report commands: the output and status the input gives.
    std::string standIn = "#!/bin/sh\n[ -e '" + base + "/in/fails' ] && { cat '" + base +
                          "/in/report'; exit 1; }\nexec cat '" + base + "/in/report'\n";
    for (const char *name : {"/bin/hvn", "/bin/Report"}) {
        writeFile(base + name, standIn);
        FUZZ_CHECK(chmod((base + name).c_str(), 0755) == 0);
    }
    FUZZ_CHECK(startingDirectory() >= 0);
    atexit([] { removeTree(scratch()); });
    setenv("PATH", (base + "/bin:/usr/bin:/bin").c_str(), 1);
    secondShape(false, false, queryBuildPlatform() == INTEL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5 || size > INPUT_LIMIT)
        return 0;
    const std::string &scratchBase = scratch();
    std::vector<std::string> fields = piecesOf(data + 5, size - 5, '\0');
    fields.resize(fields.size() < 6 ? 6 : fields.size());
    if ((data[3] & 0x80) != 0 && data[4] != '\0') {
        static const int fieldOf[] = {0, 1, 2, 4, 5, -1, 9, 8};
        int which = fieldOf[data[3] & 7];
        size_t index = which >= 0 ? static_cast<size_t>(which) : fields.size() - 1;
        if (index < fields.size()) {
            std::string &field = fields[index];
            field.insert(((data[3] >> 3) & 15) % (field.size() + 1), 1, static_cast<char>(data[4]));
        }
    }

    Run run;
    run.intel = queryBuildPlatform() == INTEL;
    run.args.assign(fields.begin() + 6, fields.end());
    int way = data[0] & 3;
    if (way == 1 || way == 2) {
        // Where the run looks for the first release argument.
        size_t first = run.args.size() > 3 && run.args[2] == "-o" ? 4 : 2;
        if (run.args.size() > first)
            run.args.resize(first);
        if (way == 2)
            run.args.push_back("-a");
    }
    if (run.args.size() + 1 > ARGUMENT_LIMIT)
        return 0;
    std::string base = baseOf(run.args);
    // A base name with a slash would write outside the run's folder.
    if (base.find('/') != std::string::npos)
        return 0;

    std::string name = fields[0];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        name = "w";
    run.folder = scratchBase + "/w/" + name;
    if (mkdir(run.folder.c_str(), 0755) != 0)
        return 0;

    unsigned mode = data[0] >> 6;
    std::string suffix = fields[1];
    if (suffix == "." || suffix == ".." || suffix.find('/') != std::string::npos)
        suffix.clear();
    std::string tmpFolder = scratchBase + "/tmp" + (suffix.empty() ? "" : "/" + suffix);
    run.tmpdirSet = mode != 3 || (data[1] & 0x80) != 0;
    run.tmpdir = mode == 3 ? "" : mode == 2 ? "../../tmp" + (suffix.empty() ? "" : "/" + suffix) : tmpFolder;
    if (mode != 1 && !suffix.empty())
        mkdir(tmpFolder.c_str(), 0700);
    // The default folder is shared: what a failed report left there could
    // not be told from another's.
    run.reportFails = (data[1] & 0x20) != 0 && mode != 3;
    bool halvernSet = (data[1] & 2) == 0;
    bool zelmSet = (data[1] & 4) == 0;
    run.sourceSet = run.args.size() >= 1 && run.args[0] == "-C" ? zelmSet : halvernSet;
    run.targetSet = (data[1] & 1) == 0;
    run.sourceFamily = fields[2];
    run.targetFamily = fields[3];
    run.typed = fields[4];
    run.report = fields[5];
    run.failure = failureOf(data[2]);
    run.measure = data[2] >> 3;
    if (mode == 3 && run.failure == FAIL_FILE_SIZE)
        run.failure = FAIL_NONE;

    const char *outputs[] = {"1.lst", "2.lst", ".txt"};
    std::string in = scratchBase + "/in";
    writeFile(in + "/report", run.report);
    if (run.reportFails)
        writeFile(in + "/fails", "");
    else
        unlink((in + "/fails").c_str());
    std::string stdinFile = in + "/typed";
    // Names past the file-name limit cannot be laid out in advance.
    bool layout = base.size() <= RULE_BASE_MAX;
    if ((data[0] & 4) && layout) {
        bool readOnly = run.failure == FAIL_NONE && (data[2] & 8) != 0;
        for (int i = 0; i < 3; i++) {
            std::string path = run.folder + "/" + base + outputs[i];
            writeFile(path, (data[0] & 8) && (data[0] >> 4) % 3 == i ? run.typed : "earlier " + path + "\n");
            if (readOnly)
                chmod(path.c_str(), 0444);
        }
        if (data[0] & 8) {
            run.stdinOutput = (data[0] >> 4) % 3;
            stdinFile = run.folder + "/" + base + outputs[run.stdinOutput];
        }
    }
    if (run.stdinOutput < 0)
        writeFile(stdinFile, run.typed);
    std::string linkTarget = in + "/target";
    bool linked = (data[1] & 0x40) != 0 && layout && run.stdinOutput != 0;
    if (linked) {
        writeFile(linkTarget, "target\n");
        std::string link = run.folder + "/" + base + outputs[0];
        unlink(link.c_str());
        FUZZ_CHECK(symlink(linkTarget.c_str(), link.c_str()) == 0);
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT && !layout)
        run.failure = FAIL_NONE;
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        std::string path = run.folder + "/" + base + outputs[run.measure % 3];
        unlink(path.c_str());
        FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0);
    }
    std::map<std::string, std::string> before = snapshot(run.folder);
    Outcome want = expected(run);

    setOrUnset("TMPDIR", run.tmpdirSet, run.tmpdir);
    setOrUnset("HV_FAMILY", run.targetSet, run.targetFamily);
    setOrUnset("HV_FAMILY_CLIENT", halvernSet, run.sourceFamily);
    setOrUnset("ZELM_FAMILY", zelmSet, run.sourceFamily);
    setOrUnset("ZELM_KEYS", (data[1] & 8) == 0, "YES");
    setOrUnset("ZELM_BECOME", (data[1] & 16) == 0, "admin");

    std::vector<char *> argv;
    static char program[] = "torvanel";
    argv.push_back(program);
    for (std::string &arg : run.args)
        argv.push_back(&arg[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);

    int typed = open(stdinFile.c_str(), O_RDONLY);
    FUZZ_CHECK(typed >= 0 && dup2(typed, 0) == 0 && close(typed) == 0);
    __fpurge(stdin);
    clearerr(stdin);
    if (run.failure == FAIL_READ_ONLY_FOLDER)
        FUZZ_CHECK(chmod(run.folder.c_str(), 0555) == 0);
    FUZZ_CHECK(chdir(run.folder.c_str()) == 0);

    fflush(stdout);
    fuzzQuiet();
    int stdoutLost = 0;
    rlimit limitBefore = {};
    int limited = -1;
    if (run.failure == FAIL_STDOUT && (run.measure & 1) != 0) {
        close(1);
        // As the program's main does with a closed standard output.
        stdoutLost = osGuardConsole();
    } else if (run.failure == FAIL_STDOUT) {
        // A system without /dev/full gets the closed standard output instead.
        int full = open("/dev/full", O_WRONLY);
        if (full >= 0) {
            FUZZ_CHECK(dup2(full, 1) == 1 && close(full) == 0);
        } else {
            close(1);
            stdoutLost = osGuardConsole();
        }
    } else if (run.failure == FAIL_FILE_SIZE) {
        // As the program's main does, and libFuzzer undoes: a file-size
        // limit is a write error.
        osIgnoreFileSizeSignal();
        limited = RLIMIT_FSIZE;
        setLimit(limited, run.measure * 128, &limitBefore);
    } else if (run.failure == FAIL_DESCRIPTORS) {
        int lowest = dup(0);
        FUZZ_CHECK(lowest >= 0 && close(lowest) == 0);
        limited = RLIMIT_NOFILE;
        setLimit(limited, static_cast<rlim_t>(lowest) + run.measure % 3, &limitBefore);
    }
    // The run takes over every interrupt and leaves them ignored or at
    // their defaults; libFuzzer's own handlers are put back after it. Its
    // timer (SIGALRM, which any of its threads may take) is ignored
    // meanwhile, as a signal ignored when a run starts stays ignored, so
    // that it never reads as an interrupt of the run.
    struct sigaction handlers[NSIG] = {};
    for (int signal = 1; signal < NSIG; signal++)
        sigaction(signal, nullptr, &handlers[signal]);
    signal(SIGALRM, SIG_IGN);
    int status = runTorvanel(argc, argv.data(), stdoutLost);
    for (int signal = 1; signal < NSIG; signal++)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &handlers[signal], nullptr);
    // What the program's main does at the end: lost console lines fail it.
    int lost = fflush(stdout) != 0 || ferror(stdout) != 0;
    if (stdoutLost || lost)
        status = 1;
    if (limited >= 0)
        FUZZ_CHECK(setrlimit(limited, &limitBefore) == 0);
    clearerr(stdout);
    FUZZ_CHECK(dup2(fuzzNullDevice(), 1) == 1);
    fuzzLoud();
    FUZZ_CHECK(fchdir(startingDirectory()) == 0);
    chmod(run.folder.c_str(), 0755);

    std::map<std::string, std::string> after = snapshot(run.folder);
    static const bool trace = getenv("TORVANEL_FUZZ_TRACE") != nullptr;
    if (trace)
        fprintf(stderr, "fuzz: status %d, rules %d, failure %d, %zu releases\n", status, want.success ? 0 : 1,
                static_cast<int>(run.failure), want.names.size());
    if (want.success != (status == 0)) {
        fprintf(stderr, "fuzz: the run ended with status %d where the rules give %d\n", status,
                want.success ? 0 : 1);
        fuzzFail("status as the rules give it", __FILE__, __LINE__);
    }
    if (status != 0 || !want.files) {
        // Nothing written, nothing replaced, no temporary file left.
        FUZZ_CHECK(after == before);
    } else {
        const std::string *texts[] = {&want.first, &want.second, &want.instructions};
        for (int i = 0; i < 3; i++) {
            std::string output = base + outputs[i];
            auto found = after.find(output);
            FUZZ_CHECK(found != after.end());
            const std::string &state = found->second;
            size_t colon = state.find(':');
            FUZZ_CHECK(S_ISREG(static_cast<mode_t>(std::stoul(state.substr(0, colon)))));
            if (state.compare(colon + 1, std::string::npos, *texts[i]) != 0) {
                fprintf(stderr, "fuzz: %s differs from the golden file for these values\n", output.c_str());
                fuzzFail("output as the golden files give it", __FILE__, __LINE__);
            }
            after.erase(output);
            before.erase(output);
        }
        FUZZ_CHECK(after == before);
        checkCommandLines(secondShape(want.zelm, want.snapshot, run.intel), run.intel, want.names, want.root,
                          want.family);
        // A link at an output name is replaced, not written through.
        if (linked)
            FUZZ_CHECK(snapshot(in).at("target").find(":target\n") != std::string::npos);
        // The report and its folder are gone once read.
        if (isFolder(tmpFolder))
            FUZZ_CHECK(snapshot(tmpFolder).empty());
    }
    removeTree(run.folder);
    // A failed report is left for the administrator; here it goes.
    removeEntries(scratchBase + "/tmp");
    return 0;
}
