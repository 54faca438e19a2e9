// Transport requests (prepare, start, pause, stop, reset, seekTo,
// getCurrentPosition) as tables: state x statuses x remote capture present
// x remote answer -> result, remote calls, state words, log lines. Every
// request crosses the loopback transport to the scripted service.
#include "RequestTable.h"

namespace android {
namespace test {
namespace {

using TransportTest = RequestTableTest;

// The state in the line is the one the request found, so the rows pass the value from their
// starting column even when the request then moves it. "{p}" is left for expectedLines to fill in.
Line entry(const char* request, int32_t state) {
    return V(format("MediaCapture({p})::%s (status : %d)", request, state));
}

// Prepare is accepted from INITIALIZED and STOPPED only, and only with a remote capture. Once the
// call is made the state is PREPARING even if the service refuses; start, pause and stop go to
// ERROR instead.
TEST_F(TransportTest, Prepare) {
    // A refused prepare writes a second line, which says prepareAsync although the request is
    // prepare. The same state number appears in both lines.
    auto refused = [](int32_t state) {
        return std::vector<Line>{entry("prepare", state),
                                 E(format("prepareAsync called in state %d", state))};
    };
    // Columns in order: name, state before, a column left empty throughout these tables, the
    // scripted remote status, the expected result, the calls the service sees, the state after and
    // the log lines. The last row is refused for want of a remote capture, not for its state, and
    // yet writes the same "called in state" line.
    const std::vector<RequestRow> rows = {
            {"from INITIALIZED", at(kInitialized), {}, OK, OK, {"prepare()"}, at(kPreparing),
             {entry("prepare", kInitialized)}},
            {"from STOPPED", at(kStopped), {}, OK, OK, {"prepare()"}, at(kPreparing),
             {entry("prepare", kStopped)}},
            {"remote refuses: its status, still PREPARING", at(kInitialized), {}, kRemoteError,
             kRemoteError, {"prepare()"}, at(kPreparing), {entry("prepare", kInitialized)}},
            {"PREPARING (a prepare already made)", at(kPreparing), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kPreparing), refused(kPreparing)},
            {"PREPARED", at(kPrepared), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kPrepared),
             refused(kPrepared)},
            {"IDLE", at(kIdle), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kIdle), refused(kIdle)},
            {"STARTED", at(kStarted).withStream(STREAM_READY), {}, OK, CAPTURE_INVALID_OPERATION,
             {}, at(kStarted).withStream(STREAM_READY), refused(kStarted)},
            {"ERROR", at(kError), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kError),
             refused(kError)},
            {"INITIALIZED without a remote capture", at(kInitialized).withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kInitialized).withoutRemote(),
             refused(kInitialized)},
    };
    // The request takes no arguments, so the row passed to the lambda goes unused.
    run(rows, {Op::Prepare}, [](MediaCapture& c, const RequestRow&) { return c.prepare(); });
}

