// SPDX-License-Identifier: MIT
#include "os.h"
#include "textutil.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The last part of every temporary name; short, so that it fits beside the
// longest base name within the file-name limit.
#define TEMPORARY_PATTERN ".torvanel-%s"
#define REPORT_FOLDER_PATTERN "torvanelXXXXXX"
#define REPORT_FILE_NAME "report"

int osGuardConsole(void)
{
    int stdoutClosed = 0;
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower descriptors are open, so open() hands back exactly fd.
        if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return 1;
        if (fd == 1)
            stdoutClosed = 1;
    }
    return stdoutClosed;
}

void osIgnoreFileSizeSignal(void)
{
    signal(SIGXFSZ, SIG_IGN);
}

static const int INTERRUPTS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

unsigned osHoldInterrupts(void)
{
    sigset_t set;
    sigset_t before;
    sigemptyset(&set);
    for (int signal : INTERRUPTS)
        sigaddset(&set, signal);
    if (sigprocmask(SIG_BLOCK, &set, &before) != 0)
        return 0;
    // One that was held back already when the run began stays so.
    unsigned held = 0;
    for (size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; i++)
        if (sigismember(&before, INTERRUPTS[i]) == 0)
            held |= 1U << i;
    return held;
}

void osReleaseInterrupts(unsigned held)
{
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < sizeof INTERRUPTS / sizeof INTERRUPTS[0]; i++)
        if ((held & (1U << i)) != 0)
            sigaddset(&set, INTERRUPTS[i]);
    // A signal that came meanwhile ends the run here, as it would have then.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int osCurrentDirectory(char *buffer, size_t size)
{
    if (getcwd(buffer, size) != nullptr)
        return OS_OK;
    buffer[0] = '\0';
    return errno == ERANGE ? OS_TOO_LONG : OS_FAILED;
}

void osDescribeFault(unsigned long fault, char (&reason)[OS_REASON_SIZE])
{
    // strerror() gives the text of the current locale, which is C here.
    const char *text = strerror(static_cast<int>(fault)); // NOLINT(concurrency-mt-unsafe)
    size_t length = strlen(text);
    if (length >= sizeof reason)
        length = sizeof reason - 1;
    memcpy(reason, text, length);
    reason[length] = '\0';
}

// The current directory followed by "/" and relative, or relative alone
// when it is absolute already.
static int absoluteName(const char *relative, size_t length, char *buffer, size_t size)
{
    if (relative[0] == '/')
        return formatOrEmpty(buffer, size, "%.*s", static_cast<int>(length), relative) != 0
                   ? OS_TOO_LONG
                   : OS_OK;
    int status = osCurrentDirectory(buffer, size);
    if (status != OS_OK || length == 0)
        return status;
    size_t used = strlen(buffer);
    const char *separator = used > 0 && buffer[used - 1] == '/' ? "" : "/";
    if (formatOrEmpty(buffer + used, size - used, "%s%.*s", separator, static_cast<int>(length),
                      relative) != 0)
        return OS_TOO_LONG;
    return OS_OK;
}

int osFolderOf(const char *name, char *buffer, size_t size)
{
    const char *slash = strrchr(name, '/');
    if (slash == name)
        return copyOrEmpty(buffer, size, "/") != 0 ? OS_TOO_LONG : OS_OK;
    return absoluteName(name, slash == nullptr ? 0 : static_cast<size_t>(slash - name), buffer,
                        size);
}

int osTemporaryFolder(char *folder, size_t size, const char **variable,
                      unsigned long *fault)
{
    const char *value = getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    *variable = "TMPDIR";
    if (value == nullptr || value[0] == '\0') {
        value = "/tmp";
        *variable = nullptr;
    }
    // The name goes into command lines, where a relative one such as
    // "-x" would read as an option.
    size_t length = strlen(value);
    while (length > 1 && value[length - 1] == '/')
        length--;
    int status = absoluteName(value, length, folder, size);
    if (status == OS_FAILED)
        *fault = static_cast<unsigned long>(errno);
    return status;
}

