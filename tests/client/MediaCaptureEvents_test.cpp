// Event handling: every event code with its effect, its line and its
// delivery; the capture that startCapture defers to the stream-ready
// event; the service's death as an error event. Events come from the
// scripted service's process through the one-way client proxy.
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "ClientTestSupport.h"

namespace android {
namespace test {
namespace {

using EventTest = CaptureTest;

// Builds the line expected first for an event that arrives, whether or not its code is recognized.
// format() fills in the numbers only. The {p} stays in the text, and the tests pass the object to
// expectedLines() along with the lines.
Line received(int msg, int ext1, int ext2) {
    return V(format("MediaCapture({p})::message received msg=%d, ext1=%d ext2 = %d", msg, ext1,
                    ext2));
}

// These two lines bracket the call to the listener, so they are expected only when a listener is
// set.
const Line kCallback = V("callback application");
const Line kBack = V("back from callback");

// Takes the lines by value and appends the callback pair at the end, which fixes the order: the
// event's own line must be logged before the listener is called. For the row "100 with ext1 3" the
// result is the received line, "error (3)", then the two callback lines.
std::vector<Line> delivered(std::vector<Line> lines) {
    lines.push_back(kCallback);
    lines.push_back(kBack);
    return lines;
}

// Each row: an object in a state gets one event. The effect must be in
// place when the listener is called, the event reaches the listener
// unchanged, and nothing is asked of the remote capture.
TEST_F(EventTest, EveryCodeHasItsEffectLineAndDelivery) {
    struct Row {
        std::string name;
        Given before;
        int msg;
        int ext1;
        int ext2;
        bool data;  // the event carries further data: one int32, 77
        // Compared twice through describe(): once as seen from inside the listener call and once
        // after the driver is idle.
        Given after;
        // Empty when the code logs nothing beyond the received line.
        std::vector<Line> own;  // the event's own line
    };
    // The stream begins as STREAM_STARTING, not ready, so that the row for event 5 shows a real
    // change and the other rows show that their event leaves the stream status alone.
    const Given started = at(kStarted).withStream(STREAM_STARTING);
    // PREPARED is sent from both STARTED and ERROR to show that either state gives way to it. The
    // error row keeps CAPTURE_RUNNING, because an error changes the state and not the capture
    // status. Code 2 lies among handled codes and is still unrecognized, so handling goes by exact
    // code and not by range.
    const std::vector<Row> rows = {
            {"0: nothing", started, CAPTURE_MSG_NOTICE_0, 1, 2, false, started, {}},
            {"1 in STARTED: PREPARED", at(kStarted).withStream(STREAM_READY), CAPTURE_MSG_PREPARED,
             0, 0, true, at(kPrepared).withStream(STREAM_READY), {}},
            {"1 in ERROR: PREPARED", at(kError), CAPTURE_MSG_PREPARED, 0, 0, false, at(kPrepared),
             {}},
            {"5 without a pending capture: only the stream status", started,
             CAPTURE_MSG_STREAM_READY, 0, 0, false, started.withStream(STREAM_READY), {}},
            {"5 in IDLE", at(kIdle), CAPTURE_MSG_STREAM_READY, 0, 0, true,
             at(kIdle).withStream(STREAM_READY), {}},
            {"6: nothing", started, CAPTURE_MSG_NOTICE_6, 5, 6, true, started, {}},
            {"7 with no capture: COMPLETE", started, CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0, false,
             started.withCapture(CAPTURE_COMPLETE), {}},
            {"7 while running: COMPLETE", started.withCapture(CAPTURE_RUNNING),
             CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0, true, started.withCapture(CAPTURE_COMPLETE), {}},
            {"10: nothing", started, CAPTURE_MSG_NOTICE_10, 0, 0, false, started, {}},
            {"100 with ext1 3: ERROR", started.withCapture(CAPTURE_RUNNING), CAPTURE_MSG_ERROR, 3,
             -7, true, started.withCapture(CAPTURE_RUNNING).withState(kError), {E("error (3)")}},
            {"200 with ext1 9: a line, nothing else", started, CAPTURE_MSG_INFO, 9, 8, false,
             started, {V("info (9)")}},
            {"42: unrecognized", started, 42, 4, 0, true, started,
             {V("unrecognized message: (42, 4)")}},
            {"2: unrecognized", started, 2, 0, 1, false, started,
             {V("unrecognized message: (2, 0)")}},
            {"-1: unrecognized", started, -1, -2, 0, false, started,
             {V("unrecognized message: (-1, -2)")}},
    };
    // Each row runs with and without a listener. The effect and the logged lines must be the same
    // both times, apart from the callback pair.
    for (bool withListener : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before) +
                         (withListener ? ", with a listener" : ", without a listener"));
            sp<MediaCapture> c = connect();
            // The hook gets a raw pointer on purpose. The listener is still in scope at
            // release(c), so a strong reference held in its hook would keep the object alive past
            // that call.
            MediaCapture* object = c.get();
            sp<RecordingListener> listener = new RecordingListener();
            std::string during;
            listener->setHook(
                    [&during, object](const Event&) { during = describe(observe(*object)); });
            if (withListener) c->setListener(listener);
            bring(*c, row.before);
            // Drops what connecting and reaching the start state left in the record and the log,
            // so that the checks below see only what the event caused.
            mService->clearCalls();
            mLog.clear();

