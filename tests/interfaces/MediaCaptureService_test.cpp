// IMediaCaptureService across two simulated processes: the request the
// proxy sends, what the stub hands the implementation, and how a missing
// capture or an unreachable service reads as null.

#include <gtest/gtest.h>

#include <binder/Parcel.h>

#include "InterfaceTestSupport.h"

namespace android {
namespace {

using test::FakeCapture;
using test::FakeClient;
using test::FakeService;
using test::i32;
using test::Peer;
using test::RecordingBinder;

// Covers createMediaCapture(), which hands a client to the service and a capture back, with the
// two ends in different simulated processes. A RecordingBinder in mPeer shows the raw request of
// the proxy, while a FakeService there puts the stub in the path and shows the pid and client as
// the implementation gets them. Objects cross as binders and come out as proxies, so the tests tie
// them to their origin by calling through them or by comparing identity.
class MediaCaptureService : public ::testing::Test {
protected:
    void TearDown() override { test::waitIdle(); }
    Peer mPeer{"service"};
};

TEST_F(MediaCaptureService, ProxySendsPidAndClientAndReturnsTheRemoteCapture) {
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<IMediaCaptureService> service =
            interface_cast<IMediaCaptureService>(mPeer.exportBinder(recorder));
    ASSERT_NE(nullptr, service.get());
    const sp<FakeClient> client = new FakeClient;
    const sp<FakeCapture> capture = new FakeCapture;

    recorder->setScript([&](uint32_t, Parcel* reply) { reply->writeStrongBinder(capture); });
    const sp<IMediaCapture> got = service->createMediaCapture(4321, client);
    ASSERT_NE(nullptr, got.get());
    EXPECT_NE(nullptr, IInterface::asBinder(got)->remoteBinder()) << "a proxy, not a local object";
    EXPECT_TRUE(test::reaches(IInterface::asBinder(got), *capture));

    // Two replies that give null: a null binder written explicitly, then, with the script removed,
    // no data at all. The pid -1 and the null client still go out unchanged.
    recorder->setScript([](uint32_t, Parcel* reply) { reply->writeStrongBinder(nullptr); });
    EXPECT_EQ(nullptr, service->createMediaCapture(-1, nullptr).get());
    recorder->setScript(nullptr);  // an empty reply
    EXPECT_EQ(nullptr, service->createMediaCapture(0, client).get());

    ASSERT_EQ(3u, recorder->count());
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(1u, recorder->at(i).code);
        EXPECT_EQ(0u, recorder->at(i).flags);
    }
    EXPECT_TRUE(test::isRequest(recorder->at(0).data, IMediaCaptureService::descriptor,
                                {i32(4321), test::binderTo(*client)}));
    EXPECT_TRUE(test::isRequest(recorder->at(1).data, IMediaCaptureService::descriptor,
                                {i32(-1), test::nullBinder()}));
}

TEST_F(MediaCaptureService, StubHandsTheImplementationAClientItCanCallBack) {
    const sp<FakeService> impl = new FakeService;
    const sp<FakeCapture> capture = new FakeCapture;
    impl->setResult(capture);
    const sp<IMediaCaptureService> service =
            interface_cast<IMediaCaptureService>(mPeer.exportBinder(impl));
    ASSERT_NE(nullptr, service.get());
    const sp<FakeClient> client = new FakeClient;

    const sp<IMediaCapture> got = service->createMediaCapture(4321, client);
    ASSERT_EQ(1u, impl->count());
    EXPECT_EQ(4321, impl->lastPid());
    const sp<IMediaCaptureClient> received = impl->lastClient();
    ASSERT_NE(nullptr, received.get());
    // A non-null remoteBinder() marks a proxy: the implementation holds a handle to the client,
    // not the object itself.
    EXPECT_NE(nullptr, IInterface::asBinder(received)->remoteBinder());

    // The service sends an event from its own process; it reaches the
    // client here.
    mPeer.run([&] { received->notify(5, 6, 7, nullptr); });
    // The event may still be on its way when run() returns, so count() is read only after this
    // wait.
    test::waitIdle();
    ASSERT_EQ(1u, client->count());
    EXPECT_EQ(5, client->at(0).msg);
    EXPECT_EQ(6, client->at(0).ext1);
    EXPECT_EQ(7, client->at(0).ext2);

    // The client's requests reach the capture the service made.
    ASSERT_NE(nullptr, got.get());
    // 12 is set on the original object and read through `got`, so a match ties the proxy to this
    // capture.
    capture->setResult(12);
    EXPECT_EQ(12, got->prepare());
    EXPECT_EQ((std::vector<std::string>{"prepare()"}), capture->calls());
}

TEST_F(MediaCaptureService, NullClientAndNullResultTravelAsNull) {
    // Without setResult() the fake has no capture to give, so the first call covers null in both
    // directions.
    const sp<FakeService> impl = new FakeService;
    const sp<IBinder> remote = mPeer.exportBinder(impl);
    ASSERT_NE(nullptr, remote.get());
    const sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(remote);

    EXPECT_EQ(nullptr, service->createMediaCapture(77, nullptr).get());
    ASSERT_EQ(1u, impl->count());
    EXPECT_EQ(77, impl->lastPid());
    EXPECT_EQ(nullptr, impl->lastClient().get());

    // The stub answers a null result with status 0 and a lone null binder.
    Parcel data, reply;
    // Written by hand in the proxy's order: token, pid, client. This exposes the reply as a
    // Parcel, which createMediaCapture() would hide behind a null pointer.
    data.writeInterfaceToken(IMediaCaptureService::descriptor);
    data.writeInt32(78);
    data.writeStrongBinder(nullptr);
    EXPECT_EQ(OK, remote->transact(1, data, &reply, 0));
    EXPECT_TRUE(test::hasFields(reply, {test::nullBinder()}));
    EXPECT_EQ(2u, impl->count());
}

TEST_F(MediaCaptureService, ShortRequestCallsWithPidZeroAndNoClient) {
    const sp<FakeService> impl = new FakeService;
    const sp<IBinder> remote = mPeer.exportBinder(impl);
    ASSERT_NE(nullptr, remote.get());
    Parcel data, reply;
    // The token alone: reads past the end give 0 for the pid and null for the client, and the stub
    // calls the implementation with them rather than refusing.
    data.writeInterfaceToken(IMediaCaptureService::descriptor);
    EXPECT_EQ(OK, remote->transact(1, data, &reply, 0));
    ASSERT_EQ(1u, impl->count());
    EXPECT_EQ(0, impl->lastPid());
    EXPECT_EQ(nullptr, impl->lastClient().get());
}

TEST_F(MediaCaptureService, AnUnreachableServiceGivesNull) {
    const sp<FakeService> impl = new FakeService;
    // With a real capture to return, a null result can only mean that the request never got there;
    // the count of 0 confirms it.
    impl->setResult(new FakeCapture);
    const sp<IMediaCaptureService> service =
            interface_cast<IMediaCaptureService>(mPeer.exportBinder(impl));
    ASSERT_NE(nullptr, service.get());
    mPeer.kill();
    EXPECT_EQ(nullptr, service->createMediaCapture(1, new FakeClient).get());
    EXPECT_EQ(0u, impl->count());
}

}  // namespace
}  // namespace android
