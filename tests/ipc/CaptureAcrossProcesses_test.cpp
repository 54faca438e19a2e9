// MediaCapture against the scripted service in a process of its own: a
// whole session through real transactions (descriptors, a surface the
// service calls back into, a frame in shared memory, events on binder
// threads), and the service's death by SIGKILL as the object sees it.
#include <unistd.h>

#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <gui/IGraphicBufferProducer.h>
#include <utils/String16.h>

#include "IpcTestSupport.h"
#include "MediaCaptureInspector.h"

namespace android {
namespace test {
namespace {

class Surface : public BnGraphicBufferProducer {};

class CaptureAcrossProcessesTest : public IpcTest {
protected:
    void SetUp() override {
        ProcessState::self()->startThreadPool();
        IpcTest::SetUp();
    }

    // Has the service send one event and waits until the listener has it.
    void event(const sp<RecordingListener>& listener, int msg, int ext1 = 0, int ext2 = 0) {
        const size_t before = listener->count();
        ASSERT_EQ(1, mControl.sendEvents(1, msg, ext1, ext2));
        ASSERT_TRUE(listener->waitForEvents(before + 1)) << "event " << msg << " did not arrive";
    }

    // Until every delivery so far has logged its last line, so that a later
    // clear() leaves none of them behind.
    void settle(const sp<RecordingListener>& listener) {
        waitUntil([&] {
            size_t backs = 0;
            for (const std::string& line : capturedLines(mLog)) backs += line == "V back from callback";
            return backs >= listener->count();
        });
    }

    // The captured lines, once there are `n` of them (or at kDeadline).
    std::vector<std::string> linesOnceThereAre(size_t n) {
        waitUntil([&] { return capturedLines(mLog).size() >= n; });
        return capturedLines(mLog);
    }

    LogCapture mLog{"MediaCapture"};
};

TEST_F(CaptureAcrossProcessesTest, ASessionWalksTheStatesThroughRequestsAndEvents) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    ASSERT_EQ(OK, c->setListener(listener));
    SourceFile source(1000);
    SourceFile output(0);

    EXPECT_STATUS(OK, c->setDataSource(source.fd(), 0, 1000));
    EXPECT_EQ(describe(at(kInitialized)), describe(observe(*c)));
    EXPECT_STATUS(OK, c->setOutputFile(output.fd()));
    EXPECT_STATUS(OK, c->setStartEndTime(100, 900));
    EXPECT_STATUS(OK, c->prepare());
    EXPECT_EQ(describe(at(kPreparing).withWindow(100, 900)), describe(observe(*c)));
    event(listener, CAPTURE_MSG_PREPARED);
    EXPECT_EQ(describe(at(kPrepared).withWindow(100, 900)), describe(observe(*c)));
    // The service asks the surface for its descriptor from inside the call:
    // a call back into this process while this thread waits for the reply.
    EXPECT_STATUS(OK, c->setVideoSurfaceTexture(new Surface()));
    EXPECT_STATUS(OK, c->startCapture());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_STARTING).withPending().withWindow(100, 900)),
              describe(observe(*c)));
    // The deferred capture starts from the binder thread that delivers the
    // event, itself a synchronous call back into the service.
    event(listener, CAPTURE_MSG_STREAM_READY);
    EXPECT_EQ(describe(at(kStarted)
                               .withStream(STREAM_READY)
                               .withCapture(CAPTURE_RUNNING)
                               .withWindow(100, 900)),
              describe(observe(*c)));
    mControl.setPosition(640);
    int position = 0;
    EXPECT_STATUS(OK, c->getCurrentPosition(&position));
    EXPECT_EQ(640, position);
    sp<IMemory> frame = c->getCaptureFrame(40);
    ASSERT_NE(nullptr, frame.get());
    ASSERT_NE(nullptr, frame->pointer()) << "the frame's heap is not mapped here";
    EXPECT_STREQ(FakeMediaCaptureService::kFrameText, static_cast<const char*>(frame->pointer()));
    event(listener, CAPTURE_MSG_CAPTURE_COMPLETE);
    EXPECT_STATUS(OK, c->pause());
    EXPECT_STATUS(OK, c->start());
    EXPECT_STATUS(OK, c->stop());
    EXPECT_EQ(describe(at(kStopped)), describe(observe(*c)));
    EXPECT_STATUS(OK, c->reset());
    EXPECT_EQ(describe(at(kIdle).withoutRemote()), describe(observe(*c)));

    const std::vector<RemoteCall> calls = mControl.calls();
    std::vector<std::string> texts;
    for (const RemoteCall& call : calls) texts.push_back(call.text);
    const std::vector<std::string> expected = {
            "createMediaCapture()", "setDataSource(0, 1000)", "setOutputFile()",
            "setStartEndTime(100, 900)", "prepare()",
            "setVideoSurfaceTexture(android.gui.IGraphicBufferProducer)", "start()",
            "startCapture()", "getCurrentPosition()", "getCaptureFrame(40)", "pause()", "start()",
            "stop()", "reset()", "disconnect()"};
    ASSERT_EQ(expected, texts);
    EXPECT_TRUE(calls[0].nonNullBinder) << "the service got no client to send events to";
    // The service's descriptors are of the same open files as ours.
    EXPECT_EQ(static_cast<int64_t>(source.inode()), calls[1].inode);
    EXPECT_EQ(1000, calls[1].fileSize);
    EXPECT_EQ(static_cast<int64_t>(output.inode()), calls[2].inode);

    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY,
                                CAPTURE_MSG_CAPTURE_COMPLETE}),
              listener->msgs());
    for (const Event& e : listener->events()) {
        EXPECT_NE(std::this_thread::get_id(), e.thread) << describe(e) << " came on the test's thread";
    }
    // Who called is what the kernel says, not what the caller wrote.
    pid_t pid = 0;
    uid_t uid = 0;
    ASSERT_TRUE(mControl.caller(&pid, &uid));
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(getuid(), uid);
    frame.clear();
}

