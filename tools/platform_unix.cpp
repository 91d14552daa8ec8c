#include "platform.h"
#include "textutil.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int platformGuardConsole(void)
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

int platformCurrentDirectory(char *buffer, size_t size)
{
    if (getcwd(buffer, size) != nullptr)
        return PLATFORM_OK;
    buffer[0] = '\0';
    return errno == ERANGE ? PLATFORM_TOO_LONG : PLATFORM_FAILED;
}

int platformCreateReportFile(char *buffer, size_t size)
{
    const char *folder = getenv("TMPDIR");
    if (folder == nullptr || folder[0] == '\0')
        folder = "/tmp";
    if (formatChecked(buffer, size, "%s/torvanelXXXXXX", folder) != 0)
        return PLATFORM_TOO_LONG;
    int fd = mkstemp(buffer);
    if (fd == -1) {
        buffer[0] = '\0';
        return PLATFORM_FAILED;
    }
    close(fd);
    return PLATFORM_OK;
}

int platformBackslashIsSpecial(void)
{
    return 1;
}

int platformRunCommand(const char *command)
{
    // The report command is a shell command line by design; the family and
    // the report file in it have passed the name and path checks.
    int status = system(command); // NOLINT(cert-env33-c)
    if (status == -1 || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

int platformShortPath(const char *path, char *buffer, size_t size)
{
    return copyChecked(buffer, size, path) == 0 ? PLATFORM_OK : PLATFORM_TOO_LONG;
}
