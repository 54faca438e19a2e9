/*
 * Sets up and tears down a test that talks to a service in a child process. The constructor fixes
 * the publication directory, SetUp starts the service and polls until its control binder appears,
 * and TearDown kills the service and then waits for the client objects to be released. The
 * directory has to be set before the child starts, because the child receives its location through
 * the environment. Waits are bounded by kDeadline.
 */
#include "IpcTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "MediaCaptureInspector.h"

namespace android {
namespace test {

namespace {

// The program's publication directory, made on first use and removed at
// exit.
void useOwnServiceDir() {
    // A function static: later fixtures in the same program reuse the directory, and its
    // destructor runs at program exit, not at the end of a test.
    static ServiceDir dir;
}

}  // namespace

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    // The condition is tested before the clock, so it runs at least once and a condition that
    // already holds never times out. A slow condition can overrun the deadline, since the clock is
    // read only between calls.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<ChildProcess> startPeer(const std::vector<std::string>& args) {
    auto peer = std::make_unique<ChildProcess>(IPC_TEST_PEER, args);
    // The returned pointer is not null even when the start failed; callers check pid().
    if (peer->pid() < 0) ADD_FAILURE() << "cannot start the peer: " << peer->error();
    return peer;
}

IpcTest::IpcTest() {
    useOwnServiceDir();
}

void IpcTest::SetUp() {
    // A fatal failure here makes gtest skip the test body but still run TearDown.
    ASSERT_TRUE(startService());
}

void IpcTest::TearDown() {
    // The kill comes first because the service's references to our objects are dropped only when
    // it dies. The pointer is null if a subclass's SetUp failed before the service was started.
    if (mService != nullptr) mService->kill();
    const bool gone = waitUntil([this] {
        for (const wp<MediaCapture>& object : mObjects) {
            if (object.promote() != nullptr) return false;
        }
        return true;
    });
    EXPECT_TRUE(gone) << "an object outlived the test and its service";
}

bool IpcTest::startService() {
    // On a second call the new process starts first; the assignment then destroys the old
    // ChildProcess, which kills and reaps it.
    mService = startPeer({"service"});
    if (mService->pid() < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        // getService waits a while by itself; between its tries, a service
        // that died on start is reported at once.
        sp<IBinder> binder = defaultServiceManager()->getService(String16(kControlName));
        if (binder != nullptr) {
            mControl = ControlClient(binder);
            return true;
        }
        int status = 0;
        // A timeout of 0 checks without blocking and reaps a service that has died.
        if (mService->wait(0, &status)) {
            ADD_FAILURE() << "the service process " << describeWaitStatus(status);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the service did not publish its control within "
                          << kDeadline.count() << " s";
            return false;
        }
    }
}

sp<MediaCapture> IpcTest::connect() {
    sp<MediaCapture> c = new MediaCapture();
    // Stored as a weak pointer, so the list itself does not keep the object alive.
    mObjects.push_back(c);
    if (MediaCaptureInspector::remoteCapture(*c) == nullptr) {
        ADD_FAILURE() << "the new object got no remote capture";
    }
    return c;
}

bool IpcTest::expectLine(ChildProcess& peer, const std::string& line) {
    std::string got;
    const int timeoutMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline).count());
    if (!peer.readLine(&got, timeoutMs)) {
        ADD_FAILURE() << "peer " << peer.pid() << " did not say \"" << line << "\"";
        return false;
    }
    // A wrong line is consumed too, so the next call compares the line after it. The test goes on
    // after the failure unless the caller asserts the result.
    EXPECT_EQ(line, got) << "from peer " << peer.pid();
    return got == line;
}

}  // namespace test
}  // namespace android
