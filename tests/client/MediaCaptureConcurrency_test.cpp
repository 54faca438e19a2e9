// Threads meeting on one object: events and the death notice while a
// request waits in its remote call, listeners that make requests, a
// listener replaced during a delivery, the stream-ready report racing
// startCapture's own stream start, a service in this process reporting
// from inside a request while a listener waits for that request's lock,
// and many threads at once. Every wait is bounded: a deadlock stops the
// program with its name. Also run under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ClientTestSupport.h"

namespace android {
namespace test {
namespace {

using ConcurrencyTest = CaptureTest;
using SameProcessTest = SameProcessCaptureTest;

// Runs every delivery still queued, failing the program if that never ends.
void settle(LoopbackDriver& driver, const char* what) {
    Worker idle([&] { driver.waitIdle(); });
    idle.join(what);
}

bool waitForLine(const LogCapture& log, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        for (const LogLine& line : log.lines()) {
            if (line.message == text) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(ConcurrencyTest, EventsAndTheDeathNoticeArriveWhileARequestWaitsInItsRemoteCall) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    bring(*c, at(kInitialized));
    mService->blockIn(Op::Prepare);

    status_t result = UNKNOWN_ERROR;
    Worker request([&] { result = c->prepare(); });
    ASSERT_TRUE(mService->waitBlocked(Op::Prepare));

    // Handled and delivered at once, although prepare holds the object's
    // lock until its call returns.
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_PREPARED, 0, 0));
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_INFO, 7, 0));
    ASSERT_TRUE(listener->waitForEvents(2));
    EXPECT_STATE(kPrepared, MediaCaptureInspector::state(*c));

    ASSERT_EQ(OK, mDriver->killProcess(mProcess));
    ASSERT_TRUE(listener->waitForEvents(3));
    EXPECT_STATE(kError, MediaCaptureInspector::state(*c));

    mService->release();
    request.join("prepare, released after the service died");
    // The dead service's reply reads as success; prepare moves nothing
    // after its call.
    EXPECT_STATUS(OK, result);
    EXPECT_STATE(kError, MediaCaptureInspector::state(*c));
    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_PREPARED, CAPTURE_MSG_INFO, CAPTURE_MSG_ERROR}),
              listener->msgs());
    release(c);
}

TEST_F(ConcurrencyTest, AStreamReadyReportDuringStartKeepsItsEffect) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    bring(*c, at(kPrepared));
    mService->blockIn(Op::Start);

    status_t result = UNKNOWN_ERROR;
    Worker request([&] { result = c->start(); });
    ASSERT_TRUE(mService->waitBlocked(Op::Start));
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
    ASSERT_TRUE(listener->waitForEvents(1));
    mService->release();
    request.join("start");

    EXPECT_STATUS(OK, result);
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY)), describe(observe(*c)));
    release(c);
}

// The service reports the stream ready from inside startCapture's stream
// start and answers only once the client has handled the report: the
// capture deferred by that very call still starts, once.
class StreamReadyRaceTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        mCapture = connect();
        mListener = new RecordingListener();
        mCapture->setListener(mListener);
        bring(*mCapture, at(kPrepared));
        mService->setHook(Op::Start, [this] {
            EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
            EXPECT_TRUE(mListener->waitForEvents(1)) << "the report was not handled meanwhile";
        });
        mService->clearCalls();
    }
    void TearDown() override {
        mService->resetScript();
        release(mCapture);
        CaptureTest::TearDown();
    }

    // A second report makes no further remote call.
    void expectNoSecondStart() {
        const size_t before = mService->count(Op::StartCapture);
        ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
        settle(*mDriver, "the second report");
        EXPECT_EQ(before, mService->count(Op::StartCapture));
    }

    sp<MediaCapture> mCapture;
    sp<RecordingListener> mListener;
};

TEST_F(StreamReadyRaceTest, TheReportArrivingFirstStillStartsTheCaptureOnce) {
    EXPECT_STATUS(OK, mCapture->startCapture());
    settle(*mDriver, "the deferred capture");
    EXPECT_EQ((std::vector<std::string>{"start()", "startCapture()"}), mService->callTexts());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_RUNNING)),
              describe(observe(*mCapture)));
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_STREAM_READY}, mListener->msgs());
    expectNoSecondStart();
}