// Start is forwarded from PREPARED and PAUSED. In STARTED it answers OK at once, with or without a
// remote capture. The shortcut rows script a remote error on purpose: a result of OK with no
// recorded call shows that the service was not asked.
TEST_F(TransportTest, Start) {
    // The capture is running as well, so the resume row also shows that start leaves the capture
    // status alone.
    const Given readyPaused = at(kPaused).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING);
    // Only a start that finds the stream idle sets STREAM_STARTING; a resume keeps the status it
    // finds. When the service refuses, the stream stays idle and just the state moves, to ERROR.
    // Unlike prepare, a refused start writes nothing beyond its entry line.
    const std::vector<RequestRow> rows = {
            {"STARTED: shortcut", at(kStarted).withStream(STREAM_READY), {}, kRemoteError, OK, {},
             at(kStarted).withStream(STREAM_READY), {entry("start", kStarted)}},
            {"STARTED without a remote capture: shortcut", at(kStarted).withoutRemote(), {},
             kRemoteError, OK, {}, at(kStarted).withoutRemote(), {entry("start", kStarted)}},
            {"from PREPARED: the stream is starting", at(kPrepared), {}, OK, OK, {"start()"},
             at(kStarted).withStream(STREAM_STARTING), {entry("start", kPrepared)}},
            {"resume from PAUSED keeps STREAM_READY", readyPaused, {}, OK, OK, {"start()"},
             readyPaused.withState(kStarted), {entry("start", kPaused)}},
            {"resume from PAUSED keeps STREAM_STARTING", at(kPaused).withStream(STREAM_STARTING),
             {}, OK, OK, {"start()"}, at(kStarted).withStream(STREAM_STARTING),
             {entry("start", kPaused)}},
            {"remote refuses: its status, ERROR", at(kPrepared), {}, kRemoteError, kRemoteError,
             {"start()"}, at(kError), {entry("start", kPrepared)}},
            {"ERROR (after a failed start)", at(kError), {}, OK, CAPTURE_INVALID_OPERATION, {},
             at(kError), {entry("start", kError)}},
            {"PREPARED without a remote capture", at(kPrepared).withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kPrepared).withoutRemote(),
             {entry("start", kPrepared)}},
            {"IDLE", at(kIdle), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kIdle),
             {entry("start", kIdle)}},
            {"INITIALIZED", at(kInitialized), {}, OK, CAPTURE_INVALID_OPERATION, {},
             at(kInitialized), {entry("start", kInitialized)}},
            {"PREPARING", at(kPreparing), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kPreparing),
             {entry("start", kPreparing)}},
            {"STOPPED", at(kStopped), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kStopped),
             {entry("start", kStopped)}},
    };
    run(rows, {Op::Start}, [](MediaCapture& c, const RequestRow&) { return c.start(); });
}

// Pause is forwarded from STARTED only, and PAUSED is its shortcut. Whatever the service answers,
// the stream and capture statuses stay, which is what lets a later start resume with the stream
// still ready.
TEST_F(TransportTest, Pause) {
    // Statuses other than idle, so that a pause that reset them would fail both the accepted and
    // the refused row.
    const Given running = at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING);
    const std::vector<RequestRow> rows = {
            {"PAUSED: shortcut", at(kPaused), {}, kRemoteError, OK, {}, at(kPaused),
             {entry("pause", kPaused)}},
            {"PAUSED without a remote capture: shortcut", at(kPaused).withoutRemote(), {},
             kRemoteError, OK, {}, at(kPaused).withoutRemote(), {entry("pause", kPaused)}},
            {"from STARTED: statuses untouched", running, {}, OK, OK, {"pause()"},
             running.withState(kPaused), {entry("pause", kStarted)}},
            {"remote refuses: its status, ERROR", running, {}, kRemoteError, kRemoteError,
             {"pause()"}, running.withState(kError), {entry("pause", kStarted)}},
            {"PREPARED", at(kPrepared), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kPrepared),
             {entry("pause", kPrepared)}},
            {"ERROR", at(kError), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kError),
             {entry("pause", kError)}},
            {"STARTED without a remote capture", at(kStarted).withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kStarted).withoutRemote(),
             {entry("pause", kStarted)}},
    };
    run(rows, {Op::Pause}, [](MediaCapture& c, const RequestRow&) { return c.pause(); });
}

