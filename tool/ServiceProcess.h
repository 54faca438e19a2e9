// ServiceProcess: what the tool needs to run a capture service of its own
// for one run: finding the service's executable, a private directory for
// its publication, and the child process itself.
//
// Each object is owned by the code that made it. ChildProcess::stop and
// PrivateDir::remove may be called from the tool's signal thread while the
// main thread also uses the object: both are idempotent and take a lock.
#ifndef MEDIACAPTURE_TOOL_SERVICE_PROCESS_H
#define MEDIACAPTURE_TOOL_SERVICE_PROCESS_H

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace android {
namespace tool {

// Where the service's executable is looked for, in order:
//   `override` (the MEDIACAPTURED variable) when set and non-empty: that
//   file, or that name on PATH when it has no '/'; nothing else then.
//   beside `selfExe` (the tool's own executable), then ../service/ from it
//   (the build tree's layout);
//   each directory of `path` (PATH; empty entries skipped).
// The first executable regular file wins. Empty with *error naming what
// was tried when there is none.
std::string findServiceExecutable(const char* override, const std::string& selfExe, const char* path,
                                  std::string* error);

// The tool's own executable (/proc/self/exe), or empty.
std::string selfExecutable();

// A directory made for this run (mode 0700), removed with whatever was
// made in it.
class PrivateDir {
public:
    // Under $TMPDIR, or /tmp when that is unset or too long for a socket
    // path inside it. Null with *error.
    static std::unique_ptr<PrivateDir> create(const char* tmpdir, std::string* error);
    ~PrivateDir();

    const std::string& path() const { return mPath; }
    // Removes the directory and everything in it (not following links).
    void remove();

private:
    explicit PrivateDir(std::string path) : mPath(std::move(path)) {}

    const std::string mPath;
    std::mutex mLock;
    bool mRemoved = false;
};

// A child process started with an explicit argv and environment (never
// through a shell), in a process group of its own so that a Ctrl-C at the
// terminal reaches the tool, which then stops the child in order; it also
// gets SIGTERM should the tool die without stopping it.
//
// A detached child is meant to outlive the tool: it gets a session of its
// own (no terminal's signals reach it), no signal at the tool's death, "/"
// as its directory (it holds no directory of the user's) and /dev/null
// for its standard streams, so that it holds no pipe a caller of the tool
// waits on.
class ChildProcess {
public:
    enum Kind { kOwned, kDetached };
    // quiet: the child's stdout and stderr go to /dev/null. Null with
    // *error when the program could not be started (a failed exec is
    // reported with its errno).
    static std::unique_ptr<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& argv,
                                               const std::vector<std::string>& env, bool quiet,
                                               std::string* error, Kind kind = kOwned);
    // Lets the child go on after this object: the destructor then leaves
    // it running.
    void release();
    ~ChildProcess();

    pid_t pid() const { return mPid; }
    // Whether the child has ended by itself; *how describes its end
    // ("exited with status 1", "killed by signal 11").
    bool hasExited(std::string* how);
    // SIGTERM, then SIGKILL after graceMs; waits for the child. Idempotent.
    void stop(int graceMs);

private:
    explicit ChildProcess(pid_t pid) : mPid(pid) {}
    static std::string describeStatus(int status);

    const pid_t mPid;
    std::mutex mLock;
    bool mReleased = false;
    bool mReaped = false;
    int mStatus = 0;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_SERVICE_PROCESS_H
