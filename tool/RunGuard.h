// RunGuard: what must happen however a run of the tool ends. It owns the
// tool's signal thread: SIGINT, SIGTERM and SIGHUP are blocked in every
// thread (call blockSignals() first thing in main, before any thread is
// made) and taken by that thread with sigtimedwait, so the clean-up runs in
// an ordinary thread, not in a signal handler. On a signal it discards the
// unfinished output, stops a service started for the run and removes its
// directory, then ends the process by the same signal.
//
// It is also the run's watchdog: the main thread arms a deadline around
// each step that waits on the service; a step that overruns ends the run
// with exit 7 after the same clean-up.
//
// One instance per process, made by instance() and never destroyed (the
// signal thread may use it until the process ends). Any thread may call it.
#ifndef MEDIACAPTURE_TOOL_RUN_GUARD_H
#define MEDIACAPTURE_TOOL_RUN_GUARD_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace android {
namespace tool {

class OutputFile;
class ChildProcess;
class PrivateDir;

class RunGuard {
public:
    // Blocks the signals the guard takes, and ignores SIGPIPE (a closed
    // stdout shows as a failed write instead).
    static void blockSignals();
    // The instance (made on first use).
    static RunGuard& instance();
    // Starts the thread that takes the signals and runs the watchdog (once;
    // later calls do nothing). Until then the process keeps a single thread,
    // and signals stay pending.
    void startThread();

    // What to clean up; null to forget. The objects stay owned by the caller
    // and must outlive the registration.
    void setOutput(OutputFile* output);
    void setService(ChildProcess* child, PrivateDir* dir);

    // Registers an output for the length of a scope, so that no return
    // path can leave the guard pointing at a file that has gone. Declare it
    // after the object that owns the output.
    class OutputScope {
    public:
        OutputScope(RunGuard& guard, OutputFile* output) : mGuard(guard), mActive(output != nullptr) {
            if (mActive) mGuard.setOutput(output);
        }
        ~OutputScope() {
            if (mActive) mGuard.setOutput(nullptr);
        }
        OutputScope(const OutputScope&) = delete;
        OutputScope& operator=(const OutputScope&) = delete;

    private:
        RunGuard& mGuard;
        const bool mActive;
    };

    // The watchdog: `what` names the step ("preparing the source"); null
    // for a step after a failure already reported, whose overrun ends the
    // run without a second message.
    void arm(int timeoutMs, const char* what);
    // As arm(), and while the step runs the watchdog also asks the service
    // check (below) about four times a second: a service that is gone ends
    // the run with exit 7 at once instead of at the deadline. For a step
    // that would otherwise wait for a service to come back.
    void armWatching(int timeoutMs, const char* what);
    void disarm();
    // Whether the run's service has gone (exited, or no longer published);
    // null for none. It is called from the watchdog's thread with only the
    // check's own lock held (setting a new one waits for a call under way),
    // and must itself be bounded.
    void setServiceGoneCheck(std::function<bool()> gone);

    // The normal end: the clean-up of whatever is still registered. After
    // this, a signal only ends the process.
    void finish();

    // Whether a signal is ending the run: what fails meanwhile (the service
    // it stops, the output it removes) is a consequence, not news.
    static bool interrupted();

private:
    RunGuard() = default;
    void run();
    void cleanup_l();

    std::mutex mLock;
    bool mThreadStarted = false;
    OutputFile* mOutput = nullptr;
    ChildProcess* mChild = nullptr;
    PrivateDir* mDir = nullptr;
    std::atomic<long long> mDeadlineMs{0};  // CLOCK_MONOTONIC, 0 when disarmed
    std::atomic<const char*> mStep{""};
    std::atomic<bool> mWatching{false};
    // Held while the check runs, so that clearing it waits for a call in
    // progress (the check may refer to what its owner is about to destroy).
    std::mutex mGoneLock;
    std::function<bool()> mGone;  // guarded by mGoneLock
    static std::atomic<bool> sInterrupted;
};

// Milliseconds on CLOCK_MONOTONIC.
long long monotonicMs();

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_RUN_GUARD_H