TEST_F(StreamReadyRaceTest, AFailedStreamStartLeavesNothingPending) {
    mService->setStatus(Op::Start, kRemoteError);
    EXPECT_STATUS(CAPTURE_INVALID_OPERATION, mCapture->startCapture());
    settle(*mDriver, "the report");
    EXPECT_STATE(kError, MediaCaptureInspector::state(*mCapture));
    EXPECT_FALSE(MediaCaptureInspector::pendingCapture(*mCapture));
    EXPECT_LE(mService->count(Op::StartCapture), 1u);
    expectNoSecondStart();
}

TEST_F(ConcurrencyTest, AListenerMakesRequestsFromInsideItsCallbacks) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    sp<RecordingListener> listener = new RecordingListener();
    std::vector<status_t> results;  // written only on the delivering thread, read after settle
    listener->setHook([object, &results](const Event& event) {
        if (event.msg == CAPTURE_MSG_PREPARED) {
            results.push_back(object->startCapture());
        } else if (event.msg == CAPTURE_MSG_STREAM_READY) {
            int position = -1;
            results.push_back(object->getCurrentPosition(&position));
            results.push_back(object->stopCapture());
        }
    });
    c->setListener(listener);
    // The stream-ready report is sent while the listener is still inside
    // its first callback on the only binder thread: it waits its turn.
    mService->setHook(Op::Start,
                      [this] { EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0)); });
    bring(*c, at(kInitialized));
    ASSERT_EQ(OK, c->prepare());
    mService->clearCalls();

    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_PREPARED, 0, 0));
    settle(*mDriver, "deliveries whose listener makes requests");

    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY}),
              listener->msgs());
    EXPECT_EQ((std::vector<status_t>{OK, OK, OK}), results);
    EXPECT_EQ((std::vector<std::string>{"start()", "startCapture()", "getCurrentPosition()",
                                        "stopCapture()"}),
              mService->callTexts());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY)), describe(observe(*c)));
    EXPECT_EQ(1, listener->maxDepth());
    mService->resetScript();
    release(c);
}

TEST_F(ConcurrencyTest, SetListenerDuringADeliveryTakesEffectFromTheNextEvent) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> first = new RecordingListener();
    sp<RecordingListener> second = new RecordingListener();
    Flag inCallback;
    Flag letGo;
    first->setHook([&](const Event&) {
        inCallback.set();
        EXPECT_TRUE(letGo.wait());
    });
    c->setListener(first);
    wp<RecordingListener> firstWeak = first;
    first.clear();

    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_INFO, 1, 0));
    ASSERT_TRUE(inCallback.wait());
    {
        // Replacing the listener does not wait for the delivery in progress.
        Worker replace([&] { EXPECT_EQ(OK, c->setListener(second)); });
        replace.join("setListener during a delivery");
    }
    EXPECT_NE(nullptr, firstWeak.promote().get()) << "the delivery lost its listener";
    letGo.set();
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_INFO, 2, 0));
    settle(*mDriver, "the deliveries");

    EXPECT_EQ(std::vector<std::string>{"msg=200 ext1=2 ext2=0 obj=empty"}, second->texts());
    EXPECT_EQ(nullptr, firstWeak.promote().get()) << "the replaced listener was kept";
    release(c);
}

TEST_F(ConcurrencyTest, SetDataSourceWhoseRemoteCaptureGoesWhileItWaitsForTheLock) {
    sp<MediaCapture> c = connect();
    bring(*c, at(kStarted));
    SourceFile file(500);
    mService->blockIn(Op::Reset);
    status_t resetResult = UNKNOWN_ERROR;
    Worker resetter([&] { resetResult = c->reset(); });
    ASSERT_TRUE(mService->waitBlocked(Op::Reset));
    mLog.clear();

    status_t sourceResult = UNKNOWN_ERROR;
    Worker source([&] { sourceResult = c->setDataSource(file.fd(), 0, 1000); });
    // Its first presence test passed while the reset still held the remote
    // capture: the clamped length is written after it, before the lock.
    ASSERT_TRUE(waitForLine(mLog, "calculated length = 500"));
    mService->release();
    resetter.join("reset");
    source.join("setDataSource");

    EXPECT_STATUS(OK, resetResult);
    EXPECT_STATUS(CAPTURE_UNKNOWN_ERROR, sourceResult);
    EXPECT_EQ((std::vector<std::string>{"createMediaCapture()", "reset()", "disconnect()"}),
              mService->callTexts());
    EXPECT_EQ(expectedLines({V(format("MediaCapture::setDataSource(fd : %d, offset : 0,  length : "
                                      "1000)",
                                      file.fd())),
                             V("calculated length = 500"), E("mMediaCapture is null")},
                            c.get()),
              capturedLines(mLog));
    EXPECT_EQ(describe(at(kIdle).withoutRemote()), describe(observe(*c)));
    release(c);
}

