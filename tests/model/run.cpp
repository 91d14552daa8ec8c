// SPDX-License-Identifier: MIT
#include "run.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sys/stat.h>

namespace {

// The longest temporary folder the run takes in at all, before it looks at
// the report file's length: four times a name's room, less its end.
const size_t RULE_FOLDER_MAX = 4 * (RULE_NAME_MAX + 1) - 1;

bool isFolder(const std::string &path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void say(Expected &want, const std::string &text)
{
    want.out += text;
    want.log += text;
}

// Standard output is written out wherever it must be: before each error
// line, so that a log of both reads in order, after the prompt and before
// anything is replaced.
void writtenOut(Expected &want)
{
    want.outWritten = want.out.size();
    want.logWritten = want.log.size();
}

void sayError(Expected &want, const std::string &text)
{
    writtenOut(want);
    want.err += text;
    want.log += text;
    want.logWritten = want.log.size();
}

ConsoleSoFar consoleSoFar(const Expected &want)
{
    return {want.outWritten, want.err.size(), want.logWritten, want.out.size(), want.log.size()};
}

// The run sequence as the README and the manual page give it, from the
// arguments to the files; every line it prints goes into want.
void runRules(const Run &run, Expected &want)
{
    const std::vector<std::string> &a = run.args;
    size_t argc = a.size() + 1;
    auto arg = [&](size_t i) -> const std::string & { return a[i - 1]; };
    if (argc <= 1) {
        sayError(want, usageText());
        return;
    }
    if (argc == 2 && (arg(1) == "-?" || arg(1) == "-h" || arg(1) == "--help")) {
        say(want, helpText());
        want.success = true;
        return;
    }
    if (argc == 2 && arg(1) == "--version") {
        say(want, versionText(run.version));
        want.success = true;
        return;
    }
    if (argc < 3) {
        sayError(want, usageError("Too few parameters"));
        return;
    }
    if (arg(1) != "-T" && arg(1) != "-C") {
        sayError(want, usageError("Parameter 1 must be -T or -C"));
        return;
    }
    want.zelm = arg(1) == "-C";
    char source = want.zelm ? 'C' : 'T';
    say(want, openingLines(source, 'f').substr(0, openingLines(source, 'f').find('\n') + 1));
    if (arg(2) != "-f" && arg(2) != "-c") {
        sayError(want, usageError("Parameter 2 must be -f or -c"));
        return;
    }
    want.snapshot = arg(2) == "-f";
    char view = want.snapshot ? 'f' : 'c';
    std::string opening = openingLines(source, view);
    say(want, opening.substr(opening.find('\n') + 1));

    // README "Environment".
    std::string variable = want.zelm ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT";
    if (!run.sourceSet)
        sayError(want, unsetError(variable));
    if (want.zelm && !run.keysSet) {
        sayError(want, unsetError("ZELM_KEYS"));
        say(want, KEYS_WARNING);
    }
    if (want.zelm && !run.becomeSet)
        sayError(want, unsetError("ZELM_BECOME"));
    if (!run.targetSet)
        sayError(want, unsetError("HV_FAMILY"));
    if (!run.sourceSet || !run.targetSet)
        return;
    want.family = run.sourceFamily;
    if (want.snapshot && !ruleNameAccepted(want.family)) {
        sayError(want, nameError(variable, want.family));
        return;
    }
    say(want, familyLines(want.family, run.targetFamily));

    size_t first = 3;
    std::string base = "migrate";
    if (argc > 3 && arg(3) == "-o") {
        if (argc == 4) {
            sayError(want, usageError("Output FileName required after -o"));
            return;
        }
        base = arg(4);
        std::string refused = ruleBaseError(base, run.intel);
        if (!refused.empty()) {
            sayError(want, refused);
            return;
        }
        first = 5;
    } else {
        say(want, "Using default for output filenames: migrate\n");
    }
    say(want, baseNames(base));
    if (argc <= first && run.stdinOutput >= 0) {
        sayError(want, stdinIsOutputError(base + OUTPUT_ENDS[run.stdinOutput]));
        return;
    }

    ListVerdict list;
    if (argc <= first) {
        say(want, PROMPT);
        writtenOut(want);
        PromptVerdict typed = rulePromptRead(run.typed, 0, run.intel);
        list = typed.list;
        if (!list.accepted) {
            sayError(want, list.error);
            return;
        }
        say(want, countLine(list.names.size()));
        if (typed.unread > 0)
            say(want, unreadWarning(typed.unread));
    } else if (arg(first) == "-a") {
        say(want, "Migrating all releases\n");
        if (argc > first + 1) {
            sayError(want, usageError("-a must be last parameter when used"));
            return;
        }
        if (!ruleNameAccepted(want.family)) {
            sayError(want, nameError(variable, want.family));
            return;
        }
        // README "Usage": the report's folder in TMPDIR or /tmp, a relative
        // TMPDIR taken from the current directory.
        bool named = run.tmpdirSet && !run.tmpdir.empty();
        std::string tmpVariable = named ? "TMPDIR" : "";
        std::string folder = named ? run.tmpdir : "/tmp";
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (folder[0] != '/')
            folder = run.folder + "/" + folder;
        if (folder.size() > RULE_FOLDER_MAX) {
            sayError(want, "ERROR: " + tmpdirLabel(tmpVariable, true) + " is longer than " +
                               std::to_string(RULE_FOLDER_MAX) + " characters\n");
            return;
        }
        size_t bad = ruleFirstPathFault(folder, true, !run.intel);
        if (bad != RULE_NONE) {
            sayError(want, pathError(tmpdirLabel(tmpVariable, true), folder, bad));
            return;
        }
        std::string reportFile = folder + (folder == "/" ? "" : "/") + REPORT_FOLDER_PATTERN + "/" + REPORT_FILE_NAME;
        if (reportFile.size() > RULE_NAME_MAX) {
            sayError(want, tmpdirTooLongError(tmpVariable, folder));
            return;
        }
        if (!isFolder(folder)) {
            sayError(want, tmpdirFolderError(tmpVariable, folder, "No such file or directory"));
            return;
        }
        bool cut = run.failure == FAIL_FILE_SIZE && run.report.size() > fileSizeLimit(run);
        if (run.reportFails || cut) {
            want.reportLeft = true;
            want.reportKept = cut ? run.report.substr(0, fileSizeLimit(run)) : run.report;
            say(want, reportFailedLines(reportCommand(want.zelm, want.family, reportFile),
                                        run.intel ? "" : want.reportKept));
            want.outOpenEnded = run.intel;
            return;
        }
        list = ruleReport(run.report, 0, run.intel);
        say(want, releaseLines(list.names));
        if (!list.accepted) {
            sayError(want, list.error);
            return;
        }
    } else {
        say(want, "Migrating list of releases\n");
        size_t used = 0;
        for (size_t p = first; p < argc; p += 2) {
            if (arg(p) != "-r") {
                sayError(want, usageError("Parameter " + std::to_string(p) + " must be -r"));
                return;
            }
            if (p + 1 == argc) {
                sayError(want, usageError("Release name missing after -r"));
                return;
            }
            ruleTake(list, used, arg(p + 1), false, run.intel);
            if (!list.accepted) {
                sayError(want, list.error);
                return;
            }
            say(want, "Migrating release: " + arg(p + 1) + "\n");
        }
        say(want, countLine(list.names.size()));
    }
    want.names = std::move(list.names);

    // README "Release names": the root directory.
    want.root = run.folder;
    if (want.root.size() > RULE_ROOT_MAX) {
        sayError(want, "ERROR: The current directory is longer than " + std::to_string(RULE_ROOT_MAX) +
                           " characters\n");
        return;
    }
    if (want.snapshot) {
        size_t bad = ruleFirstPathFault(want.root, true, !run.intel);
        if (bad != RULE_NONE) {
            sayError(want, pathError("Root directory", want.root, bad, ROOT_WHY));
            return;
        }
    }
    if (run.intel && !want.root.empty() && want.root.back() == '\\')
        want.root.pop_back();
    say(want, rootLine(want.root));
    want.reachedLock = true;
    std::string lockName = base + ".lock";
    if (run.lock == LOCK_LIVE) {
        sayError(want, lockError(lockName, run.folder, heldLockReason(LOCK_PROCESS, LOCK_HOST)));
        return;
    }
    if (run.lock == LOCK_FOREIGN) {
        sayError(want, lockError(lockName, run.folder, foreignReason(OTHER_USER)));
        return;
    }
    want.atLock = consoleSoFar(want);

    // README "Outputs": the three files, with the failures the system gives.
    std::string names[3];
    for (int i = 0; i < 3; i++)
        names[i] = base + OUTPUT_ENDS[i];
    if (run.failure == FAIL_READ_ONLY_FOLDER) {
        for (const std::string &name : names)
            sayError(want, openError(name, run.folder, "Permission denied"));
        return;
    }
    if (run.failure == FAIL_DESCRIPTORS) {
        // The lock stays open for the whole run; the set's anchor takes one
        // for a moment; then the three files are open at once.
        unsigned free = run.measure % 4;
        for (unsigned i = free < 2 ? 0 : free - 1; i < 3; i++)
            sayError(want, openError(names[i], run.folder, "Too many open files"));
        return;
    }
    want.files = true;
    want.first = &firstExpected(want.zelm, want.snapshot);
    want.second = secondFrom(secondShape(want.zelm, want.snapshot, run.intel), want.names, want.root, want.family);
    want.instructions = instructionsExpected(want.zelm, run.intel, base);
    say(want, writingLines(source));
    writtenOut(want);
    want.atPlace = consoleSoFar(want);
    if (run.failure == FAIL_FILE_SIZE) {
        const std::string *texts[] = {want.first, &want.second, &want.instructions};
        bool over = false;
        for (int i = 0; i < 3; i++)
            if (texts[i]->size() > fileSizeLimit(run)) {
                sayError(want, writeError(names[i], run.folder, "File too large"));
                over = true;
            }
        if (over)
            return;
    }
    if (run.failure == FAIL_FOLDER_AT_OUTPUT) {
        sayError(want, replaceError(names[run.measure % 3], run.folder, "it is a folder"));
        return;
    }
    if (run.failure == FAIL_STDOUT)
        return;
    say(want, DONE_LINE);
    want.success = true;
}

} // namespace

Run runOf(bool intel, const std::vector<std::string> &args, const std::vector<std::string> &env,
          const std::string &folder, const std::string &typed)
{
    std::map<std::string, std::string> values;
    for (const std::string &entry : env) {
        size_t equals = entry.find('=');
        if (equals != std::string::npos)
            values[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    Run run;
    run.intel = intel;
    run.args = args;
    run.folder = folder;
    run.typed = typed;
    bool zelm = !args.empty() && args[0] == "-C";
    std::string source = zelm ? "ZELM_FAMILY" : "HV_FAMILY_CLIENT";
    run.sourceSet = values.count(source) != 0;
    run.sourceFamily = run.sourceSet ? values[source] : "";
    run.targetSet = values.count("HV_FAMILY") != 0;
    run.targetFamily = run.targetSet ? values["HV_FAMILY"] : "";
    run.keysSet = values.count("ZELM_KEYS") != 0;
    run.becomeSet = values.count("ZELM_BECOME") != 0;
    run.tmpdirSet = values.count("TMPDIR") != 0;
    run.tmpdir = run.tmpdirSet ? values["TMPDIR"] : "";
    return run;
}

std::string baseOf(const std::vector<std::string> &args)
{
    return firstReleaseArgument(args) == 4 ? args[3] : "migrate";
}

size_t firstReleaseArgument(const std::vector<std::string> &args)
{
    return args.size() > 3 && args[2] == "-o" ? 4 : 2;
}

bool reportRun(const Run &run)
{
    return run.args.size() >= 3 && std::find(run.args.begin(), run.args.end(), "-a") != run.args.end();
}

void leaveToTheTests(Run &run)
{
    if (reportRun(run) && (run.failure == FAIL_DESCRIPTORS || (run.reportFails && run.failure == FAIL_STDOUT)))
        run.failure = FAIL_NONE;
    bool lockFits = run.failure == FAIL_NONE || run.failure == FAIL_STDOUT || run.failure == FAIL_CALL ||
                    (run.failure == FAIL_FOLDER_AT_OUTPUT && run.lock != LOCK_DEAD);
    if (!lockFits)
        run.lock = LOCK_NONE;
}

size_t fileSizeLimit(const Run &run)
{
    return (run.measure + 1) * 128;
}

Expected expected(const Run &run)
{
    Expected want;
    // Room for the console of most runs at once, not by doubling. Standard
    // error mostly takes one error line, and gets no room set aside.
    const size_t CONSOLE_ROOM = 1024;
    want.out.reserve(CONSOLE_ROOM);
    want.log.reserve(CONSOLE_ROOM);
    runRules(run, want);
    // README "Exit status": standard output that could not be written
    // fails the run, said last; a full device fails only what reached it.
    if (run.failure == FAIL_STDOUT) {
        bool lost = run.stdoutClosed || !want.out.empty();
        want.success = want.success && !lost;
        want.log = want.err;
        if (lost) {
            sayError(want, STDOUT_ERROR);
            want.success = false;
        }
        want.out.clear();
    }
    return want;
}


std::string journalSuffix(const std::string &text)
{
    // "<process> <host> <part>\n": digits, a host without blanks, and a
    // part of six letters or digits. Its first line: a new text is written
    // over the old one before the rest is cut off.
    size_t end = text.find('\n');
    std::string lockText = end == std::string::npos ? text : text.substr(0, end + 1);
    size_t blank = lockText.find(' ');
    size_t second = blank == std::string::npos ? blank : lockText.find(' ', blank + 1);
    if (blank == 0 || second == std::string::npos || second == blank + 1 || lockText.empty() ||
        lockText.back() != '\n')
        return "";
    for (size_t i = 0; i < blank; i++)
        if (!isdigit(static_cast<unsigned char>(lockText[i])))
            return "";
    std::string part = lockText.substr(second + 1, lockText.size() - second - 2);
    if (part.size() != 6)
        return "";
    for (char c : part)
        if (!isalnum(static_cast<unsigned char>(c)))
            return "";
    return part;
}

FolderTexts putRight(FolderTexts folder, const std::string &base, const std::string &suffix)
{
    if (suffix.empty()) {
        folder.erase(base + ".lock");
        return folder;
    }
    std::string prefix = ".torvanel-" + suffix;
    bool committed = folder.count(prefix) == 0;
    for (int i = 0; i < 3; i++) {
        std::string number = std::to_string(i + 1);
        auto earlier = folder.find(prefix + ".old" + number);
        if (!committed && earlier != folder.end())
            folder[base + OUTPUT_ENDS[i]] = earlier->second;
        else if (!committed && folder.count(prefix + ".none" + number) != 0)
            folder.erase(base + OUTPUT_ENDS[i]);
    }
    // The journal's own names, and no other that only begins as they do,
    // as an output of a base such as ".torvanel-<part>.none2" does.
    folder.erase(prefix);
    for (const char *kind : {".new", ".old", ".none"})
        for (int i = 1; i <= 3; i++)
            folder.erase(prefix + kind + std::to_string(i));
    folder.erase(base + ".lock");
    return folder;
}

namespace {

std::vector<std::string> linesIn(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

bool startsWith(const std::string &text, const std::string &start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The names that differ between the folder as it must be and as it is,
// each either named by a line that says it stays, or given back.
std::string unnamedDifference(const FolderTexts &want, const FolderTexts &after, const std::string &staying)
{
    auto named = [&](const std::string &name) {
        return staying.find("\"" + ruleShown(name) + "\"") != std::string::npos ||
               staying.find("\"" + name + "\"") != std::string::npos;
    };
    for (const auto &entry : after) {
        auto found = want.find(entry.first);
        if ((found == want.end() || found->second != entry.second) && !named(entry.first))
            return "\"" + ruleShown(entry.first) + "\" is left changed, and no line says it stays";
    }
    for (const auto &entry : want)
        if (after.count(entry.first) == 0 && !named(entry.first))
            return "\"" + ruleShown(entry.first) + "\" is gone, and no line says so";
    return "";
}

} // namespace

std::string checkCallFailureEnd(const Expected &want, const CallFailureEnd &end)
{
    if (end.status != 0 && end.status != 1)
        return "the run ended with status " + std::to_string(end.status);
    if (!startsWith(want.out, end.out))
        return "standard output is not the model's as far as the run came";
    // The model's error lines as far as they go, then the failure's own.
    std::vector<std::string> model = linesIn(want.err), lines = linesIn(end.err);
    size_t same = 0;
    while (same < model.size() && same < lines.size() && model[same] == lines[same])
        same++;
    std::string staying, errors;
    for (size_t i = same; i < lines.size(); i++) {
        const std::string &line = lines[i];
        if (!startsWith(line, "ERROR: ") && !startsWith(line, "WARNING: ") && !startsWith(line, "Error: "))
            return "standard error holds \"" + ruleShown(line) + "\", which is no error line";
        if (!startsWith(line, "WARNING: "))
            errors += line;
        if (line.find("Could not remove") != std::string::npos ||
            line.find("Could not put back") != std::string::npos ||
            line.find(" until then") != std::string::npos)
            staying += line;
    }
    bool completed = want.success && end.out == want.out;
    if (end.status == 0) {
        if (!want.success || !completed || same < model.size() || !errors.empty())
            return "the run ended with status 0 after an error or without its completion line";
        return unnamedDifference(end.fresh, end.after, staying);
    }
    // A run that the model fails already may fail for its own reason, or
    // for the call's first.
    bool ownError = !want.success && same == model.size();
    if (errors.empty() && !ownError)
        return "the run failed without an error line";
    if (completed) {
        // Past the completion line only a commit whose sync failed fails.
        if (errors.find("a power cut may still bring the earlier ones back") == std::string::npos)
            return "the run failed after its completion line, and not for its commit";
        return unnamedDifference(end.fresh, end.after, staying);
    }
    return unnamedDifference(end.earlier, end.after, staying);
}

std::string consoleDifference(const std::string &what, const std::string &actual, const std::string &want,
                              bool openEnded)
{
    if (openEnded ? actual.compare(0, want.size(), want) == 0 : actual == want)
        return "";
    size_t at = 0;
    while (at < actual.size() && at < want.size() && actual[at] == want[at])
        at++;
    size_t line = want.rfind('\n', at == 0 ? 0 : at - 1);
    line = line == std::string::npos || line >= at ? 0 : line + 1;
    // From a little before the first byte that differs, to its line's end.
    size_t from = at - line > 40 ? at - 40 : line;
    auto shown = [&](const std::string &text) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        return (from > line ? "..." : "") + ruleShown(text.substr(from, end - from));
    };
    size_t number = static_cast<size_t>(std::count(want.begin(), want.begin() + static_cast<long>(line), '\n')) + 1;
    return what + " differs from the model at line " + std::to_string(number) + ", column " +
           std::to_string(at - line + 1) + ":\n  run:   \"" + shown(actual) + "\"\n  model: \"" + shown(want) + "\"";
}

namespace {

// The text with the random part of every report folder's name replaced by
// XXXXXX, so that the console of a failed report command compares in
// full: the text itself where it names none, else room.
const std::string &maskReportFolders(const std::string &text, std::string &room)
{
    const std::string prefix = "torvanel";
    const std::string *masked = &text;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t start = at + prefix.size();
        size_t n = 0;
        while (n < 6 && start + n < text.size() && isalnum(static_cast<unsigned char>(text[start + n])))
            n++;
        if (n == 6 && text.compare(start + 6, 7, "/report") == 0) {
            if (masked == &text)
                room = text;
            masked = &room;
            room.replace(start, 6, "XXXXXX");
        }
    }
    return *masked;
}

bool textIs(const std::string &state, const std::string &text)
{
    size_t colon = state.find(':');
    return colon != std::string::npos && state.compare(colon + 1, std::string::npos, text) == 0;
}

// A run that a signal ended has written out all it flushed, and then as
// much of what it printed as its stream buffer wrote out on its own; last,
// whatever its handler said.
std::string consoleCut(const std::string &what, const std::string &actual, const std::string &written,
                       const std::string &printed, const std::string &last)
{
    bool ends = actual.size() >= last.size() && actual.compare(actual.size() - last.size(), last.size(), last) == 0;
    size_t size = actual.size() - (ends ? last.size() : 0);
    if (ends && size >= written.size() && size <= printed.size() && printed.compare(0, size, actual, 0, size) == 0)
        return "";
    return consoleDifference(what, actual, (size < written.size() ? written : printed) + last, false);
}

// Each name whose state differs between the two folders, the run's three
// outputs left out when they are judged on their own.
std::string changes(const FolderTexts &want, const FolderTexts &after, const std::string *outputsOf = nullptr)
{
    auto judged = [&](const std::string &name) {
        for (int i = 0; outputsOf != nullptr && i < 3; i++)
            if (name == *outputsOf + OUTPUT_ENDS[i])
                return false;
        return true;
    };
    std::string said;
    for (const auto &entry : after)
        if (judged(entry.first) && (want.count(entry.first) == 0 || want.at(entry.first) != entry.second))
            said += "\n  \"" + ruleShown(entry.first) + "\" is left changed";
    for (const auto &entry : want)
        if (judged(entry.first) && after.count(entry.first) == 0)
            said += "\n  \"" + ruleShown(entry.first) + "\" is gone";
    return said.empty() ? "" : "the folder is not as it must be:" + said;
}

std::string consoleVerdict(const Run &run, const Expected &want, const std::string &out, const std::string &err,
                           const std::string *outPrinted, const std::string *logPrinted, const std::string &saidLast)
{
    if (run.sharedLog && run.failure != FAIL_STDOUT)
        return logPrinted != nullptr ? consoleCut("the console log", err, want.log, *logPrinted, saidLast)
                                     : consoleDifference("the console log", err, want.log, want.outOpenEnded);
    std::string wrong = outPrinted != nullptr ? consoleCut("standard output", out, want.out, *outPrinted, "")
                                              : consoleDifference("standard output", out, want.out, want.outOpenEnded);
    return wrong.empty() ? consoleDifference("standard error", err, want.err, false) : wrong;
}

// Nothing, or after a failed report command one report folder with the
// report in it.
std::string temporaryVerdict(const Expected &want, const FolderTexts &tmp)
{
    if (!want.reportLeft)
        return tmp.empty() ? "" : "the run left \"" + ruleShown(tmp.begin()->first) + "\" in the TMPDIR folder";
    const std::string report = std::to_string(S_IFDIR | 0700) + ":[" + REPORT_FILE_NAME + "=" +
                               std::to_string(S_IFREG | 0600) + ":" + want.reportKept + "]";
    const std::string &name = tmp.empty() ? "" : tmp.begin()->first;
    if (tmp.size() != 1 || name.size() != strlen(REPORT_FOLDER_PATTERN) || name.compare(0, 8, "torvanel") != 0 ||
        tmp.begin()->second != report)
        return "the TMPDIR folder holds other than the failed report's folder with "
               "the report";
    return "";
}

} // namespace

std::string judgeEnd(const Run &run, const Expected &model, const RunEnd &end)
{
    std::string outRoom, errRoom;
    const std::string &out = maskReportFolders(end.out, outRoom), &err = maskReportFolders(end.err, errRoom);
    const std::string base = baseOf(run.args), lockName = base + ".lock";
    const std::string *texts[] = {model.first, &model.second, &model.instructions};
    // A dead run that could not be put right keeps its journal for the
    // next run: the lock, which still names the dead run's names.
    auto lock = end.after.find(lockName);
    bool journalKept = run.lock == LOCK_DEAD && lock != end.after.end() &&
                       journalSuffix(lock->second.substr(lock->second.find(':') + 1)) == LOCK_SUFFIX;
    FolderTexts putRightRoom;
    const FolderTexts &start =
        run.lock == LOCK_DEAD ? (putRightRoom = putRight(end.before, base, LOCK_SUFFIX)) : end.before;
    if (end.callFailed) {
        CallFailureEnd call = {end.status, out, err, start, start, end.after};
        // A dead run's names may be put right or not when a call fails.
        for (const auto &entry : end.before)
            if (end.after.count(entry.first) != 0 && end.after.at(entry.first) == entry.second)
                call.earlier[entry.first] = entry.second;
        if (journalKept)
            call.earlier[lockName] = call.fresh[lockName] = lock->second;
        for (int i = 0; model.files && i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            auto found = end.after.find(output);
            bool same = found != end.after.end() && textIs(found->second, *texts[i]);
            call.fresh[output] = same ? found->second : "the new " + output;
        }
        std::string wrong = checkCallFailureEnd(model, call);
        return wrong.empty() ? "" : "after a failed call: " + wrong;
    }
    // An interrupt before the completion line puts every earlier file back;
    // the run ends by the signal, with the console as far as it had come.
    bool undone = run.stop >= 0 && run.stop < FIRST_STOP_AFTER_COMPLETION;
    int status = end.status;
    Expected cut;
    std::string outPrinted, logPrinted, saidLast;
    if (undone) {
        const ConsoleSoFar &so = run.stop < 2 ? model.atLock : model.atPlace;
        outPrinted = model.out.substr(0, so.outPrinted);
        logPrinted = model.log.substr(0, so.logPrinted);
        cut.out = model.out.substr(0, so.out);
        cut.err = model.err.substr(0, so.err);
        cut.log = model.log.substr(0, so.log);
        cut.reportLeft = model.reportLeft;
        cut.reportKept = model.reportKept;
        // Interrupted before it put right what a dead run left, the run
        // leaves the lock, which still names it, for the next run, and says
        // so last: in a shared log, after whatever standard output's buffer
        // had written out on its own.
        if (run.stop == 0 && run.lock == LOCK_DEAD) {
            saidLast = journalLeftError(lockName);
            cut.err += saidLast;
        }
        if (status != 128 + run.signal)
            return "the run interrupted at " + std::string(STOPS[run.stop]) + " by signal " +
                   std::to_string(run.signal) + " ended with status " + std::to_string(status);
        status = 1;
    }
    const Expected &want = undone ? cut : model;
    std::string wrong = consoleVerdict(run, want, out, err, undone ? &outPrinted : nullptr,
                                       undone ? &logPrinted : nullptr, saidLast);
    if (!wrong.empty())
        return wrong;
    if (want.success != (status == 0) || (status != 0 && status != 1))
        return "the run ended with status " + std::to_string(status) + " where the model gives " +
               (want.success ? "0" : "1");
    if (status != 0 || !want.files) {
        // Nothing written, nothing replaced, no temporary file left; or,
        // interrupted before the put-right, the dead run's names and the
        // lock that names them left for the next run.
        auto withoutLock = [&](FolderTexts folder) {
            folder.erase(lockName);
            return folder;
        };
        bool leftForNext = undone && journalKept && withoutLock(end.after) == withoutLock(end.before);
        if (end.after != start && !leftForNext)
            return changes(start, end.after);
    } else {
        for (int i = 0; i < 3; i++) {
            std::string output = base + OUTPUT_ENDS[i];
            auto found = end.after.find(output);
            if (found == end.after.end())
                return output + " is missing";
            if (!S_ISREG(static_cast<mode_t>(std::stoul(found->second))))
                return output + " is no plain file";
            if (!textIs(found->second, *texts[i]))
                return output + " differs from the golden file for these values";
        }
        wrong = changes(start, end.after, &base);
        if (!wrong.empty())
            return wrong;
    }
    return temporaryVerdict(want, end.tmp);
}
