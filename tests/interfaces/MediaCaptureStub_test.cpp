// BnMediaCapture: which operation each request reaches, with which
// arguments, and the bytes of its reply; short or malformed requests; and
// who owns the descriptors it hands on.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <binder/IMemory.h>
#include <binder/Parcel.h>

#include "InterfaceTestSupport.h"

namespace android {
namespace {

using test::FakeCapture;
using test::Field;
using test::i32;
using test::Peer;

constexpr status_t kResult = -77777;

struct DispatchCase {
    uint32_t code;
    std::function<void(Parcel&)> args;  // after the token
    std::string call;                   // what the implementation saw
    std::vector<Field> reply;
};

class MediaCaptureStub : public ::testing::Test {
protected:
    void SetUp() override {
        mCapture = new FakeCapture;
        mCapture->setResult(kResult);
        mRemote = mPeer.exportBinder(mCapture);
        ASSERT_NE(nullptr, mRemote.get());
    }
    void TearDown() override { test::waitIdle(); }

    // Sends the token and whatever `args` writes with code `code` from this
    // process, as a client would; returns the transaction's status.
    status_t send(uint32_t code, const std::function<void(Parcel&)>& args, Parcel* reply) {
        Parcel data;
        data.writeInterfaceToken(IMediaCapture::descriptor);
        if (args) args(data);
        return mRemote->transact(code, data, reply, 0);
    }

    // Each case: status 0, exactly one call as described, the reply's fields.
    void checkDispatch(const std::vector<DispatchCase>& cases) {
        for (const DispatchCase& c : cases) {
            SCOPED_TRACE("code " + std::to_string(c.code) + ": " + c.call);
            const size_t before = mCapture->calls().size();
            Parcel reply;
            EXPECT_EQ(OK, send(c.code, c.args, &reply));
            const std::vector<std::string> calls = mCapture->calls();
            ASSERT_EQ(before + 1, calls.size());
            EXPECT_EQ(c.call, calls.back());
            EXPECT_TRUE(test::hasFields(reply, c.reply));
        }
    }

