#include "RunGuard.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "ExitCodes.h"
#include "OutputFile.h"
#include "ServiceProcess.h"

namespace android {
namespace tool {

namespace {

sigset_t guardedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The service stops within this after SIGTERM, or is killed.
const int kServiceGraceMs = 2000;

}  // namespace

std::atomic<bool> RunGuard::sInterrupted{false};

bool RunGuard::interrupted() { return sInterrupted.load(); }

long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void RunGuard::blockSignals() {
    const sigset_t set = guardedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

RunGuard& RunGuard::instance() {
    static RunGuard* guard = new RunGuard();
    return *guard;
}

void RunGuard::startThread() {
    std::lock_guard<std::mutex> _l(mLock);
    if (mThreadStarted) return;
    mThreadStarted = true;
    std::thread([this] { run(); }).detach();
}

void RunGuard::setOutput(OutputFile* output) {
    std::lock_guard<std::mutex> _l(mLock);
    mOutput = output;
}

void RunGuard::setService(ChildProcess* child, PrivateDir* dir) {
    std::lock_guard<std::mutex> _l(mLock);
    mChild = child;
    mDir = dir;
}

void RunGuard::arm(int timeoutMs, const char* what) {
    mWatching.store(false);
    mStep.store(what);
    mDeadlineMs.store(monotonicMs() + timeoutMs);
}

void RunGuard::armWatching(int timeoutMs, const char* what) {
    arm(timeoutMs, what);
    mWatching.store(true);
}

void RunGuard::disarm() {
    mDeadlineMs.store(0);
    mWatching.store(false);
}

void RunGuard::setServiceGoneCheck(std::function<bool()> gone) {
    std::lock_guard<std::mutex> _l(mGoneLock);
    mGone = std::move(gone);
}

void RunGuard::cleanup_l() {
    if (mOutput != nullptr) mOutput->discard();
    if (mChild != nullptr) mChild->stop(kServiceGraceMs);
    if (mDir != nullptr) mDir->remove();
    mOutput = nullptr;
    mChild = nullptr;
    mDir = nullptr;
}

void RunGuard::finish() {
    disarm();
    std::lock_guard<std::mutex> _l(mLock);
    cleanup_l();
}

void RunGuard::run() {
    const sigset_t set = guardedSignals();
    for (;;) {
        struct timespec tick = {0, 100 * 1000 * 1000};
        const int sig = sigtimedwait(&set, nullptr, &tick);
        if (sig > 0) {
            sInterrupted.store(true);
            // End a progress bar's line before the shell's prompt comes.
            if (isatty(STDERR_FILENO) == 1) {
                ssize_t ignored = write(STDERR_FILENO, "\n", 1);
                (void)ignored;
            }
            // The lock is kept until the process ends, so that the main
            // thread, whose run the clean-up may just have failed (the service
            // it stopped), cannot end the process with an exit status first:
            // its finish() waits for this lock.
            mLock.lock();
            cleanup_l();
            // End the way the signal would have: the caller's shell sees it.
            signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
            _exit(128 + sig);
        }
        if (mWatching.load() && mDeadlineMs.load() != 0) {
            bool isGone = false;
            {
                std::lock_guard<std::mutex> _l(mGoneLock);
                isGone = mGone && mGone();
            }
            // Acted on only if the step is still under way: a step that has
            // ended has its own answer.
            if (isGone && mWatching.load() && mDeadlineMs.load() != 0) {
                mLock.lock();  // kept, as above
                cleanup_l();
                const std::string line = std::string("mediacapture: the capture service went away while ") +
                                         mStep.load() + "\n";
                ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
                (void)ignored;
                _exit(kExitService);
            }
        }
        const long long deadline = mDeadlineMs.load();
        if (deadline != 0 && monotonicMs() > deadline) {
            mLock.lock();  // kept, as above
            cleanup_l();
            const char* step = mStep.load();
            if (step != nullptr) {
                const std::string line =
                        std::string("mediacapture: the capture service stopped answering while ") + step + "\n";
                ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
                (void)ignored;
            }
            _exit(kExitService);
        }
    }
}

}  // namespace tool
}  // namespace android
