// Construction, the service connection made when the creator takes the
// first strong reference, disconnect, setListener and destruction: what is
// called, what is logged, and what is let go of.
#include <unistd.h>

#include <algorithm>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "ClientTestSupport.h"

namespace android {
namespace test {
namespace {

using LifetimeTest = CaptureTest;

const Line kConstructor = V("MediaCapture({p})::constructor");
const Line kDestructor = V("MediaCapture({p})::destructor");
const Line kDisconnect = V("MediaCapture({p})::disconnect");

TEST_F(LifetimeTest, ANewObjectIsIdleAndConnected) {
    sp<MediaCapture> c = connect();
    EXPECT_EQ(expectedLines({kConstructor}, c.get()), capturedLines(mLog));
    EXPECT_EQ(describe(Given()), describe(observe(*c)));
    EXPECT_EQ(nullptr, MediaCaptureInspector::listener(*c).get());
    EXPECT_FALSE(MediaCaptureInspector::rawCallbackSet(*c));

    const std::vector<Call> calls = mService->calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(Op::Create, calls[0].op);
    EXPECT_EQ(getpid(), calls[0].a);
    EXPECT_TRUE(calls[0].nonNullBinder) << "the service got no client to send events to";
    ASSERT_NE(nullptr, mService->client().get());
    EXPECT_NE(nullptr, IInterface::asBinder(mService->client())->remoteBinder())
            << "the service should hold a proxy of the object";

    mService->clearCalls();
    mLog.clear();
    EXPECT_STATUS(CAPTURE_INVALID_OPERATION, c->prepare());
    EXPECT_STATUS(CAPTURE_INVALID_OPERATION, c->seekTo(10));
    EXPECT_STATUS(OK, c->setCaptureRange(0, 0));
    EXPECT_EQ(std::vector<std::string>{}, mService->callTexts());
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::prepare (status : 1)"),
                             E("prepareAsync called in state 1"),
                             V("MediaCapture({p})::seekTo(10)"),
                             V("MediaCapture({p})::setCaptureRange(startTime : 0, endTime : 0)")},
                            c.get()),
              capturedLines(mLog));
    release(c);
}