TEST_F(TransportTest, Stop) {
    // Every stop clears the window first, also when it then takes the
    // shortcut or refuses.
    const Given running = at(kStarted)
                                  .withStream(STREAM_READY)
                                  .withCapture(CAPTURE_RUNNING)
                                  .withPending()
                                  .withWindow(100, 500);
    // A starting column with a window and a final column without one shows the clearing, since
    // at() alone describes an empty window. A stop that succeeds also sets stream and capture to
    // idle but keeps the pending flag. If the service refuses, the statuses stay and only the
    // window and the state change.
    const std::vector<RequestRow> rows = {
            {"STOPPED: shortcut", at(kStopped).withWindow(100, 500), {}, kRemoteError, OK, {},
             at(kStopped), {entry("stop", kStopped)}},
            {"refused in IDLE", at(kIdle).withWindow(100, 500), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kIdle), {entry("stop", kIdle)}},
            {"from STARTED: stream and capture idle, the pending capture kept", running, {}, OK,
             OK, {"stop()"}, at(kStopped).withPending(), {entry("stop", kStarted)}},
            {"from PAUSED", at(kPaused).withStream(STREAM_READY).withCapture(CAPTURE_COMPLETE), {},
             OK, OK, {"stop()"}, at(kStopped), {entry("stop", kPaused)}},
            {"from PREPARED", at(kPrepared).withWindow(100, 500), {}, OK, OK, {"stop()"},
             at(kStopped), {entry("stop", kPrepared)}},
            {"remote refuses: its status, ERROR, statuses kept", running, {}, kRemoteError,
             kRemoteError, {"stop()"}, running.withState(kError).withWindow(0, 0),
             {entry("stop", kStarted)}},
            {"STARTED without a remote capture", running.withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, running.withoutRemote().withWindow(0, 0),
             {entry("stop", kStarted)}},
            {"ERROR", at(kError).withWindow(100, 500), {}, OK, CAPTURE_INVALID_OPERATION, {},
             at(kError), {entry("stop", kError)}},
            {"PREPARING", at(kPreparing), {}, OK, CAPTURE_INVALID_OPERATION, {}, at(kPreparing),
             {entry("stop", kPreparing)}},
    };
    run(rows, {Op::Stop}, [](MediaCapture& c, const RequestRow&) { return c.stop(); });
}

// A reset clears the window, and in IDLE it goes no further. Otherwise the service gets reset()
// and, only if that succeeds, disconnect(). The remote capture is let go in both cases, so later
// requests find none.
TEST_F(TransportTest, Reset) {
    // Pending is set because reset, like stop, leaves that flag standing while it returns the
    // stream and capture to idle.
    const Given running = at(kStarted)
                                  .withStream(STREAM_READY)
                                  .withCapture(CAPTURE_RUNNING)
                                  .withPending()
                                  .withWindow(100, 500);
    // Without a remote capture the result is CAPTURE_UNKNOWN_ERROR, where the other requests of
    // these tables give CAPTURE_INVALID_OPERATION. A failed reset ends in ERROR with the remote
    // capture gone, so a second reset cannot bring the object back to IDLE: it takes neither the
    // shortcut nor the remote call.
    const std::vector<RequestRow> rows = {
            {"IDLE: shortcut keeps the remote capture", at(kIdle).withWindow(100, 500), {},
             kRemoteError, OK, {}, at(kIdle), {entry("reset", kIdle)}},
            {"IDLE without a remote capture (after a reset): shortcut",
             at(kIdle).withoutRemote(), {}, kRemoteError, OK, {}, at(kIdle).withoutRemote(),
             {entry("reset", kIdle)}},
            {"from STARTED: reset, disconnect, remote capture let go", running, {}, OK, OK,
             {"reset()", "disconnect()"}, at(kIdle).withPending().withoutRemote(),
             {entry("reset", kStarted)}},
            {"from ERROR", at(kError).withStream(STREAM_READY), {}, OK, OK,
             {"reset()", "disconnect()"}, at(kIdle).withoutRemote(), {entry("reset", kError)}},
            {"remote refuses: ERROR, no disconnect, remote capture let go", running, {},
             kRemoteError, kRemoteError, {"reset()"},
             running.withState(kError).withWindow(0, 0).withoutRemote(),
             {entry("reset", kStarted)}},
            {"STARTED without a remote capture", running.withoutRemote(), {}, OK,
             CAPTURE_UNKNOWN_ERROR, {}, running.withoutRemote().withWindow(0, 0),
             {entry("reset", kStarted)}},
            {"ERROR without a remote capture (after a failed reset)", at(kError).withoutRemote(),
             {}, OK, CAPTURE_UNKNOWN_ERROR, {}, at(kError).withoutRemote(),
             {entry("reset", kError)}},
    };
    run(rows, {Op::Reset}, [](MediaCapture& c, const RequestRow&) { return c.reset(); });
}

