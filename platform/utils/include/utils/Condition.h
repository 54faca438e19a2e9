// Condition: a condition variable on CLOCK_MONOTONIC, used with a Mutex the
// caller holds. Owned with the state it signals about; any thread may wait
// or signal. Wake-ups may be spurious: wait in a loop on the predicate.
#ifndef MC_PLATFORM_UTILS_CONDITION_H
#define MC_PLATFORM_UTILS_CONDITION_H

#include <pthread.h>

#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class Condition {
public:
    enum {
        PRIVATE = 0,  // this process only
        SHARED = 1,   // may live in memory shared with other processes
    };
    enum WakeUpType {
        WAKE_UP_ONE = 0,
        WAKE_UP_ALL = 1,
    };

    Condition();
    explicit Condition(int type);
    ~Condition();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Releases mutex while waiting and holds it again on return.
    // Returns OK when woken, or a negative errno.
    status_t wait(Mutex& mutex) REQUIRES(mutex);
    // As wait, for at most reltime nanoseconds (0 or less: no wait).
    // Returns OK when woken, TIMED_OUT when the time ran out.
    status_t waitRelative(Mutex& mutex, nsecs_t reltime) REQUIRES(mutex);

    void signal();  // wakes one waiter
    void signal(WakeUpType type);
    void broadcast();  // wakes every waiter

private:
    pthread_cond_t mCond;
};

}  // namespace android

#endif  // MC_PLATFORM_UTILS_CONDITION_H
