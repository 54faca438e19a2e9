/*
 * Locates the service's executable, makes a temporary directory and runs the program as a child
 * process. The search tries candidate paths in turn and collects the failures for the error text.
 * Spawning forks, sets up signals and streams in the child, then execs; a pipe tells the parent
 * whether the exec worked. From then on the child's end is collected by whichever of hasExited()
 * and stop() sees it first, and a flag under the object's lock keeps the other from waiting for or
 * signalling the pid again.
 */
#include "ServiceProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace android {
namespace tool {

namespace {

const char kServiceProgram[] = "mediacaptured";

bool isExecutableFile(const std::string& path) {
    struct stat st;
    // stat() follows links, so a link to a program passes. The regular-file test is needed because
    // access() with X_OK also succeeds for a searchable directory.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Gives "/usr/bin" for "/usr/bin/tool", "/" for "/tool" and "." for "tool".
std::string dirName(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The first executable `name` in the directories of `path`, or empty.
std::string searchPath(const std::string& name, const char* path, std::vector<std::string>* tried) {
    if (path == nullptr) return "";
    const std::string dirs = path;
    size_t start = 0;
    // With "/a::/b" the pieces start at 0, 3 and 4: /a is tried, the empty piece is skipped, /b is
    // tried, and start becomes 7, past the size of 6, which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (end > start) {
            const std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    tried->push_back(name + " on PATH");
    return "";
}

std::string joinTried(const std::vector<std::string>& tried) {
    std::string text;
    for (const std::string& t : tried) {
        if (!text.empty()) text += ", ";
        text += t;
    }
    return text;
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // An interrupted nanosleep() writes the time left into ts, so the retry sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    // FTW_DEPTH reports a directory after its contents, as FTW_DP, so rmdir() finds it empty
    // unless some entry could not be removed.
    if (type == FTW_DP) {
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;  // remove as much as possible
}

}  // namespace

std::string findServiceExecutable(const char* override, const std::string& selfExe, const char* path,
                                  std::string* error) {
    std::vector<std::string> tried;
    if (override != nullptr && override[0] != '\0') {
        const std::string named = override;
        if (named.find('/') != std::string::npos) {
            if (isExecutableFile(named)) return named;
            *error = "MEDIACAPTURED=" + named + " is not an executable file";
            return "";
        }
        const std::string found = searchPath(named, path, &tried);
        if (found.empty()) *error = "MEDIACAPTURED=" + named + " is not on PATH";
        return found;
    }
    if (!selfExe.empty()) {
        const std::string dir = dirName(selfExe);
        // For "/opt/bin/tool" these are "/opt/bin/mediacaptured" and
        // "/opt/bin/../service/mediacaptured".
        for (const std::string& candidate :
             {dir + "/" + kServiceProgram, dir + "/../service/" + kServiceProgram}) {
            if (isExecutableFile(candidate)) return candidate;
            tried.push_back(candidate);
        }
    }
    const std::string found = searchPath(kServiceProgram, path, &tried);
    if (found.empty()) {
        *error = std::string("cannot find ") + kServiceProgram + " (tried " + joinTried(tried) +
                 "; set MEDIACAPTURED to its path)";
    }
    return found;
}

std::string selfExecutable() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "";
    return std::string(buf, size_t(n));
}

// --- PrivateDir --------------------------------------------------------------

std::unique_ptr<PrivateDir> PrivateDir::create(const char* tmpdir, std::string* error) {
    // Socket names inside the directory must fit in sun_path (107 bytes),
    // so a long TMPDIR gives way to /tmp.
    std::string base = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The suffix added below is 20 characters, so a base of 40 gives a path of 60 and leaves 47 of
    // the 107 for the slash and the socket's name.
    if (base.size() > 40) base = "/tmp";
    std::string templ = base + "/mediacapture-XXXXXX";
    // mkdtemp() replaces the X's in place, so it needs a writable, terminated copy, and the final
    // name is in buf, not in templ.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        *error = "cannot make a directory in " + base + ": " + strerror(errno);
        return nullptr;
    }
    // mkdtemp makes it 0700 already; said again so that the mode is ours to see.
    chmod(buf.data(), 0700);
    return std::unique_ptr<PrivateDir>(new PrivateDir(buf.data()));
}

PrivateDir::~PrivateDir() { remove(); }

void PrivateDir::remove() {
    std::lock_guard<std::mutex> _l(mLock);
    if (mRemoved) return;
    mRemoved = true;
    nftw(mPath.c_str(), removeEntry, 8, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// --- ChildProcess --------------------------------------------------------------

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& program,
                                                  const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& env, bool quiet,
                                                  std::string* error, Kind kind) {
    const bool detached = kind == kDetached;
    if (detached) quiet = true;
    // Everything the child needs is prepared before fork: between fork and
    // exec it calls only async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int report[2];
    // Carries the exec's outcome. A successful exec closes the child's write end through
    // O_CLOEXEC, so the parent reads end of file (0 bytes); a failed one sends errno as an int.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + strerror(errno);
        return nullptr;
    }
    UniqueFd readEnd(report[0]);
    UniqueFd writeEnd(report[1]);
    UniqueFd devNull;
    if (quiet) devNull.reset(open("/dev/null", O_RDWR | O_CLOEXEC));

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + strerror(errno);
        return nullptr;
    }
    if (pid == 0) {
        if (detached) {
            setsid();
            if (chdir("/") != 0) _exit(127);
        } else {
            setpgid(0, 0);
            // The kernel sends this when the thread that forked ends, not just the process, so an
            // owned child must be spawned from a thread that outlives it. The parent check comes
            // after, since a parent that died before this call triggers no signal.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);  // the tool is already gone
        }
        sigset_t none;
        sigemptyset(&none);
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        // Ignored signals and the blocked mask survive exec, and an inherited block on SIGTERM
        // would make stop() wait out its grace time. The mask is cleared last, so that no signal
        // runs one of the tool's handlers in the child.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaction(sig, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (devNull.ok()) {
            dup2(devNull.get(), STDIN_FILENO);
            dup2(devNull.get(), STDOUT_FILENO);
            dup2(devNull.get(), STDERR_FILENO);
        }
        execve(program.c_str(), args.data(), envp.data());
        // Saved at once, as write() may change errno. _exit() then ends the child without running
        // the tool's exit handlers or flushing its copied stdio buffers.
        const int err = errno;
        ssize_t ignored = write(writeEnd.get(), &err, sizeof(err));
        (void)ignored;
        _exit(127);
    }
    // Also from here, so that the group exists whichever side runs first.
    if (!detached) setpgid(pid, pid);
    // The parent's own copy must be closed first, or the read below would never see end of file
    // after a successful exec.
    writeEnd.reset();
    int childErr = 0;
    ssize_t n;
    do {
        n = read(readEnd.get(), &childErr, sizeof(childErr));
    } while (n < 0 && errno == EINTR);
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
    if (n == ssize_t(sizeof(childErr))) {
        // With no grace time this skips SIGTERM and reaps the child, so a failed exec leaves no
        // zombie.
        child->stop(0);
        *error = "cannot run " + program + ": " + strerror(childErr);
        return nullptr;
    }
    return child;
}

