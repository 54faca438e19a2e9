/*
 * Turns client states, statuses, log lines and events into text that tests can compare, and runs
 * the fixtures around a scripted service. observe() and bring() read and write the same words of a
 * capture object through the inspector, so a test sets up one Given and compares another. Flag,
 * Worker and RecordingListener limit their waits by kDeadline, so a lost wake-up ends in a false
 * result or an abort. The fixtures publish the fake before connect() makes an object, and teardown
 * resets the script and drops the client before it waits for the driver.
 */
#include "ClientTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <binder/IServiceManager.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {
namespace test {

namespace {

std::string named(const char* name, int32_t value) {
    return std::string(name) + " (" + std::to_string(value) + ")";
}

}  // namespace

std::string stateName(int32_t state) {
    switch (state) {
        case CAPTURE_STATE_ERROR: return named("CAPTURE_STATE_ERROR", state);
        case CAPTURE_STATE_IDLE: return named("CAPTURE_STATE_IDLE", state);
        case CAPTURE_STATE_INITIALIZED: return named("CAPTURE_STATE_INITIALIZED", state);
        case CAPTURE_STATE_PREPARING: return named("CAPTURE_STATE_PREPARING", state);
        case CAPTURE_STATE_PREPARED: return named("CAPTURE_STATE_PREPARED", state);
        case CAPTURE_STATE_STARTED: return named("CAPTURE_STATE_STARTED", state);
        case CAPTURE_STATE_PAUSED: return named("CAPTURE_STATE_PAUSED", state);
        case CAPTURE_STATE_STOPPED: return named("CAPTURE_STATE_STOPPED", state);
    }
    // A value outside the cases still shows its number, so a failed comparison tells what was
    // found.
    return named("not a state", state);
}

std::string streamName(int32_t stream) {
    switch (stream) {
        case STREAM_IDLE: return named("STREAM_IDLE", stream);
        case STREAM_STARTING: return named("STREAM_STARTING", stream);
        case STREAM_READY: return named("STREAM_READY", stream);
    }
    return named("not a stream status", stream);
}

std::string captureName(int32_t capture) {
    switch (capture) {
        case CAPTURE_IDLE: return named("CAPTURE_IDLE", capture);
        case CAPTURE_RUNNING: return named("CAPTURE_RUNNING", capture);
        case CAPTURE_COMPLETE: return named("CAPTURE_COMPLETE", capture);
    }
    return named("not a capture status", capture);
}

std::string statusName(status_t status) {
    switch (status) {
        case CAPTURE_INVALID_OPERATION: return named("CAPTURE_INVALID_OPERATION", status);
        case CAPTURE_BAD_VALUE: return named("CAPTURE_BAD_VALUE", status);
        case CAPTURE_NOT_CONNECTED: return named("CAPTURE_NOT_CONNECTED", status);
        case CAPTURE_UNKNOWN_ERROR: return named("CAPTURE_UNKNOWN_ERROR", status);
    }
    // EXPECT_STATUS compares these texts, not the codes, so the text has to tell codes apart; the
    // number in named() does that for the client's own.
    return statusToString(status);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char buffer[1024];
    // Longer text is cut to 1023 characters and a terminating zero. The return copies the buffer
    // into a std::string, so nothing points at it afterwards.
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// --- state words -------------------------------------------------------------

std::string describe(const Given& given) {
    return "state=" + stateName(given.state) + " stream=" + streamName(given.stream) +
           " capture=" + captureName(given.capture) + " pending=" + (given.pending ? "yes" : "no") +
           " window=" + std::to_string(given.start) + ".." + std::to_string(given.end) +
           " remote=" + (given.remote ? "yes" : "no");
}

// The words are read one after another, not as one snapshot, so the object should be quiet for
// them to belong together.
Given observe(const MediaCapture& c) {
    Given now;
    now.state = MediaCaptureInspector::state(c);
    now.stream = MediaCaptureInspector::streamStatus(c);
    now.capture = MediaCaptureInspector::captureStatus(c);
    now.pending = MediaCaptureInspector::pendingCapture(c);
    now.start = MediaCaptureInspector::startTime(c);
    now.end = MediaCaptureInspector::endTime(c);
    // Only presence is kept, so two descriptions compare equal whatever the address of the remote
    // capture.
    now.remote = MediaCaptureInspector::remoteCapture(c) != nullptr;
    return now;
}

void bring(MediaCapture& c, const Given& given) {
    // Done first, so the words set below are the last ones written. It works one way only:
    // `given.remote` set to true does not give a disconnected object its remote capture back.
    if (!given.remote) c.disconnect();
    MediaCaptureInspector::setState(c, given.state);
    MediaCaptureInspector::setStreamStatus(c, given.stream);
    MediaCaptureInspector::setCaptureStatus(c, given.capture);
    MediaCaptureInspector::setPendingCapture(c, given.pending);
    MediaCaptureInspector::setWindow(c, given.start, given.end);
}

// --- log lines ---------------------------------------------------------------

namespace {

std::string priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_VERBOSE: return "V";
        case ANDROID_LOG_DEBUG: return "D";
        case ANDROID_LOG_INFO: return "I";
        case ANDROID_LOG_WARN: return "W";
        case ANDROID_LOG_ERROR: return "E";
    }
    return "priority " + std::to_string(priority);
}

}  // namespace

