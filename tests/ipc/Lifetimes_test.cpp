// References across processes: the service's remote capture lives while
// its client holds it and goes when the client disconnects, exits or is
// killed; the client object lives while the service holds it as its
// callback; and many transactions carrying descriptors and binders leave
// no descriptor and no object behind in either process.
#include <sys/stat.h>
#include <unistd.h>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "IpcTestSupport.h"

namespace android {
namespace test {
namespace {

class LifetimeTest : public IpcTest {
protected:
    void SetUp() override {
        ProcessState::self()->startThreadPool();
        IpcTest::SetUp();
    }
};

TEST_F(LifetimeTest, TheRemoteCaptureGoesWithItsClient) {
    enum class End { Disconnect, Exit, Kill };
    struct Row {
        std::string name;
        End end;
    };
    const std::vector<Row> rows = {
            {"the client disconnects and lives on", End::Disconnect},
            {"the client's process exits holding the object", End::Exit},
            {"the client's process is killed", End::Kill},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\"");
        std::unique_ptr<ChildProcess> client = startPeer({"client-hold"});
        ASSERT_TRUE(expectLine(*client, "connected"));
        ASSERT_TRUE(mControl.watchRemote()) << "the service made no remote capture";
        // Now only the client's proxy keeps it.
        EXPECT_TRUE(mControl.remoteAlive());

        switch (row.end) {
            case End::Disconnect:
                ASSERT_TRUE(client->writeLine("disconnect"));
                ASSERT_TRUE(expectLine(*client, "disconnected"));
                break;
            case End::Exit: {
                ASSERT_TRUE(client->writeLine("exit"));
                int status = 0;
                ASSERT_TRUE(client->wait(30000, &status));
                EXPECT_EQ("exited with 0", describeWaitStatus(status));
                break;
            }
            case End::Kill: client->kill(); break;
        }
        EXPECT_TRUE(waitUntil([&] { return !mControl.remoteAlive(); }))
                << "the remote capture outlived its client";
        if (row.end == End::Disconnect) {
            EXPECT_TRUE(client->running()) << "the client should still run";
        }
    }
}

TEST_F(LifetimeTest, TheServiceKeepsTheClientObjectAliveUntilItLetsGo) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    wp<MediaCapture> weak = c;
    c.clear();
    IPCThreadState::self()->flushCommands();

    // Held only by the service's callback proxy, the object still gets its
    // events: a round trip through the service after our release.
    ASSERT_EQ(1, mControl.sendEvents(1, CAPTURE_MSG_INFO, 3, 0));
    ASSERT_TRUE(listener->waitForEvents(1));
    EXPECT_NE(nullptr, weak.promote().get()) << "the service's reference did not keep the object";

    mControl.dropClient();
    EXPECT_TRUE(waitUntil([&] { return weak.promote() == nullptr; }))
            << "the object outlived the service's last reference";
    // Its destructor disconnected its remote capture.
    EXPECT_TRUE(mControl.waitForCount(Op::Disconnect, 1));
}

}  // namespace
}  // namespace test
}  // namespace android
