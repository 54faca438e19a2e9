/*
 * Checks unit conversions, the rounding of a timeout to whole milliseconds, and readings of the
 * system clocks. The first conversions are asserted at compile time, so those functions must stay
 * constexpr.
 */
#include <utils/Timers.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(Timers, ConversionsTruncateTowardsZero) {
    static_assert(seconds_to_nanoseconds(3) == 3000000000LL, "");
    static_assert(milliseconds_to_nanoseconds(5) == 5000000LL, "");
    static_assert(microseconds_to_nanoseconds(7) == 7000LL, "");
    EXPECT_EQ(1, nanoseconds_to_seconds(1999999999));
    EXPECT_EQ(1, nanoseconds_to_milliseconds(1999999));
    // Flooring would give -2 here.
    EXPECT_EQ(-1, nanoseconds_to_milliseconds(-1999999));
    EXPECT_EQ(2, nanoseconds_to_microseconds(2999));
    EXPECT_EQ(ms2ns(1500), s2ns(1) + ms2ns(500));
}

TEST(Timers, MillisecondTimeoutDelayRoundsUpAndSaturates) {
    struct Case {
        nsecs_t reference;
        nsecs_t timeout;
        int expected;
    };
    // A part of a millisecond counts as a whole one, so 1000001 ns gives 2 and a wait can't end
    // early. A timeout at or before the reference gives 0. In the last row the plain difference
    // would overflow 64 bits.
    const Case cases[] = {
            {100, 100, 0},
            {100, 50, 0},
            {0, 1, 1},
            {0, 1000000, 1},
            {0, 1000001, 2},
            {s2ns(10), s2ns(12), 2000},
            {0, INT64_MAX, INT_MAX},
            {INT64_MIN, INT64_MAX, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reference << " -> " << c.timeout);
        EXPECT_EQ(c.expected, toMillisecondTimeoutDelay(c.reference, c.timeout));
    }
}

TEST(Timers, SystemTimeClocks) {
    const nsecs_t first = systemTime();
    const nsecs_t second = systemTime(SYSTEM_TIME_MONOTONIC);
    EXPECT_GT(first, 0);
    // Equality is allowed because two quick readings may coincide.
    EXPECT_LE(first, second);
    EXPECT_GT(systemTime(SYSTEM_TIME_REALTIME), s2ns(1500000000));  // after 2017
    EXPECT_GT(systemTime(SYSTEM_TIME_BOOTTIME), 0);
    // An unknown clock number yields 0.
    EXPECT_EQ(0, systemTime(99));
}

}  // namespace
