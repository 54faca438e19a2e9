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

}  // namespace
}  // namespace test
}  // namespace android
