// Condition: timeouts report TIMED_OUT, and signal/broadcast wake waiters
// that are really waiting.
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace android {
namespace {

TEST(Condition, WaitRelativeReportsTimedOutWithoutASignal) {
    Mutex mutex;
    Condition condition;
    Mutex::Autolock lock(mutex);
    for (nsecs_t reltime : {ms2ns(2), nsecs_t(0), nsecs_t(-1)}) {
        SCOPED_TRACE(reltime);
        status_t status;
        int attempts = 0;
        // Nobody signals, so OK could only be a spurious wake-up.
        do {
            status = condition.waitRelative(mutex, reltime);
        } while (status == OK && ++attempts < 100);
        EXPECT_EQ(TIMED_OUT, status);
    }
}

// Waiters count themselves under the lock before waiting, so once the
// signalling thread holds the lock and sees them all, each is inside wait.
struct Gate {
    Mutex mLock;
    Condition mCondition;
    int mWaiting GUARDED_BY(mLock) = 0;
    int mWoken GUARDED_BY(mLock) = 0;
    int mTimedOut GUARDED_BY(mLock) = 0;
    bool mOpen GUARDED_BY(mLock) = false;

    void pass(bool relative) {
        Mutex::Autolock lock(mLock);
        ++mWaiting;
        while (!mOpen) {
            // A generous bound turns a lost wake-up into a failure, not a hang.
            const status_t status =
                    relative ? mCondition.waitRelative(mLock, s2ns(30)) : mCondition.wait(mLock);
            if (status == TIMED_OUT) {
                ++mTimedOut;
                return;
            }
        }
        ++mWoken;
    }

    void waitUntilWaiting(int count) {
        for (;;) {
            {
                Mutex::Autolock lock(mLock);
                if (mWaiting == count) return;
            }
            std::this_thread::yield();
        }
    }
};

TEST(Condition, SignalAndBroadcastWakeWaiters) {
    struct Case {
        const char* name;
        int waiters;
        bool relative;
        void (*wake)(Condition&);
    };
    const Case cases[] = {
            {"signal wakes the one waiter", 1, true, [](Condition& c) { c.signal(); }},
            {"WAKE_UP_ONE wakes the one waiter", 1, false,
             [](Condition& c) { c.signal(Condition::WAKE_UP_ONE); }},
            {"broadcast wakes all", 3, true, [](Condition& c) { c.broadcast(); }},
            {"WAKE_UP_ALL wakes all", 3, false,
             [](Condition& c) { c.signal(Condition::WAKE_UP_ALL); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        std::vector<std::thread> threads;
        for (int i = 0; i < c.waiters; ++i) threads.emplace_back([&] { gate.pass(c.relative); });
        gate.waitUntilWaiting(c.waiters);
        {
            Mutex::Autolock lock(gate.mLock);
            gate.mOpen = true;
            c.wake(gate.mCondition);
        }
        for (auto& thread : threads) thread.join();
        Mutex::Autolock lock(gate.mLock);
        EXPECT_EQ(c.waiters, gate.mWoken);
        EXPECT_EQ(0, gate.mTimedOut);
    }
}

}  // namespace
}  // namespace android
