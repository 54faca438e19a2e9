// IMediaCaptureClient across two simulated processes: the one-way request
// the proxy sends, with the whole of the event's Parcel, and the Parcel the
// stub rebuilds for the implementation.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <binder/Parcel.h>

#include "InterfaceTestSupport.h"

namespace android {
namespace {

using test::FakeClient;
using test::Field;
using test::i32;
using test::Peer;
using test::RecordingBinder;

// Drives notify from both ends of the call. Two tests put a RecordingBinder behind the proxy and
// examine the raw transactions; the other two put a FakeClient behind the stub, fed by
// hand-written requests or by the proxy itself. In each, the receiver is exported from mPeer, so
// the test holds a remote binder and its calls cross the loopback. Because notify returns before
// delivery, a test must call waitIdle() before it reads what the receiver recorded; the
// hand-written requests are synchronous and need no wait.
class MediaCaptureClient : public ::testing::Test {
protected:
    // Runs before mPeer is destroyed, also when an ASSERT has left the test body early.
    void TearDown() override { test::waitIdle(); }
    Peer mPeer{"client"};
};

// Holds binder threads until opened, or for 5 s at most, so that a sender
// that waited for its receiver shows as a timeout rather than a hang.
class Gate {
public:
    ~Gate() { open(); }
    void open() {
        std::lock_guard<std::mutex> lock(mMutex);
        // The gate stays open from here on, so a pass() that comes later, such as that of the
        // second queued event, returns at once.
        mOpen = true;
        mCond.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is tested before the first wait and after each wake-up, so opening early
        // is not missed; false means the gate was still closed after the full 5 s.
        if (!mCond.wait_for(lock, std::chrono::seconds(5), [this] { return mOpen; })) {
            mTimedOut = true;
        }
    }
    bool timedOut() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTimedOut;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mOpen = false;
    bool mTimedOut = false;
};

TEST_F(MediaCaptureClient, ProxySendsOneWayTheEventAndTheWholeOfObj) {
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<IMediaCaptureClient> client =
            interface_cast<IMediaCaptureClient>(mPeer.exportBinder(recorder));
    ASSERT_NE(nullptr, client.get());
    const test::TestFd file = test::makeTempFile("extra");
    const sp<test::ProbeProducer> probe = new test::ProbeProducer;

    Parcel empty;
    Parcel read;  // its read position is past its first value
    read.writeInt32(10);
    read.writeInt32(20);
    read.writeInt32(30);
    read.setDataPosition(0);
    // Two reads of 4 bytes leave the position at 8. A proxy that copied from the position, not
    // from the start, would send only 30 and lose 10 and 20.
    read.readInt32();
    read.readInt32();
    Parcel objects;
    objects.writeInt32(9);
    // With false the Parcel does not take ownership, so file remains the one to close the
    // descriptor.
    objects.writeFileDescriptor(file.get(), false);
    objects.writeStrongBinder(probe);

    struct Case {
        const char* name;
        const Parcel* obj;
        std::vector<Field> fields;  // after the token
    };
    // The first three fields are msg, ext1 and ext2, and obj's contents follow directly, with no
    // length or null marker between. In the last case the first i32(9) is ext2 and the second is
    // obj's own first value.
    const Case cases[] = {
            {"null obj", nullptr, {i32(1), i32(-2), i32(3)}},
            {"empty obj", &empty, {i32(1), i32(-2), i32(3)}},
            {"obj read part-way", &read, {i32(4), i32(5), i32(6), i32(10), i32(20), i32(30)}},
            {"obj with a descriptor and a binder", &objects,
             {i32(7), i32(8), i32(9), i32(9), test::fdOf(file.get()), test::binderTo(*probe)}},
    };
    // The order must match cases, because the loop below pairs the i-th transaction with the i-th
    // case.
    client->notify(1, -2, 3, nullptr);
    client->notify(1, -2, 3, &empty);
    client->notify(4, 5, 6, &read);
    client->notify(7, 8, 9, &objects);
    test::waitIdle();

    ASSERT_EQ(4u, recorder->count());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].name);
        const RecordingBinder::Transaction& t = recorder->at(i);
        EXPECT_EQ(1u, t.code);
        EXPECT_EQ(static_cast<uint32_t>(IBinder::FLAG_ONEWAY), t.flags);
        EXPECT_TRUE(test::isRequest(t.data, IMediaCaptureClient::descriptor, cases[i].fields));
    }
    EXPECT_TRUE(test::sameBytes(recorder->at(0).data, recorder->at(1).data))
            << "null and empty obj send the same request";
    // 8 is where the two reads above left it; sending must not move the position.
    EXPECT_EQ(8u, read.dataPosition()) << "the caller's obj is left as it was";
    EXPECT_TRUE(test::isOpen(file.get()));
}

