// ChildProcess: a program started by a test as a real child process, with
// pipes to its standard input and output, killed with SIGKILL and reaped
// when its owner goes (so no child outlives the test that made it).
// ServiceDir: the private publication directory of one test program,
// named by BINDER_SERVICE_DIR before the first binder call so that this
// process and every child find each other there and nowhere else.
//
// Owned by the test that made it; one thread at a time.
#ifndef MC_TESTS_IPC_CHILD_PROCESS_H
#define MC_TESTS_IPC_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace android {
namespace test {

class ChildProcess {
public:
    // Starts `path` with `args` (argv[1...]) and this process's environment.
    // pid() is -1 when it could not be started (the reason is in error()).
    ChildProcess(const std::string& path, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }
    const std::string& error() const { return mError; }

    // One line of the child's output without its newline; false when the
    // output ends or nothing comes within `timeoutMs`.
    bool readLine(std::string* line, int timeoutMs);
    // Writes a line to the child's input; false when it cannot be written.
    bool writeLine(const std::string& line);
    // Closes the child's input: it reads end of file.
    void closeInput();

    // SIGKILL (if it still runs) and reap. Returns the wait status.
    int kill();
    // Waits for the child to exit by itself, up to `timeoutMs`, and reaps
    // it. False when it is still running then (it is left running).
    bool wait(int timeoutMs, int* status);
    bool running() const { return mPid > 0 && !mReaped; }

private:
    pid_t mPid = -1;
    bool mReaped = false;
    int mStatus = 0;
    int mIn = -1;   // our end of the child's standard input
    int mOut = -1;  // our end of the child's standard output
    std::string mBuffered;
    std::string mError;
};

// "exited with 0", "killed by signal 9": for failure messages.
std::string describeWaitStatus(int status);

class ServiceDir {
public:
    // Makes a new directory under TMPDIR (or /tmp) and points
    // BINDER_SERVICE_DIR at it. Call before the first binder call.
    ServiceDir();
    // Removes the directory and what is left in it.
    ~ServiceDir();
    ServiceDir(const ServiceDir&) = delete;
    ServiceDir& operator=(const ServiceDir&) = delete;

    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

// The number of descriptors this process has open, from /proc/self/fd
// (the one used to read it is not counted).
int openDescriptorCount();

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_IPC_CHILD_PROCESS_H
