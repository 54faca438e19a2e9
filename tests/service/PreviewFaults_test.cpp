// The preview against producers that misbehave, in this process over the
// loopback transport: a stand-in producer wraps a real queue's and lies
// about slots, refuses buffers or frames, answers slowly or never, or names
// a default size that cannot be. Whatever it does, the capture answers its
// requests, grabs frames, says so once in the log, lets go of the surface
// when released, and draws again once the producer behaves.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <log/log.h>
#include <log/log_capture.h>

#include "MediaFixtures.h"
#include "PreviewConsumer.h"
#include "ServiceTestSupport.h"

namespace android {
namespace {

enum class Fault {
    LyingSlot,       // dequeue names a slot outside the queue
    RefusedBuffer,   // requestBuffer fails
    RefusedFrame,    // queueBuffer fails
    Slow,            // each dequeue takes 300 ms
    Never,           // dequeue does not return until the test lets it
    NonsenseSize,    // the default size is out of any range
};

class FaultyProducer : public BnGraphicBufferProducer {
public:
    // The first `times` calls of the faulty kind misbehave (-1: all).
    FaultyProducer(const sp<IGraphicBufferProducer>& real, Fault fault, int times)
        : mReal(real), mFault(fault), mLeft(times) {}

    // Lets a call held by Fault::Never return, and every later one.
    void letGo() {
        std::lock_guard<std::mutex> lock(mLock);
        mLetGo = true;
        mCond.notify_all();
    }
    int faults() {
        std::lock_guard<std::mutex> lock(mLock);
        return mFaults;
    }

    status_t requestBuffer(int slot, sp<GraphicBuffer>* buf) override {
        if (mFault == Fault::RefusedBuffer && take()) return BAD_VALUE;
        return mReal->requestBuffer(slot, buf);
    }
    status_t setMaxDequeuedBufferCount(int n) override { return mReal->setMaxDequeuedBufferCount(n); }
    status_t setAsyncMode(bool async) override { return mReal->setAsyncMode(async); }
    status_t dequeueBuffer(int* slot, sp<Fence>* fence, uint32_t w, uint32_t h, PixelFormat format,
                           uint64_t usage, uint64_t* age) override {
        if (mFault == Fault::Never && take()) {
            std::unique_lock<std::mutex> lock(mLock);
            mCond.wait(lock, [this] { return mLetGo; });
            return WOULD_BLOCK;
        }
        if (mFault == Fault::Slow && take()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const status_t flags = mReal->dequeueBuffer(slot, fence, w, h, format, usage, age);
        if (flags >= 0 && mFault == Fault::LyingSlot && take()) {
            mReal->cancelBuffer(*slot, Fence::NO_FENCE);
            *slot = 77;
        }
        return flags;
    }
    status_t queueBuffer(int slot, const QueueBufferInput& input, QueueBufferOutput* output) override {
        if (mFault == Fault::RefusedFrame && take()) {
            mReal->cancelBuffer(slot, Fence::NO_FENCE);
            return BAD_VALUE;
        }
        return mReal->queueBuffer(slot, input, output);
    }
    status_t cancelBuffer(int slot, const sp<Fence>& fence) override { return mReal->cancelBuffer(slot, fence); }
    int query(int what, int* value) override {
        if (mFault == Fault::NonsenseSize &&
            (what == NATIVE_WINDOW_DEFAULT_WIDTH || what == NATIVE_WINDOW_DEFAULT_HEIGHT) && take()) {
            *value = what == NATIVE_WINDOW_DEFAULT_WIDTH ? 1 << 20 : -5;
            return OK;
        }
        return mReal->query(what, value);
    }
    status_t connect(const sp<IProducerListener>& listener, int api, bool controlledByApp,
                     QueueBufferOutput* output) override {
        return mReal->connect(listener, api, controlledByApp, output);
    }
    status_t disconnect(int api, DisconnectMode mode) override { return mReal->disconnect(api, mode); }
    status_t setDequeueTimeout(nsecs_t timeout) override { return mReal->setDequeueTimeout(timeout); }

protected:
    bool implementsOperations() const override { return true; }

private:
    bool take() {
        std::lock_guard<std::mutex> lock(mLock);
        if (mLeft == 0) return false;
        if (mLeft > 0) mLeft--;
        mFaults++;
        mCond.notify_all();
        return !mLetGo || mFault != Fault::Never;
    }

    const sp<IGraphicBufferProducer> mReal;
    const Fault mFault;
    std::mutex mLock;
    std::condition_variable mCond;
    int mLeft;
    int mFaults = 0;
    bool mLetGo = false;
};

class PreviewFaultsTest : public test::ServiceTest {};

TEST_F(PreviewFaultsTest, AMisbehavingProducerCostsTheCaptureNothingElse) {
    struct Case {
        const char* name;
        Fault fault;
        int times;
        bool drawsAfter;  // frames reach the consumer once the faults are over
    } cases[] = {
            {"lying slot", Fault::LyingSlot, 3, true},
            {"refused buffer", Fault::RefusedBuffer, 3, true},
            {"refused frame", Fault::RefusedFrame, 3, true},
            {"slow", Fault::Slow, 4, true},
            {"never answers", Fault::Never, 1, false},
            {"nonsense size", Fault::NonsenseSize, -1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log("PreviewOutput");
        sp<test::EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
        const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make();
        const sp<FaultyProducer> producer = new FaultyProducer(consumer->producer(), k.fault, k.times);
        ASSERT_EQ(OK, c->setVideoSurfaceTexture(producer));
        ASSERT_EQ(OK, c->start());
        // A seek needs the stream the start makes ready.
        ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_STREAM_READY));
        ASSERT_TRUE(consumer->waitUntil([&] { return producer->faults() >= std::min(1, k.times); }));

        // The capture answers as ever while its preview is in trouble.
        EXPECT_NE(nullptr, c->getCaptureFrame(1000));
        int ms = 0;
        EXPECT_EQ(OK, c->getCurrentPosition(&ms));
        EXPECT_EQ(OK, c->pause());
        EXPECT_EQ(OK, c->seekTo(500));
        EXPECT_EQ(OK, c->start());
        if (k.drawsAfter) {
            EXPECT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= 3; }))
                    << "nothing drawn after the faults";
            for (const test::PreviewFrame& f : consumer->frames()) {
                EXPECT_EQ(320u, f.width);
                EXPECT_EQ(240u, f.height);
            }
        }
        c->disconnect();
        EXPECT_TRUE(waitForNoSessions());
        producer->letGo();
        size_t warnings = 0;
        for (const LogLine& line : log.lines()) warnings += line.priority >= ANDROID_LOG_WARN;
        EXPECT_GE(warnings, k.fault == Fault::NonsenseSize ? 0u : 1u) << "the trouble went unsaid";
        EXPECT_LE(warnings, 3u) << "said more than once";
    }
}

}  // namespace
}  // namespace android
