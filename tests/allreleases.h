// SPDX-License-Identifier: MIT
// The fixture of every run with -a: stand-ins for the report commands in a
// folder of its own, a temporary folder and a work folder; and what the
// cases of release selection read a run's releases and report by.
#ifndef TORVANEL_TEST_ALLRELEASES_H
#define TORVANEL_TEST_ALLRELEASES_H

#include "common.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// Where TMPDIR points for a run with -a.
enum Tmpdir { TMPDIR_OWN, TMPDIR_UNSET, TMPDIR_GIVEN };
// What the stand-in does to the report file once it has printed the report.
enum ReportFile { REPORT_FILE_KEPT, REPORT_FILE_REMOVED, REPORT_FILE_MADE_A_FOLDER };

// One run of "-c -a" in the fixture's work folder.
struct ReportRun {
    char source = 'T';
    std::string report = "v1|\n";           // what the stand-in report command prints
    int reportStatus = 0;                   // and its exit status
    std::string program = UNIX_BIN;
    Tmpdir tmpdir = TMPDIR_OWN;             // TMPDIR_OWN: the fixture's tmp folder
    std::string tmpdirValue{};              // with TMPDIR_GIVEN
    bool standInsOnPath = true;             // false: PATH holds only the system folders
    ReportFile reportFile = REPORT_FILE_KEPT;
    const char *sourceFamily = nullptr;     // instead of the family of envFor(source)
};

// The stand-ins for hvn and Report record their arguments in record, the
// report file they write to (their standard output) in record.output, and
// that file's folder as they see it (mode, owner, entries) in
// record.folder; then they print the prepared report and end with the
// chosen status.
class AllReleases : public ::testing::Test {
protected:
    std::string root, bin, tmp, work;

    void SetUp() override
    {
        root = makeScratch();
        bin = root + "/bin";
        tmp = root + "/tmp";
        work = root + "/work";
        for (const std::string &dir : {bin, tmp, work})
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string stub = "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > \"$STUB_RECORD\"\n"
                                 "output=$(readlink /proc/$$/fd/1)\n"
                                 "printf '%s\\n' \"$output\" > \"$STUB_RECORD.output\"\n"
                                 "if [ -f \"$output\" ]; then\n"
                                 "  stat -c '%a %u' -- \"${output%/*}\" > \"$STUB_RECORD.folder\"\n"
                                 "  ls -A -- \"${output%/*}\" >> \"$STUB_RECORD.folder\"\n"
                                 "fi\n"
                                 "cat \"$STUB_REPORT\"\n"
                                 "[ -n \"$STUB_REMOVE\" ] && rm -f \"$output\"\n"
                                 "[ -n \"$STUB_DIRECTORY\" ] && rm -f \"$output\" && mkdir \"$output\"\n"
                                 "exit ${STUB_STATUS:-0}\n";
        writeFile(bin + "/hvn", stub, 0755);
        writeFile(bin + "/Report", stub, 0755);
    }
    void TearDown() override { removeTree(root); }

    // The run as a child process, not yet started.
    Child child(const ReportRun &how)
    {
        writeFile(root + "/report", how.report);
        std::vector<std::string> env = envFor(how.source);
        if (how.sourceFamily != nullptr) {
            const std::string variable = familyVariable(how.source) + "=";
            for (std::string &entry : env)
                if (entry.compare(0, variable.size(), variable) == 0)
                    entry = variable + how.sourceFamily;
        }
        env.push_back("PATH=" + (how.standInsOnPath ? bin + ":" : std::string()) + "/usr/bin:/bin");
        if (how.tmpdir != TMPDIR_UNSET)
            env.push_back("TMPDIR=" + (how.tmpdir == TMPDIR_OWN ? tmp : how.tmpdirValue));
        env.push_back("STUB_RECORD=" + root + "/record");
        env.push_back("STUB_REPORT=" + root + "/report");
        env.push_back("STUB_STATUS=" + std::to_string(how.reportStatus));
        if (how.reportFile == REPORT_FILE_REMOVED)
            env.push_back("STUB_REMOVE=1");
        if (how.reportFile == REPORT_FILE_MADE_A_FOLDER)
            env.push_back("STUB_DIRECTORY=1");
        return {how.program, {std::string("-") + how.source, "-c", "-a"}, env, "", work};
    }

    Outcome run(const ReportRun &how) { return runChild(child(how)); }
};

// The ZELM change-history list names each release in two lines, which
// makes the releases taken easy to read off.
inline std::string changeListWith(const std::vector<std::string> &releases)
{
    return secondList('C', 'c', "unix", releases, "");
}

// The one report folder left in tmp, with its report file.
inline std::string leftReport(const std::string &tmp)
{
    std::vector<std::string> left = listDir(tmp);
    EXPECT_EQ(left.size(), 1u);
    if (left.empty())
        return "";
    EXPECT_EQ(maskRandom(left[0], "torvanel"), "torvanelXXXXXX");
    EXPECT_EQ(listDir(tmp + "/" + left[0]), (std::vector<std::string>{"report"}));
    return tmp + "/" + left[0] + "/report";
}

inline std::string reportCommand(char source, const std::string &report)
{
    return source == 'T'
               ? "hvn report -view releaseView -where \"dropDate is null\" -raw -family hf > " + report + " 2>&1"
               : "Report -view releaseView -where \"dropDate is null\" -raw -family zf 2>&1 > " + report + " 2>&1";
}

#endif
