// Capture requests (setStartEndTime, setCaptureRange, setParameter,
// getCaptureFrame, startCapture, stopCapture) as tables, through the
// loopback transport to the scripted service.
#include "RequestTable.h"

namespace android {
namespace test {
namespace {

using CaptureControlTest = RequestTableTest;

// The two times are stored when a remote capture exists and no capture is running. The remote's
// answer does not matter: with kRemoteError scripted, 100 and 500 are still stored and the caller
// gets 0. Only a negative time gives an error, and the old window then stays. The two times are
// not compared with each other, so 500, 100 is accepted.
TEST_F(CaptureControlTest, SetStartEndTime) {
    // This line is expected in each row, refused ones included: for -1, 500 it comes first and the
    // error line follows, so it is written before the arguments are tested.
    auto entry = [](int start, int end) {
        return V(format("MediaCapture({p})::setStartEndTime(startTime : %d, endTime : %d)", start,
                        end));
    };
    // One text serves both negative rows, since it does not say which of the two times was wrong.
    // The trailing space is part of the expected text.
    const Line negative = E("MediaCapture({p})::setStartEndTime() startTime or endTime < 0 ");
    // The window 7..9 differs from the requested 100..500, so a store made while the capture runs
    // would show up in the state comparison.
    const Given running = at(kStarted)
                                  .withStream(STREAM_READY)
                                  .withCapture(CAPTURE_RUNNING)
                                  .withWindow(7, 9);
    // A row gives its name, the state before, the arguments, the status the remote answers, the
    // result expected, the remote calls expected, the state after and the log lines. The with...
    // calls return changed copies, so `running` itself still has its capture running after the row
    // that derives a complete one from it.
    const std::vector<RequestRow> rows = {
            {"stored and forwarded", at(kPrepared), {100, 500}, OK, OK,
             {"setStartEndTime(100, 500)"}, at(kPrepared).withWindow(100, 500), {entry(100, 500)}},
            {"start after end is accepted", at(kIdle), {500, 100}, OK, OK,
             {"setStartEndTime(500, 100)"}, at(kIdle).withWindow(500, 100), {entry(500, 100)}},
            {"remote refuses: stored all the same, 0", at(kError), {100, 500}, kRemoteError, OK,
             {"setStartEndTime(100, 500)"}, at(kError).withWindow(100, 500), {entry(100, 500)}},
            {"negative start", at(kIdle).withWindow(7, 9), {-1, 500}, OK, CAPTURE_BAD_VALUE, {},
             at(kIdle).withWindow(7, 9), {entry(-1, 500), negative}},
            {"negative end", at(kIdle).withWindow(7, 9), {100, -1}, OK, CAPTURE_BAD_VALUE, {},
             at(kIdle).withWindow(7, 9), {entry(100, -1), negative}},
            {"capture running: nothing stored or forwarded", running, {100, 500}, OK, OK, {},
             running, {entry(100, 500)}},
            {"capture complete: stored", running.withCapture(CAPTURE_COMPLETE), {100, 500}, OK, OK,
             {"setStartEndTime(100, 500)"},
             running.withCapture(CAPTURE_COMPLETE).withWindow(100, 500), {entry(100, 500)}},
            {"without a remote capture: nothing stored", at(kIdle).withWindow(7, 9).withoutRemote(),
             {100, 500}, OK, OK, {}, at(kIdle).withWindow(7, 9).withoutRemote(),
             {entry(100, 500)}},
    };
    run(rows, {Op::SetStartEndTime}, [](MediaCapture& c, const RequestRow& row) {
        return c.setStartEndTime(row.args[0], row.args[1]);
    });
}

// A range must lie inside the window stored by setStartEndTime, and no row changes that window,
// not even a forwarded one. The stored pair itself is answered 0 without a call, even while a
// capture runs. A different pair is then refused with CAPTURE_UNKNOWN_ERROR and no error line. A
// refusal by the remote is still reported as 0.
TEST_F(CaptureControlTest, SetCaptureRange) {
    auto entry = [](int start, int end) {
        return V(format("MediaCapture({p})::setCaptureRange(startTime : %d, endTime : %d)", start,
                        end));
    };
    const Line invalid = E("MediaCapture({p})::setCaptureRange() invalid time input");
    // With 100..500 stored, 200..400 passes, 50..400 fails at the lower bound and 200..600 fails
    // at the upper one.
    const Given window = at(kStarted).withStream(STREAM_READY).withWindow(100, 500);
    const Given running = window.withCapture(CAPTURE_RUNNING);
    // The start is tested only against the window's start and the end only against its end, never
    // one against the other. With the window 0..0, the pair 3, 0 therefore passes, because 3 is
    // not below 0 and 0 is not above 0, while 0, 1 is refused because 1 is above 0.
    const std::vector<RequestRow> rows = {
            {"the stored window: no call", window, {100, 500}, OK, OK, {}, window,
             {entry(100, 500)}},
            {"inside the window: forwarded, the window kept", window, {200, 400}, OK, OK,
             {"setCaptureRange(200, 400)"}, window, {entry(200, 400)}},
            {"remote refuses: 0", window, {200, 400}, kRemoteError, OK,
             {"setCaptureRange(200, 400)"}, window, {entry(200, 400)}},
            {"starts before the window", window, {50, 400}, OK, CAPTURE_BAD_VALUE, {}, window,
             {entry(50, 400), invalid}},
            {"ends after the window", window, {200, 600}, OK, CAPTURE_BAD_VALUE, {}, window,
             {entry(200, 600), invalid}},
            {"window 0..0: the pair 0, 0 makes no call", at(kIdle), {0, 0}, OK, OK, {}, at(kIdle),
             {entry(0, 0)}},
            {"window 0..0: 3, 0 is forwarded", at(kIdle), {3, 0}, OK, OK,
             {"setCaptureRange(3, 0)"}, at(kIdle), {entry(3, 0)}},
            {"window 0..0: an end above 0 is refused", at(kIdle), {0, 1}, OK, CAPTURE_BAD_VALUE, {},
             at(kIdle), {entry(0, 1), invalid}},
            {"negative start", at(kIdle).withWindow(0, 500), {-1, 400}, OK, CAPTURE_BAD_VALUE, {},
             at(kIdle).withWindow(0, 500), {entry(-1, 400), invalid}},
            {"capture running, a new pair: refused without a line", running, {200, 400}, OK,
             CAPTURE_UNKNOWN_ERROR, {}, running, {entry(200, 400)}},
            {"capture running, the stored pair", running, {100, 500}, OK, OK, {}, running,
             {entry(100, 500)}},
            {"without a remote capture", window.withoutRemote(), {200, 400}, OK, OK, {},
             window.withoutRemote(), {entry(200, 400)}},
    };
    run(rows, {Op::SetCaptureRange}, [](MediaCapture& c, const RequestRow& row) {
        return c.setCaptureRange(row.args[0], row.args[1]);
    });
}

// Only the key is checked. The value may be negative, the state is not tested (the ERROR row still
// forwards), and a refusal by the remote is reported as 0.
TEST_F(CaptureControlTest, SetParameter) {
    // The number printed as status is the object's state, not the result of the request.
    auto entry = [](int32_t state) {
        return V(format("MediaCapture({p})::setParameter() (status : %d)", state));
    };
    // Key 0 is the lowest one accepted; -1 is refused before a remote call is made.
    const std::vector<RequestRow> rows = {
            {"forwarded", at(kStarted), {3, 7}, OK, OK, {"setParameter(3, 7)"}, at(kStarted),
             {entry(kStarted)}},
            {"a negative value is forwarded", at(kIdle), {3, -7}, OK, OK, {"setParameter(3, -7)"},
             at(kIdle), {entry(kIdle)}},
            {"remote refuses: 0", at(kError), {0, 1}, kRemoteError, OK, {"setParameter(0, 1)"},
             at(kError), {entry(kError)}},
            {"negative key", at(kPrepared), {-1, 5}, OK, CAPTURE_BAD_VALUE, {}, at(kPrepared),
             {entry(kPrepared), E("MediaCapture({p})::setParameter() key < 0 ")}},
            {"without a remote capture", at(kPrepared).withoutRemote(), {3, 7}, OK, OK, {},
             at(kPrepared).withoutRemote(), {entry(kPrepared)}},
    };
    run(rows, {Op::SetParameter}, [](MediaCapture& c, const RequestRow& row) {
        return c.setParameter(row.args[0], row.args[1]);
    });
}

// A running or complete capture is answered 0 first. Otherwise PREPARED starts the stream with
// start() and leaves the capture pending until the stream is reported ready. STARTED and PAUSED
// call startCapture() if the stream is ready and give CAPTURE_INVALID_OPERATION if it is not. The
// other states do nothing and answer 0.
TEST_F(CaptureControlTest, StartCapture) {
    // The state is the one on entry: a row that goes from PREPARED to STARTED still logs
    // kPrepared.
    auto entry = [](int32_t state) {
        return V(format("MediaCapture({p})::startCapture() (status : %d)", state));
    };
    const Given ready = at(kStarted).withStream(STREAM_READY);
    // The two refusals differ: a failed start() becomes CAPTURE_INVALID_OPERATION, while a failed
    // startCapture() passes its own status on; both end in ERROR. A successful start() sets
    // STREAM_STARTING even over STREAM_READY, but a failed one keeps the old stream status. The
    // running and complete rows script kRemoteError and expect 0, so a remote call made by mistake
    // could not pass for success.
    const std::vector<RequestRow> rows = {
            {"PREPARED: starts the stream, defers the capture", at(kPrepared), {}, OK, OK,
             {"start()"}, at(kStarted).withStream(STREAM_STARTING).withPending(),
             {entry(kPrepared)}},
            {"PREPARED, stream ready before: STREAM_STARTING all the same",
             at(kPrepared).withStream(STREAM_READY), {}, OK, OK, {"start()"},
             at(kStarted).withStream(STREAM_STARTING).withPending(), {entry(kPrepared)}},
            {"PREPARED, stream start refused: CAPTURE_INVALID_OPERATION, ERROR, nothing pending",
             at(kPrepared), {}, kRemoteError, CAPTURE_INVALID_OPERATION, {"start()"}, at(kError),
             {entry(kPrepared)}},
            {"PREPARED, stream ready before, stream start refused: stream status kept",
             at(kPrepared).withStream(STREAM_READY), {}, kRemoteError, CAPTURE_INVALID_OPERATION,
             {"start()"}, at(kError).withStream(STREAM_READY), {entry(kPrepared)}},
            {"a second request before the stream is ready",
             at(kStarted).withStream(STREAM_STARTING).withPending(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kStarted).withStream(STREAM_STARTING).withPending(),
             {entry(kStarted)}},
            {"STARTED, stream ready: the capture starts", ready, {}, OK, OK, {"startCapture()"},
             ready.withCapture(CAPTURE_RUNNING), {entry(kStarted)}},
            {"PAUSED, stream ready: the capture starts, still PAUSED", ready.withState(kPaused), {},
             OK, OK, {"startCapture()"}, ready.withState(kPaused).withCapture(CAPTURE_RUNNING),
             {entry(kPaused)}},
            {"capture start refused: its status, ERROR", ready, {}, kRemoteError, kRemoteError,
             {"startCapture()"}, ready.withState(kError), {entry(kStarted)}},
            {"PAUSED, stream starting", at(kPaused).withStream(STREAM_STARTING), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kPaused).withStream(STREAM_STARTING),
             {entry(kPaused)}},
            {"capture running: 0 at once", ready.withCapture(CAPTURE_RUNNING), {}, kRemoteError, OK,
             {}, ready.withCapture(CAPTURE_RUNNING), {entry(kStarted)}},
            {"capture complete, PREPARED: 0 at once", at(kPrepared).withCapture(CAPTURE_COMPLETE),
             {}, kRemoteError, OK, {}, at(kPrepared).withCapture(CAPTURE_COMPLETE),
             {entry(kPrepared)}},
            {"IDLE: nothing", at(kIdle), {}, OK, OK, {}, at(kIdle), {entry(kIdle)}},
            {"INITIALIZED: nothing", at(kInitialized), {}, OK, OK, {}, at(kInitialized),
             {entry(kInitialized)}},
            {"PREPARING: nothing", at(kPreparing), {}, OK, OK, {}, at(kPreparing),
             {entry(kPreparing)}},
            {"STOPPED: nothing", at(kStopped), {}, OK, OK, {}, at(kStopped), {entry(kStopped)}},
            {"ERROR, stream ready: nothing", ready.withState(kError), {}, OK, OK, {},
             ready.withState(kError), {entry(kError)}},
            {"PREPARED without a remote capture: nothing", at(kPrepared).withoutRemote(), {}, OK,
             OK, {}, at(kPrepared).withoutRemote(), {entry(kPrepared)}},
    };
    // Both operations are named because the state decides which one a row reaches: start() from
    // PREPARED, startCapture() once the stream is ready.
    run(rows, {Op::Start, Op::StartCapture},
        [](MediaCapture& c, const RequestRow&) { return c.startCapture(); });
}

// Completion is tested before the remote capture, so a complete capture gives 0 even without a
// remote, while a running one without a remote gives CAPTURE_INVALID_OPERATION. The state plays no
// part: a capture running in IDLE is stopped as well.
TEST_F(CaptureControlTest, StopCapture) {
    auto entry = [](int32_t state) {
        return V(format("MediaCapture({p})::stopCapture() (status : %d)", state));
    };
    // This is also the state expected after a successful stop: the capture status is cleared, the
    // stream stays ready.
    const Given ready = at(kStarted).withStream(STREAM_READY);
    const Given running = ready.withCapture(CAPTURE_RUNNING);
    const Given complete = ready.withCapture(CAPTURE_COMPLETE);
    // A refused stop changes only the state, to ERROR, and the capture still counts as running. A
    // pending capture cannot be stopped: the request fails and the capture stays pending.
    const std::vector<RequestRow> rows = {
            {"capture complete: 0, still complete", complete, {}, kRemoteError, OK, {}, complete,
             {entry(kStarted)}},
            {"capture running", running, {}, OK, OK, {"stopCapture()"}, ready, {entry(kStarted)}},
            {"capture running, IDLE: the state is not tested",
             at(kIdle).withCapture(CAPTURE_RUNNING), {}, OK, OK, {"stopCapture()"}, at(kIdle),
             {entry(kIdle)}},
            {"remote refuses: its status, ERROR, still running", running, {}, kRemoteError,
             kRemoteError, {"stopCapture()"}, running.withState(kError), {entry(kStarted)}},
            {"a deferred capture waits for the stream",
             at(kStarted).withStream(STREAM_STARTING).withPending(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kStarted).withStream(STREAM_STARTING).withPending(),
             {entry(kStarted)}},
            {"capture running without a remote capture", running.withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, running.withoutRemote(), {entry(kStarted)}},
            {"capture complete without a remote capture", complete.withoutRemote(), {}, OK, OK, {},
             complete.withoutRemote(), {entry(kStarted)}},
    };
    run(rows, {Op::StopCapture},
        [](MediaCapture& c, const RequestRow&) { return c.stopCapture(); });
}

// A frame is fetched only in STARTED; it arrives as shared memory that the
// client can read.
TEST_F(CaptureControlTest, GetCaptureFrame) {
    // This test has its own row type because the result is a frame, not a status. There is no
    // state after, since a fetch must leave the object as it was.
    struct Row {
        std::string name;
        Given before;
        // A non-zero status makes the fake return no frame.
        status_t remote;
        bool frame;
        // Empty where the client must answer null without asking the service.
        std::vector<std::string> calls;
    };
    // The first row has the stream still starting, so only STARTED counts, not the stream status.
    // In the second, the missing frame does not move the object to ERROR, unlike a refused
    // startCapture.
    const std::vector<Row> rows = {
            {"STARTED before the stream is ready", at(kStarted).withStream(STREAM_STARTING), OK,
             true, {"getCaptureFrame(40)"}},
            {"STARTED, the service has no frame", at(kStarted).withStream(STREAM_READY),
             kRemoteError, false, {"getCaptureFrame(40)"}},
            {"PAUSED", at(kPaused).withStream(STREAM_READY), OK, false, {}},
            {"PREPARED", at(kPrepared), OK, false, {}},
            {"STARTED without a remote capture", at(kStarted).withoutRemote(), OK, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
        sp<MediaCapture> c = connect();
        bring(*c, row.before);
        mService->setStatus(Op::GetCaptureFrame, row.remote);
        // Connecting has already recorded createMediaCapture(), so the record and the log are
        // emptied just before the request under test.
        mService->clearCalls();
        mLog.clear();

        sp<IMemory> frame = c->getCaptureFrame(40);
        EXPECT_EQ(row.frame, frame != nullptr);
        // The null test is repeated because the EXPECT above reports a missing frame but lets the
        // row go on.
        if (row.frame && frame != nullptr) {
            ASSERT_NE(nullptr, frame->pointer());
            EXPECT_STREQ(FakeMediaCaptureService::kFrameText,
                         static_cast<const char*>(frame->pointer()));
        }
        EXPECT_EQ(row.calls, mService->callTexts());
        EXPECT_EQ(describe(row.before), describe(observe(*c)));
        const Line entry = V(format("MediaCapture({p})::getCaptureFrame(msec:40) (status : %d)",
                                    row.before.state));
        // The entry line must be the only one, also when no frame comes back.
        EXPECT_EQ(expectedLines({entry}, c.get()), capturedLines(mLog));

        frame.clear();
        // The service is shared by the rows and keeps a scripted status until it is changed. The
        // recorded calls survive this reset, which is why each row clears them itself.
        mService->resetScript();
        release(c);
    }
}

}  // namespace
}  // namespace test
}  // namespace android