            Parcel data;
            data.writeInt32(77);
            ASSERT_TRUE(mService->sendEvent(row.msg, row.ext1, row.ext2,
                                            row.data ? &data : nullptr));
            // The event is one-way, so sendEvent() can return before the object has handled it.
            // Without this wait the checks below, and the read of during, would race with the
            // delivery.
            mDriver->waitIdle();

            EXPECT_EQ(describe(row.after), describe(observe(*c)));
            EXPECT_EQ(std::vector<std::string>{}, mService->callTexts());
            std::vector<Line> lines = {received(row.msg, row.ext1, row.ext2)};
            lines.insert(lines.end(), row.own.begin(), row.own.end());
            if (withListener) lines = delivered(lines);
            EXPECT_EQ(expectedLines(lines, object), capturedLines(mLog));
            if (withListener) {
                // From the stub the data is never null: empty when the event
                // carried none, read from its start when it did.
                const std::string expected =
                        format("msg=%d ext1=%d ext2=%d obj=%s", row.msg, row.ext1, row.ext2,
                               row.data ? "int32 77" : "empty");
                EXPECT_EQ(std::vector<std::string>{expected}, listener->texts());
                EXPECT_EQ(describe(row.after), during) << "the effect was not in place in the call";
            }
            if (!withListener) {
                EXPECT_EQ(0u, listener->count());
            }

            release(c);
        }
    }
}

// Starts each test with an object that is STARTED with its capture still pending. The hook takes a
// snapshot at the moment event 5 is delivered, which lets the tests check what had already
// happened by then and not just the final result.
class DeferredCaptureTest : public CaptureTest {
protected:
    // A listener-carrying object whose startCapture in PREPARED deferred the
    // capture; the record and the log start after that.
    void SetUp() override {
        CaptureTest::SetUp();
        mCapture = connect();
        mListener = new RecordingListener();
        MediaCapture* object = mCapture.get();
        mListener->setHook([this, object](const Event& event) {
            if (event.msg != CAPTURE_MSG_STREAM_READY) return;
            std::lock_guard<std::mutex> lock(mSeenLock);
            // The count is taken inside the callback: 1 means the remote startCapture was made
            // before the listener was called, 0 would mean the listener heard first.
            mStartsSeen.push_back(mService->count(Op::StartCapture));
            mStateSeen.push_back(describe(observe(*object)));
        });
        mCapture->setListener(mListener);
        bring(*mCapture, at(kPrepared));
        ASSERT_EQ(OK, mCapture->startCapture());
        // The createMediaCapture() entry comes from connect(). The list ends at start() with no
        // startCapture(), which proves the capture was deferred.
        ASSERT_EQ((std::vector<std::string>{"createMediaCapture()", "start()"}),
                  mService->callTexts());
        mService->clearCalls();
        mLog.clear();
    }
    void TearDown() override {
        // The object goes first, while the fixture members that the hook writes to still exist and
        // before the base class tears down its own part.
        release(mCapture);
        CaptureTest::TearDown();
    }

    // A failed ASSERT in here leaves only this helper, and the calling test carries on with its
    // own checks.
    void streamReady() {
        ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
        mDriver->waitIdle();
    }

