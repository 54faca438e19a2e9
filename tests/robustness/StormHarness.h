// The scaffolding of the robustness tests: simulated processes on the
// loopback and a way to hand a binder from one to another, descriptors of
// every kind a peer may send, a count of this process's open descriptors,
// a register of the objects a test made (each must be gone at the end),
// and a watchdog that stops the program when a call does not come back.
//
// Everything here is for the test thread, except LeakTracker::track and
// Watchdog::note, which any thread may call.
#ifndef MC_TESTS_ROBUSTNESS_STORM_HARNESS_H
#define MC_TESTS_ROBUSTNESS_STORM_HARNESS_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IBinder.h>
#include <binder/LoopbackDriver.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {
namespace robustness {

// --- descriptors ---------------------------------------------------------------

// Owns one descriptor of the test; closes it when it goes. Move-only.
class ScopedFd {
public:
    ScopedFd() = default;
    explicit ScopedFd(int fd) : mFd(fd) {}
    ~ScopedFd();
    ScopedFd(ScopedFd&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    ScopedFd& operator=(ScopedFd&& other) noexcept;
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const { return mFd; }

private:
    int mFd = -1;
};

// Descriptors of every kind a peer might send, owned by the kit: memfds
// sealed and not (and sealed against writing, empty, sparse and large),
// the sealed one reopened read-only and as a bare path (O_PATH), /dev/null,
// a pipe, a socket pair, a directory, a regular file; and numbers that can
// never be open (at and past the descriptor limit).
class FdKit {
public:
    FdKit();

    static constexpr size_t kUnsealedSize = 8192;

    // Every open descriptor of the kit.
    std::vector<int> open() const;
    std::vector<int> closed() const { return mClosed; }
    // The memfd without seals (kUnsealedSize bytes), which anyone holding
    // it may shrink.
    int unsealed() const { return mUnsealed; }

    // A memfd of `size` bytes with `seals` added, its bytes set to `fill`;
    // -1 on failure (with a test failure).
    static ScopedFd memfd(size_t size, int seals, uint8_t fill);

private:
    std::vector<ScopedFd> mOpen;
    std::vector<int> mClosed;
    int mUnsealed = -1;
};

// The number of descriptors this process has open, from /proc/self/fd.
int openFdCount();

// --- objects ---------------------------------------------------------------------

// Remembers objects weakly, each with a label, so that a test can tell at
// the end which of them something still keeps alive.
class LeakTracker {
public:
    void track(const sp<IBinder>& object, const char* label);
    size_t size() const;
    // How many of the objects can still be promoted, and the labels of the
    // first few of them.
    size_t survivors(std::vector<std::string>* firstLabels) const;

private:
    mutable std::mutex mLock;
    std::vector<std::pair<wp<IBinder>, const char*>> mObjects;
};

// The end of every storm: nothing that `tracker` follows is still alive,
// and the process has as many descriptors open as it had before (adds
// test failures naming what was left).
void expectNothingLeft(const LeakTracker& tracker, int fdsBefore);

// --- processes -------------------------------------------------------------------

sp<LoopbackDriver> loopback();
// Runs fn as a thread of `process`, adding a failure when it cannot.
void runIn(int process, const std::function<void()>& fn);
// `object`, first sent by `from`, as `to` receives it: through the service
// manager, under a name that a process-lifetime placeholder takes over at
// once, so the manager keeps no reference to it.
sp<IBinder> handOver(int from, int to, const sp<IBinder>& object);
// Publishes `object` under `name` from `process`.
void publish(int process, const char* name, const sp<IBinder>& object);
// Points every name the manager lists at the placeholder, so that it lets
// go of whatever a test published. Returns how many names there were.
size_t retireAllNames();

// --- hangs -----------------------------------------------------------------------

// Stops the whole program with a message naming the call in progress when
// no progress is noted for `limit`: a call that never returns is a hang,
// and waiting for the harness's timeout would lose which call it was.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // What is about to run; `what` must outlive the watchdog.
    void note(const char* what, uint64_t index, uint64_t seed);

private:
    void watch();

    const std::chrono::seconds mLimit;
    std::atomic<uint64_t> mProgress{0};
    std::atomic<const char*> mWhat{"start"};
    std::atomic<uint64_t> mIndex{0};
    std::atomic<uint64_t> mSeed{0};
    std::mutex mLock;
    std::condition_variable mStop;
    bool mStopped = false;
    std::thread mThread;
};

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_STORM_HARNESS_H
