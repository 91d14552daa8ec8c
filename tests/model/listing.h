// SPDX-License-Identifier: MIT
// Folders read and removed through descriptors, with no path walk per name
// and, in forEachEntry(), no allocation: the one listing that the tests,
// their support and the arguments harness share. A call the system
// refuses ends the process, after LISTING_CHECK's message (a harness may
// define its own before it includes this).
#ifndef TORVANEL_MODEL_LISTING_H
#define TORVANEL_MODEL_LISTING_H

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef LISTING_CHECK
#define LISTING_CHECK(condition) \
    ((condition) ? (void)0 : (fprintf(stderr, "listing: %s failed (%s:%d)\n", #condition, __FILE__, __LINE__), abort()))
#endif

// Each name with its state: the mode in decimal, ":", and the text of a
// file, the target of a link, or "[name=state]" for each entry of a folder.
using FolderState = std::map<std::string, std::string>;

// Calls visit with each name in the folder open at dir, "." and ".."
// left out; again reads it from the start once more.
template <typename Visit> inline void forEachEntry(int dir, Visit visit, bool again = false)
{
    alignas(dirent64) char buffer[8192];
    if (again)
        LISTING_CHECK(lseek(dir, 0, SEEK_SET) == 0);
    for (;;) {
        ssize_t n = getdents64(dir, buffer, sizeof buffer);
        LISTING_CHECK(n >= 0);
        if (n == 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
                visit(name);
        }
    }
}

inline int openFolderAt(int dir, const char *name)
{
    int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    LISTING_CHECK(fd >= 0);
    return fd;
}

inline void removeTreeAt(int dir, const char *name);

// Everything in the folder open at dir. Names go while the folder is read,
// so it is read again from its start until a reading finds none.
inline void removeEntriesAt(int dir)
{
    for (bool found = true; found;) {
        found = false;
        forEachEntry(
            dir,
            [&](const char *name) {
                removeTreeAt(dir, name);
                found = true;
            },
            true);
    }
}

inline void removeTreeAt(int dir, const char *name)
{
    if (unlinkat(dir, name, 0) == 0)
        return;
    LISTING_CHECK(errno == EISDIR);
    // A folder the run or the harness made read-only must still go.
    LISTING_CHECK(fchmodat(dir, name, 0700, 0) == 0);
    int inner = openFolderAt(dir, name);
    removeEntriesAt(inner);
    LISTING_CHECK(close(inner) == 0);
    LISTING_CHECK(unlinkat(dir, name, AT_REMOVEDIR) == 0);
}

inline void removeFolderTree(const std::string &path)
{
    if (access(path.c_str(), F_OK) == 0)
        removeTreeAt(AT_FDCWD, path.c_str());
}

inline void removeFolderEntries(const std::string &path)
{
    int dir = openFolderAt(AT_FDCWD, path.c_str());
    removeEntriesAt(dir);
    LISTING_CHECK(close(dir) == 0);
}

// What the folder open at dir holds: each entry's type, mode and
// contents, and for a folder what it holds in turn; again reads a folder
// that was read before from its start.
inline FolderState snapshotAt(int dir, bool again = false)
{
    FolderState entries;
    forEachEntry(dir, [&](const char *name) {
        struct stat info = {};
        LISTING_CHECK(fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0);
        std::string &state = entries[name];
        state = std::to_string(info.st_mode) + ":";
        if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlinkat(dir, name, target, sizeof target);
            LISTING_CHECK(n >= 0);
            state.append(target, static_cast<size_t>(n));
        } else if (S_ISREG(info.st_mode)) {
            int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            LISTING_CHECK(fd >= 0);
            size_t start = state.size();
            // One byte more than the size, to see the end in the same read.
            state.resize(start + static_cast<size_t>(info.st_size) + 1);
            // A read that gives less than it was asked for has met the end.
            size_t got = 0;
            for (ssize_t n; (n = read(fd, &state[start + got], state.size() - start - got)) > 0;) {
                bool atEnd = static_cast<size_t>(n) < state.size() - start - got;
                got += static_cast<size_t>(n);
                if (atEnd)
                    break;
                state.resize(state.size() * 2);
            }
            LISTING_CHECK(close(fd) == 0);
            state.resize(start + got);
        } else if (S_ISDIR(info.st_mode)) {
            int inner = openFolderAt(dir, name);
            for (const auto &entry : snapshotAt(inner))
                state += "[" + entry.first + "=" + entry.second + "]";
            LISTING_CHECK(close(inner) == 0);
        }
    }, again);
    return entries;
}

inline FolderState snapshot(const std::string &path)
{
    int dir = openFolderAt(AT_FDCWD, path.c_str());
    FolderState entries = snapshotAt(dir);
    LISTING_CHECK(close(dir) == 0);
    return entries;
}

#endif