    std::vector<size_t> startsSeen() {
        // The hook runs during delivery and not on the test's own path, so the vector is copied
        // out while the lock is held.
        std::lock_guard<std::mutex> lock(mSeenLock);
        return mStartsSeen;
    }
    std::vector<std::string> stateSeen() {
        std::lock_guard<std::mutex> lock(mSeenLock);
        return mStateSeen;
    }

    sp<MediaCapture> mCapture;
    sp<RecordingListener> mListener;
    std::mutex mSeenLock;
    std::vector<size_t> mStartsSeen;  // remote startCapture calls made when the listener got 5
    std::vector<std::string> mStateSeen;
};

TEST_F(DeferredCaptureTest, StartsOnceWhenTheStreamIsReadyBeforeTheListenerHearsOfIt) {
    streamReady();
    const Given running = at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING);
    EXPECT_EQ(std::vector<std::string>{"startCapture()"}, mService->callTexts());
    EXPECT_EQ(describe(running), describe(observe(*mCapture)));
    EXPECT_EQ(std::vector<size_t>{1}, startsSeen());
    EXPECT_EQ(std::vector<std::string>{describe(running)}, stateSeen());
    // The deferred call's status is not logged.
    EXPECT_EQ(expectedLines(delivered({received(CAPTURE_MSG_STREAM_READY, 0, 0)}),
                            mCapture.get()),
              capturedLines(mLog));

    streamReady();
    // The calls have not been cleared since SetUp(), so a total of 1 covers both events: the first
    // one used up the pending capture and the second found none.
    EXPECT_EQ(1u, mService->count(Op::StartCapture)) << "a second stream-ready started it again";
    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_STREAM_READY, CAPTURE_MSG_STREAM_READY}),
              mListener->msgs());
}

TEST_F(DeferredCaptureTest, RefusedByTheServiceItMovesToErrorAndIsStillDelivered) {
    // The refusal is scripted after SetUp(), so it meets the deferred call and not the start()
    // before it.
    mService->setStatus(Op::StartCapture, kRemoteError);
    streamReady();
    EXPECT_EQ(std::vector<std::string>{"startCapture()"}, mService->callTexts());
    // The stream status is still updated although the capture failed, and the capture is not
    // marked as running.
    EXPECT_EQ(describe(at(kError).withStream(STREAM_READY)), describe(observe(*mCapture)));
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_STREAM_READY}, mListener->msgs());
    EXPECT_EQ(expectedLines(delivered({received(CAPTURE_MSG_STREAM_READY, 0, 0)}),
                            mCapture.get()),
              capturedLines(mLog));
}

TEST_F(DeferredCaptureTest, StopCaptureMeanwhileIsRefusedAndTheCaptureStillStarts) {
    EXPECT_STATUS(CAPTURE_INVALID_OPERATION, mCapture->stopCapture());
    // The refused stop must leave the pending flag set, or the stream-ready event would have
    // nothing to start. The call list below holds only startCapture(), so the stop never reached
    // the service either.
    EXPECT_TRUE(MediaCaptureInspector::pendingCapture(*mCapture));
    streamReady();
    EXPECT_EQ(std::vector<std::string>{"startCapture()"}, mService->callTexts());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING)),
              describe(observe(*mCapture)));
}

TEST_F(DeferredCaptureTest, WithoutARemoteCaptureOnlyTheFlagIsCleared) {
    // The service's client proxy outlives the disconnect, so its event still
    // arrives.
    const sp<IMediaCaptureClient> client = mService->client();
    ASSERT_NE(nullptr, client.get());
    mCapture->disconnect();
    mService->clearCalls();
    // Notifying from the service's process sends the event along the same proxy path as
    // sendEvent().
    mDriver->runAs(mProcess, [&] { client->notify(CAPTURE_MSG_STREAM_READY, 0, 0, nullptr); });
    mDriver->waitIdle();
    EXPECT_EQ(std::vector<std::string>{}, mService->callTexts());
    // The missing remote is not treated as a failure: the state stays STARTED, where a refusal by
    // the service would have moved it to ERROR.
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY).withoutRemote()),
              describe(observe(*mCapture)));
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_STREAM_READY}, mListener->msgs());
}