// The service connection lends the service a strong reference to the new
// object. Whatever the service does with it (keeps it, drops it at once,
// refuses, or never gets the call because it is dead), the object the
// creator holds lives on and works; AddressSanitizer reports any use of an
// object destroyed too early.
TEST_F(LifetimeTest, TheObjectOutlivesWhateverTheServiceDoesWithTheReferenceItIsLent) {
    using CreateMode = FakeMediaCaptureService::CreateMode;
    struct Row {
        std::string name;
        CreateMode mode;
        bool dead;  // the service's process is gone before the object is made
        bool remote;
        std::vector<Line> lines;
    };
    const std::vector<Row> rows = {
            {"the service keeps the client", CreateMode::Normal, false, true, {kConstructor}},
            {"the service drops the client at once", CreateMode::DropClient, false, true,
             {kConstructor}},
            {"the service makes no remote capture", CreateMode::ReturnNull, false, false,
             {kConstructor, E("couldn't create MediaCapture")}},
            {"the service is dead: the call never arrives", CreateMode::Normal, true, false,
             {kConstructor, E("couldn't create MediaCapture")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\"");
        const int process = mDriver->createProcess("service under test");
        sp<FakeMediaCaptureService> service = new FakeMediaCaptureService(process);
        service->setCreateMode(row.mode);
        publish(service, process);
        if (row.dead) {
            ASSERT_EQ(OK, mDriver->killProcess(process));
        }
        mLog.clear();

        sp<MediaCapture> c = new MediaCapture();
        wp<MediaCapture> weak = c;
        mDriver->waitIdle();
        EXPECT_EQ(expectedLines(row.lines, c.get()), capturedLines(mLog));
        EXPECT_EQ(row.remote, MediaCaptureInspector::remoteCapture(*c) != nullptr);
        EXPECT_EQ(describe(at(kIdle).withRemote(row.remote)), describe(observe(*c)));
        EXPECT_EQ(row.dead ? 0u : 1u, service->count(Op::Create));

        // Usable: requests and events behave as for any object.
        sp<RecordingListener> listener = new RecordingListener();
        EXPECT_STATUS(OK, c->setListener(listener));
        EXPECT_STATUS(OK, c->setParameter(1, 2));
        EXPECT_EQ(row.remote ? 1u : 0u, service->count(Op::SetParameter));
        c->notify(CAPTURE_MSG_PREPARED, 0, 0, nullptr);
        EXPECT_EQ(describe(at(kPrepared).withRemote(row.remote)), describe(observe(*c)));
        EXPECT_EQ(std::vector<int>{CAPTURE_MSG_PREPARED}, listener->msgs());

        c->disconnect();
        EXPECT_EQ(row.remote ? 1u : 0u, service->count(Op::Disconnect));
        service->dropClient();
        c.clear();
        mDriver->waitIdle();
        EXPECT_EQ(nullptr, weak.promote().get()) << "the object outlived its last reference";
        if (!row.dead) mDriver->killProcess(process);
        mDriver->waitIdle();
    }
}

TEST_F(LifetimeTest, DisconnectTwiceCallsTheRemoteCaptureOnce) {
    sp<MediaCapture> c = connect();
    bring(*c, at(kStarted));
    mService->clearCalls();
    mLog.clear();

    c->disconnect();
    c->disconnect();
    EXPECT_EQ(std::vector<std::string>{"disconnect()"}, mService->callTexts());
    EXPECT_EQ(expectedLines({kDisconnect, kDisconnect}, c.get()), capturedLines(mLog));
    // The state stays; the shortcut still answers, the rest is refused.
    EXPECT_EQ(describe(at(kStarted).withoutRemote()), describe(observe(*c)));
    EXPECT_STATUS(CAPTURE_INVALID_OPERATION, c->pause());
    EXPECT_STATUS(OK, c->start());
    EXPECT_EQ(std::vector<std::string>{"disconnect()"}, mService->callTexts());
    release(c);
}

TEST_F(LifetimeTest, EventsBeforeTheFirstListenerMoveTheStateOnly) {
    sp<MediaCapture> c = connect();
    mLog.clear();
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_PREPARED, 0, 0));
    mDriver->waitIdle();
    EXPECT_EQ(describe(at(kPrepared)), describe(observe(*c)));
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::message received msg=1, ext1=0 ext2 = 0")},
                            c.get()),
              capturedLines(mLog));

    sp<RecordingListener> listener = new RecordingListener();
    EXPECT_STATUS(OK, c->setListener(listener));
    mDriver->waitIdle();
    EXPECT_EQ(0u, listener->count()) << "an earlier event was delivered late";
    release(c);
}

TEST_F(LifetimeTest, SetListenerReplacesAndReleasesAndNullEndsDelivery) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> first = new RecordingListener();
    sp<RecordingListener> second = new RecordingListener();
    wp<RecordingListener> firstWeak = first;
    EXPECT_STATUS(OK, c->setListener(first));
    first.clear();
    EXPECT_NE(nullptr, firstWeak.promote().get()) << "the object does not hold its listener";

    EXPECT_STATUS(OK, c->setListener(second));
    EXPECT_EQ(nullptr, firstWeak.promote().get()) << "the replaced listener was kept";
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_INFO, 1, 0));
    mDriver->waitIdle();
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_INFO}, second->msgs());

    mLog.clear();
    EXPECT_STATUS(OK, c->setListener(nullptr));
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_ERROR, 2, 0));
    mDriver->waitIdle();
    EXPECT_EQ(describe(at(kError)), describe(observe(*c)));
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_INFO}, second->msgs());
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::setListener"),
                             V("MediaCapture({p})::message received msg=100, ext1=2 ext2 = 0"),
                             E("error (2)")},
                            c.get()),
              capturedLines(mLog));
    release(c);
}

TEST_F(LifetimeTest, DestroyingADisconnectedObjectMakesNoRemoteCall) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    wp<MediaCapture> weak = c;
    c->disconnect();
    mService->clearCalls();
    mLog.clear();

    c.clear();
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, weak.promote().get());
    EXPECT_EQ(std::vector<std::string>{}, mService->callTexts());
    EXPECT_EQ(expectedLines({kDestructor, kDisconnect}, object), capturedLines(mLog));
}

