// Time in nanoseconds (nsecs_t) read from the system clocks, and unit
// conversions. Free functions without state: any thread.
#ifndef MC_PLATFORM_UTILS_TIMERS_H
#define MC_PLATFORM_UTILS_TIMERS_H

#include <stdint.h>

typedef int64_t nsecs_t;  // nanoseconds

enum {
    SYSTEM_TIME_REALTIME = 0,   // wall clock, may jump
    SYSTEM_TIME_MONOTONIC = 1,  // never goes back; stops in suspend
    SYSTEM_TIME_PROCESS = 2,    // CPU time of this process
    SYSTEM_TIME_THREAD = 3,     // CPU time of the calling thread
    SYSTEM_TIME_BOOTTIME = 4,   // monotonic, counting suspend
};

// The current time of clock in nanoseconds; 0 for an unknown clock.
nsecs_t systemTime(int clock = SYSTEM_TIME_MONOTONIC);

// A poll(2)-style timeout in milliseconds from referenceTime until timeoutTime,
// rounded up so a wait never ends early: 0 once timeoutTime has passed,
// at most INT32_MAX.
int toMillisecondTimeoutDelay(nsecs_t referenceTime, nsecs_t timeoutTime);

// Conversions truncate towards zero; the caller keeps values in range.
constexpr nsecs_t seconds_to_nanoseconds(nsecs_t secs) { return secs * 1000000000; }
constexpr nsecs_t milliseconds_to_nanoseconds(nsecs_t ms) { return ms * 1000000; }
constexpr nsecs_t microseconds_to_nanoseconds(nsecs_t us) { return us * 1000; }
constexpr nsecs_t nanoseconds_to_seconds(nsecs_t ns) { return ns / 1000000000; }
constexpr nsecs_t nanoseconds_to_milliseconds(nsecs_t ns) { return ns / 1000000; }
constexpr nsecs_t nanoseconds_to_microseconds(nsecs_t ns) { return ns / 1000; }

constexpr nsecs_t s2ns(nsecs_t v) { return seconds_to_nanoseconds(v); }
constexpr nsecs_t ms2ns(nsecs_t v) { return milliseconds_to_nanoseconds(v); }
constexpr nsecs_t us2ns(nsecs_t v) { return microseconds_to_nanoseconds(v); }
constexpr nsecs_t ns2s(nsecs_t v) { return nanoseconds_to_seconds(v); }
constexpr nsecs_t ns2ms(nsecs_t v) { return nanoseconds_to_milliseconds(v); }
constexpr nsecs_t ns2us(nsecs_t v) { return nanoseconds_to_microseconds(v); }

#endif  // MC_PLATFORM_UTILS_TIMERS_H
