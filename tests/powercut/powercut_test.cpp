// SPDX-License-Identifier: MIT
// A run's power cut at each of its file-system calls, and right after it
// ended with status 0: the run, in a folder of a small ext4 file system on
// a loop device, is held at the call under strace while the file system is
// shut down without flushing its journal, as a machine that loses its power
// would leave it; then it is killed and the file system mounted again.
// Mounted with a long commit interval, the disk holds only what the run's
// own syncs (or, in the other moments, another program's fsync or a full
// write-back) put there. The next run must then find one whole set and
// nothing else: the earlier one, or the new one, which a run that had ended
// with status 0 promised.
#include "common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <sstream>
#include <tuple>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string CUT_BIN = TORVANEL_POWERCUT_BIN;
const std::string STRACE = "/usr/bin/strace";
const std::vector<std::string> TOOL_ENV = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// The calls of the sweep (sweep_test.cpp): every call that acts on a file,
// its data or its name, by any of the names a C library may use for it.
const char *const FILE_CALLS =
    "openat,open,creat,link,linkat,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,"
    "rmdir,fsync,fdatasync,ftruncate,pwrite64,write,writev,read,pread64,close,fcntl,"
    "newfstatat,fstat,lstat,stat,statx,access,faccessat,faccessat2,chmod,fchmod,fchmodat,chown,"
    "fchown,fchownat,lchown,pselect6,getcwd";

const std::vector<std::string> ARGS = {"-C", "-c", "-r", "beta"};
// The outputs in the order of zelmHistorySet's texts.
const char *const OUTPUTS[] = {"migrate1.lst", "migrate2.lst", "migrate.txt"};

// Far longer than a cut takes: a held run is killed long before strace
// would let it go on.
const int HOLD_SECONDS = 20;

// The helper's exit status where the kernel cannot shut ext4 down.
const int CUT_UNSUPPORTED = 3;

enum Moment { AS_IT_STANDS, AFTER_FSYNC, AFTER_SYNC };
const char *const MOMENT_ARGUMENT[] = {"as-it-stands", "after-fsync", "after-sync"};

struct CutCase {
    const char *title;
    bool earlier;  // over an earlier set, or in an empty folder
    Moment moment;
};
TITLED_CASE(CutCase)