TEST_F(CaptureAcrossProcessesTest, TheServiceKilledBecomesAnErrorEvent) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    SourceFile source(100);
    ASSERT_EQ(OK, c->setDataSource(source.fd(), 0, 100));
    ASSERT_EQ(OK, c->prepare());
    event(listener, CAPTURE_MSG_PREPARED);
    ASSERT_EQ(OK, c->startCapture());
    event(listener, CAPTURE_MSG_STREAM_READY);
    const Given started = at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING);
    ASSERT_EQ(describe(started), describe(observe(*c)));
    const sp<IBinder> service = IInterface::asBinder(MediaCaptureInspector::service(*c));
    settle(listener);
    mLog.clear();

    mService->kill();

    ASSERT_TRUE(listener->waitForEvents(3)) << "no death notice";
    const std::vector<std::string> expected = expectedLines(
            {E("binderDied"), E("MediaCapture({p})::died"),
             V(format("MediaCapture({p})::message received msg=%d, ext1=%d ext2 = %d",
                      CAPTURE_MSG_ERROR, CAPTURE_ERROR_SERVER_DIED, -2147483647 - 1)),
             E("error (100)"), V("callback application"), V("back from callback")},
            c.get());
    EXPECT_EQ(expected, linesOnceThereAre(expected.size()));
    EXPECT_EQ(describe(started.withState(kError)), describe(observe(*c)));
    EXPECT_EQ("msg=100 ext1=100 ext2=-2147483648 obj=null", describe(listener->events().back()));
    EXPECT_NE(std::this_thread::get_id(), listener->events().back().thread);

    // The proxy is dead for good, and the name reads as unpublished.
    EXPECT_FALSE(service->isBinderAlive());
    EXPECT_EQ(statusToString(DEAD_OBJECT), statusToString(service->pingBinder()));
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16(kServiceName)).get());
    // Requests read the dead service's empty replies as success.
    int position = 77;
    EXPECT_STATUS(OK, c->getCurrentPosition(&position));
    EXPECT_EQ(0, position);
    EXPECT_STATUS(OK, c->reset());
}

TEST_F(CaptureAcrossProcessesTest, ARequestWaitingInTheServiceReturnsWhenTheServiceIsKilled) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    mControl.blockIn(Op::SetParameter);
    Worker caller([&] { c->setParameter(1, 2); });
    ASSERT_TRUE(mControl.waitBlocked(Op::SetParameter));

    mService->kill();

    caller.join("a request into the killed service");
    ASSERT_TRUE(listener->waitForEvents(1));
    EXPECT_EQ("msg=100 ext1=100 ext2=-2147483648 obj=null", describe(listener->events()[0]));
}

}  // namespace
}  // namespace test
}  // namespace android