    Peer mPeer;
    sp<FakeCapture> mCapture;
    sp<IBinder> mRemote;
};

TEST_F(MediaCaptureStub, EachCodeCallsItsOperationAndRepliesWithItsResult) {
    const test::TestFd source = test::makeTempFile("source");
    const test::TestFd output = test::makeTempFile("output");
    const sp<test::ProbeProducer> producer = new test::ProbeProducer;
    auto ints = [](std::vector<int32_t> values) {
        return [values](Parcel& p) {
            for (int32_t v : values) p.writeInt32(v);
        };
    };
    const std::vector<DispatchCase> cases = {
            {1, nullptr, "disconnect()", {}},
            {2,
             [&](Parcel& p) {
                 p.writeFileDescriptor(source.get(), false);
                 p.writeInt64(0x1122334455667788);
                 p.writeInt64(-5);
             },
             "setDataSource(fd, 1234605616436508552, -5)", {i32(kResult)}},
            {3, [&](Parcel& p) { p.writeFileDescriptor(output.get(), false); },
             "setOutputFile(fd)", {i32(kResult)}},
            {4, [&](Parcel& p) { p.writeStrongBinder(producer); }, "setVideoSurfaceTexture(producer)",
             {i32(kResult)}},
            {4, [](Parcel& p) { p.writeStrongBinder(nullptr); }, "setVideoSurfaceTexture(null)",
             {i32(kResult)}},
            {5, ints({100, -200}), "setStartEndTime(100, -200)", {i32(kResult)}},
            {6, ints({300, 400}), "setCaptureRange(300, 400)", {i32(kResult)}},
            {7, ints({7, 8}), "setParameter(7, 8)", {i32(kResult)}},
            {8, nullptr, "startCapture()", {i32(kResult)}},
            {9, nullptr, "prepare()", {i32(kResult)}},
            {10, nullptr, "start()", {i32(kResult)}},
            {11, nullptr, "stop()", {i32(kResult)}},
            {12, nullptr, "pause()", {i32(kResult)}},
            {13, nullptr, "reset()", {i32(kResult)}},
            {14, nullptr, "stopCapture()", {i32(kResult)}},
            {15, ints({-1}), "seekTo(-1)", {i32(kResult)}},
            // The implementation finds 0 and leaves it: position, then result.
            {16, nullptr, "getCurrentPosition(0)", {i32(0), i32(kResult)}},
            // A null frame: the generic failure alone.
            {17, ints({33}), "getCaptureFrame(33)", {i32(static_cast<int32_t>(0x80000000))}},
    };
    checkDispatch(cases);

    // The implementation got descriptors of the caller's files, and the
    // producer the caller sent.
    const std::vector<int> fds = mCapture->fds();
    ASSERT_EQ(2u, fds.size());
    EXPECT_TRUE(test::sameFile(source.get(), fds[0]));
    EXPECT_TRUE(test::sameFile(output.get(), fds[1]));
    EXPECT_TRUE(test::isOpen(source.get()));
    EXPECT_TRUE(test::isOpen(output.get()));
    const sp<IGraphicBufferProducer> received = mCapture->producer();
    EXPECT_EQ(nullptr, received.get()) << "the last call passed null";
}

TEST_F(MediaCaptureStub, TheProducerArrivesAsAProxyOfTheCallersObject) {
    const sp<test::ProbeProducer> producer = new test::ProbeProducer;
    Parcel reply;
    EXPECT_EQ(OK, send(4, [&](Parcel& p) { p.writeStrongBinder(producer); }, &reply));
    const sp<IGraphicBufferProducer> received = mCapture->producer();
    ASSERT_NE(nullptr, received.get());
    EXPECT_TRUE(test::reaches(IInterface::asBinder(received), *producer));
}

TEST_F(MediaCaptureStub, PositionAndFrameRepliesCarryWhatTheImplementationGave) {
    mCapture->setPosition(4321);
    mCapture->setResult(-38);
    Parcel positionReply;
    EXPECT_EQ(OK, send(16, nullptr, &positionReply));
    EXPECT_TRUE(test::hasFields(positionReply, {i32(4321), i32(-38)}));

    const sp<IMemory> frame = test::makeFrame("pixels");
    ASSERT_NE(nullptr, frame.get());
    mCapture->setFrame(frame);
    Parcel frameReply;
    EXPECT_EQ(OK, send(17, [](Parcel& p) { p.writeInt32(40); }, &frameReply));
    EXPECT_TRUE(test::hasFields(frameReply, {i32(0), test::binderWhere([](const sp<IBinder>& b) {
                                                  return test::frameBytes(
                                                                 interface_cast<IMemory>(b)) ==
                                                         "pixels";
                                              })}));
    EXPECT_EQ((std::vector<std::string>{"getCurrentPosition(0)", "getCaptureFrame(40)"}),
              mCapture->calls());
}

// Requests that lack fields, or carry the wrong kind of field, still reach
// the operation, with 0, null or -1 for what is missing.
TEST_F(MediaCaptureStub, ShortAndMalformedRequestsCallWithZerosNullAndMinusOne) {
    const test::TestFd file = test::makeTempFile();
    const sp<test::ProbeProducer> producer = new test::ProbeProducer;
    const std::vector<DispatchCase> cases = {
            {2, nullptr, "setDataSource(-1, 0, 0)", {i32(kResult)}},
            {2,
             [&](Parcel& p) {
                 p.writeFileDescriptor(file.get(), false);
                 p.writeInt32(9);  // half an offset
             },
             "setDataSource(fd, 0, 0)", {i32(kResult)}},
            {2, [](Parcel& p) { p.writeInt32(3); },  // a number, not a descriptor entry
             "setDataSource(-1, 0, 0)", {i32(kResult)}},
            {3, nullptr, "setOutputFile(-1)", {i32(kResult)}},
            {3, [&](Parcel& p) { p.writeStrongBinder(producer); }, "setOutputFile(-1)",
             {i32(kResult)}},
            {4, nullptr, "setVideoSurfaceTexture(null)", {i32(kResult)}},
            {4, [&](Parcel& p) { p.writeFileDescriptor(file.get(), false); },
             "setVideoSurfaceTexture(null)", {i32(kResult)}},
            {5, nullptr, "setStartEndTime(0, 0)", {i32(kResult)}},
            {6, [](Parcel& p) { p.writeInt32(6); }, "setCaptureRange(6, 0)", {i32(kResult)}},
            {7, nullptr, "setParameter(0, 0)", {i32(kResult)}},
            {15, nullptr, "seekTo(0)", {i32(kResult)}},
            {17, nullptr, "getCaptureFrame(0)", {i32(static_cast<int32_t>(0x80000000))}},
    };
    checkDispatch(cases);
}

// A peer may send any code one-way, and a caller of onTransact itself may
// give no reply Parcel: the operation still runs and nothing breaks.
TEST_F(MediaCaptureStub, RequestsWithoutAReplyStillReachTheOperation) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::descriptor);
    data.writeInt32(25);
    EXPECT_EQ(OK, mRemote->transact(15, data, nullptr, IBinder::FLAG_ONEWAY));
    test::waitIdle();
    data.setDataPosition(0);
    EXPECT_EQ(OK, mCapture->onTransact(16, data, nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"seekTo(25)", "getCurrentPosition(0)"}), mCapture->calls());
}

