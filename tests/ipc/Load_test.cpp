// Order and load across processes: ten thousand one-way events arrive all,
// in order, one at a time, on binder threads that the transport starts by
// itself; eight threads of this process make requests at once and the
// service runs them in parallel; sixteen client processes use one service
// at once while one of them is killed inside a request.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>

#include "IpcTestSupport.h"

namespace android {
namespace test {
namespace {

using LoadTest = IpcTest;

// This test never calls startThreadPool: the events must arrive all the
// same, on a thread the transport starts when the service connects.
TEST_F(LoadTest, TenThousandOneWayEventsArriveAllAndInOrder) {
    constexpr int kEvents = 10000;
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);

    ASSERT_EQ(kEvents, mControl.sendEvents(kEvents, CAPTURE_MSG_NOTICE_0, 0, 7));
    ASSERT_TRUE(listener->waitForEvents(kEvents))
            << "only " << listener->count() << " of " << kEvents << " events arrived";

    const std::vector<Event> events = listener->events();
    ASSERT_EQ(static_cast<size_t>(kEvents), events.size());
    int outOfOrder = 0;
    int onOurThread = 0;
    for (int i = 0; i < kEvents; i++) {
        if (events[i].ext1 != i && outOfOrder++ == 0) {
            ADD_FAILURE() << "event " << i << " arrived as " << describe(events[i]);
        }
        if (events[i].thread == std::this_thread::get_id()) onOurThread++;
    }
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(0, onOurThread);
    EXPECT_EQ(1, listener->maxDepth()) << "events to one object overlapped";
}

TEST_F(LoadTest, EightClientThreadsAtOnceAllComplete) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    ProcessState::self()->startThreadPool();
    std::vector<sp<MediaCapture>> objects;
    for (int t = 0; t < kThreads; t++) objects.push_back(connect());
    mControl.setPosition(4242);
    mControl.clearCalls();

    // All eight wait inside the service at once: calls from one process
    // run in parallel there, not one after another.
    mControl.blockIn(Op::SetParameter);
    std::atomic<int> failures{0};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; t++) {
        workers.push_back(std::make_unique<Worker>([&, t] {
            const sp<MediaCapture>& c = objects[t];
            if (c->setParameter(t, 0) != OK) failures++;
            SourceFile file(16);
            for (int i = 0; i < kRounds; i++) {
                int position = 0;
                if (c->getCurrentPosition(&position) != OK || position != 4242) failures++;
                if (c->setParameter(t, i) != OK) failures++;
                sp<IBinder> mine = new CountedBinder();
                int returned = -1;
                sp<IBinder> same;
                sp<IBinder> theirs;
                if (mControl.echo(file.fd(), mine, &returned, &same, &theirs) != OK ||
                    same != mine) {
                    failures++;
                }
                if (returned >= 0) close(returned);
            }
        }));
    }
    const bool allInside = waitUntil([&] { return mControl.maxConcurrentCalls() >= kThreads; });
    mControl.release();
    for (auto& worker : workers) worker->join("a client thread");
    EXPECT_TRUE(allInside) << "at most " << mControl.maxConcurrentCalls()
                           << " calls ran in the service at once";
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(kThreads * (kRounds + 1), mControl.count(Op::SetParameter));
}

TEST_F(LoadTest, SixteenClientProcessesOneKilledInsideARequest) {
    constexpr int kLoaded = 15;
    constexpr int kRounds = 200;
    mControl.setPosition(4242);
    mControl.blockIn(Op::SetDataSource);

    std::unique_ptr<ChildProcess> victim = startPeer({"client-blocked"});
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < kLoaded; i++) {
        clients.push_back(startPeer({"client-load", std::to_string(kRounds)}));
    }
    ASSERT_TRUE(expectLine(*victim, "connected"));
    for (auto& client : clients) ASSERT_TRUE(expectLine(*client, "connected"));
    ASSERT_TRUE(mControl.waitBlocked(Op::SetDataSource));

    // The others start their rounds; the victim dies inside its request,
    // and the service's answer to it has nowhere to go.
    for (auto& client : clients) ASSERT_TRUE(client->writeLine("go"));
    victim->kill();
    mControl.release();

    for (auto& client : clients) {
        int status = 0;
        ASSERT_TRUE(client->wait(30000, &status)) << "client " << client->pid() << " hangs";
        EXPECT_EQ("exited with 0", describeWaitStatus(status)) << "client " << client->pid();
    }
    EXPECT_EQ(kLoaded * kRounds, mControl.count(Op::SetParameter));
    EXPECT_EQ(1, mControl.count(Op::SetDataSource));
}

}  // namespace
}  // namespace test
}  // namespace android