using DeathTest = CaptureTest;

TEST_F(DeathTest, TheServiceDyingBecomesAnErrorEvent) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    const sp<IMediaCaptureService> service = MediaCaptureInspector::service(*c);
    const sp<MediaCapture::DeathNotifier> notifier = MediaCaptureInspector::deathNotifier(*c);
    ASSERT_NE(nullptr, service.get());
    ASSERT_NE(nullptr, notifier.get());

    // A second lookup answers from the cache: no line, no new notifier, no
    // new link (the death below is reported once).
    mLog.clear();
    EXPECT_EQ(service.get(), c->getMediaCaptureService(c).get());
    EXPECT_EQ(notifier.get(), MediaCaptureInspector::deathNotifier(*c).get());
    EXPECT_EQ(std::vector<std::string>{}, capturedLines(mLog));
    EXPECT_EQ(1u, mService->count(Op::Create));

    // A running capture on a ready stream makes it visible that the death changes the state alone
    // and leaves both statuses as they were.
    const Given started = at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING);
    bring(*c, started);
    mService->clearCalls();
    mLog.clear();
    ASSERT_EQ(OK, mDriver->killProcess(mProcess));
    mDriver->waitIdle();

    EXPECT_EQ(expectedLines(delivered({E("binderDied"), E("MediaCapture({p})::died"),
                                       received(CAPTURE_MSG_ERROR, CAPTURE_ERROR_SERVER_DIED,
                                                -2147483647 - 1),
                                       E("error (100)")}),
                            c.get()),
              capturedLines(mLog));
    EXPECT_EQ(describe(started.withState(kError)), describe(observe(*c)));
    // The data is null here, not empty as for events that come through the stub, because this
    // event is raised inside the client's own process.
    EXPECT_EQ(std::vector<std::string>{"msg=100 ext1=100 ext2=-2147483648 obj=null"},
              listener->texts());
    EXPECT_EQ(service.get(), MediaCaptureInspector::service(*c).get())
            << "the service was looked up again";

    // Requests that reach the dead service read its empty replies as
    // success.
    mLog.clear();
    // Set to 77 so that the 0 checked below proves the call wrote the position.
    int position = 77;
    EXPECT_STATUS(OK, c->getCurrentPosition(&position));
    EXPECT_EQ(0, position);
    EXPECT_STATUS(OK, c->setParameter(1, 2));
    EXPECT_STATUS(OK, c->reset());
    // After the death, reset() still brings the object from ERROR to IDLE and drops its remote
    // capture.
    EXPECT_EQ(describe(at(kIdle).withoutRemote()), describe(observe(*c)));
    EXPECT_EQ(std::vector<std::string>{}, mService->callTexts());
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::setParameter() (status : 0)"),
                             V("MediaCapture({p})::reset (status : 0)")},
                            c.get()),
              capturedLines(mLog));
    release(c);
}

TEST_F(DeathTest, AfterTheObjectIsGoneOnlyANoticeAlreadyUnderWayFindsItsNotifier) {
    // The test holds the service's binder, as the service manager does.
    const sp<IBinder> binder =
            defaultServiceManager()->checkService(String16("media.mediacapture"));
    ASSERT_NE(nullptr, binder.get());
    sp<MediaCapture> c = connect();
    // What the platform holds for a notice under way when the object goes.
    const sp<MediaCapture::DeathNotifier> notifier = MediaCaptureInspector::deathNotifier(*c);
    ASSERT_NE(nullptr, notifier.get());
    release(c);

    mLog.clear();
    ASSERT_EQ(OK, mDriver->killProcess(mProcess));
    mDriver->waitIdle();
    EXPECT_EQ(std::vector<std::string>{}, capturedLines(mLog)) << "the link outlived the object";

    // Calls the notifier directly, in place of a notice that was already on its way. The test's
    // reference keeps the notifier alive, but the object behind it is gone, so it logs that and
    // raises no event. Neither expected line contains {p}, hence the null object.
    notifier->binderDied(binder);
    EXPECT_EQ(expectedLines({E("binderDied"), E("binderDied - notifier null")}, nullptr),
              capturedLines(mLog));
}

}  // namespace
}  // namespace test
}  // namespace android