// Many threads make every kind of request on one object while the service
// sends a stream of events and another thread keeps replacing the listener.
// The requests reach the service one at a time, each event reaches exactly
// one listener, in order, and listener calls never overlap.
TEST_F(ConcurrencyTest, ManyThreadsOnOneObject) {
    constexpr int kThreads = 6;
    constexpr int kIterations = 150;
    constexpr int kEvents = 300;
    constexpr int kCodes[] = {CAPTURE_MSG_PREPARED, CAPTURE_MSG_CAPTURE_COMPLETE,
                              CAPTURE_MSG_INFO, CAPTURE_MSG_NOTICE_0, CAPTURE_MSG_ERROR};

    sp<MediaCapture> c = connect();
    sp<RecordingListener> listeners[2] = {new RecordingListener(), new RecordingListener()};
    std::atomic<int> inListener{0};
    std::atomic<int> overlaps{0};
    for (const sp<RecordingListener>& listener : listeners) {
        listener->setHook([&](const Event&) {
            if (++inListener > 1) overlaps++;
            std::this_thread::yield();
            --inListener;
        });
    }
    c->setListener(listeners[0]);
    SourceFile source(4096);
    SourceFile output(16);
    mService->clearCalls();

    std::atomic<int> parameters{0};
    std::atomic<int> positions{0};
    std::atomic<int> running{kThreads};
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < kThreads; t++) {
        workers.push_back(std::make_unique<Worker>([&, t] {
            for (int i = 0; i < kIterations; i++) {
                int position = 0;
                switch ((t + i) % 14) {
                    case 0: c->setDataSource(source.fd(), 0, 4096); break;
                    case 1: c->prepare(); break;
                    case 2: c->start(); break;
                    case 3: c->pause(); break;
                    case 4: c->stop(); break;
                    case 5: c->seekTo(i); break;
                    case 6:
                        EXPECT_EQ(OK, c->setParameter(t, i));
                        parameters++;
                        break;
                    case 7:
                        EXPECT_EQ(OK, c->getCurrentPosition(&position));
                        positions++;
                        break;
                    case 8: EXPECT_EQ(OK, c->setStartEndTime(i, i + 100)); break;
                    case 9: c->setCaptureRange(i, i + 50); break;
                    case 10: c->startCapture(); break;
                    case 11: c->stopCapture(); break;
                    case 12: c->getCaptureFrame(i); break;
                    case 13: EXPECT_EQ(OK, c->setOutputFile(output.fd())); break;
                }
            }
            running--;
        }));
    }
    Worker switcher([&] {
        for (int i = 0; running.load() > 0; i++) {
            c->setListener(listeners[i % 2]);
            std::this_thread::yield();
        }
    });
    Worker events([&] {
        for (int n = 0; n < kEvents; n++) {
            EXPECT_TRUE(mService->sendEvent(kCodes[n % 5], n, 0));
        }
    });
    for (auto& worker : workers) worker->join("a requesting thread");
    switcher.join("the listener switcher");
    events.join("the event sender");
    settle(*mDriver, "the events");

    EXPECT_EQ(1, mService->maxConcurrentCalls()) << "requests reached the service at once";
    EXPECT_EQ(static_cast<size_t>(parameters.load()), mService->count(Op::SetParameter));
    EXPECT_EQ(static_cast<size_t>(positions.load()), mService->count(Op::GetCurrentPosition));
    std::vector<int> seen;
    for (const sp<RecordingListener>& listener : listeners) {
        std::vector<int> mine;
        for (const Event& event : listener->events()) mine.push_back(event.ext1);
        EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "events out of order";
        seen.insert(seen.end(), mine.begin(), mine.end());
        EXPECT_LE(listener->maxDepth(), 1);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> all(kEvents);
    for (int n = 0; n < kEvents; n++) all[n] = n;
    EXPECT_EQ(all, seen) << "an event was lost or delivered twice";
    EXPECT_EQ(0, overlaps.load()) << "listener calls overlapped";
    release(c);
}

