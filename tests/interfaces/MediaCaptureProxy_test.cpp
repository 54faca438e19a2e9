// BpMediaCapture against a recording binder in another simulated process:
// the code, flags and bytes of every request, and how each reply is read.

#include <gtest/gtest.h>

#include <binder/IMemory.h>
#include <binder/Parcel.h>

#include "InterfaceTestSupport.h"

namespace android {
namespace {

using test::Field;
using test::fdOf;
using test::i32;
using test::i64;
using test::nullBinder;
using test::Peer;
using test::RecordingBinder;

// Tests the sending side of IMediaCapture alone: a call on mCapture becomes a transaction to
// mRecorder, which sits in the simulated process mPeer, keeps the request and answers with the
// script that replyWith() gave it. The tests set the script first, make the call, then compare the
// recorded code, flags and bytes and check what the proxy made of the reply. Replies may be short
// or empty, because how those are read is part of what is pinned down. The last test kills mPeer
// and expects nothing recorded.
class MediaCaptureProxy : public ::testing::Test {
protected:
    void SetUp() override {
        mRecorder = new RecordingBinder;
        mRemote = mPeer.exportBinder(mRecorder);
        // A fatal failure in SetUp() makes gtest skip the test body, so the tests can use mCapture
        // without checking it again.
        ASSERT_NE(nullptr, mRemote.get());
        // mRemote is a handle into another process and has no local interface, so the cast builds
        // a proxy instead of returning an existing object.
        mCapture = interface_cast<IMediaCapture>(mRemote);
        ASSERT_NE(nullptr, mCapture.get());
    }
    void TearDown() override { test::waitIdle(); }

    // Every reply the recorder sends: `values` as int32s, then `binder`
    // when it is given.
    void replyWith(std::vector<int32_t> values, sp<IBinder> binder = nullptr) {
        // Both values are captured by copy because the script runs later, inside a transaction,
        // when the parameters are gone. A null `binder` adds no entry at all: {0} with nullptr is
        // a reply of a single int32.
        mRecorder->setScript([values, binder](uint32_t, Parcel* reply) {
            for (int32_t v : values) reply->writeInt32(v);
            if (binder != nullptr) reply->writeStrongBinder(binder);
        });
    }