// What decides is the stream status, not the state: with the stream ready and a remote capture
// present the seek goes out even in IDLE or ERROR, and with the stream still starting it is
// refused even in STARTED. A remote refusal is replaced by CAPTURE_INVALID_OPERATION and moves the
// state to ERROR.
TEST_F(TransportTest, SeekTo) {
    // One line serves all the rows because this request logs the position and not the state. The
    // 1234 must agree with the call in the lambda below and with the recorded call texts.
    const Line line = V("MediaCapture({p})::seekTo(1234)");
    const std::vector<RequestRow> rows = {
            {"STARTED, stream starting", at(kStarted).withStream(STREAM_STARTING), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kStarted).withStream(STREAM_STARTING), {line}},
            {"PREPARED, stream idle", at(kPrepared), {}, OK, CAPTURE_INVALID_OPERATION, {},
             at(kPrepared), {line}},
            {"PAUSED, stream ready", at(kPaused).withStream(STREAM_READY), {}, OK, OK,
             {"seekTo(1234)"}, at(kPaused).withStream(STREAM_READY), {line}},
            {"ERROR, stream ready", at(kError).withStream(STREAM_READY), {}, OK, OK,
             {"seekTo(1234)"}, at(kError).withStream(STREAM_READY), {line}},
            {"IDLE, stream ready: the state is not tested", at(kIdle).withStream(STREAM_READY), {},
             OK, OK, {"seekTo(1234)"}, at(kIdle).withStream(STREAM_READY), {line}},
            {"remote refuses: CAPTURE_INVALID_OPERATION, not its status, and ERROR",
             at(kStarted).withStream(STREAM_READY), {}, kRemoteError, CAPTURE_INVALID_OPERATION,
             {"seekTo(1234)"}, at(kError).withStream(STREAM_READY), {line}},
            {"stream ready without a remote capture",
             at(kStarted).withStream(STREAM_READY).withoutRemote(), {}, OK,
             CAPTURE_INVALID_OPERATION, {}, at(kStarted).withStream(STREAM_READY).withoutRemote(),
             {line}},
    };
    run(rows, {Op::SeekTo}, [](MediaCapture& c, const RequestRow&) { return c.seekTo(1234); });
}