// A request that does not even hold a whole token is refused.
TEST_F(MediaCaptureStub, ATruncatedTokenIsRefused) {
    Parcel full;
    full.writeInterfaceToken(IMediaCapture::descriptor);
    for (size_t size : {size_t(0), size_t(4), size_t(8), full.dataSize() - 4}) {
        Parcel data, reply;
        ASSERT_EQ(OK, data.setData(full.data(), size));
        EXPECT_EQ(PERMISSION_DENIED, mRemote->transact(10, data, &reply, 0)) << size << " bytes";
        EXPECT_EQ(0u, reply.dataSize());
    }
    EXPECT_TRUE(mCapture->calls().empty());
}

// Called in this process, where the request's own descriptor number is
// known: the implementation gets another number, which it owns and which
// outlives the request; the caller's descriptor stays open. The copy is
// close-on-exec, so a helper program the service starts does not inherit
// the client's files.
TEST_F(MediaCaptureStub, TheImplementationOwnsADuplicateOfTheRequestsDescriptor) {
    const test::TestFd file = test::makeTempFile("owned");
    const sp<FakeCapture> local = new FakeCapture;
    for (uint32_t code : {2u, 3u}) {
        SCOPED_TRACE(code);
        int requestFd = -1;
        {
            Parcel data, reply;
            data.writeInterfaceToken(IMediaCapture::descriptor);
            const size_t fdPosition = data.dataPosition();
            ASSERT_EQ(OK, data.writeDupFileDescriptor(file.get()));  // the request's own copy
            data.writeInt64(0);
            data.writeInt64(0);
            data.setDataPosition(fdPosition);
            requestFd = data.readFileDescriptor();
            ASSERT_GE(requestFd, 0);
            data.setDataPosition(0);
            EXPECT_EQ(OK, local->transact(code, data, &reply, 0));
            const std::vector<int> fds = local->fds();
            ASSERT_FALSE(fds.empty());
            EXPECT_NE(requestFd, fds.back());
            EXPECT_NE(file.get(), fds.back());
        }
        // The request, and its descriptor, are gone.
        EXPECT_FALSE(test::isOpen(requestFd));
        EXPECT_TRUE(test::sameFile(file.get(), local->fds().back()));
        EXPECT_NE(0, fcntl(local->fds().back(), F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(test::isOpen(file.get()));
    }
}

}  // namespace
}  // namespace android