    Peer mPeer;
    sp<RecordingBinder> mRecorder;
    sp<IBinder> mRemote;
    sp<IMediaCapture> mCapture;
};

TEST_F(MediaCaptureProxy, EachOperationSendsItsCodeAndFields) {
    const test::TestFd source = test::makeTempFile("source");
    const test::TestFd output = test::makeTempFile("output");
    const sp<test::ProbeProducer> producer = new test::ProbeProducer;

    struct Case {
        const char* name;
        uint32_t code;
        std::vector<Field> request;  // after the token
        std::function<status_t(IMediaCapture&)> call;
    };
    // Paired arguments differ, so swapping them would show, and the 64-bit offset has two
    // different halves, so cutting it to 32 bits would too.
    const Case cases[] = {
            {"setDataSource", 2, {fdOf(source.get()), i64(0x1122334455667788), i64(-5)},
             [&](IMediaCapture& c) { return c.setDataSource(source.get(), 0x1122334455667788, -5); }},
            {"setOutputFile", 3, {fdOf(output.get())},
             [&](IMediaCapture& c) { return c.setOutputFile(output.get()); }},
            {"setVideoSurfaceTexture", 4, {test::binderTo(*producer)},
             [&](IMediaCapture& c) { return c.setVideoSurfaceTexture(producer); }},
            {"setVideoSurfaceTexture(null)", 4, {nullBinder()},
             [](IMediaCapture& c) { return c.setVideoSurfaceTexture(nullptr); }},
            {"setStartEndTime", 5, {i32(100), i32(-200)},
             [](IMediaCapture& c) { return c.setStartEndTime(100, -200); }},
            {"setCaptureRange", 6, {i32(300), i32(400)},
             [](IMediaCapture& c) { return c.setCaptureRange(300, 400); }},
            {"setParameter", 7, {i32(7), i32(0x7fffffff)},
             [](IMediaCapture& c) { return c.setParameter(7, 0x7fffffff); }},
            {"startCapture", 8, {}, [](IMediaCapture& c) { return c.startCapture(); }},
            {"prepare", 9, {}, [](IMediaCapture& c) { return c.prepare(); }},
            {"start", 10, {}, [](IMediaCapture& c) { return c.start(); }},
            {"stop", 11, {}, [](IMediaCapture& c) { return c.stop(); }},
            {"pause", 12, {}, [](IMediaCapture& c) { return c.pause(); }},
            {"reset", 13, {}, [](IMediaCapture& c) { return c.reset(); }},
            {"stopCapture", 14, {}, [](IMediaCapture& c) { return c.stopCapture(); }},
            {"seekTo", 15, {i32(-1)}, [](IMediaCapture& c) { return c.seekTo(-1); }},
    };
    // Decremented before each use, so the cases get -1001, -1002 and so on; a constant or a status
    // left from the previous case cannot match.
    int32_t status = -1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = mRecorder->count();
        replyWith({--status});
        EXPECT_EQ(status, c.call(*mCapture)) << "the reply's status, unchanged";
        // Exactly one transaction per call; fatal, since at(before) below would have no entry to
        // return.
        ASSERT_EQ(before + 1, mRecorder->count());
        const RecordingBinder::Transaction& t = mRecorder->at(before);
        EXPECT_EQ(c.code, t.code);
        // No FLAG_ONEWAY: the call has to wait, or there would be no status to return.
        EXPECT_EQ(0u, t.flags);
        EXPECT_TRUE(test::isRequest(t.data, IMediaCapture::descriptor, c.request));
    }
    // The caller keeps its descriptors.
    EXPECT_TRUE(test::isOpen(source.get()));
    EXPECT_TRUE(test::isOpen(output.get()));
}

TEST_F(MediaCaptureProxy, DisconnectSendsTheTokenAloneAndWaits) {
    replyWith({5, 6});
    mCapture->disconnect();
    ASSERT_EQ(1u, mRecorder->count());
    EXPECT_EQ(1u, mRecorder->at(0).code);
    EXPECT_EQ(0u, mRecorder->at(0).flags);
    EXPECT_TRUE(test::isRequest(mRecorder->at(0).data, IMediaCapture::descriptor, {}));
}

TEST_F(MediaCaptureProxy, GetCurrentPositionStoresTheFirstIntWhateverTheStatus) {
    struct Case {
        std::vector<int32_t> reply;
        int position;  // expected after the call (starts at 99)
        status_t status;
    };
    // Parcel::readInt32() gives 0 when the data has run out. So {55} yields position 55 and status
    // 0, and {} replaces the starting 99 by 0, while {77, -38} stores 77 although the status is an
    // error.
    const Case cases[] = {
            {{1234, 0}, 1234, 0},
            {{77, -38}, 77, -38},
            {{55}, 55, 0},   // no status: reads as 0
            {{}, 0, 0},      // empty reply
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        replyWith(c.reply);
        int position = 99;
        EXPECT_EQ(c.status, mCapture->getCurrentPosition(&position));
        EXPECT_EQ(c.position, position);
    }
    ASSERT_EQ(4u, mRecorder->count());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(16u, mRecorder->at(i).code);
        EXPECT_EQ(0u, mRecorder->at(i).flags);
        EXPECT_TRUE(test::isRequest(mRecorder->at(i).data, IMediaCapture::descriptor, {}));
    }
}

TEST_F(MediaCaptureProxy, GetCurrentPositionWithoutAPlaceForItStillAsks) {
    // The position comes first and has to be read even when it is not stored: skipping it would
    // return 77 as the status.
    replyWith({77, -38});
    EXPECT_EQ(-38, mCapture->getCurrentPosition(nullptr));
    ASSERT_EQ(1u, mRecorder->count());
    EXPECT_EQ(16u, mRecorder->at(0).code);
}

