// Runs pool threads over one epoll set: loop() waits for a single event, may start another thread
// to wait in its place, then calls tick() for the timer's key or the handler for other keys.
// start() must come first, as it creates the descriptors the rest uses. mLock covers thread
// creation and its limit; the idle count and timer flags are atomics.
#define LOG_TAG "SocketDriver"

#include "EventLoop.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <log/log.h>

namespace android {

namespace {

thread_local bool tPoolThread = false;

} // namespace

status_t EventLoop::start(Handler* handler) {
    Mutex::Autolock _l(mLock);
    mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
    if (!mEpoll.ok()) return -errno;
    mTimer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!mTimer.ok()) return -errno;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kTimerKey;
    if (epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mTimer.get(), &ev) != 0) return -errno;
    mHandler = handler;
    // Plain copies, set before the first thread exists, so pool threads can read them without
    // mLock.
    mEpollFd = mEpoll.get();
    mTimerFd = mTimer.get();
    spawnThread_l();
    return OK;
}

status_t EventLoop::add(int fd, uint64_t key, uint32_t events) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = key;
    if (epoll_ctl(mEpollFd, EPOLL_CTL_ADD, fd, &ev) != 0) return -errno;
    return OK;
}

void EventLoop::rearm(int fd, uint64_t key, uint32_t events) {
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = key;
    // A one-shot event leaves the descriptor registered but disabled, hence MOD; adding it again
    // would fail with EEXIST.
    epoll_ctl(mEpollFd, EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::remove(int fd) {
    epoll_ctl(mEpollFd, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::setTimer(bool on) {
    struct itimerspec period;
    memset(&period, 0, sizeof(period));
    if (on) {
        period.it_value.tv_nsec = kTickMs * 1000000L;
        period.it_interval.tv_nsec = kTickMs * 1000000L;
    }
    timerfd_settime(mTimerFd, 0, &period, nullptr);
}

void EventLoop::wantTicks() {
    mTicksWanted.store(true);
    // Only a call that finds ticking off arms the timer; arming it on each call would keep pushing
    // the next tick back.
    if (!mTicking.exchange(true)) setTimer(true);
}

void EventLoop::tick() {
    uint64_t expirations;
    // Left unread, the expiry would make the timer report again as soon as it is rearmed.
    while (read(mTimerFd, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
    }
    // Cleared before the handler runs, so a request made during onTick() is still seen after it.
    mTicksWanted.store(false);
    const bool more = mHandler->onTick();
    if (!more && !mTicksWanted.load()) {
        mTicking.store(false);
        setTimer(false);
        // Wanted again while it was being stopped.
        if (mTicksWanted.load() && !mTicking.exchange(true)) setTimer(true);
    }
    rearm(mTimerFd, kTimerKey, EPOLLIN);
}

void EventLoop::spawnThread_l() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &EventLoop::threadMain, this) != 0) {
        ALOGE("cannot start a binder thread: %s", strerror(errno));
        return;
    }
    pthread_detach(thread);
    mThreads++;
}

void* EventLoop::threadMain(void* arg) {
    EventLoop* self = static_cast<EventLoop*>(arg);
    char name[16];
    static std::atomic<int> sCount{0};
    snprintf(name, sizeof(name), "binder:%d_%d", static_cast<int>(getpid()), ++sCount);
    pthread_setname_np(pthread_self(), name);
    self->loop();
    return nullptr;
}

void EventLoop::join() {
    loop();
}

bool EventLoop::onPoolThread() {
    return tPoolThread;
}

void EventLoop::loop() {
    tPoolThread = true;
    for (;;) {
        // The fetch_sub() below returns the count before it: 1 means this was the last thread
        // waiting, 2 that another still is. Joined threads count here too.
        mIdle.fetch_add(1);
        struct epoll_event ev;
        const int n = epoll_wait(mEpollFd, &ev, 1, -1);
        // Someone must be left waiting for the next event.
        if (mIdle.fetch_sub(1) == 1 && n > 0) {
            Mutex::Autolock _l(mLock);
            if (mThreads < mMaxThreads) spawnThread_l();
        }
        if (n <= 0) continue;
        if (ev.data.u64 == kTimerKey) {
            tick();
            continue;
        }
        mHandler->onEvent(ev.data.u64, ev.events);
    }
}

void EventLoop::setMaxThreads(size_t maxThreads) {
    Mutex::Autolock _l(mLock);
    // Zero becomes 1. Lowering the maximum ends no running thread; it only holds back new ones.
    mMaxThreads = maxThreads > 0 ? maxThreads : 1;
}

} // namespace android
