/*
 * Runs a child program over two pipes and gives a test process a private directory and a
 * descriptor count. The constructor either sets the pid and both pipe ends or leaves them at -1
 * with an error text, and the other methods test those values before acting. Output is collected
 * in a buffer that outlasts a single readLine call, so lines that arrive together are handed out
 * one at a time. The wait status is collected once, by kill or wait, and later calls return the
 * saved value.
 */
#include "ChildProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace android {
namespace test {

namespace {

// Monotonic, so setting the wall clock cannot stretch or cut a timeout. 5 s and 250000000 ns give
// 5250.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Leaves -1 behind, so a second call on the same variable does nothing and cannot close a number
// that has since been reused.
void closeFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        // The text is built before the closes, which could overwrite errno. If the second pipe2
        // failed, the first pipe is open and must be closed here; if the first failed, both ends
        // are still -1.
        mError = std::string("pipe: ") + strerror(errno);
        closeFd(&in[0]);
        closeFd(&in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto 0 and 1 clears close-on-exec there; every other end closes
    // at exec.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Nothing else of ours: a descriptor the test (or whatever started it)
    // left open without close-on-exec must not be held by a child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // These pointers borrow from path and args, which stay alive through posix_spawn. The list
    // must end in a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must go from this process: while we held out[1], readLine would never see
    // end of file, and while we held in[0], a write to a dead child would not fail.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        // posix_spawn returns the error number itself, so the text comes from rc and not from
        // errno.
        mError = "posix_spawn " + path + ": " + strerror(rc);
        close(in[1]);
        close(out[0]);
        return;
    }
    mPid = pid;
    mIn = in[1];
    mOut = out[0];
    // A child that exits must not kill us with SIGPIPE when we write to it.
    signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    kill();
    closeFd(&mIn);
    closeFd(&mOut);
}

// The buffer is searched before the pipe is touched. If one read brings "a\nb\n", this call
// returns "a" and the next returns "b" without polling, even when the pipe has closed meanwhile. A
// timeout of 0 can only return a line already buffered.
bool ChildProcess::readLine(std::string* line, int timeoutMs) {
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const size_t newline = mBuffered.find('\n');
        if (newline != std::string::npos) {
            *line = mBuffered.substr(0, newline);
            mBuffered.erase(0, newline + 1);
            return true;
        }
        if (mOut < 0) return false;
        // Recomputed on each pass, so interrupted polls and partial lines use up the one timeout
        // instead of restarting it.
        const int64_t left = deadline - nowMs();
        if (left <= 0) return false;
        struct pollfd pfd = {mOut, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[256];
        const ssize_t n = read(mOut, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // End of file or a read error closes our end for good. Text without a final newline stays
        // in the buffer and is not reported as a line.
        if (n <= 0) {
            closeFd(&mOut);
            return false;
        }
        mBuffered.append(buffer, static_cast<size_t>(n));
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    if (mIn < 0) return false;
    const std::string text = line + "\n";
    size_t done = 0;
    // A pipe may accept only part of the text, so writing resumes at done. With SIGPIPE ignored, a
    // child that has gone shows up as a failed write and gives false.
    while (done < text.size()) {
        const ssize_t n = write(mIn, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::closeInput() {
    closeFd(&mIn);
}

int ChildProcess::kill() {
    // The guard matters for more than speed: kill with pid -1 would signal every process we may
    // signal, and a reaped pid may already belong to another process. If no child was started, the
    // result is the initial 0.
    if (!running()) return mStatus;
    ::kill(mPid, SIGKILL);
    while (waitpid(mPid, &mStatus, 0) < 0 && errno == EINTR) {
    }
    mReaped = true;
    return mStatus;
}

bool ChildProcess::wait(int timeoutMs, int* status) {
    if (!running()) {
        if (status != nullptr) *status = mStatus;
        return mPid > 0;
    }
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        // WNOHANG returns 0 while the child runs. The check comes before the deadline test, so a
        // timeout of 0 still makes one check and can reap a child that has already exited.
        const pid_t done = waitpid(mPid, &mStatus, WNOHANG);
        if (done == mPid) {
            mReaped = true;
            if (status != nullptr) *status = mStatus;
            return true;
        }
        if (nowMs() >= deadline) return false;
        usleep(2000);
    }
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

ServiceDir::ServiceDir() {
    const char* tmp = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/binder-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes it mode 0700, owned by us: what the transport expects.
    if (mkdtemp(buffer.data()) == nullptr) abort();
    mPath = buffer.data();
    setenv("BINDER_SERVICE_DIR", mPath.c_str(), 1);
}

ServiceDir::~ServiceDir() {
    // FTW_DEPTH visits contents before their directory, which remove needs to find empty. FTW_PHYS
    // keeps the walk from following symbolic links out of the tree. A failed remove returns
    // nonzero and ends the walk.
    nftw(
            mPath.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); },
            16, FTW_DEPTH | FTW_PHYS);
}

int openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the other names are descriptor numbers. With 0, 1 and 2 open, and 3
        // for the directory, the count is 4 and the result 3.
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace test
}  // namespace android
