// Helpers of the client object's tests: readable names for states,
// statuses and codes; a description of an object's state words that can be
// set up and compared in one go; expected log lines; a listener that
// records what it is given; a sized source file; bounded waits; and the
// fixtures that run the scripted service in a simulated process of its own
// (every call then crosses the loopback transport through the real proxies
// and stubs) or in this process.
#ifndef MC_TESTS_CLIENT_CLIENT_TEST_SUPPORT_H
#define MC_TESTS_CLIENT_CLIENT_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/LoopbackDriver.h>
#include <log/log.h>
#include <log/log_capture.h>
#include <media/MediaCapture.h>

#include "FakeMediaCaptureService.h"
#include "MediaCaptureInspector.h"

namespace android {
namespace test {

// --- names -------------------------------------------------------------------

std::string stateName(int32_t state);      // "CAPTURE_STATE_PREPARED (8)"
std::string streamName(int32_t stream);    // "STREAM_READY (2)"
std::string captureName(int32_t capture);  // "CAPTURE_RUNNING (1)"
// The client's codes by name, the platform's through statusToString.
std::string statusName(status_t status);

#define EXPECT_STATUS(expected, actual) \
    EXPECT_EQ(::android::test::statusName(expected), ::android::test::statusName(actual))
#define EXPECT_STATE(expected, actual) \
    EXPECT_EQ(::android::test::stateName(expected), ::android::test::stateName(actual))

std::string format(const char* fmt, ...) __attribute__((__format__(printf, 1, 2)));

// --- state words -------------------------------------------------------------

// Everything a request or an event may move.
struct Given {
    int32_t state = CAPTURE_STATE_IDLE;
    int32_t stream = STREAM_IDLE;
    int32_t capture = CAPTURE_IDLE;
    bool pending = false;
    int32_t start = 0;
    int32_t end = 0;
    bool remote = true;  // the object holds a remote capture

    // Copies with one word changed, for tables.
    Given withState(int32_t v) const { Given g = *this; g.state = v; return g; }
    Given withStream(int32_t v) const { Given g = *this; g.stream = v; return g; }
    Given withCapture(int32_t v) const { Given g = *this; g.capture = v; return g; }
    Given withPending(bool v = true) const { Given g = *this; g.pending = v; return g; }
    Given withWindow(int32_t s, int32_t e) const {
        Given g = *this;
        g.start = s;
        g.end = e;
        return g;
    }
    Given withRemote(bool v) const { Given g = *this; g.remote = v; return g; }
    Given withoutRemote() const { return withRemote(false); }
};

// An object in `state`, the rest as after construction.
inline Given at(int32_t state) {
    Given given;
    given.state = state;
    return given;
}

// Short names for the tables.
constexpr int32_t kError = CAPTURE_STATE_ERROR;
constexpr int32_t kIdle = CAPTURE_STATE_IDLE;
constexpr int32_t kInitialized = CAPTURE_STATE_INITIALIZED;
constexpr int32_t kPreparing = CAPTURE_STATE_PREPARING;
constexpr int32_t kPrepared = CAPTURE_STATE_PREPARED;
constexpr int32_t kStarted = CAPTURE_STATE_STARTED;
constexpr int32_t kPaused = CAPTURE_STATE_PAUSED;
constexpr int32_t kStopped = CAPTURE_STATE_STOPPED;

// A status no part of the client makes itself: what the fake answers when
// a row has the remote capture refuse.
constexpr status_t kRemoteError = -1234;

std::string describe(const Given& given);
Given observe(const MediaCapture& c);
// Puts `c` into `given`: without a remote capture through a real
// disconnect (which moves nothing else), the words through the inspector.
void bring(MediaCapture& c, const Given& given);

// --- log lines ---------------------------------------------------------------

// An expected line; "{p}" in the text stands for the object's address.
struct Line {
    int priority;
    std::string text;
};
inline Line V(std::string text) { return Line{ANDROID_LOG_VERBOSE, std::move(text)}; }
inline Line W(std::string text) { return Line{ANDROID_LOG_WARN, std::move(text)}; }
inline Line E(std::string text) { return Line{ANDROID_LOG_ERROR, std::move(text)}; }

// "V text", "W text", "E text": what the comparisons print.
std::vector<std::string> expectedLines(const std::vector<Line>& lines, const void* object);
std::vector<std::string> capturedLines(const LogCapture& log);
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// --- waits -------------------------------------------------------------------

// A one-shot flag with a bounded wait.
class Flag {
public:
    void set();
    bool isSet() const;
    // False at kDeadline.
    bool wait() const;

private:
    mutable std::mutex mLock;
    mutable std::condition_variable mCond;
    bool mSet = false;
};

// A thread whose end is awaited with a deadline: reaching it means a
// deadlock, and the whole test program stops there with `what`, rather than
// hanging until the harness kills it.
class Worker {
public:
    explicit Worker(std::function<void()> body);
    ~Worker();
    void join(const char* what);

private:
    Flag mDone;
    std::thread mThread;
};

// Stops the test program when `flag` is not set by kDeadline.
void awaitOrAbort(const Flag& flag, const char* what);

// --- listener ----------------------------------------------------------------

// What a listener was given.
struct Event {
    int msg;
    int ext1;
    int ext2;
    std::string obj;  // "null", "empty", or "int32 N" (its first value, read from its position)
    std::thread::id thread;
};
std::string describe(const Event& event);  // "msg=5 ext1=0 ext2=0 obj=empty"

class RecordingListener : public MediaCaptureListener {
public:
    using Hook = std::function<void(const Event&)>;

    // Runs inside every callback, after the event is recorded.
    void setHook(Hook hook);

    std::vector<Event> events() const;
    std::vector<std::string> texts() const;
    std::vector<int> msgs() const;
    size_t count() const;
    // Until `n` events were received; false at kDeadline.
    bool waitForEvents(size_t n) const;
    // The most callbacks that ever ran at once, nested ones included.
    int maxDepth() const;

    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;

private:
    mutable std::mutex mLock;
    mutable std::condition_variable mCond;
    std::vector<Event> mEvents;
    Hook mHook;
    std::atomic<int> mDepth{0};
    std::atomic<int> mMaxDepth{0};
};

// --- files -------------------------------------------------------------------

// An anonymous file of a given size, closed with its owner unless released.
class SourceFile {
public:
    explicit SourceFile(off_t size);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return mFd; }
    ino_t inode() const;
    // The caller (or the code it hands the descriptor to) now closes it.
    int release();

private:
    int mFd;
};

bool isOpen(int fd);

// --- fixtures ----------------------------------------------------------------

// The scripted service runs in a simulated process of its own, published as
// "media.mediacapture"; the objects of a test connect to it. Each test gets
// a new service process, killed when the test ends.
class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes `service` under "media.mediacapture" from `process`.
    static void publish(const sp<FakeMediaCaptureService>& service, int process);

    // A new object, connected to mService. Adds a failure when it got no
    // remote capture.
    sp<MediaCapture> connect();
    // Disconnects `c`, lets the service drop it and destroys it; adds a
    // failure when anything keeps it alive.
    void release(sp<MediaCapture>& c);

    sp<LoopbackDriver> mDriver;
    int mProcess = -1;
    sp<FakeMediaCaptureService> mService;
    LogCapture mLog{"MediaCapture"};
};

// The scripted service lives in this process (published from simulated
// process 0): the object's remote capture is the service's own stub and the
// service holds the object itself, so an event it sends from inside a
// request arrives on the request's thread.
class SameProcessCaptureTest : public CaptureTest {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_CLIENT_CLIENT_TEST_SUPPORT_H
