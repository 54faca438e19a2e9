// DeliveryQueue: the work bound for one process that must not run on the
// sender's thread (one-way calls, death notices), run in the order posted
// on that process's binder thread. WorkCounter counts the work of every
// queue of a driver, so that a caller can wait until all of it is done.
//
// Both are wire-independent: the loopback keeps a queue per simulated
// process; the socket transport runs its death notices on one. Owned
// through strong pointers; the binder
// thread, made on first use and detached, holds its queue until the queue
// is closed and drained. Any thread may post or close. Jobs run with no
// lock held, and are destroyed with none held.
#ifndef ANDROID_BINDER_DELIVERY_QUEUE_H
#define ANDROID_BINDER_DELIVERY_QUEUE_H

#include <pthread.h>
#include <stddef.h>

#include <deque>
#include <functional>
#include <utility>

#include <utils/Condition.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

namespace android {

class WorkCounter : public RefBase {
public:
    void add() {
        Mutex::Autolock _l(mLock);
        mPending++;
    }
    void done() {
        Mutex::Autolock _l(mLock);
        if (mPending > 0 && --mPending == 0) mIdle.broadcast();
    }
    // Until no job is queued or running anywhere. A job that posts another
    // keeps the count above zero, so a chain of jobs is waited for whole.
    void waitIdle() {
        Mutex::Autolock _l(mLock);
        while (mPending != 0) mIdle.wait(mLock);
    }

private:
    Mutex mLock;
    Condition mIdle;
    size_t mPending GUARDED_BY(mLock) = 0;
};

class DeliveryQueue : public RefBase {
public:
    using Job = std::function<void()>;

    // `threadSetup` runs first on the binder thread (to give it the
    // identity of the process it serves). Takes a strong reference to
    // `counter`.
    DeliveryQueue(const sp<WorkCounter>& counter, std::function<void()> threadSetup)
        : mCounter(counter), mThreadSetup(std::move(threadSetup)) {}

    // Queues `job` (taken over). OK; DEAD_OBJECT once the queue is closed;
    // FAILED_TRANSACTION when the binder thread cannot be made. On an error
    // the job is destroyed before returning.
    status_t post(Job job) {
        status_t status = OK;
        {
            Mutex::Autolock _l(mLock);
            if (mClosed) {
                status = DEAD_OBJECT;
            } else if (!mThreadStarted && !startThread_l()) {
                status = FAILED_TRANSACTION;
            } else {
                mCounter->add();
                mJobs.push_back(std::move(job));
                mWork.signal();
            }
        }
        // A refused job is destroyed with the argument, with no lock held.
        return status;
    }

    // Refuses further jobs and drops those not yet started (destroyed here,
    // with no lock held). A job already running finishes; then the thread
    // ends.
    void close() {
        std::deque<Job> dropped;
        {
            Mutex::Autolock _l(mLock);
            mClosed = true;
            dropped.swap(mJobs);
            mWork.signal();
        }
        const size_t count = dropped.size();
        dropped.clear();
        for (size_t i = 0; i < count; i++) mCounter->done();
    }

    // True on the binder thread of any queue.
    static bool onBinderThread() { return tOnBinderThread; }

private:
    DeliveryQueue(const DeliveryQueue&) = delete;
    DeliveryQueue& operator=(const DeliveryQueue&) = delete;

    bool startThread_l() REQUIRES(mLock) {
        // The thread's own strong reference, given back when it ends.
        incStrong(this);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &DeliveryQueue::threadMain, this) != 0) {
            decStrong(this);
            return false;
        }
        pthread_detach(thread);
        mThreadStarted = true;
        return true;
    }

    static void* threadMain(void* arg) {
        DeliveryQueue* self = static_cast<DeliveryQueue*>(arg);
        tOnBinderThread = true;
        if (self->mThreadSetup) self->mThreadSetup();
        self->serve();
        self->decStrong(self);
        return nullptr;
    }

    void serve() {
        for (;;) {
            Job job;
            {
                Mutex::Autolock _l(mLock);
                while (mJobs.empty() && !mClosed) mWork.wait(mLock);
                if (mJobs.empty()) return;
                job = std::move(mJobs.front());
                mJobs.pop_front();
            }
            job();
            job = nullptr;
            mCounter->done();
        }
    }

    static inline thread_local bool tOnBinderThread = false;

    // Constant after construction.
    const sp<WorkCounter> mCounter;
    const std::function<void()> mThreadSetup;

    Mutex mLock;
    Condition mWork;
    std::deque<Job> mJobs GUARDED_BY(mLock);
    bool mClosed GUARDED_BY(mLock) = false;
    bool mThreadStarted GUARDED_BY(mLock) = false;
};

} // namespace android

#endif // ANDROID_BINDER_DELIVERY_QUEUE_H
