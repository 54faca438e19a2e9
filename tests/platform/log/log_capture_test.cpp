// LogCapture: every line of its tag whatever the stderr filter, and one
// order for all captures, also with many threads logging.
#include <log/log.h>
#include <log/log_capture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace android {
namespace {

TEST(LogCapture, GetsEveryPriorityOfItsTagOnly) {
    // Logged before the capture exists, so it must not be among the lines counted below.
    __android_log_print(ANDROID_LOG_ERROR, "CaptureTest", "before");
    LogCapture capture("CaptureTest");
    for (int prio = ANDROID_LOG_VERBOSE; prio <= ANDROID_LOG_FATAL; ++prio) {
        __android_log_print(prio, "CaptureTest", "prio %d", prio);
        __android_log_print(prio, "CaptureTestOther", "not mine");
    }
    __android_log_write(ANDROID_LOG_INFO, "CaptureTest", "two\nlines\n");
    __android_log_print(ANDROID_LOG_INFO, "CaptureTest", "%s", std::string(5000, 'y').c_str());

    const std::vector<LogLine> lines = capture.lines();
    // Six priorities, the two-line message and the long one. Embedded newlines do not split a
    // message into several lines.
    ASSERT_EQ(8u, lines.size());
    for (int prio = ANDROID_LOG_VERBOSE; prio <= ANDROID_LOG_FATAL; ++prio) {
        // Priorities start at ANDROID_LOG_VERBOSE, which is 2, so priority 2 is at index 0 and
        // ANDROID_LOG_FATAL, 7, at index 5.
        const LogLine& line = lines[prio - ANDROID_LOG_VERBOSE];
        EXPECT_EQ(prio, line.priority);
        EXPECT_EQ("CaptureTest", line.tag);
        EXPECT_EQ("prio " + std::to_string(prio), line.message);
    }
    EXPECT_EQ("two\nlines", lines[6].message);  // the trailing newline dropped
    // The message of 5000 characters is cut to its first 4068.
    EXPECT_EQ(std::string(4068, 'y'), lines[7].message);

    // Drops what was collected but keeps capturing, as the next write shows.
    capture.clear();
    EXPECT_TRUE(capture.messages().empty());
    __android_log_write(ANDROID_LOG_DEBUG, "CaptureTest", "after clear");
    EXPECT_EQ(std::vector<std::string>({"after clear"}), capture.messages());
}

TEST(LogCapture, AllCapturesSeeOneOrderAcrossThreads) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    // Created before any thread logs, so both must hold the full sequence.
    LogCapture first("OrderTest");
    LogCapture second("OrderTest");
    LogCapture other("OrderTestOther");

    // Captures that come and go while the threads log see a contiguous
    // stretch of the full sequence.
    std::atomic<bool> done{false};
    std::vector<std::vector<std::string>> windows;
    std::thread churn([&] {
        while (!done.load()) {
            auto transient = std::make_unique<LogCapture>("OrderTest");
            std::this_thread::yield();
            // Only the churn thread touches `windows` until it is joined, so no lock is needed.
            // The messages are taken before `transient` is destroyed at the end of the iteration.
            windows.push_back(transient->messages());
        }
    });

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                __android_log_print(ANDROID_LOG_VERBOSE, "OrderTest", "%d %d", t, i);
                // Thirty lines from each thread, 240 in all, under a tag that must not turn up in
                // the other two captures.
                if (i % 10 == 0) __android_log_print(ANDROID_LOG_VERBOSE, "OrderTestOther", "%d", t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Set only after the loggers have finished, so captures keep coming and going for as long as
    // lines are written.
    done.store(true);
    churn.join();

    const std::vector<std::string> sequence = first.messages();
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines), sequence.size());
    EXPECT_EQ(sequence, second.messages());
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines / 10), other.messages().size());

    // Each thread's lines come in the order it wrote them.
    std::map<int, int> next;
    for (const std::string& message : sequence) {
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(message.c_str(), "%d %d", &t, &i)) << message;
        // A thread not seen before starts at 0, so a lost, repeated or reordered line fails here.
        EXPECT_EQ(next[t], i) << "thread " << t;
        next[t] = i + 1;
    }
    for (const auto& window : windows) {
        // A capture that lived while nothing was logged is empty, and `front` needs at least one
        // element.
        if (window.empty()) continue;
        // Each "thread index" pair is written once, so the first match is the only place where the
        // window can start.
        auto start = std::find(sequence.begin(), sequence.end(), window.front());
        ASSERT_NE(sequence.end(), start);
        // The `std::equal` below reads as many elements from `start` as the window holds, so they
        // must be known to exist first.
        ASSERT_LE(window.size(), static_cast<size_t>(sequence.end() - start));
        EXPECT_TRUE(std::equal(window.begin(), window.end(), start));
    }
}

}  // namespace
}  // namespace android