int osMakeReportFile(const char *temporaryFolder, char *reportFolder, size_t folderSize,
                     char *reportFile, size_t fileSize, unsigned long *fault)
{
    size_t length = strlen(temporaryFolder);
    const char *separator = length > 0 && temporaryFolder[length - 1] == '/' ? "" : "/";
    if (formatOrEmpty(reportFolder, folderSize, "%s%s" REPORT_FOLDER_PATTERN, temporaryFolder,
                      separator) != 0 ||
        formatOrEmpty(reportFile, fileSize, "%s/" REPORT_FILE_NAME, reportFolder) != 0)
        return OS_TOO_LONG;
    // mkdtemp() makes the folder with mode 0700: no other user can put a
    // file or a link in place of the report file.
    if (mkdtemp(reportFolder) == nullptr) {
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    formatOrEmpty(reportFile, fileSize, "%s/" REPORT_FILE_NAME, reportFolder);
    int fd = open(reportFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd == -1) {
        *fault = static_cast<unsigned long>(errno);
        rmdir(reportFolder);
        return OS_FAILED;
    }
    close(fd);
    return OS_OK;
}

void osRemoveReportFile(const char *reportFolder, const char *reportFile)
{
    // remove(), not unlink(): whatever took the file's place goes as well.
    remove(reportFile);
    rmdir(reportFolder);
}

// What differs from run to run: the time and the process.
static void randomSuffix(char (&suffix)[SUFFIX_SIZE], unsigned attempt)
{
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    makeSuffix(suffix,
               static_cast<unsigned long long>(now.tv_nsec) ^
                   (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                   (static_cast<unsigned long long>(getpid()) << 40),
               attempt);
}

FILE *osCreateBeside(const char *finalName, char *tempName, size_t size,
                     unsigned long *fault)
{
    const char *slash = strrchr(finalName, '/');
    int folderLength = slash == nullptr ? 0 : static_cast<int>(slash - finalName) + 1;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        char suffix[SUFFIX_SIZE];
        randomSuffix(suffix, attempt);
        if (formatOrEmpty(tempName, size, "%.*s" TEMPORARY_PATTERN, folderLength, finalName,
                          suffix) != 0) {
            *fault = ENAMETOOLONG;
            return nullptr;
        }
        // 0666 leaves the permissions to the umask, as a plain create does.
        int fd = open(tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd == -1 && errno == EEXIST)
            continue;
        if (fd == -1) {
            *fault = static_cast<unsigned long>(errno);
            tempName[0] = '\0';
            return nullptr;
        }
        FILE *stream = fdopen(fd, "w");
        if (stream == nullptr) {
            *fault = static_cast<unsigned long>(errno);
            close(fd);
            unlink(tempName);
            tempName[0] = '\0';
        }
        return stream;
    }
    *fault = EEXIST;
    tempName[0] = '\0';
    return nullptr;
}

int osCheckReplaceable(const char *finalName, unsigned long *fault)
{
    struct stat info = {};
    if (lstat(finalName, &info) != 0) {
        if (errno == ENOENT)
            return OS_OK;
        *fault = static_cast<unsigned long>(errno);
        return OS_FAILED;
    }
    if (S_ISDIR(info.st_mode))
        return OS_IS_FOLDER;
    // In a folder with the sticky bit, such as /tmp, only the owner of the
    // file or of the folder may replace the file.
    char folder[PATH_MAX];
    struct stat folderInfo = {};
    uid_t user = geteuid();
    if (user != 0 && info.st_uid != user &&
        osFolderOf(finalName, folder, sizeof folder) == OS_OK &&
        stat(folder, &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) != 0 &&
        folderInfo.st_uid != user) {
        *fault = EPERM;
        return OS_FAILED;
    }
    return OS_OK;
}

int osReplaceFile(const char *tempName, const char *finalName, unsigned long *fault)
{
    if (rename(tempName, finalName) == 0)
        return OS_OK;
    *fault = static_cast<unsigned long>(errno);
    return OS_FAILED;
}

void osRemoveFile(const char *name)
{
    unlink(name);
}

int osIsStandardInput(const char *name)
{
    struct stat input = {};
    struct stat file = {};
    if (fstat(0, &input) != 0 || lstat(name, &file) != 0)
        return 0;
    return input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

char osPathSeparator(void)
{
    return '/';
}

int osRunCommand(const char *command)
{
    // The command and what it starts see a file-size limit as a shell
    // started from the terminal would.
    struct sigaction ignored = {};
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(SIGXFSZ, &standard, &ignored);
    // The report command is a shell command line by design; the family and
    // the report file in it have passed the name and path checks.
    int status = system(command); // NOLINT(cert-env33-c)
    sigaction(SIGXFSZ, &ignored, nullptr);
    if (status == -1 || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

int osShortPath(const char *path, char *buffer, size_t size)
{
    return copyOrEmpty(buffer, size, path) == 0 ? OS_OK : OS_TOO_LONG;
}
