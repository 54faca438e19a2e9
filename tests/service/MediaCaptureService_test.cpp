// The published service: who it serves, sessions released when their
// client dies (also in the middle of a capture) without disturbing other
// clients, and many clients capturing at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <binder/IServiceManager.h>
#include <log/log_capture.h>

#include "MediaFixtures.h"
#include "ServiceTestSupport.h"

namespace android {
namespace {

using test::EventLog;
using test::Report;

class CaptureServiceTest : public test::ServiceTest {
protected:
    sp<IMediaCaptureService> serviceProxy() {
        return interface_cast<IMediaCaptureService>(
                defaultServiceManager()->checkService(String16("media.mediacapture")));
    }

    // Starts a capture of the whole source into `out` and returns at once.
    void startWholeCapture(const sp<MediaCapture>& c, const sp<EventLog>& events,
                           const std::string& out) {
        ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
        const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_EQ(OK, c->setOutputFile(fd));
        close(fd);
        ASSERT_EQ(OK, c->setStartEndTime(0, 4000));
        ASSERT_EQ(OK, c->startCapture());
    }
};

TEST_F(CaptureServiceTest, ServesItsOwnUserAndRootAndRefusesOthers) {
    struct Case {
        const char* what;
        uid_t uid;
        bool served;
    } cases[] = {
            {"its own user", getuid(), true},
            {"root", 0, true},
            {"another user", 4321, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const int process = mDriver->createProcess("caller", 777, k.uid);
        sp<IMediaCapture> capture;
        mDriver->runAs(process, [&] { capture = serviceProxy()->createMediaCapture(777, nullptr); });
        EXPECT_EQ(k.served, capture != nullptr);
        EXPECT_EQ(k.served ? 1u : 0u, mService->sessionCount());
        if (capture != nullptr) mDriver->runAs(process, [&] { capture->disconnect(); });
        capture.clear();
        mDriver->killProcess(process);
        EXPECT_TRUE(waitForNoSessions());
    }
}

// The pid a caller claims is not trusted: the session is made for the
// caller the transport names, and the claim is logged.
TEST_F(CaptureServiceTest, AClaimedPidThatIsNotTheCallersIsLogged) {
    LogCapture log("mediacaptured");
    const int process = mDriver->createProcess("caller", 777, getuid());
    sp<IMediaCapture> capture;
    mDriver->runAs(process, [&] { capture = serviceProxy()->createMediaCapture(4242, nullptr); });
    ASSERT_NE(nullptr, capture.get());
    bool logged = false;
    for (const std::string& m : log.messages()) {
        logged = logged || (m.find("4242") != std::string::npos && m.find("777") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    mDriver->runAs(process, [&] { capture->disconnect(); });
    capture.clear();
    mDriver->killProcess(process);
}

// One process holds a bounded number of sessions at once: the next is
// refused with a log line, another process is served meanwhile, and a
// session let go makes room again.
TEST_F(CaptureServiceTest, SessionsOfOneProcessAreBounded) {
    constexpr size_t kMax = MediaCaptureService::kMaxSessionsPerProcess;
    LogCapture log("mediacaptured");
    const int greedy = mDriver->createProcess("greedy", 778, getuid());
    const int other = mDriver->createProcess("other", 779, getuid());
    std::vector<sp<IMediaCapture>> held;
    mDriver->runAs(greedy, [&] {
        for (size_t i = 0; i < kMax; i++) {
            held.push_back(serviceProxy()->createMediaCapture(778, nullptr));
            ASSERT_NE(nullptr, held.back().get()) << i;
        }
        EXPECT_EQ(nullptr, serviceProxy()->createMediaCapture(778, nullptr).get());
    });
    EXPECT_EQ(kMax, mService->sessionCount());
    bool logged = false;
    for (const std::string& m : log.messages()) {
        logged = logged || (m.find("refused pid 778") != std::string::npos);
    }
    EXPECT_TRUE(logged);

    mDriver->runAs(other, [&] {
        sp<IMediaCapture> capture = serviceProxy()->createMediaCapture(779, nullptr);
        ASSERT_NE(nullptr, capture.get());
        capture->disconnect();
    });
    mDriver->runAs(greedy, [&] {
        held.back()->disconnect();
        held.back() = serviceProxy()->createMediaCapture(778, nullptr);
        EXPECT_NE(nullptr, held.back().get());
        for (const sp<IMediaCapture>& capture : held) {
            if (capture != nullptr) capture->disconnect();
        }
        held.clear();
    });
    EXPECT_TRUE(waitForNoSessions());
    mDriver->killProcess(greedy);
    mDriver->killProcess(other);
}

// Leaving for want of clients: the service closes only while no session is
// alive, and once closed it refuses every new one (with a line), so that no
// client is given a session that the leaving would end.
TEST_F(CaptureServiceTest, ClosingWhenIdleRefusesLaterSessionsAndWaitsForLiveOnes) {
    LogCapture log("mediacaptured");
    const int client = mDriver->createProcess("client", 780, getuid());
    mDriver->runAs(client, [&] {
        sp<IMediaCapture> capture = serviceProxy()->createMediaCapture(780, nullptr);
        ASSERT_NE(nullptr, capture.get());
        EXPECT_FALSE(mService->closeIfIdle()) << "closed with a session alive";
        capture->disconnect();
    });
    ASSERT_TRUE(waitForNoSessions());
    EXPECT_TRUE(mService->closeIfIdle());
    mDriver->runAs(client, [&] {
        EXPECT_EQ(nullptr, serviceProxy()->createMediaCapture(780, nullptr).get());
    });
    EXPECT_EQ(0u, mService->sessionCount());
    bool logged = false;
    for (const std::string& m : log.messages()) {
        logged = logged || (m.find("refused pid 780: the service is leaving") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    mDriver->killProcess(client);
}

TEST_F(CaptureServiceTest, SessionsGoWithTheirClient) {
    // Disconnect and reset release a session; so does the client's death,
    // also in the middle of a capture.
    for (const char* how : {"disconnect", "reset", "death while capturing"}) {
        SCOPED_TRACE(how);
        const int app = mDriver->createProcess("app");
        sp<MediaCapture> c;
        sp<EventLog> events;
        mDriver->runAs(app, [&] {
            c = connect(&events);
            startWholeCapture(c, events, test::scratchPath("dying.mp4"));
        });
        EXPECT_EQ(1u, mService->sessionCount());
        if (strcmp(how, "disconnect") == 0) mDriver->runAs(app, [&] { c->disconnect(); });
        if (strcmp(how, "reset") == 0) mDriver->runAs(app, [&] { c->reset(); });
        if (strcmp(how, "death while capturing") == 0) mDriver->killProcess(app);
        EXPECT_TRUE(waitForNoSessions());
        c.clear();
        mDriver->killProcess(app);
        mDriver->waitIdle();
    }
    // Nobody else noticed.
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    startWholeCapture(c, events, test::scratchPath("after.mp4"));
    EXPECT_TRUE(events->waitForMsg(CAPTURE_MSG_CAPTURE_COMPLETE));
    c->disconnect();
}

// Eight clients at once, each with its own window; one of them dies
// mid-way. Every other capture completes with its own frames.
TEST_F(CaptureServiceTest, ManyClientsCaptureAtOnce) {
    const auto all = test::frameSums(test::h264Mp4());
    constexpr int kClients = 8;
    const int doomed = mDriver->createProcess("doomed app");
    std::vector<sp<MediaCapture>> clients(kClients);
    std::vector<sp<EventLog>> events(kClients);
    std::vector<std::string> outs(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; i++) {
        threads.emplace_back([&, i] {
            auto body = [&] {
                clients[i] = connect(&events[i]);
                ASSERT_TRUE(prepare(clients[i], events[i], test::h264Mp4()));
                outs[i] = test::scratchPath("many" + std::to_string(i) + ".mp4");
                const int fd = open(outs[i].c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                clients[i]->setOutputFile(fd);
                close(fd);
                clients[i]->setStartEndTime(100 * i, 2000 + 100 * i);
                ASSERT_EQ(OK, clients[i]->startCapture());
            };
            if (i == 0) {
                mDriver->runAs(doomed, body);
            } else {
                body();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    mDriver->killProcess(doomed);
    for (int i = 1; i < kClients; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(events[i]->waitForMsg(CAPTURE_MSG_CAPTURE_COMPLETE));
        EXPECT_EQ(test::sumsIn(all, 100 * i, 2000 + 100 * i), test::sumsOf(test::frameSums(outs[i])));
        clients[i]->disconnect();
    }
    EXPECT_TRUE(waitForNoSessions());
}

} // namespace
} // namespace android
