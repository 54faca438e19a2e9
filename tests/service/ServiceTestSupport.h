// The capture service in a simulated process of the loopback transport,
// driven by the real client object (every call crosses the transport
// through the real proxies and stubs), and a listener that keeps what the
// service reported.
#ifndef MC_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H
#define MC_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <binder/LoopbackDriver.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "MediaCaptureService.h"

namespace android {
namespace test {

constexpr std::chrono::seconds kEventDeadline{20};

struct Report {
    int msg = 0;
    int ext1 = 0;
    int ext2 = 0;
    bool hasInfo = false;
    CaptureMediaInfo info;  // from the Parcel of a prepared event
};

class EventLog : public MediaCaptureListener {
public:
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;
    // The first report that `match` accepts, waiting for it until the
    // deadline; false (with a failure added naming `what`) when none came.
    bool waitFor(const std::function<bool(const Report&)>& match, Report* out, const char* what);
    bool waitForMsg(int msg, Report* out = nullptr);
    std::vector<Report> reports() const;
    size_t count(int msg) const;

private:
    mutable std::mutex mLock;
    std::condition_variable mCond;
    std::vector<Report> mReports;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new client object with its listener, connected to the service.
    sp<MediaCapture> connect(sp<EventLog>* events);
    // Opens `path` read-only and hands it to `c` as its whole source.
    status_t setSource(const sp<MediaCapture>& c, const std::string& path);
    // setSource and prepare; the prepared report, or a failure.
    bool prepare(const sp<MediaCapture>& c, const sp<EventLog>& events, const std::string& path,
                 Report* prepared = nullptr);
    // Waits until the service has released every session.
    bool waitForNoSessions();

    sp<LoopbackDriver> mDriver;
    int mProcess = -1;
    sp<MediaCaptureService> mService;
};

} // namespace test
} // namespace android

#endif // MC_TESTS_SERVICE_SERVICE_TEST_SUPPORT_H