ChildProcess::~ChildProcess() {
    bool released;
    {
        std::lock_guard<std::mutex> _l(mLock);
        released = mReleased;
    }
    // Called after the lock is released because stop() takes the same non-recursive mutex.
    if (!released) stop(2000);
}

void ChildProcess::release() {
    std::lock_guard<std::mutex> _l(mLock);
    mReleased = true;
}

std::string ChildProcess::describeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

bool ChildProcess::hasExited(std::string* how) {
    std::lock_guard<std::mutex> _l(mLock);
    // waitpid() yields a child's status only once, so it is kept in mStatus for later calls,
    // including those made after stop().
    if (!mReaped) {
        int status = 0;
        const pid_t r = waitpid(mPid, &status, WNOHANG);
        if (r == mPid) {
            mReaped = true;
            mStatus = status;
        }
    }
    if (mReaped && how != nullptr) *how = describeStatus(mStatus);
    return mReaped;
}

void ChildProcess::stop(int graceMs) {
    std::lock_guard<std::mutex> _l(mLock);
    // Once reaped, the pid may belong to an unrelated process, so it must not be signalled again.
    if (mReaped) return;
    int status = 0;
    if (graceMs > 0 && kill(mPid, SIGTERM) == 0) {
        // A grace of 2000 ms means up to 1000 polls, 2 ms apart. The lock is held throughout, so a
        // hasExited() on another thread blocks until the child is reaped.
        for (int waited = 0; waited < graceMs; waited += 2) {
            if (waitpid(mPid, &status, WNOHANG) == mPid) {
                mReaped = true;
                mStatus = status;
                return;
            }
            sleepMs(2);
        }
    }
    kill(mPid, SIGKILL);
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mReaped = true;
    mStatus = status;
}

}  // namespace tool
}  // namespace android