std::vector<std::string> expectedLines(const std::vector<Line>& lines, const void* object) {
    char address[32];
    snprintf(address, sizeof(address), "%p", object);
    std::vector<std::string> out;
    for (const Line& line : lines) {
        std::string text = line.text;
        // The search resumes where the address was put in, which ends because an address holds no
        // "{p}". With 0x10, "{p} to {p}" becomes "0x10 to {p}" and then "0x10 to 0x10".
        for (size_t at = text.find("{p}"); at != std::string::npos; at = text.find("{p}", at)) {
            text.replace(at, 3, address);
        }
        out.push_back(priorityLetter(line.priority) + " " + text);
    }
    return out;
}

// Uses the same "letter, space, text" form as expectedLines() and keeps the log's order, so the
// two vectors compare element by element.
std::vector<std::string> capturedLines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const LogLine& line : log.lines()) {
        out.push_back(priorityLetter(line.priority) + " " + line.message);
    }
    return out;
}

// `a` is taken by value, so the caller's vector stays as it was.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// --- waits -------------------------------------------------------------------

void Flag::set() {
    // mSet changes under the lock, so a waiter cannot find it false and then miss the notification
    // before it sleeps. Nothing clears it again.
    std::lock_guard<std::mutex> lock(mLock);
    mSet = true;
    mCond.notify_all();
}

bool Flag::isSet() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mSet;
}

bool Flag::wait() const {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate covers a flag set before the wait began, which returns at once, and spurious
    // wake-ups, which go back to sleep.
    return mCond.wait_for(lock, kDeadline, [this] { return mSet; });
}

void awaitOrAbort(const Flag& flag, const char* what) {
    if (flag.wait()) return;
    fprintf(stderr, "deadlock or lost wake-up: %s did not finish within %lld s\n", what,
            static_cast<long long>(kDeadline.count()));
    // A thread that is stuck cannot be joined, so a plain test failure would only hang later.
    abort();
}

Worker::Worker(std::function<void()> body)
    : mThread([this, body = std::move(body)] {
          // mDone is declared before mThread and so exists before the thread starts and can reach
          // it. Swapping the two members would break that.
          body();
          mDone.set();
      }) {}

Worker::~Worker() {
    // After an explicit join() the thread is no longer joinable, and nothing is left to do here.
    if (mThread.joinable()) join("a worker thread");
}

void Worker::join(const char* what) {
    // std::thread::join() has no time limit, so the flag is awaited first; after that only the
    // tail of the thread remains. A second join() would throw, as the thread is no longer
    // joinable.
    awaitOrAbort(mDone, what);
    mThread.join();
}

// --- listener ----------------------------------------------------------------

std::string describe(const Event& event) {
    return format("msg=%d ext1=%d ext2=%d obj=%s", event.msg, event.ext1, event.ext2,
                  event.obj.c_str());
}

void RecordingListener::setHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mLock);
    mHook = std::move(hook);
}

// Returns a copy, so a test can walk through it while callbacks go on adding events.
std::vector<Event> RecordingListener::events() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mEvents;
}

std::vector<std::string> RecordingListener::texts() const {
    std::vector<std::string> out;
    for (const Event& event : events()) out.push_back(describe(event));
    return out;
}

std::vector<int> RecordingListener::msgs() const {
    std::vector<int> out;
    for (const Event& event : events()) out.push_back(event.msg);
    return out;
}

size_t RecordingListener::count() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mEvents.size();
}

// `n` counts from the listener's creation, not from this call. An event counts before its hook
// runs, so a true result does not mean the hook has finished.
bool RecordingListener::waitForEvents(size_t n) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mCond.wait_for(lock, kDeadline, [&] { return mEvents.size() >= n; });
}

int RecordingListener::maxDepth() const {
    return mMaxDepth.load();
}

