/*
 * Reads a chosen system clock in nanoseconds and turns a pair of such times into a millisecond
 * timeout. An unknown clock and a failed read both give 0.
 */
#include <utils/Timers.h>

#include <time.h>

#include <climits>

nsecs_t systemTime(int clock) {
    clockid_t id;
    switch (clock) {
        case SYSTEM_TIME_REALTIME: id = CLOCK_REALTIME; break;
        case SYSTEM_TIME_MONOTONIC: id = CLOCK_MONOTONIC; break;
        case SYSTEM_TIME_PROCESS: id = CLOCK_PROCESS_CPUTIME_ID; break;
        case SYSTEM_TIME_THREAD: id = CLOCK_THREAD_CPUTIME_ID; break;
        case SYSTEM_TIME_BOOTTIME: id = CLOCK_BOOTTIME; break;
        default: return 0;
    }
    struct timespec t {};
    if (clock_gettime(id, &t) != 0) return 0;
    return seconds_to_nanoseconds(t.tv_sec) + t.tv_nsec;
}

int toMillisecondTimeoutDelay(nsecs_t referenceTime, nsecs_t timeoutTime) {
    if (timeoutTime <= referenceTime) return 0;
    // Computed in unsigned arithmetic: the difference may exceed INT64_MAX.
    const uint64_t delay = static_cast<uint64_t>(timeoutTime) - static_cast<uint64_t>(referenceTime);
    // Rounds up so that a wait does not end before the timeout: 1500000 ns becomes 2 ms, not 1.
    const uint64_t ms = delay / 1000000 + (delay % 1000000 != 0 ? 1 : 0);
    // Clamped because the result is an int.
    return ms > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}
