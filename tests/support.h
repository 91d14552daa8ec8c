// SPDX-License-Identifier: MIT
// Running the built programs as child processes in scratch directories.
#ifndef TORVANEL_TEST_SUPPORT_H
#define TORVANEL_TEST_SUPPORT_H

#include <string>
#include <vector>

// STDOUT_BROKEN_PIPE: a pipe whose reader has gone, as after "| head -1";
// STDOUT_STALLED_PIPE: a full pipe whose reader never reads, as behind a
// stopped pager.
enum StdoutMode { STDOUT_CAPTURE, STDOUT_CLOSED, STDOUT_FULL, STDOUT_BROKEN_PIPE, STDOUT_STALLED_PIPE };

struct Child {
    std::string program;
    std::vector<std::string> args;       // after the command name
    std::vector<std::string> env;        // the whole environment, NAME=value; the
                                         // suite's sanitizer options are added
    std::string input;                   // standard input
    std::string dir;                     // working directory
    std::string stdinPath{};             // when set, standard input is opened from here
    bool stdinTerminal = false;          // standard input is a terminal that holds input
    std::string stdoutPath{};            // when set, standard output is appended here
    long fileSizeLimit = -1;             // RLIMIT_FSIZE in bytes; SIGXFSZ keeps its default,
                                         // as under a shell's ulimit -f
    long openFileLimit = -1;             // RLIMIT_NOFILE
    long runAsUser = -1;                 // a user (and group) id to take before the start; needs root
    StdoutMode stdoutMode = STDOUT_CAPTURE;
    bool removeDirFirst = false;         // leave the child in a deleted directory
    int timeoutSeconds = 30;
};

struct Outcome {
    int status;                          // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

Outcome runChild(const Child &child);

// A child that runs under strace: LeakSanitizer cannot work under ptrace,
// so a sanitized program keeps the suite's other options and checks no
// leaks (the first ASAN_OPTIONS in the environment is the one it reads).
void checkNoLeaksUnderPtrace(Child *child);

// A child that runs while the test acts on it.
struct Started {
    Child child;
    int pid;
    std::string io;                      // the folder of its captured streams
    int heldOpen;                        // the reader of a stalled pipe or the
                                         // terminal's other end, or -1
    bool reaped = false;                 // waited for already: its process id may
    int reapedStatus = 0;                // be another process's by now
};
Started startChild(const Child &child);
// Waits until the child has stopped itself; false when it ended (and was
// reaped) or did not stop within its timeout.
bool waitStopped(Started &started);
// Waits for the end, within the child's timeout from now.
Outcome finishChild(Started &started);

// A fresh directory below the build tree's scratch folder.
std::string makeScratch();
void removeTree(const std::string &path);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content, int mode = 0644);
bool exists(const std::string &path);
// Names in a directory, sorted, without . and ..
std::vector<std::string> listDir(const std::string &dir);
std::string golden(const std::string &name);
std::string replaceAll(std::string text, const std::string &from, const std::string &to);
// The random part of every name made from the pattern prefixXXXXXX (six
// letters or digits after prefix) replaced by XXXXXX, so that output that
// holds such names can be compared in full.
std::string maskRandom(const std::string &text, const std::string &prefix);
int countLines(const std::string &text);

// Every name in a folder with its type and mode (octal), owner and group
// and, for a file, its text: what a failed run must leave exactly as it was.
std::vector<std::string> folderState(const std::string &dir);
// The texts of the three default outputs in dir, first list first.
std::vector<std::string> textsIn(const std::string &dir);

#endif