// One-way: the sender goes on while the client is still busy, and the
// event runs on a binder thread of the client's process.
TEST_F(MediaCaptureClient, NotifyNeverWaitsForTheClient) {
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<IMediaCaptureClient> client =
            interface_cast<IMediaCaptureClient>(mPeer.exportBinder(recorder));
    ASSERT_NE(nullptr, client.get());
    Gate gate;
    // The script runs on a binder thread and holds gate by reference, so the waitIdle() below has
    // to come before gate goes out of scope.
    recorder->setScript([&](uint32_t, Parcel*) { gate.pass(); });

    // Were this call to wait for its receiver, it would sit in pass() until the 5 s ran out, since
    // open() comes only after both calls; timedOut() would then be true.
    client->notify(1, 0, 0, nullptr);
    client->notify(2, 0, 0, nullptr);  // queued behind the first
    gate.open();
    test::waitIdle();
    EXPECT_FALSE(gate.timedOut()) << "notify waited for the client";
    ASSERT_EQ(2u, recorder->count());
    EXPECT_NE(std::this_thread::get_id(), recorder->at(0).thread);
    EXPECT_TRUE(test::isRequest(recorder->at(0).data, IMediaCaptureClient::descriptor,
                                {i32(1), i32(0), i32(0)}));
    EXPECT_TRUE(test::isRequest(recorder->at(1).data, IMediaCaptureClient::descriptor,
                                {i32(2), i32(0), i32(0)}));

    // The test's own reference keeps recorder alive, so its count can still be read once the
    // process is gone.
    mPeer.kill();
    client->notify(3, 0, 0, nullptr);  // a client that is gone: nothing happens
    test::waitIdle();
    EXPECT_EQ(2u, recorder->count());
}

TEST_F(MediaCaptureClient, StubPassesExactlyTheBytesAfterExt2) {
    const sp<FakeClient> impl = new FakeClient;
    const sp<IBinder> remote = mPeer.exportBinder(impl);
    ASSERT_NE(nullptr, remote.get());
    const test::TestFd file = test::makeTempFile("extra");
    const sp<test::ProbeProducer> probe = new test::ProbeProducer;

    struct Case {
        const char* name;
        std::function<void(Parcel&)> request;  // after the token
        int msg, ext1, ext2;
        size_t objSize;
        std::vector<Field> obj;
    };
    const Case cases[] = {
            {"nothing after ext2", [](Parcel& p) {
                 p.writeInt32(1);
                 p.writeInt32(2);
                 p.writeInt32(3);
             },
             1, 2, 3, 0, {}},
            {"ints, a descriptor and a binder",
             [&](Parcel& p) {
                 p.writeInt32(100);
                 p.writeInt32(-1);
                 p.writeInt32(0);
                 p.writeInt32(42);
                 p.writeFileDescriptor(file.get(), false);
                 p.writeStrongBinder(probe);
                 p.writeInt64(-9);
             },
             100, -1, 0, 4 + 2 * sizeof(flat_binder_object) + 8,
             {i32(42), test::fdOf(file.get()), test::binderTo(*probe), test::i64(-9)}},
            {"only msg", [](Parcel& p) { p.writeInt32(5); }, 5, 0, 0, 0, {}},
            {"token alone", nullptr, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One impl serves all the cases, so each checks the count relative to what was there
        // before.
        const size_t before = impl->count();
        Parcel data, reply;
        data.writeInterfaceToken(IMediaCaptureClient::descriptor);
        // The token-alone case has an empty std::function, which would throw if called.
        if (c.request) c.request(data);
        // Synchronous here so that the stub's status comes back.
        EXPECT_EQ(OK, remote->transact(1, data, &reply, 0));
        EXPECT_EQ(0u, reply.dataSize());
        ASSERT_EQ(before + 1, impl->count());
        const FakeClient::Event& e = impl->at(before);
        EXPECT_EQ(c.msg, e.msg);
        // For the short requests the expected 0 is what readInt32() returns once the data has run
        // out.
        EXPECT_EQ(c.ext1, e.ext1);
        EXPECT_EQ(c.ext2, e.ext2);
        EXPECT_FALSE(e.objNull);
        EXPECT_EQ(0u, e.objPosition);
        EXPECT_EQ(c.objSize, e.obj.dataSize());
        // The object entries must be placed relative to obj itself: in the second case the
        // descriptor sits at offset 4, right after 42, not behind the token and three ints.
        EXPECT_TRUE(test::hasFields(e.obj, c.obj));
    }
}

TEST_F(MediaCaptureClient, EventsArriveWholeOnABinderThread) {
    const sp<FakeClient> impl = new FakeClient;
    const sp<IMediaCaptureClient> client =
            interface_cast<IMediaCaptureClient>(mPeer.exportBinder(impl));
    ASSERT_NE(nullptr, client.get());
    Parcel obj;
    obj.writeInt32(11);
    obj.writeInt32(12);
    // The position is now past 11, yet both values are expected on arrival.
    obj.setDataPosition(4);

    client->notify(7, 8, 9, &obj);
    client->notify(1, 2, 3, nullptr);
    test::waitIdle();
    ASSERT_EQ(2u, impl->count());
    EXPECT_NE(std::this_thread::get_id(), impl->at(0).thread);
    EXPECT_EQ(7, impl->at(0).msg);
    EXPECT_EQ(8, impl->at(0).ext1);
    EXPECT_EQ(9, impl->at(0).ext2);
    EXPECT_FALSE(impl->at(0).objNull);
    EXPECT_TRUE(test::hasFields(impl->at(0).obj, {i32(11), i32(12)}));
    EXPECT_FALSE(impl->at(1).objNull) << "the stub never passes null";
    // The null passed by the sender arrives as a Parcel of size 0.
    EXPECT_EQ(0u, impl->at(1).obj.dataSize());
}

}  // namespace
}  // namespace android