void RecordingListener::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    const int depth = ++mDepth;
    int seen = mMaxDepth.load();
    // Raises the maximum without a lock. A failed exchange reloads `seen`: with depth 2 and seen
    // 1, if another thread stores 3 first, seen becomes 3 and the loop ends with 3 kept.
    while (depth > seen && !mMaxDepth.compare_exchange_weak(seen, depth)) {
    }

    Event event;
    event.msg = msg;
    event.ext1 = ext1;
    event.ext2 = ext2;
    if (obj == nullptr) {
        event.obj = "null";
    } else if (obj->dataSize() == 0) {
        event.obj = "empty";
    } else {
        // Reading moves the parcel's position, so a later reader of the same parcel starts after
        // this value.
        event.obj = "int32 " + std::to_string(obj->readInt32());
    }
    event.thread = std::this_thread::get_id();

    Hook hook;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mEvents.push_back(event);
        hook = mHook;
        mCond.notify_all();
    }
    // Runs from a copy and outside the lock, so a hook may call events() or setHook(), or cause a
    // nested notify(), without locking mLock twice. mDepth drops only afterwards, so a nested
    // callback counts as depth 2.
    if (hook) hook(event);
    --mDepth;
}

// --- files -------------------------------------------------------------------

SourceFile::SourceFile(off_t size) : mFd(memfd_create("capture source", MFD_CLOEXEC)) {
    // A failed memfd_create() skips ftruncate(). If only ftruncate() fails, the descriptor is
    // still owned and closed by the destructor.
    if (mFd < 0 || ftruncate(mFd, size) != 0) {
        ADD_FAILURE() << "cannot make a source file of " << size << " bytes: " << strerror(errno);
    }
}

SourceFile::~SourceFile() {
    if (mFd >= 0) close(mFd);
}

// Gives 0 once the descriptor has been released, so a test that wants to compare inodes must ask
// before release().
ino_t SourceFile::inode() const {
    struct stat sb;
    return fstat(mFd, &sb) == 0 ? sb.st_ino : 0;
}

int SourceFile::release() {
    const int fd = mFd;
    mFd = -1;
    return fd;
}

// Only EBADF means closed; another error still counts as open. The answer is about the number
// alone, which the system may have given to a different file since.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// --- fixtures ----------------------------------------------------------------

void CaptureTest::SetUp() {
    mDriver = LoopbackDriver::get();
    ASSERT_NE(nullptr, mDriver.get()) << "the process does not run the loopback driver";
    mProcess = mDriver->createProcess("fake media capture service");
    mService = new FakeMediaCaptureService(mProcess);
    publish(mService, mProcess);
}

// The script is reset first, which frees calls blocked in the fake, then the client is dropped.
// The driver is drained before the process is killed and again after it.
void CaptureTest::TearDown() {
    if (mService != nullptr) {
        mService->resetScript();
        mService->dropClient();
    }
    mDriver->waitIdle();
    // -1 is the value before a process was created and 0 is this process, so neither is killed.
    if (mProcess > 0) mDriver->killProcess(mProcess);
    mDriver->waitIdle();
}

void CaptureTest::publish(const sp<FakeMediaCaptureService>& service, int process) {
    // Starts as an error, so a registration that did not run cannot pass for a success.
    status_t status = UNKNOWN_ERROR;
    LoopbackDriver::get()->runAs(process, [&] {
        status = defaultServiceManager()->addService(String16("media.mediacapture"), service);
    });
    ASSERT_EQ(statusToString(OK), statusToString(status)) << "cannot publish the fake service";
}

sp<MediaCapture> CaptureTest::connect() {
    sp<MediaCapture> c = new MediaCapture();
    if (MediaCaptureInspector::remoteCapture(*c) == nullptr) {
        ADD_FAILURE() << "the new object got no remote capture";
    }
    return c;
}

// Disconnects, drops the service's reference and then the caller's, and waits for the driver
// before it looks. promote() gives null only once no strong reference is left.
void CaptureTest::release(sp<MediaCapture>& c) {
    if (c == nullptr) return;
    wp<MediaCapture> weak = c;
    c->disconnect();
    mService->dropClient();
    c.clear();
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, weak.promote().get()) << "the object outlived its last reference";
}

// Does not call CaptureTest::SetUp(), which would create a separate process. The service gets
// process 0, so sendEvent() also sends from there.
void SameProcessCaptureTest::SetUp() {
    mDriver = LoopbackDriver::get();
    ASSERT_NE(nullptr, mDriver.get()) << "the process does not run the loopback driver";
    mProcess = 0;
    mService = new FakeMediaCaptureService(0);
    publish(mService, 0);
}

void SameProcessCaptureTest::TearDown() {
    if (mService != nullptr) {
        mService->resetScript();
        mService->dropClient();
    }
    mDriver->waitIdle();
}

}  // namespace test
}  // namespace android
