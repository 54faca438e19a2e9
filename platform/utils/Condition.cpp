/*
 * Wraps a pthread condition variable whose timed waits run on the monotonic clock, so setting the
 * wall clock neither shortens nor stretches them. The waits hand the Mutex's own pthread handle
 * down and negate pthread's positive error, which leaves 0 as OK. Both constructors meet in the
 * one taking a type.
 */
#include <utils/Condition.h>

#include <errno.h>
#include <stdint.h>
#include <time.h>

namespace android {

Condition::Condition() : Condition(PRIVATE) {}

Condition::Condition(int type) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock waitRelative reads, or its absolute deadline would be measured on
    // another time base.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (type == SHARED) pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&mCond, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition() {
    pthread_cond_destroy(&mCond);
}

status_t Condition::wait(Mutex& mutex) {
    return -pthread_cond_wait(&mCond, &mutex.mMutex);
}

status_t Condition::waitRelative(Mutex& mutex, nsecs_t reltime) {
    if (reltime < 0) reltime = 0;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const nsecs_t nowNs = seconds_to_nanoseconds(now.tv_sec) + now.tv_nsec;
    // Saturate rather than overflow for very long waits.
    const nsecs_t deadline = reltime > INT64_MAX - nowNs ? INT64_MAX : nowNs + reltime;
    struct timespec ts {};
    // A deadline of 2500000000 splits into 2 s and 500000000 ns.
    ts.tv_sec = static_cast<time_t>(deadline / 1000000000);
    ts.tv_nsec = static_cast<long>(deadline % 1000000000);
    return -pthread_cond_timedwait(&mCond, &mutex.mMutex, &ts);
}

void Condition::signal() {
    pthread_cond_signal(&mCond);
}

void Condition::signal(WakeUpType type) {
    if (type == WAKE_UP_ALL) {
        broadcast();
    } else {
        signal();
    }
}

void Condition::broadcast() {
    pthread_cond_broadcast(&mCond);
}

}  // namespace android