// getCurrentPosition writes no line and moves nothing; what matters is the
// status and what lands in the caller's variable.
TEST_F(TransportTest, GetCurrentPosition) {
    struct Row {
        std::string name;
        Given before;
        bool nullOut;
        status_t remote;
        status_t expected;
        int position;  // in the caller's variable afterwards
        std::vector<std::string> calls;
    };
    // In the second row the position is stored although the status is an error, so the value in
    // the variable does not tell a caller whether the request succeeded.
    const std::vector<Row> rows = {
            {"IDLE: forwarded", at(kIdle), false, OK, OK, 4321, {"getCurrentPosition()"}},
            {"ERROR: remote status passed on, the position stored all the same", at(kError), false,
             kRemoteError, kRemoteError, 4321, {"getCurrentPosition()"}},
            {"without a remote capture: variable untouched", at(kStarted).withoutRemote(), false,
             OK, CAPTURE_INVALID_OPERATION, 77, {}},
            {"null out-pointer: refused before any call", at(kStarted), true, OK,
             CAPTURE_BAD_VALUE, 77, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
        sp<MediaCapture> c = connect();
        bring(*c, row.before);
        mService->setStatus(Op::GetCurrentPosition, row.remote);
        // Scripted for each row, also for those that must not reach the service, so that 4321 in
        // the variable can only have come from a remote answer.
        mService->setPosition(4321);
        mService->clearCalls();
        mLog.clear();

        // A starting value unlike the scripted 4321, so that an untouched variable can be told
        // from one that was written.
        int position = 77;
        // In the null row the variable is never passed, so its 77 holds by itself; the status and
        // the empty call list are what count there.
        EXPECT_STATUS(row.expected, c->getCurrentPosition(row.nullOut ? nullptr : &position));
        EXPECT_EQ(row.position, position);
        EXPECT_EQ(row.calls, mService->callTexts());
        EXPECT_EQ(describe(row.before), describe(observe(*c)));
        // Holds for the refused rows too: neither the null pointer nor the missing remote capture
        // is logged.
        EXPECT_EQ(std::vector<std::string>{}, capturedLines(mLog));

        mService->resetScript();
        release(c);
    }
}

// The same object driven only by real requests and real events, from
// construction to a reset, with the service seeing each forwarded call.
TEST_F(TransportTest, ASessionWalksTheStatesThroughRequestsAndEvents) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    ASSERT_EQ(OK, c->setListener(listener));
    // The range 0 to 1000 asked for below ends exactly at the end of this file, so it reaches the
    // service without clamping.
    SourceFile source(1000);
    // Empty on purpose or not, it is accepted: setOutputFile does not apply the size check that
    // makes setDataSource refuse an empty file.
    SourceFile output(0);
    // Waits until the event has been handled, so that the state can be read right after. A failed
    // ASSERT returns from the lambda only: the test is marked failed but goes on with its next
    // step.
    auto event = [&](int msg) {
        ASSERT_TRUE(mService->sendEvent(msg, 0, 0));
        mDriver->waitIdle();
    };

    EXPECT_STATUS(OK, c->setDataSource(source.fd(), 0, 1000));
    EXPECT_EQ(describe(at(kInitialized)), describe(observe(*c)));
    EXPECT_STATUS(OK, c->setOutputFile(output.fd()));
    EXPECT_STATUS(OK, c->setStartEndTime(100, 900));
    EXPECT_STATUS(OK, c->prepare());
    EXPECT_EQ(describe(at(kPreparing).withWindow(100, 900)), describe(observe(*c)));
    event(CAPTURE_MSG_PREPARED);
    EXPECT_EQ(describe(at(kPrepared).withWindow(100, 900)), describe(observe(*c)));
    // Called in PREPARED, startCapture starts the stream as well: the state moves to STARTED and
    // the service sees start() before startCapture(). The capture itself is only pending as yet.
    EXPECT_STATUS(OK, c->startCapture());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_STARTING).withPending().withWindow(100, 900)),
              describe(observe(*c)));
    // With the stream ready the pending capture becomes a running one: the pending flag is gone
    // and the capture status is CAPTURE_RUNNING.
    event(CAPTURE_MSG_STREAM_READY);
    EXPECT_EQ(describe(at(kStarted)
                               .withStream(STREAM_READY)
                               .withCapture(CAPTURE_RUNNING)
                               .withWindow(100, 900)),
              describe(observe(*c)));
    sp<IMemory> frame = c->getCaptureFrame(40);
    ASSERT_NE(nullptr, frame.get());
    // Both pointers are checked with ASSERT because the string comparison reads through them.
    ASSERT_NE(nullptr, frame->pointer());
    EXPECT_STREQ(FakeMediaCaptureService::kFrameText, static_cast<const char*>(frame->pointer()));
    event(CAPTURE_MSG_CAPTURE_COMPLETE);
    EXPECT_STATUS(OK, c->pause());
    EXPECT_STATUS(OK, c->start());
    // The stream is ready at once after this resume, with no second STREAM_READY event, and the
    // finished capture stays CAPTURE_COMPLETE.
    EXPECT_EQ(describe(at(kStarted)
                               .withStream(STREAM_READY)
                               .withCapture(CAPTURE_COMPLETE)
                               .withWindow(100, 900)),
              describe(observe(*c)));
    EXPECT_STATUS(OK, c->stop());
    // Stop returns stream and capture to idle and empties the window of 100 to 900, so the bare
    // state is expected.
    EXPECT_EQ(describe(at(kStopped)), describe(observe(*c)));
    EXPECT_STATUS(OK, c->reset());
    EXPECT_EQ(describe(at(kIdle).withoutRemote()), describe(observe(*c)));

    // Nothing cleared the calls in this test, so the list begins with the connection made in
    // connect(). The first start() comes from startCapture() and the second from the resume after
    // the pause; the disconnect() at the end belongs to the reset.
    const std::vector<std::string> calls = {
            "createMediaCapture()", "setDataSource(0, 1000)", "setOutputFile()",
            "setStartEndTime(100, 900)", "prepare()", "start()", "startCapture()",
            "getCaptureFrame(40)", "pause()", "start()", "stop()", "reset()", "disconnect()"};
    EXPECT_EQ(calls, mService->callTexts());
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY,
                                CAPTURE_MSG_CAPTURE_COMPLETE}),
              listener->msgs());
    frame.clear();
    release(c);
}

}  // namespace
}  // namespace test
}  // namespace android
