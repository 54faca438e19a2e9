// The service lookup waits for a service that is published late, warning on
// every pass. A program of its own: no earlier test may have published the
// service in this process.
#include <stdlib.h>

#include <chrono>
#include <thread>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "ClientTestSupport.h"

namespace android {
namespace test {
namespace {

TEST(ServiceLookupTest, WaitsForALatePublicationWarningOnEachPass) {
    // getService answers at once, so each pass of the lookup is one request
    // and one wait of its own.
    ASSERT_EQ(0, setenv("BINDER_GETSERVICE_TIMEOUT_MS", "0", 1));
    sp<LoopbackDriver> driver = LoopbackDriver::get();
    ASSERT_NE(nullptr, driver.get());
    ASSERT_EQ(nullptr,
              defaultServiceManager()->checkService(String16("media.mediacapture")).get());

    const int process = driver->createProcess("late service");
    sp<FakeMediaCaptureService> service = new FakeMediaCaptureService(process);
    LogCapture log("MediaCapture");
    Worker publisher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        driver->runAs(process, [&] {
            defaultServiceManager()->addService(String16("media.mediacapture"), service);
        });
    });

    sp<MediaCapture> c = new MediaCapture();
    publisher.join("the publisher");

    const std::vector<LogLine> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(ANDROID_LOG_VERBOSE, lines[0].priority);
    EXPECT_EQ(format("MediaCapture(%p)::constructor", static_cast<void*>(c.get())),
              lines[0].message);
    for (size_t i = 1; i < lines.size(); i++) {
        EXPECT_EQ(ANDROID_LOG_WARN, lines[i].priority) << "line " << i;
        EXPECT_EQ("MediaCaptureService not published, waiting...", lines[i].message)
                << "line " << i;
    }
    EXPECT_GE(lines.size() - 1, 2u) << "fewer passes than the publication's delay allows";

    EXPECT_NE(nullptr, MediaCaptureInspector::remoteCapture(*c).get());
    EXPECT_EQ(1u, service->count(Op::Create));
    EXPECT_NE(nullptr, service->client().get());

    c->disconnect();
    c.clear();
    driver->waitIdle();
    driver->killProcess(process);
    driver->waitIdle();
}

}  // namespace
}  // namespace test
}  // namespace android