// Deferred captures started by stream-ready reports while the application
// disconnects: notify reads the remote capture while disconnect clears it.
TEST_F(ConcurrencyTest, StreamReadyReportsRaceADisconnect) {
    constexpr int kRounds = 100;
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    sp<IMediaCaptureClient> client = mService->client();
    ASSERT_NE(nullptr, client.get());

    std::atomic<int> sent{0};
    Worker events([&] {
        for (int n = 0; n < kRounds; n++) {
            mDriver->runAs(mProcess, [&] {
                client->notify(CAPTURE_MSG_PREPARED, n, 0, nullptr);
                client->notify(CAPTURE_MSG_STREAM_READY, n, 0, nullptr);
            });
            sent += 2;
        }
    });
    for (int n = 0; n < kRounds; n++) {
        c->startCapture();
        if (n == kRounds / 2) c->disconnect();
    }
    events.join("the event sender");
    settle(*mDriver, "the events");

    EXPECT_EQ(static_cast<size_t>(sent.load()), listener->count());
    EXPECT_EQ(nullptr, MediaCaptureInspector::remoteCapture(*c).get());
    client.clear();
    release(c);
}

// A service that finishes a short window reports the capture complete
// before its answer to startCapture has been read. Whichever path started
// the capture, the object must go on knowing it complete: a later
// stopCapture makes no remote call.
void expectCompleteAndNothingLeftToStop(FakeMediaCaptureService& service, MediaCapture& c) {
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY).withCapture(CAPTURE_COMPLETE)),
              describe(observe(c)));
    service.resetScript();
    service.clearCalls();
    EXPECT_STATUS(OK, c.stopCapture());
    EXPECT_EQ(std::vector<std::string>{}, service.callTexts());
}

TEST_F(ConcurrencyTest, ACaptureCompleteReportDuringStartCaptureIsKept) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    bring(*c, at(kStarted).withStream(STREAM_READY));
    mService->setHook(Op::StartCapture, [&] {
        EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0));
        EXPECT_TRUE(listener->waitForEvents(1)) << "the report was not handled meanwhile";
    });

    EXPECT_STATUS(OK, c->startCapture());
    settle(*mDriver, "the report");
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_CAPTURE_COMPLETE}, listener->msgs());
    expectCompleteAndNothingLeftToStop(*mService, *c);
    release(c);
}

TEST_F(ConcurrencyTest, ACaptureCompleteReportDuringTheDeferredCaptureIsKept) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    bring(*c, at(kPrepared));
    EXPECT_STATUS(OK, c->startCapture());
    ASSERT_TRUE(MediaCaptureInspector::pendingCapture(*c));
    mService->setHook(Op::StartCapture, [&] {
        EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0));
        EXPECT_TRUE(listener->waitForEvents(1)) << "the report was not handled meanwhile";
    });

    // The stream-ready report comes on a thread other than the one that
    // handles the service's one-way reports, as a transport with several
    // threads may deliver it, so the completion is handled while the
    // deferred capture's call is under way.
    Worker reporter([&] { c->notify(CAPTURE_MSG_STREAM_READY, 0, 0, nullptr); });
    reporter.join("the stream-ready report");
    settle(*mDriver, "the reports");
    EXPECT_EQ(2u, listener->count());
    EXPECT_EQ(1u, mService->count(Op::StartCapture));
    expectCompleteAndNothingLeftToStop(*mService, *c);
    release(c);
}

// With the service in this process every report is a direct call on the
// thread that makes the service's call: the completion sent from inside
// startCapture is handled inside the request, or inside the handling of
// the stream-ready report that started the deferred capture. It keeps its
// effect, and the listener hears the reports in the order they were sent.
TEST_F(SameProcessTest, ACaptureCompleteReportFromInsideStartCaptureIsKeptAndInOrder) {
    struct Row {
        std::string name;
        Given before;
        Op streamReadyFrom;  // the operation that reports the stream ready; Create: none
        std::function<void(MediaCapture&, FakeMediaCaptureService&)> run;
        std::vector<int> msgs;
    };
    const std::vector<Row> rows = {
            {"startCapture with the stream ready", at(kStarted).withStream(STREAM_READY),
             Op::Create, [](MediaCapture& c, FakeMediaCaptureService&) {
                 EXPECT_STATUS(OK, c.startCapture());
             },
             {CAPTURE_MSG_CAPTURE_COMPLETE}},
            {"the deferred capture, the stream reported ready later", at(kInitialized),
             Op::Create,
             [](MediaCapture& c, FakeMediaCaptureService& service) {
                 EXPECT_STATUS(OK, c.prepare());
                 EXPECT_STATUS(OK, c.startCapture());
                 EXPECT_TRUE(service.sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
             },
             {CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY, CAPTURE_MSG_CAPTURE_COMPLETE}},
            {"the deferred capture, the stream reported ready from inside start()",
             at(kInitialized), Op::Start,
             [](MediaCapture& c, FakeMediaCaptureService&) {
                 EXPECT_STATUS(OK, c.prepare());
                 EXPECT_STATUS(OK, c.startCapture());
             },
             {CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY, CAPTURE_MSG_CAPTURE_COMPLETE}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\"");
        sp<MediaCapture> c = connect();
        sp<RecordingListener> listener = new RecordingListener();
        c->setListener(listener);
        bring(*c, row.before);
        mService->setHook(Op::Prepare,
                          [&] { EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_PREPARED, 0, 0)); });
        if (row.streamReadyFrom != Op::Create) {
            mService->setHook(row.streamReadyFrom, [&] {
                EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
            });
        }
        mService->setHook(Op::StartCapture, [&] {
            EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0));
        });

        Worker session([&] { row.run(*c, *mService); });
        session.join(row.name.c_str());
        settle(*mDriver, "the deliveries");
        EXPECT_EQ(row.msgs, listener->msgs());
        EXPECT_EQ(1, listener->maxDepth());
        EXPECT_EQ(1u, mService->count(Op::StartCapture));
        expectCompleteAndNothingLeftToStop(*mService, *c);
        release(c);
    }
}

