// Child processes and scratch files for the end-to-end tests: a program run
// with extra environment, its output sent to files (so any number of
// children can run at once without filling a pipe), waited for with a time
// limit after which it is killed; a scratch directory removed at the end.
//
// Used from the test thread only. A Child that is still running when it goes
// is killed and reaped, so no test leaves a process behind.
#ifndef MC_TESTS_E2E_PROCESS_H
#define MC_TESTS_E2E_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// How a child ended.
struct RunResult {
    int exitCode = -1;    // the exit status, or -1 when killed by a signal
    int signal = 0;       // the signal that ended it, or 0
    bool timedOut = false;  // killed by wait() because it ran past its time
    std::string out;      // what it wrote to stdout
    std::string err;      // what it wrote to stderr

    // "exit 3" / "signal 9" / "timed out", then the last lines of stderr:
    // enough for a failing assertion to say what happened.
    std::string describe() const;
};

struct SpawnOptions {
    std::vector<std::string> env;  // "NAME=VALUE" set over the test's own environment
    std::vector<std::string> unset;  // names removed from it
    // Runs in the child between fork and exec (async-signal-safe calls
    // only); a non-zero return makes the child exit with 125.
    int (*beforeExec)(void* cookie) = nullptr;
    void* cookie = nullptr;
};

class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Starts argv[0] (a path, or a name looked up on PATH) with stdin from
    // /dev/null and stdout/stderr into files under scratchDir. A child that
    // cannot be started exits with 127 and says why on its stderr.
    static Child spawn(const std::vector<std::string>& argv, const std::string& scratchDir,
                       const SpawnOptions& options = {});

    pid_t pid() const { return mPid; }
    bool running();  // reaps it when it has ended
    void signal(int sig);
    // Waits up to timeoutMs, then kills it (SIGKILL) and reports timedOut.
    RunResult wait(int timeoutMs);
    // What it has written to stderr so far.
    std::string errSoFar() const;

private:
    void reap(int status);

    pid_t mPid = -1;
    bool mReaped = false;
    int mStatus = 0;
    std::string mOutPath;
    std::string mErrPath;
};

// True when `pid` is a child that a Child object here started and still
// owns (not yet reaped).
bool isOwnChild(pid_t pid);

// Runs a program to its end (spawn + wait).
RunResult run(const std::vector<std::string>& argv, const std::string& scratchDir,
              const SpawnOptions& options = {}, int timeoutMs = 60000);

// A fresh directory (mode 0700) removed with everything in it when the
// object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return mPath; }
    std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

// A directory for files that outlive one test: the test program's own, made
// on first use under $TMPDIR (or /tmp) and removed at exit.
const std::string& programScratch();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
long long fileSize(const std::string& path);  // -1 when it does not exist
// True when `name` is an executable on PATH.
bool onPath(const std::string& name);
std::vector<std::string> splitLines(const std::string& text);

}  // namespace e2e

#endif  // MC_TESTS_E2E_PROCESS_H
