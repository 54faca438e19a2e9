// EventLoop: the binder thread pool of the socket transport. Its threads
// wait in one epoll set for the descriptors the driver watches and hand
// each event to the driver, one thread per event: every registration is
// one-shot, so a descriptor is handled by one thread at a time until the
// driver arms it again. Another thread starts whenever the last idle one
// takes work, up to the pool's maximum; threads that join the pool serve
// as well and do not count against it. A timer ticks for the driver's
// deadlines while the driver wants it.
//
// Owned by the socket driver, which outlives it (the threads are detached
// and run for the life of the process). Thread-safe; the handler is called
// on pool threads with no lock of the loop held.
#ifndef ANDROID_BINDER_SOCKET_EVENT_LOOP_H
#define ANDROID_BINDER_SOCKET_EVENT_LOOP_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include <utils/Errors.h>
#include <utils/Mutex.h>

#include "../UniqueFd.h"

namespace android {

class EventLoop {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // An event (EPOLLIN, EPOLLOUT, ...) of the descriptor registered
        // under `key`; it is not watched again until rearm().
        virtual void onEvent(uint64_t key, uint32_t events) = 0;
        // A tick of the timer. Whether the driver still has deadlines.
        virtual bool onTick() = 0;
    };

    // How often the timer ticks while it is wanted.
    static constexpr int kTickMs = 100;
    // The key the loop keeps for its timer.
    static constexpr uint64_t kTimerKey = 0;

    EventLoop() = default;

    // Makes the epoll set and the timer and starts the first thread, which
    // calls `handler`. OK or -errno.
    status_t start(Handler* handler);

    // Watches `fd` once for `events` under `key`. OK or -errno.
    status_t add(int fd, uint64_t key, uint32_t events);
    // Watches a registered `fd` once more.
    void rearm(int fd, uint64_t key, uint32_t events);
    void remove(int fd);

    // The timer ticks until a tick finds nothing to do.
    void wantTicks();

    // The calling thread serves until the process ends.
    void join();

    void setMaxThreads(size_t maxThreads);
    // Threads waiting for work now.
    size_t idleThreads() const { return mIdle.load(); }
    // Whether the calling thread is one of the pool's (or joined it).
    static bool onPoolThread();

private:
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    static void* threadMain(void* arg);
    void loop();
    void spawnThread_l() REQUIRES(mLock);
    void tick();
    void setTimer(bool on);

    Handler* mHandler = nullptr;  // set once by start()
    int mEpollFd = -1;            // set once by start()
    int mTimerFd = -1;            // set once by start()
    std::atomic<size_t> mIdle{0};
    std::atomic<bool> mTicksWanted{false};
    std::atomic<bool> mTicking{false};

    Mutex mLock;
    UniqueFd mEpoll GUARDED_BY(mLock);
    UniqueFd mTimer GUARDED_BY(mLock);
    size_t mMaxThreads GUARDED_BY(mLock) = 15;
    size_t mThreads GUARDED_BY(mLock) = 0;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_EVENT_LOOP_H
