// SPDX-License-Identifier: MIT
// What the cases of failed runs share: an earlier run's files, the
// releases and console lines of a run, and a small file system that is full.
#ifndef TORVANEL_TEST_FAULTS_H
#define TORVANEL_TEST_FAULTS_H

#include "common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The lists of an earlier run, which a failed run must leave alone, each
// with a mode of its own.
inline void writeEarlierRun(const std::string &dir)
{
    const int modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; i++)
        writeFile(dir + "/" + OUTPUT_FILES[i], "earlier " + OUTPUT_FILES[i] + "\n", modes[i]);
}

inline std::string releaseName(size_t i)
{
    return i == 0 ? "alpha" : i == 1 ? "beta" : "r" + std::to_string(i + 1);
}

inline std::vector<std::string> releaseNames(size_t releases)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < releases; i++)
        names.push_back(releaseName(i));
    return names;
}

inline std::vector<std::string> argsFor(char source, char view, size_t releases)
{
    std::vector<std::string> args = {std::string("-") + source, std::string("-") + view};
    for (const std::string &name : releaseNames(releases))
        args.insert(args.end(), {"-r", name});
    return args;
}

// How far the console lines of a failed run go.
enum ConsoleEnd {
    CONSOLE_TO_ROOT,    // up to the root directory, before anything is written
    CONSOLE_TO_WRITING, // up to the last "Writing" line
    CONSOLE_NOT_KEPT,   // standard output is not captured
};

inline std::string consoleTo(ConsoleEnd end, char source, char view, size_t releases, const std::string &dir)
{
    if (end == CONSOLE_NOT_KEPT)
        return "";
    std::string s = headLines(source, view) + selectionLines(releaseNames(releases)) + rootLine(dir);
    return end == CONSOLE_TO_WRITING ? s + writingLines(source) : s;
}

// Writes blocks into path until its file system takes no more.
inline void fillUp(const std::string &path)
{
    FILE *filler = fopen(path.c_str(), "w");
    std::string block(4096, 'f');
    while (filler != nullptr && fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           fflush(filler) == 0) {
    }
    if (filler != nullptr)
        fclose(filler);
}

// A small file system of its own that is full, where the machine lets the
// tests mount one (as root). Gives back the folder for the run, or "" with
// the reason in *why.
inline std::string fullFileSystem(const std::string &mountPoint, std::string *why)
{
    if (geteuid() != 0) {
        *why = "only root can mount the small file system that fills up";
        return "";
    }
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        *why = std::string("cannot mount a tmpfs here: ") + strerror(errno);
        return "";
    }
    std::string dir = mountPoint + "/run";
    mkdir(dir.c_str(), 0755);
    writeEarlierRun(dir);
    // The filler lies beside the folder of the run, so that the folder
    // holds nothing but the earlier lists.
    fillUp(mountPoint + "/filler");
    return dir;
}

// A console log on a full file system whose last page has room for
// exactly room bytes. Gives back the log, or "" with the reason in *why.
inline std::string consoleLogWithoutRoom(const std::string &mountPoint, size_t room, std::string *why)
{
    mkdir(mountPoint.c_str(), 0755);
    std::string full = fullFileSystem(mountPoint, why);
    if (full.empty())
        return "";
    // The earlier run that fullFileSystem() made there is not this one's.
    removeTree(full);
    std::string log = mountPoint + "/console.log";
    // The filler took every page; the log's first page comes back from it.
    remove((mountPoint + "/filler").c_str());
    writeFile(log, std::string(4096 - room, 'l'));
    fillUp(mountPoint + "/filler");
    return log;
}

const uid_t NOBODY = 65534;

// What a complete -T -f -r alpha run writes in dir: no file of it can be
// mistaken for one of the ZELM runs that the cases meet it with.
inline std::vector<std::string> halvernSet(const std::string &dir)
{
    return {firstGolden('T', 'f'), secondGolden('T', 'f', "unix", 1, dir),
            instructionGolden('T', "unix", "migrate")};
}

#endif