TEST_F(SameProcessTest, AnEventFromInsideARequestWhileAListenerWaitsForThatRequestsLock) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    // The remote capture is the service's own stub, and the service holds
    // the object itself.
    ASSERT_EQ(mService->remoteCapture().get(), MediaCaptureInspector::remoteCapture(*c).get());
    ASSERT_EQ(static_cast<IMediaCaptureClient*>(object), mService->client().get());
    bring(*c, at(kPrepared));

    sp<RecordingListener> listener = new RecordingListener();
    Flag listenerIn;
    Flag requestIn;
    status_t fromListener = UNKNOWN_ERROR;
    listener->setHook([&](const Event& event) {
        if (event.msg != CAPTURE_MSG_INFO) return;
        listenerIn.set();
        EXPECT_TRUE(requestIn.wait());
        // Waits for the lock that start() below holds.
        fromListener = object->setParameter(1, 2);
    });
    c->setListener(listener);
    // The service reports the stream ready from inside start(), on the
    // request's thread, while the listener call above holds the delivery.
    mService->setHook(Op::Start, [&] {
        EXPECT_TRUE(listenerIn.wait());
        requestIn.set();
        EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0));
    });

    status_t started = UNKNOWN_ERROR;
    // A thread of the service reports an event straight to the object.
    Worker reporter([&] { object->notify(CAPTURE_MSG_INFO, 1, 0, nullptr); });
    Worker request([&] { started = c->start(); });
    reporter.join("the listener that makes a request");
    request.join("the request whose service reports from inside it");
    settle(*mDriver, "the deliveries");

    EXPECT_STATUS(OK, started);
    EXPECT_STATUS(OK, fromListener);
    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_INFO, CAPTURE_MSG_STREAM_READY}), listener->msgs());
    EXPECT_EQ(1, listener->maxDepth());
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY)), describe(observe(*c)));
    mService->resetScript();
    release(c);
}

TEST_F(SameProcessTest, AListenerRequestWhoseServiceReportsFromInsideIt) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    bring(*c, at(kPreparing));
    sp<RecordingListener> listener = new RecordingListener();
    status_t started = UNKNOWN_ERROR;
    listener->setHook([&](const Event& event) {
        if (event.msg == CAPTURE_MSG_PREPARED) started = object->start();
    });
    c->setListener(listener);
    mService->setHook(Op::Start,
                      [&] { EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_STREAM_READY, 0, 0)); });
    mLog.clear();

    Worker reporter([&] { EXPECT_TRUE(mService->sendEvent(CAPTURE_MSG_PREPARED, 0, 0)); });
    reporter.join("the listener's request");

    EXPECT_STATUS(OK, started);
    // The report made inside the listener's request is handed over after
    // that listener call, on the same thread, never nested in it.
    EXPECT_EQ((std::vector<int>{CAPTURE_MSG_PREPARED, CAPTURE_MSG_STREAM_READY}), listener->msgs());
    EXPECT_EQ(1, listener->maxDepth());
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::message received msg=1, ext1=0 ext2 = 0"),
                             V("callback application"), V("MediaCapture({p})::start (status : 8)"),
                             V("MediaCapture({p})::message received msg=5, ext1=0 ext2 = 0"),
                             V("back from callback"), V("callback application"),
                             V("back from callback")},
                            object),
              capturedLines(mLog));
    EXPECT_EQ(describe(at(kStarted).withStream(STREAM_READY)), describe(observe(*c)));
    mService->resetScript();
    release(c);
}

}  // namespace
}  // namespace test
}  // namespace android