std::string findTool(const char *name)
{
    for (const char *folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

Outcome runTool(const std::string &program, const std::vector<std::string> &args,
                const std::string &dir)
{
    return runChild({program, args, TOOL_ENV, "", dir});
}

// An ext4 file system in an image on a loop device, mounted below the
// scratch folder; one for every case, reused from one moment to the next.
struct Disk {
    std::string image;
    std::string device;
    std::string mountPoint;
    bool mounted = false;
    std::string lost;  // why it could not be unmounted or mounted again
};

// Whether the mount at the disk's mount point is a file system that was
// shut down: one that the unmount did not end, since a mount somewhere
// else still held it.
bool stillShutDown(const Disk &disk)
{
    std::istringstream mounts(readFile("/proc/self/mounts"));
    for (std::string line; std::getline(mounts, line);)
        if (line.rfind(disk.device + " " + disk.mountPoint + " ", 0) == 0)
            return line.find(",shutdown") != std::string::npos;
    return false;
}

std::string mountDisk(Disk *disk)
{
    if (mount(disk->device.c_str(), disk->mountPoint.c_str(), "ext4", 0, "commit=600") != 0)
        return disk->lost = std::string("mount: ") + strerror(errno);
    disk->mounted = true;
    if (stillShutDown(*disk))
        return disk->lost = "mounted again, the file system is still the one shut down";
    return "";
}

std::string unmountDisk(Disk *disk)
{
    // The killed run's last references may take a moment to go.
    for (int tries = 0; umount2(disk->mountPoint.c_str(), 0) != 0; tries++) {
        if (errno != EBUSY || tries == 200)
            return disk->lost = std::string("umount: ") + strerror(errno);
        usleep(10000);
    }
    disk->mounted = false;
    return "";
}

// What is in the page cache reaches the disk: the state a case starts from
// is then on the disk, as an earlier set long written would be.
void syncDisk(const Disk &disk)
{
    int fd = open(disk.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_TRUE(fd >= 0 && syncfs(fd) == 0) << "syncfs: " << strerror(errno);
    if (fd >= 0)
        close(fd);
}

// "" once the disk is made and mounted, or why this machine cannot make one.
std::string makeDisk(Disk *disk, const std::string &scratch)
{
    std::string mkfs = findTool("mkfs.ext4");
    std::string losetup = findTool("losetup");
    if (mkfs.empty() || losetup.empty())
        return "mkfs.ext4 or losetup is not installed (Debian packages e2fsprogs, mount)";
    disk->image = scratch + "/disk.img";
    disk->mountPoint = scratch + "/mnt";
    int fd = open(disk->image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 16 << 20) != 0 || close(fd) != 0 ||
        mkdir(disk->mountPoint.c_str(), 0755) != 0)
        return std::string("no room for the image: ") + strerror(errno);
    // Without fast commits, another program's fsync commits all that is in
    // the journal's running transaction, the run's names included.
    Outcome made = runTool(mkfs, {"-q", "-F", "-O", "^fast_commit", disk->image}, scratch);
    if (made.status != 0)
        return "mkfs.ext4 failed: " + made.err;
    Outcome loop = runTool(losetup, {"--find", "--show", disk->image}, scratch);
    if (loop.status != 0 || loop.out.empty())
        return "no loop device: " + loop.err;
    disk->device = loop.out.substr(0, loop.out.find('\n'));
    // The disk is mounted in a mount table of this test's own: a copy of
    // the table that another process takes meanwhile (unshare -m, as a
    // test of the lock does) would keep a file system that was shut down
    // alive across the unmount, and the next mount would find it still
    // shut down.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("no mount table of its own: ") + strerror(errno);
    std::string why = mountDisk(disk);
    if (!why.empty())
        return "this system cannot mount ext4: " + why;
    // The kernel must be able to cut: a first cut of the empty disk says so.
    Outcome cut = runTool(CUT_BIN, {disk->mountPoint, "as-it-stands"}, scratch);
    if (cut.status == CUT_UNSUPPORTED)
        return "this kernel cannot shut ext4 down: " + cut.err;
    EXPECT_EQ(cut.status, 0) << cut.err;
    why = unmountDisk(disk);
    EXPECT_EQ(why, "");
    why = mountDisk(disk);
    EXPECT_EQ(why, "");
    return "";
}

void dropDisk(Disk *disk, const std::string &scratch)
{
    if (disk->mounted && disk->lost.empty()) {
        EXPECT_EQ(unmountDisk(disk), "");
    }
    if (!disk->device.empty()) {
        EXPECT_EQ(runTool(findTool("losetup"), {"-d", disk->device}, scratch).status, 0);
    }
    disk->device.clear();
}

// The folder a case starts from: an earlier run's three files, or none.
void prepare(const std::string &dir, bool earlier)
{
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir << ": " << strerror(errno);
    if (!earlier)
        return;
    const int modes[] = {0600, 0640, 0644};
    for (size_t i = 0; i < 3; i++)
        writeFile(dir + "/" + OUTPUTS[i], std::string("earlier ") + OUTPUTS[i] + "\n", modes[i]);
}

Child tracedRun(const std::string &dir, const std::vector<std::string> &straceArgs)
{
    std::vector<std::string> args = straceArgs;
    args.push_back(UNIX_BIN);
    args.insert(args.end(), ARGS.begin(), ARGS.end());
    Child child{STRACE, args, ENV_C, "", dir};
    checkNoLeaksUnderPtrace(&child);
    return child;
}

// One call of a run: its name and which call of that name it is, counted
// from the start of the process, as strace's when= counts.
struct Call {
    std::string name;
    int occurrence;
};

// The calls of a plain run on the disk from the first that names one of
// its files on.
std::vector<Call> callsOfRun(const Disk &disk, bool earlier, const std::string &scratch)
{
    std::string dir = disk.mountPoint + "/listed";
    prepare(dir, earlier);
    std::string trace = scratch + "/listed.trace";
    Outcome r = runChild(tracedRun(dir, {"-o", trace, "-e", std::string("trace=") + FILE_CALLS}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(readFile(trace));
    std::map<std::string, int> seen;
    std::vector<Call> calls;
    bool acting = false;
    for (std::string line; std::getline(lines, line);) {
        size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        std::string name = line.substr(0, paren);
        int occurrence = ++seen[name];
        acting = acting || line.find("\"migrate") != std::string::npos;
        if (acting)
            calls.push_back({name, occurrence});
    }
    remove(trace.c_str());
    removeTree(dir);
    return calls;
}

// Waits until the run is held at the call: strace, tracing only calls of
// that name, has written the entry of the occurrence-th (it writes an
// entry before it holds the call). false when the run ended first.
bool waitHeld(const Started &run, const std::string &trace, const Call &call)
{
    for (int waited = 0; waited < run.child.timeoutSeconds * 1000; waited++) {
        std::istringstream lines(readFile(trace));
        int entered = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("+++", 0) == 0)
                return false;
            if (line.rfind(call.name + "(", 0) == 0 && ++entered == call.occurrence)
                return true;
        }
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == run.pid)
            return false;
        usleep(1000);
    }
    return false;
}

// What the folder holds, for a failure's message: every name, and what
// the text of an output or of the lock is.
std::string describeFolder(const std::string &dir)
{
    std::vector<std::string> fresh = zelmHistorySet("beta");
    std::string said;
    for (const std::string &name : listDir(dir)) {
        std::string text = readFile(dir + "/" + name);
        said += said.empty() ? "" : ", ";
        said += name;
        for (size_t i = 0; i < 3; i++) {
            if (name != OUTPUTS[i])
                continue;
            if (text == fresh[i])
                said += " (new)";
            else if (text == "earlier " + name + "\n")
                said += " (earlier)";
            else
                said += " (" + std::to_string(text.size()) + " bytes of neither)";
        }
        if (name == "migrate.lock" && text.find_first_not_of('\0') == std::string::npos)
            said += " (" + std::to_string(text.size()) + " zero bytes)";
        else if (name == "migrate.lock")
            said += " (\"" + text.substr(0, text.find('\n')) + "\")";
    }
    return "[" + said + "]";
}

// After the cut and the mount: a run that fails before it places anything
// shows what the next run finds once it has put right what the cut run
// left; a plain run then writes its set. "" or what is wrong.
std::string judgeAfterCut(const std::string &dir, const std::vector<std::string> &before, bool ended)
{
    std::string found = describeFolder(dir);
    Child failing{UNIX_BIN, ARGS, ENV_C, "", dir};
    failing.stdoutMode = STDOUT_FULL;
    Outcome f = runChild(failing);
    std::string left = describeFolder(dir);
    bool earlier = folderState(dir) == before;
    bool fresh = listDir(dir) == DEFAULT_FILES && textsIn(dir) == zelmHistorySet("beta");
    std::string story = "the disk held " + found + "; a run that fails before placing ended " +
                        "with status " + std::to_string(f.status) + " and left " + left;
    if (f.status != 1)
        return story + "\n" + f.err;
    if (ended && !fresh)
        return story + ": not the set of the run that had ended with status 0";
    if (!earlier && !fresh)
        return story + ": neither set whole and alone";
    Outcome r = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
    if (r.status != 0 || !r.err.empty() || listDir(dir) != DEFAULT_FILES ||
        textsIn(dir) != zelmHistorySet("beta"))
        return story + "; then a plain run ended with status " + std::to_string(r.status) +
               " and left " + describeFolder(dir) + "\n" + r.err;
    return "";
}

// Each case in two halves of the run's calls, the second with the cut
// after its end: a whole case would take longer than a test should.
class PowerCut : public ::testing::TestWithParam<std::tuple<CutCase, int>> {
  protected:
    void TearDown() override
    {
        if (!scratch.empty()) {
            dropDisk(&disk, scratch);
            removeTree(scratch);
        }
    }
    std::string scratch;
    Disk disk;
};

// One moment: the run held at call (or, without one, ended), the power cut
// and the disk mounted again; "" or what is wrong.
std::string cutAt(Disk *disk, const CutCase &c, const Call *call, const std::string &dir,
                  const std::string &scratch)
{
    prepare(dir, c.earlier);
    std::vector<std::string> before = folderState(dir);
    syncDisk(*disk);
    std::string trace = scratch + "/held.trace";
    Started run{};
    auto start = std::chrono::steady_clock::now();
    if (call != nullptr) {
        std::string at = call->name + ":delay_enter=" + std::to_string(HOLD_SECONDS * 1000000) +
                         ":when=" + std::to_string(call->occurrence);
        run = startChild(
            tracedRun(dir, {"-o", trace, "-e", "trace=" + call->name, "-e", "inject=" + at}));
        if (!waitHeld(run, trace, *call)) {
            Outcome r = finishChild(run);
            return "the run was never held there; it ended with status " + std::to_string(r.status) +
                   "\n" + r.err + readFile(trace);
        }
    } else {
        Outcome r = runChild({UNIX_BIN, ARGS, ENV_C, "", dir});
        if (r.status != 0 || r.out.find(DONE_LINE) == std::string::npos)
            return "the plain run ended with status " + std::to_string(r.status) + "\n" + r.err;
    }
    Outcome cut = runTool(CUT_BIN, {disk->mountPoint, MOMENT_ARGUMENT[c.moment]}, scratch);
    std::string wrong;
    if (cut.status != 0)
        wrong = "the cut failed: " + cut.err;
    if (call != nullptr) {
        // strace and the run together: a run killed alone would wait in
        // strace's hands until the hold is over, and strace alone would let
        // the held call go on.
        kill(-run.pid, SIGKILL);
        std::chrono::duration<double> held = std::chrono::steady_clock::now() - start;
        Outcome r = finishChild(run);
        if (r.status != 128 + SIGKILL || held.count() >= HOLD_SECONDS)
            wrong += "the held run may have gone on before the cut: it ended with status " +
                     std::to_string(r.status) + " after " + std::to_string(held.count()) + "s\n" +
                     readFile(trace);
        remove(trace.c_str());
    }
    if (unmountDisk(disk).empty())
        mountDisk(disk);
    if (!disk->lost.empty() || !wrong.empty())
        return wrong + disk->lost;
    return judgeAfterCut(dir, before, call == nullptr);
}

TEST_P(PowerCut, leavesOneWholeSetWhereverItComes)
{
    const CutCase &c = std::get<0>(GetParam());
    const int half = std::get<1>(GetParam());
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can set up a loop device and mount a file system";
    if (access(STRACE.c_str(), X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (Debian package strace)";
    scratch = makeScratch();
    std::string why = makeDisk(&disk, scratch);
    if (!why.empty())
        GTEST_SKIP() << why;

    std::vector<Call> calls = callsOfRun(disk, c.earlier, scratch);
    ASSERT_GT(calls.size(), 20U) << "the plain run's calls were listed";
    int failed = 0;
    size_t first = half == 0 ? 0 : calls.size() / 2;
    size_t last = half == 0 ? calls.size() / 2 : calls.size() + 1;
    for (size_t i = first; i < last; i++) {
        const Call *call = i < calls.size() ? &calls[i] : nullptr;
        std::string dir = disk.mountPoint + "/" + std::to_string(i);
        std::string fault = cutAt(&disk, c, call, dir, scratch);
        std::string where = call == nullptr ? "after it ended with status 0"
                                            : "held at " + call->name + " #" +
                                                  std::to_string(call->occurrence);
        EXPECT_EQ(fault, "") << "the cut came with the run " << where;
        failed += !fault.empty();
        ASSERT_EQ(disk.lost, "") << "the disk could not be mounted again";
        removeTree(dir);
    }
    // For the record of what the test covers.
    printf("%zu of the run's %zu calls cut%s; %d left something else than one whole set\n",
           std::min(last, calls.size()) - first, calls.size(), half == 0 ? "" : ", and one cut after its end",
           failed);
}

const CutCase CUT_CASES[] = {
    {"over earlier files, as it stands", true, AS_IT_STANDS},
    {"over earlier files, after another program's fsync", true, AFTER_FSYNC},
    {"over earlier files, after all was written back", true, AFTER_SYNC},
    {"in an empty folder, as it stands", false, AS_IT_STANDS},
    {"in an empty folder, after another program's fsync", false, AFTER_FSYNC},
    {"in an empty folder, after all was written back", false, AFTER_SYNC},
};

INSTANTIATE_TEST_SUITE_P(, PowerCut, ::testing::Combine(::testing::ValuesIn(CUT_CASES), ::testing::Values(0, 1)));

} // namespace
