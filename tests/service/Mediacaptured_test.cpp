// The mediacaptured program: its command line, its publication through the
// transport between processes (served to a client in this process), its
// refusal to publish a second time, and its exit on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "ServiceTestSupport.h"

namespace android {
namespace {

// The private publication directory, named before any binder call.
test::ServiceDir& serviceDir() {
    static test::ServiceDir dir;
    return dir;
}
const bool kDirChosen = (serviceDir(), true);

bool published() {
    return defaultServiceManager()->checkService(String16("media.mediacapture")) != nullptr;
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(MediacapturedTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;  // part of what it prints on stdout
    } cases[] = {
            {{"--version"}, 0, "mediacaptured 0.1"},
            {{"--help"}, 0, "BINDER_SERVICE_DIR"},
            {{"--bogus"}, 2, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        test::ChildProcess child(MEDIACAPTURED, k.args);
        ASSERT_GT(child.pid(), 0) << child.error();
        std::string all, line;
        while (child.readLine(&line, 5000)) all += line + "\n";
        int status = 0;
        ASSERT_TRUE(child.wait(5000, &status));
        EXPECT_EQ(k.status, WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                << test::describeWaitStatus(status);
        EXPECT_NE(std::string::npos, all.find(k.output)) << all;
    }
}

TEST(MediacapturedTest, PublishesServesAndEndsOnASignal) {
    ProcessState::self()->startThreadPool();
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A descriptor the starter leaves open: the daemon lets it go, so
        // the starter is not tied to the daemon's life through it.
        int leftOpen[2];
        ASSERT_EQ(0, pipe(leftOpen));
        test::ChildProcess daemon(MEDIACAPTURED, {});
        close(leftOpen[1]);
        ASSERT_GT(daemon.pid(), 0) << daemon.error();
        ASSERT_TRUE(waitUntil(published));
        pollfd ready{leftOpen[0], POLLIN, 0};
        char byte;
        ASSERT_EQ(1, poll(&ready, 1, 5000)) << "the daemon keeps the starter's descriptor";
        EXPECT_EQ(0, read(leftOpen[0], &byte, 1));  // end of file: nobody holds the writing end
        close(leftOpen[0]);

        // A second one finds the name taken and gives up.
        test::ChildProcess second(MEDIACAPTURED, {});
        int status = 0;
        ASSERT_TRUE(second.wait(10000, &status));
        EXPECT_EQ(1, WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                << test::describeWaitStatus(status);

        // It serves: the description of a source.
        {
            sp<MediaCapture> c = new MediaCapture();
            sp<test::EventLog> events = new test::EventLog();
            c->setListener(events);
            const int fd = open(test::h264Mp4().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(OK, c->setDataSource(fd, 0, 1LL << 40));
            close(fd);
            ASSERT_EQ(OK, c->prepare());
            test::Report r;
            ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_PREPARED, &r));
            EXPECT_TRUE(r.hasInfo);
            EXPECT_EQ(2u, r.info.streams.size());
            c->disconnect();
        }

        ASSERT_EQ(0, kill(daemon.pid(), sig));
        ASSERT_TRUE(daemon.wait(10000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << test::describeWaitStatus(status);
        EXPECT_TRUE(waitUntil([] { return !published(); }));
    }
}

} // namespace
} // namespace android
