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

TEST_F(LifetimeTest, DescriptorsAndObjectsComeBackAfterTenThousandTransactions) {
    constexpr int kTransactions = 10000;
    SourceFile file(64);
    auto echoOnce = [&](int* mismatches) {
        sp<IBinder> mine = new CountedBinder();
        int returned = -1;
        sp<IBinder> same;
        sp<IBinder> theirs;
        const status_t status = mControl.echo(file.fd(), mine, &returned, &same, &theirs);
        struct stat sb;
        const bool sameFile = returned >= 0 && fstat(returned, &sb) == 0 && sb.st_ino == file.inode();
        if (returned >= 0) close(returned);
        // Our object comes home as itself; theirs arrives as a proxy.
        if (status != OK || !sameFile || same != mine || theirs == nullptr ||
            theirs->remoteBinder() == nullptr) {
            (*mismatches)++;
        }
    };
    // Connections and threads that open on first use are in the baseline.
    int mismatches = 0;
    for (int i = 0; i < 20; i++) echoOnce(&mismatches);
    IPCThreadState::self()->flushCommands();
    ASSERT_TRUE(waitUntil([] { return CountedBinder::live() == 0; }));
    ASSERT_TRUE(waitUntil([&] { return mControl.liveObjects() == 0; }));
    const int ours = openDescriptorCount();
    const int theirs = mControl.fdCount();

    for (int i = 0; i < kTransactions; i++) echoOnce(&mismatches);
    EXPECT_EQ(0, mismatches) << "transactions that did not carry their descriptor or binder";
    IPCThreadState::self()->flushCommands();

    EXPECT_TRUE(waitUntil([] { return CountedBinder::live() == 0; }))
            << CountedBinder::live() << " of our objects are still held by the service";
    EXPECT_TRUE(waitUntil([&] { return mControl.liveObjects() == 0; }))
            << mControl.liveObjects() << " of the service's objects are still held here";
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() == ours; }))
            << "descriptors here: " << openDescriptorCount() << ", before: " << ours;
    EXPECT_TRUE(waitUntil([&] { return mControl.fdCount() == theirs; }))
            << "descriptors in the service: " << mControl.fdCount() << ", before: " << theirs;
}

}  // namespace
}  // namespace test
}  // namespace android