TEST_F(MediaCaptureProxy, GetCaptureFrameReadsTheMemoryOnlyAfterStatusZero) {
    const sp<IMemory> frame = test::makeFrame("frame-bytes");
    ASSERT_NE(nullptr, frame.get());
    const sp<IBinder> frameBinder = IInterface::asBinder(frame);

    replyWith({0}, frameBinder);
    const sp<IMemory> got = mCapture->getCaptureFrame(33);
    ASSERT_NE(nullptr, got.get());
    EXPECT_NE(nullptr, IInterface::asBinder(got)->remoteBinder()) << "a proxy of the peer's memory";
    EXPECT_EQ("frame-bytes", test::frameBytes(got));

    struct Case {
        const char* name;
        std::vector<int32_t> values;
        sp<IBinder> binder;
    };
    // The first two replies hold a usable binder, so null can only come from the status check. In
    // the last two the status reads as 0 and it is the binder that is missing.
    const Case nullCases[] = {
            {"failure status with a binder behind it", {-1}, frameBinder},
            {"generic failure", {static_cast<int32_t>(0x80000000)}, frameBinder},
            {"status 0 with a null binder", {0}, nullptr},
            {"empty reply", {}, nullptr},
    };
    for (const Case& c : nullCases) {
        SCOPED_TRACE(c.name);
        replyWith(c.values, c.binder);
        EXPECT_EQ(nullptr, mCapture->getCaptureFrame(-7).get());
    }
    // The successful call and the four null cases: index 0 is the call with 33, index 4 the last
    // one with -7.
    ASSERT_EQ(5u, mRecorder->count());
    EXPECT_EQ(17u, mRecorder->at(0).code);
    EXPECT_TRUE(test::isRequest(mRecorder->at(0).data, IMediaCapture::descriptor, {i32(33)}));
    EXPECT_TRUE(test::isRequest(mRecorder->at(4).data, IMediaCapture::descriptor, {i32(-7)}));
}

// A failed transaction is not reported by the proxy: every result reads as
// that of an empty reply.
TEST_F(MediaCaptureProxy, ADeadServiceReadsAsEmptyReplies) {
    // The status calls would return -5 if this script were reached, so the zeros below show that
    // no reply arrived.
    replyWith({-5, -5});
    mPeer.kill();
    const test::TestFd fd = test::makeTempFile();

    mCapture->disconnect();
    EXPECT_EQ(0, mCapture->setDataSource(fd.get(), 0, 10));
    EXPECT_EQ(0, mCapture->setOutputFile(fd.get()));
    EXPECT_EQ(0, mCapture->setVideoSurfaceTexture(nullptr));
    EXPECT_EQ(0, mCapture->setStartEndTime(1, 2));
    EXPECT_EQ(0, mCapture->setCaptureRange(1, 2));
    EXPECT_EQ(0, mCapture->setParameter(1, 2));
    EXPECT_EQ(0, mCapture->startCapture());
    EXPECT_EQ(0, mCapture->prepare());
    EXPECT_EQ(0, mCapture->start());
    EXPECT_EQ(0, mCapture->pause());
    EXPECT_EQ(0, mCapture->stop());
    EXPECT_EQ(0, mCapture->reset());
    EXPECT_EQ(0, mCapture->stopCapture());
    EXPECT_EQ(0, mCapture->seekTo(5));
    // Ends as 0, not 99: the position is stored from the empty reply too, so a caller cannot tell
    // a dead service from position 0.
    int position = 99;
    EXPECT_EQ(0, mCapture->getCurrentPosition(&position));
    EXPECT_EQ(0, position);
    EXPECT_EQ(nullptr, mCapture->getCaptureFrame(1).get());
    EXPECT_EQ(0u, mRecorder->count());
    EXPECT_TRUE(test::isOpen(fd.get()));
}

}  // namespace
}  // namespace android