TEST_F(LifetimeTest, DestroyingAConnectedObjectDisconnectsItOnce) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    wp<MediaCapture> weak = c;
    // A service that keeps no reference to its client, so the application's
    // is the last.
    mService->dropClient();
    mService->clearCalls();
    mLog.clear();

    c.clear();
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, weak.promote().get());
    EXPECT_EQ(std::vector<std::string>{"disconnect()"}, mService->callTexts());
    EXPECT_EQ(expectedLines({kDestructor, kDisconnect}, object), capturedLines(mLog));
}

// The service's reference to its client is one of the object's strong
// references: the object goes only when the service lets it go too.
TEST_F(LifetimeTest, TheServiceKeepsTheObjectUntilItLetsGo) {
    sp<MediaCapture> c = connect();
    MediaCapture* object = c.get();
    wp<MediaCapture> weak = c;
    c.clear();
    mDriver->waitIdle();
    ASSERT_NE(nullptr, weak.promote().get()) << "destroyed while the service holds it";

    mService->clearCalls();
    mLog.clear();
    ASSERT_TRUE(mService->sendEvent(CAPTURE_MSG_INFO, 5, 0));
    mDriver->waitIdle();
    mService->dropClient();
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, weak.promote().get());
    EXPECT_EQ(std::vector<std::string>{"disconnect()"}, mService->callTexts());
    EXPECT_EQ(expectedLines({V("MediaCapture({p})::message received msg=200, ext1=5 ext2 = 0"),
                             V("info (5)"), kDestructor, kDisconnect},
                            object),
              capturedLines(mLog));
}

TEST_F(LifetimeTest, DestructionReleasesTheListenerTheServiceAndTheNotifier) {
    sp<MediaCapture> c = connect();
    sp<RecordingListener> listener = new RecordingListener();
    c->setListener(listener);
    wp<RecordingListener> listenerWeak = listener;
    listener.clear();
    wp<IMediaCaptureService> serviceWeak = MediaCaptureInspector::service(*c);
    wp<MediaCapture::DeathNotifier> notifierWeak = MediaCaptureInspector::deathNotifier(*c);
    ASSERT_NE(nullptr, serviceWeak.promote().get());
    ASSERT_NE(nullptr, notifierWeak.promote().get());

    release(c);
    EXPECT_EQ(nullptr, listenerWeak.promote().get()) << "the listener was kept";
    // The service manager still holds the service's binder; the object's
    // link to its death went with the object.
    EXPECT_EQ(nullptr, notifierWeak.promote().get()) << "the death link outlived the object";

    // Publishing another service in its place lets the last reference go.
    const int other = mDriver->createProcess("replacement service");
    publish(sp<FakeMediaCaptureService>(new FakeMediaCaptureService(other)), other);
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, serviceWeak.promote().get()) << "the cached service was kept";
    mDriver->killProcess(other);
}

// The process keeps the service's proxy as long as the service is
// published, so whatever an object links to it must go with the object:
// objects made and destroyed one after another leave no notifier on the
// proxy (each one left would be kept for good and told of the death), and
// the service's death reaches the one object still alive, once.
TEST_F(LifetimeTest, DestroyedObjectsLeaveNoDeathLinkOnTheServicesProxy) {
    constexpr int kObjects = 200;
    std::vector<wp<MediaCapture::DeathNotifier>> notifiers;
    for (int n = 0; n < kObjects; n++) {
        sp<MediaCapture> c = connect();
        notifiers.push_back(MediaCaptureInspector::deathNotifier(*c));
        ASSERT_NE(nullptr, notifiers.back().promote().get());
        release(c);
    }
    int kept = 0;
    for (const wp<MediaCapture::DeathNotifier>& notifier : notifiers) {
        if (notifier.promote() != nullptr) kept++;
    }
    EXPECT_EQ(0, kept) << "notifiers of destroyed objects kept by the service's proxy";

    sp<MediaCapture> alive = connect();
    sp<RecordingListener> listener = new RecordingListener();
    alive->setListener(listener);
    mLog.clear();
    ASSERT_EQ(OK, mDriver->killProcess(mProcess));
    mDriver->waitIdle();
    const std::vector<std::string> lines = capturedLines(mLog);
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "E binderDied"));
    EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "E binderDied - notifier null"));
    EXPECT_EQ(std::vector<int>{CAPTURE_MSG_ERROR}, listener->msgs());
    release(alive);
}

}  // namespace
}  // namespace test
}  // namespace android
