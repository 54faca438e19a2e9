// The buffer queue in one process, its producer end reached through a
// proxy from another simulated process (the loopback transport marshals
// every call): the owner of each slot and every transition refused, the
// reallocation rule and the consumer's defaults, sync and async mode, the
// listener called with no lock held, and peers that lie on the wire, as a
// producer to the queue and as a queue to Surface.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <thread>
#include <vector>

#include <gui/BufferQueue.h>
#include <gui/CpuConsumer.h>
#include <gui/Surface.h>

#include "GuiTestSupport.h"
#include "binder_test_util.h"

namespace android {
namespace guitest {
namespace {

using test::Event;
using test::TestBinder;
using QueueBufferInput = IGraphicBufferProducer::QueueBufferInput;
using QueueBufferOutput = IGraphicBufferProducer::QueueBufferOutput;

constexpr int kApi = NATIVE_WINDOW_API_CPU;
constexpr status_t NEEDS = IGraphicBufferProducer::BUFFER_NEEDS_REALLOCATION;

// A status or dequeue flags, named.
std::string describe(status_t s) {
    // NEEDS and the other dequeue flags are positive while errors are negative, so the sign alone
    // tells the two apart; OK and a dequeue without flags both read as "flags 0".
    if (s >= 0) return "flags " + std::to_string(s);
    return statusToString(s);
}

class CountingConsumerListener : public IConsumerListener {
public:
    void onFrameAvailable(const BufferItem&) override { mFrames++; }
    void onBuffersReleased() override {}
    std::atomic<int> mFrames{0};
};

// An explicit timestamp, an empty crop and zero for the scaling mode and the transform: an input
// the queue accepts as it stands, so a test that wants a refusal only has to spoil one field.
QueueBufferInput frameInput(int64_t timestamp) {
    return QueueBufferInput(timestamp, false, HAL_DATASPACE_UNKNOWN, Rect(), 0, 0,
                            Fence::NO_FENCE);
}

// Each test makes its queues in process 0 (the consumer's) and reaches
// their producer end from the simulated producer process.
class QueueTest : public test::LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        mProducerProcess = newProcess("producer");
        mProducerListener = new StubProducerListener();
    }

    void TearDown() override {
        // The references to the queue go before the base class tears down the loopback driver that
        // the proxy in mProducer talks through.
        mCpu.clear();
        mProducer.clear();
        mLocalProducer.clear();
        mConsumer.clear();
        LoopbackTest::TearDown();
    }

    // A new queue: with a CpuConsumer of `maxLocked` buffers, or (0) a raw
    // consumer end with a counting listener.
    void makeQueue(size_t maxLocked = 0) {
        // The slot table calls this once for each case, so the consumer and proxy of the previous
        // queue are dropped first; createBufferQueue then replaces the two local ends.
        mCpu.clear();
        mProducer.clear();
        BufferQueue::createBufferQueue(&mLocalProducer, &mConsumer);
        if (maxLocked > 0) {
            mCpu = new CpuConsumer(mConsumer, maxLocked);
            mFrames = new FrameListener();
            mCpu->setFrameAvailableListener(mFrames);
        } else {
            mConsumerListener = new CountingConsumerListener();
            // A raw consumer end has to be connected by hand. ASSERT in a helper only leaves the
            // helper, so a failure here is recorded but the calling test runs on.
            ASSERT_EQ(OK, mConsumer->consumerConnect(mConsumerListener, false));
        }
        sp<IBinder> remote = transfer(IInterface::asBinder(mLocalProducer), 0, mProducerProcess);
        ASSERT_NE(nullptr, remote.get());
        // A remote binder proves that the object really crossed to the other process. Were it the
        // local one, calls through mProducer would skip the marshalling these tests are about.
        ASSERT_NE(nullptr, remote->remoteBinder());
        mProducer = interface_cast<IGraphicBufferProducer>(remote);
    }

    // Runs `fn` as the producer process, the one in which the handle behind mProducer is valid,
    // and returns once it is done, so callers may read what the lambda captured by reference. An
    // ASSERT inside `fn` ends only the lambda: the test goes on after this call.
    void asProducer(const std::function<void()>& fn) {
        ASSERT_EQ(OK, mDriver->runAs(mProducerProcess, fn));
    }

    status_t connect(int api = kApi) {
        // If runAs fails, the lambda may never have set a status; this start value then reaches
        // the caller as an error and not as a false OK.
        status_t status = UNKNOWN_ERROR;
        asProducer([&] {
            QueueBufferOutput output;
            status = mProducer->connect(mProducerListener, api, false, &output);
        });
        return status;
    }

    int mProducerProcess = 0;
    sp<IProducerListener> mProducerListener;
    sp<IGraphicBufferProducer> mLocalProducer;
    sp<IGraphicBufferProducer> mProducer;  // the proxy, for the producer process
    sp<IGraphicBufferConsumer> mConsumer;
    sp<CountingConsumerListener> mConsumerListener;
    sp<CpuConsumer> mCpu;
    sp<FrameListener> mFrames;
};

// --- the owner of every slot ------------------------------------------------------

enum class Op {
    // The Queue variants other than Queue itself each spoil one field of the input, and
    // ReleaseStale passes a frame number that does not match. All other operations are sent as a
    // well-behaved peer would send them.
    Dequeue, Request, Queue, QueueCropOutside, QueueBadTransform, QueueBadScaling, Cancel,
    Acquire, Release, ReleaseStale, SetMaxDequeued, Connect, Disconnect, Abandon,
};
// Slot arguments that stand for the slot last dequeued or acquired.
constexpr int L = -1000;
// Both markers differ from the literal slots in the table (-1, 0, 64, INT_MAX, INT_MIN), so a row
// that tests a bad slot number is passed on untouched.
constexpr int A = -1001;

struct Step {
    Op op;
    // A slot for the request, queue, cancel and release operations, a count for SetMaxDequeued and
    // an api for Connect and Disconnect. Dequeue, Acquire and Abandon ignore it.
    int arg;
    status_t expected;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

// Runs each case as a script on a fresh, connected queue and compares the status of every step.
// Producer steps cross the transport and consumer steps call the queue directly, so the same slot
// is tried from both ends. The steps of a case depend on each other: a refusal must leave the
// state as it was, or a later step fails.
TEST_F(QueueTest, EveryTransitionIsCheckedAgainstTheSlotsOwner) {
    const status_t BAD = BAD_VALUE;
    const status_t STALE = IGraphicBufferConsumer::STALE_BUFFER_SLOT;
    const status_t NONE = IGraphicBufferConsumer::NO_BUFFER_AVAILABLE;
    // The limits show in the numbers. The producer may hold one slot at first, so a second dequeue
    // is INVALID_OPERATION; with a maximum of 2 it succeeds, and going back to 1 is then refused
    // because two are held. The consumer may likewise hold one. In the cancel case the second
    // dequeue returns 0, as the slot kept its buffer, yet queueing is refused until the slot is
    // requested again.
    const std::vector<Case> cases = {
            {"the first dequeue allocates, and a slot is queued only once requested",
             {{Op::Dequeue, 0, NEEDS}, {Op::Queue, L, BAD}, {Op::Request, L, OK},
              {Op::Queue, L, OK}}},
            {"a free slot is nobody's",
             {{Op::Request, 0, BAD}, {Op::Queue, 0, BAD}, {Op::Cancel, 0, BAD},
              {Op::Release, 0, BAD}}},
            {"slot numbers outside the array",
             {{Op::Request, -1, BAD}, {Op::Request, 64, BAD}, {Op::Request, INT_MAX, BAD},
              {Op::Request, INT_MIN, BAD}, {Op::Queue, 64, BAD}, {Op::Queue, -1, BAD},
              {Op::Cancel, 64, BAD}, {Op::Cancel, INT_MIN, BAD}, {Op::Release, 64, BAD},
              {Op::Release, -1, BAD}}},
            {"a queued slot is the queue's",
             {{Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK}, {Op::Queue, L, OK},
              {Op::Queue, L, BAD}, {Op::Cancel, L, BAD}, {Op::Request, L, BAD},
              {Op::Release, L, BAD}}},
            {"an acquired slot is the consumer's",
             {{Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK}, {Op::Queue, L, OK},
              {Op::Acquire, 0, OK}, {Op::Queue, A, BAD}, {Op::Cancel, A, BAD},
              {Op::Request, A, BAD}, {Op::ReleaseStale, A, STALE}, {Op::Release, A, OK},
              {Op::Release, A, BAD}}},
            {"the consumer acquires what is queued, up to its maximum",
             {{Op::Acquire, 0, NONE}, {Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK},
              {Op::Queue, L, OK}, {Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK},
              {Op::Queue, L, OK}, {Op::Acquire, 0, OK}, {Op::Acquire, 0, INVALID_OPERATION}}},
            {"the producer holds at most its maximum",
             {{Op::Dequeue, 0, NEEDS}, {Op::Dequeue, 0, INVALID_OPERATION},
              {Op::SetMaxDequeued, 2, OK}, {Op::Dequeue, 0, NEEDS},
              {Op::SetMaxDequeued, 1, BAD}, {Op::SetMaxDequeued, 0, BAD},
              {Op::SetMaxDequeued, 64, BAD}}},
            {"a cancelled slot is free and keeps its buffer, still to be requested",
             {{Op::Dequeue, 0, NEEDS}, {Op::Cancel, L, OK}, {Op::Cancel, L, BAD},
              {Op::Dequeue, 0, 0}, {Op::Queue, L, BAD}, {Op::Request, L, OK},
              {Op::Queue, L, OK}}},
            {"a refused queue leaves the slot dequeued",
             {{Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK}, {Op::QueueCropOutside, L, BAD},
              {Op::QueueBadTransform, L, BAD}, {Op::QueueBadScaling, L, BAD},
              {Op::Queue, L, OK}}},
            {"one producer at a time, with a known api",
             {{Op::Connect, kApi, BAD}, {Op::Disconnect, NATIVE_WINDOW_API_MEDIA, BAD},
              {Op::Disconnect, kApi, OK}, {Op::Dequeue, 0, NO_INIT}, {Op::Request, 0, NO_INIT},
              {Op::Disconnect, kApi, BAD}, {Op::Connect, 99, BAD}, {Op::Connect, 0, BAD},
              {Op::Connect, NATIVE_WINDOW_API_MEDIA, OK}, {Op::Dequeue, 0, NEEDS}}},
            {"a disconnect drops what is queued and what the producer holds",
             {{Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK}, {Op::Queue, L, OK},
              {Op::Dequeue, 0, NEEDS}, {Op::Disconnect, kApi, OK}, {Op::Acquire, 0, NONE},
              {Op::Connect, kApi, OK}, {Op::Dequeue, 0, NEEDS}, {Op::Request, L, OK}}},
            {"an abandoned queue takes nothing",
             {{Op::Dequeue, 0, NEEDS}, {Op::Abandon, 0, OK}, {Op::Request, L, NO_INIT},
              {Op::Queue, L, NO_INIT}, {Op::Dequeue, 0, NO_INIT}, {Op::Connect, kApi, NO_INIT},
              {Op::Acquire, 0, NO_INIT}, {Op::Disconnect, kApi, OK}}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // State must not leak between cases: several of them end with slots held, the producer
        // gone or the queue abandoned.
        makeQueue();
        ASSERT_EQ(OK, connect());
        int lastDequeued = -1;
        BufferItem acquired;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            // The markers are resolved at each step, not when the table is built, because the slot
            // numbers are known only once the queue has handed them out.
            const int slot = step.arg == L ? lastDequeued : step.arg == A ? acquired.mSlot : step.arg;
            // No row expects UNKNOWN_ERROR, so a step whose call did not run cannot pass by
            // accident.
            status_t got = UNKNOWN_ERROR;
            switch (step.op) {
                case Op::Dequeue:
                    asProducer([&] {
                        int s = -1;
                        sp<Fence> fence;
                        // Every dequeue in the table asks for the same 16 x 8 buffer. A slot that
                        // already has one therefore comes back with flags 0, and NEEDS means that
                        // the slot had none.
                        got = mProducer->dequeueBuffer(&s, &fence, 16, 8, 0, 0);
                        // A refused dequeue leaves lastDequeued alone, so L goes on naming the
                        // last slot that was really handed out.
                        if (got >= 0) lastDequeued = s;
                    });
                    break;
                case Op::Request:
                    asProducer([&] {
                        sp<GraphicBuffer> buffer;
                        got = mProducer->requestBuffer(slot, &buffer);
                        // OK without a buffer would leave the producer nothing to draw into, so it
                        // is turned into a status that no row expects.
                        if (got == OK && buffer == nullptr) got = UNKNOWN_ERROR;
                    });
                    break;
                case Op::Queue:
                case Op::QueueCropOutside:
                case Op::QueueBadTransform:
                case Op::QueueBadScaling:
                    asProducer([&] {
                        QueueBufferInput input = frameInput(1000 + static_cast<int64_t>(i));
                        // The buffer is 16 x 8, so a crop with its right edge at 17 reaches one
                        // column outside. Only one field is wrong in each variant, which ties the
                        // refusal to that field; the case then queues the same slot properly to
                        // show that it stayed dequeued.
                        if (step.op == Op::QueueCropOutside) input.crop = Rect(0, 0, 17, 8);
                        if (step.op == Op::QueueBadTransform) input.transform = 0x10;
                        // One past the last scaling mode,
                        // NATIVE_WINDOW_SCALING_MODE_NO_SCALE_CROP, which is 3.
                        if (step.op == Op::QueueBadScaling) input.scalingMode = 4;
                        QueueBufferOutput output;
                        got = mProducer->queueBuffer(slot, input, &output);
                    });
                    break;
                case Op::Cancel:
                    asProducer([&] { got = mProducer->cancelBuffer(slot, Fence::NO_FENCE); });
                    break;
                case Op::Acquire:
                    // The item is kept for the whole case: its slot is what A stands for, and its
                    // frame number is what the later releases have to present.
                    got = mConsumer->acquireBuffer(&acquired, 0);
                    break;
                case Op::Release:
                    got = mConsumer->releaseBuffer(slot, acquired.mFrameNumber, Fence::NO_FENCE);
                    break;
                case Op::ReleaseStale:
                    // The slot is right but the frame number is one too high, as from a consumer
                    // that speaks of another use of the slot. The queue answers STALE and keeps
                    // the slot acquired, which is why the Release after it still succeeds.
                    got = mConsumer->releaseBuffer(slot, acquired.mFrameNumber + 1,
                                                   Fence::NO_FENCE);
                    break;
                case Op::SetMaxDequeued:
                    asProducer([&] { got = mProducer->setMaxDequeuedBufferCount(step.arg); });
                    break;
                case Op::Connect:
                    got = connect(step.arg);
                    break;
                case Op::Disconnect:
                    asProducer([&] { got = mProducer->disconnect(step.arg); });
                    break;
                case Op::Abandon:
                    // Disconnecting the consumer abandons the queue for good: later producer calls
                    // get NO_INIT, except disconnect, which still succeeds so that a producer can
                    // let go.
                    got = mConsumer->consumerDisconnect();
                    break;
            }
            EXPECT_EQ(describe(step.expected), describe(got)) << "step " << i;
        }
    }
}

// --- what a dequeue allocates ------------------------------------------------------

TEST_F(QueueTest, DequeueReallocatesOnlyWhenTheRequestChanges) {
    makeQueue();
    // These defaults replace the zeros of a dequeue: a request of 0 x 0 with format 0 must come
    // out as 40 x 30 BGRA_8888.
    ASSERT_EQ(OK, mConsumer->setDefaultBufferSize(40, 30));
    ASSERT_EQ(OK, mConsumer->setDefaultBufferFormat(PIXEL_FORMAT_BGRA_8888));
    ASSERT_EQ(OK, mConsumer->setConsumerUsageBits(GRALLOC_USAGE_SW_READ_OFTEN));
    ASSERT_EQ(OK, connect());

    struct Request {
        uint32_t w, h;
        PixelFormat format;
        status_t expected;
        uint32_t gotW, gotH;  // the buffer's size when it succeeds
        PixelFormat gotFormat;
    };
    // The order of the rows matters, since each is compared with the buffer the row before left in
    // the slot. Row 1 allocates 40 x 30; rows 2 and 3 ask for the same, once by default and once
    // by name, and get 0. The 64 x 16 row reallocates, its repeat does not, and the return to the
    // defaults reallocates again because the slot now holds 64 x 16. A single zero dimension,
    // 16385 in either dimension and unsupported formats are refused.
    const Request requests[] = {
            {0, 0, 0, NEEDS, 40, 30, PIXEL_FORMAT_BGRA_8888},
            {0, 0, 0, 0, 40, 30, PIXEL_FORMAT_BGRA_8888},
            {40, 30, PIXEL_FORMAT_BGRA_8888, 0, 40, 30, PIXEL_FORMAT_BGRA_8888},
            {64, 16, PIXEL_FORMAT_RGBA_8888, NEEDS, 64, 16, PIXEL_FORMAT_RGBA_8888},
            {64, 16, PIXEL_FORMAT_RGBA_8888, 0, 64, 16, PIXEL_FORMAT_RGBA_8888},
            {0, 0, 0, NEEDS, 40, 30, PIXEL_FORMAT_BGRA_8888},
            {8, 8, PIXEL_FORMAT_RGBX_8888, NEEDS, 8, 8, PIXEL_FORMAT_RGBX_8888},
            {0, 5, 0, BAD_VALUE, 0, 0, 0},
            {5, 0, 0, BAD_VALUE, 0, 0, 0},
            {16385, 1, 0, BAD_VALUE, 0, 0, 0},
            {1, 16385, 0, BAD_VALUE, 0, 0, 0},
            {8, 8, PIXEL_FORMAT_RGB_565, BAD_VALUE, 0, 0, 0},
            {8, 8, 77, BAD_VALUE, 0, 0, 0},
    };
    asProducer([&] {
        for (const Request& r : requests) {
            SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " format " +
                         std::to_string(r.format));
            int slot = -1;
            sp<Fence> fence;
            const status_t got = mProducer->dequeueBuffer(&slot, &fence, r.w, r.h, r.format,
                                                          GRALLOC_USAGE_SW_WRITE_OFTEN);
            EXPECT_EQ(describe(r.expected), describe(got));
            // A refused row has no slot to request or cancel; the buffer left by the last accepted
            // row stays in place.
            if (got < 0) continue;
            sp<GraphicBuffer> buffer;
            ASSERT_EQ(OK, mProducer->requestBuffer(slot, &buffer));
            ASSERT_NE(nullptr, buffer.get());
            EXPECT_EQ(r.gotW, buffer->getWidth());
            EXPECT_EQ(r.gotH, buffer->getHeight());
            EXPECT_EQ(r.gotFormat, buffer->getPixelFormat());
            // The producer asked only for writing. The read bit comes from the consumer's usage
            // bits, which the queue adds to each allocation.
            EXPECT_EQ(uint64_t(GRALLOC_USAGE_SW_WRITE_OFTEN | GRALLOC_USAGE_SW_READ_OFTEN),
                      buffer->getUsage());
            // The producer may hold one slot at a time here, so without this cancel the next
            // accepted row would fail with INVALID_OPERATION. A cancelled slot keeps its buffer,
            // which is what lets the next row find it and return 0.
            EXPECT_EQ(OK, mProducer->cancelBuffer(slot, Fence::NO_FENCE));
        }

        struct Query {
            int what;
            status_t status;
            int value;
        };
        // The width and format are those of the consumer's defaults, not of the 8 x 8 buffer
        // allocated last. The unknown query 999 has to fail and leave the caller's value at -7.
        for (const Query& q : {Query{NATIVE_WINDOW_DEFAULT_WIDTH, OK, 40},
                               Query{NATIVE_WINDOW_DEFAULT_HEIGHT, OK, 30},
                               Query{NATIVE_WINDOW_WIDTH, OK, 40},
                               Query{NATIVE_WINDOW_FORMAT, OK, PIXEL_FORMAT_BGRA_8888},
                               Query{NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, OK, 1},
                               Query{NATIVE_WINDOW_CONSUMER_USAGE_BITS, OK,
                                     GRALLOC_USAGE_SW_READ_OFTEN},
                               Query{NATIVE_WINDOW_CONSUMER_RUNNING_BEHIND, OK, 0},
                               Query{NATIVE_WINDOW_MAX_BUFFER_COUNT, OK, 64},
                               Query{999, BAD_VALUE, -7}}) {
            int value = -7;
            EXPECT_EQ(describe(q.status), describe(mProducer->query(q.what, &value)))
                    << "query " << q.what;
            EXPECT_EQ(q.value, value) << "query " << q.what;
        }
    });

    // The consumer's defaults obey the same limits as a producer's request: both dimensions or
    // neither, and none as large as 16385.
    for (const auto& size : {std::make_pair(0u, 5u), std::make_pair(5u, 0u),
                             std::make_pair(16385u, 5u)}) {
        EXPECT_EQ(BAD_VALUE, mConsumer->setDefaultBufferSize(size.first, size.second));
    }
    EXPECT_EQ(BAD_VALUE, mConsumer->setDefaultBufferFormat(PIXEL_FORMAT_RGB_565));
}

// --- sync mode ----------------------------------------------------------------------

// Queues one frame through `surface` with the pattern of `ts`.
status_t post(const sp<Surface>& surface, int64_t ts) {
    ANativeWindow_Buffer buffer;
    // The timestamp has to be set before unlockAndPost, which sends it with the frame. It is also
    // the seed of the pattern, so the consumer can work out from the timestamp it receives which
    // pixels to expect.
    surface->setBuffersTimestamp(ts);
    const status_t locked = surface->lock(&buffer, nullptr);
    // Nothing was queued in this case; the caller gets the status of the dequeue inside lock, for
    // instance TIMED_OUT when no slot came free.
    if (locked != OK) return locked;
    fillFrame(buffer, ts);
    return surface->unlockAndPost();
}

// Queues one 4 x 4 frame with the pattern of `ts` straight through the
// producer interface.
status_t queueFrame(const sp<IGraphicBufferProducer>& producer, int64_t ts) {
    int slot = -1;
    sp<Fence> fence;
    const status_t flags = producer->dequeueBuffer(&slot, &fence, 4, 4, 0, 0);
    // Only negative values are errors: BUFFER_NEEDS_REALLOCATION is a positive flag and a normal
    // answer for a fresh slot.
    if (flags < 0) return flags;
    sp<GraphicBuffer> buffer;
    // Asked for whatever the flags say, because the queue refuses a slot whose buffer has not been
    // requested since the dequeue.
    const status_t requested = producer->requestBuffer(slot, &buffer);
    if (requested != OK) return requested;
    void* bits = nullptr;
    const status_t locked = buffer->lock(GRALLOC_USAGE_SW_WRITE_OFTEN, &bits);
    if (locked != OK) return locked;
    // The stride comes from the buffer, as rows may be longer in memory than the 4 pixels drawn.
    ANativeWindow_Buffer view{4, 4, static_cast<int32_t>(buffer->getStride()),
                              buffer->getPixelFormat(), bits, {}};
    fillFrame(view, ts);
    QueueBufferOutput output;
    return producer->queueBuffer(slot, frameInput(ts), &output);
}

// Takes the next frame in queue order, checks its timestamp, number and pixels, and gives it back.
// The unlock matters to the callers: with a CpuConsumer of one buffer the next lock would fail
// without it, and the producer would be short of a slot. Frame numbers start at 1 and count queued
// frames, including those dropped later.
void expectFrame(const sp<CpuConsumer>& cpu, int64_t ts, uint64_t frameNumber) {
    CpuConsumer::LockedBuffer locked;
    ASSERT_EQ(statusToString(OK), statusToString(cpu->lockNextBuffer(&locked)));
    EXPECT_EQ(ts, locked.timestamp);
    EXPECT_EQ(frameNumber, locked.frameNumber);
    std::string why;
    EXPECT_TRUE(frameMatches(locked, &why)) << why;
    EXPECT_EQ(OK, cpu->unlockBuffer(locked));
}

TEST_F(QueueTest, SyncModeDeliversInOrderAndBoundsTheWaitForASlot) {
    // One buffer for the consumer and one for the producer make two slots in sync mode, the number
    // the two posts below use up.
    makeQueue(1);
    sp<Surface> surface;
    asProducer([&] {
        surface = new Surface(mProducer);
        ASSERT_EQ(OK, surface->connect(kApi, mProducerListener));
        ASSERT_EQ(OK, surface->setBuffersDimensions(24, 12));
        EXPECT_EQ(OK, post(surface, 1000));
        EXPECT_EQ(OK, post(surface, 2000));
        // Both slots are queued: the next dequeue waits, then gives up.
        ASSERT_EQ(OK, mProducer->setDequeueTimeout(ms2ns(20)));
        ANativeWindow_Buffer buffer;
        EXPECT_EQ(statusToString(TIMED_OUT), statusToString(surface->lock(&buffer, nullptr)));
    });
    EXPECT_EQ(2, mFrames->available());
    expectFrame(mCpu, 1000, 1);
    expectFrame(mCpu, 2000, 2);
    CpuConsumer::LockedBuffer none;
    EXPECT_EQ(BAD_VALUE, mCpu->lockNextBuffer(&none));

    // A dequeue that waits is woken when the consumer gives a buffer back.
    asProducer([&] {
        // The 20 ms limit set above could run out before the main thread unlocks, so the wait gets
        // a limit far longer than the test needs.
        ASSERT_EQ(OK, mProducer->setDequeueTimeout(s2ns(10)));
        EXPECT_EQ(OK, post(surface, 3000));
        EXPECT_EQ(OK, post(surface, 4000));
    });
    CpuConsumer::LockedBuffer third;
    // Frame 3000 is now held by the consumer and 4000 is still queued, so both slots are taken and
    // the next post depends on the unlock below.
    ASSERT_EQ(OK, mCpu->lockNextBuffer(&third));
    status_t waited = UNKNOWN_ERROR;
    // The post runs on a thread of its own because it may block until the unlock. Either order
    // gives the same result: the dequeue waits and is woken, or it comes late and finds the slot
    // already free.
    std::thread producer([&] { asProducer([&] { waited = post(surface, 5000); }); });
    EXPECT_EQ(OK, mCpu->unlockBuffer(third));
    producer.join();
    EXPECT_EQ(statusToString(OK), statusToString(waited));
    expectFrame(mCpu, 4000, 4);
    // The number is 5 and not 6: the dequeue that timed out queued nothing and so used no frame
    // number.
    expectFrame(mCpu, 5000, 5);
    // The Surface holds the proxy, so it is released inside the process that the proxy's handle
    // belongs to.
    asProducer([&] { surface.clear(); });
}

// --- async mode ---------------------------------------------------------------------

TEST_F(QueueTest, AsyncModeReplacesTheFrameNotYetAcquired) {
    makeQueue(1);
    sp<Surface> surface;
    asProducer([&] {
        surface = new Surface(mProducer);
        ASSERT_EQ(OK, surface->connect(kApi, mProducerListener));
        ASSERT_EQ(OK, surface->setAsyncMode(true));
        ASSERT_EQ(OK, surface->setBuffersDimensions(8, 4));
        for (int64_t ts = 1; ts <= 5; ++ts) EXPECT_EQ(OK, post(surface, ts));
    });
    // Five posts with no acquire between them: the first announces a new frame, and each of the
    // other four replaces the one waiting, which counts as a replacement and as a drop.
    EXPECT_EQ(1, mFrames->available());
    EXPECT_EQ(4, mFrames->replaced());
    EXPECT_EQ(4u, mConsumer->getDroppedFrameCount());

    // A consumer that holds its frame and takes no other never stalls the
    // producer: each new frame replaces the one waiting.
    CpuConsumer::LockedBuffer held;
    ASSERT_EQ(OK, mCpu->lockNextBuffer(&held));
    // Frames 1 to 4 were replaced before anyone took them, so the only one left to lock is the
    // fifth.
    EXPECT_EQ(5, held.timestamp);
    asProducer([&] {
        for (int64_t ts = 6; ts <= 205; ++ts) ASSERT_EQ(OK, post(surface, ts)) << ts;
    });
    // Frames 6 to 205 are 200 posts. The first goes into an empty queue, since frame 5 is held and
    // no longer waiting; the other 199 each drop their predecessor, on top of the 4 from before.
    EXPECT_EQ(4u + 199u, mConsumer->getDroppedFrameCount());
    std::string why;
    // After 200 posts every slot open to the producer has been reused many times, so a held slot
    // handed out by mistake would show another frame's pattern.
    EXPECT_TRUE(frameMatches(held, &why)) << "the held frame was written over: " << why;
    EXPECT_EQ(OK, mCpu->unlockBuffer(held));
    expectFrame(mCpu, 205, 205);
    asProducer([&] { surface.clear(); });
}

TEST_F(QueueTest, AnAsyncDequeueWithNoFreeSlotTakesTheOldestQueuedFrame) {
    makeQueue(1);
    ASSERT_EQ(OK, connect());
    asProducer([&] {
        // Two slots for the producer and one for the consumer make three, all of which the sync
        // frames below fill.
        ASSERT_EQ(OK, mProducer->setMaxDequeuedBufferCount(2));
        // Sync: three slots, all queued.
        for (int64_t ts = 1; ts <= 3; ++ts) ASSERT_EQ(OK, queueFrame(mProducer, ts));
        // Async adds one slot; the dequeue after it finds none free.
        ASSERT_EQ(OK, mProducer->setAsyncMode(true));
        int first = -1, second = -1;
        sp<Fence> fence;
        // Takes the slot that async mode added. Either flags or 0 will do, hence a test for not
        // negative.
        ASSERT_LE(0, mProducer->dequeueBuffer(&first, &fence, 4, 4, 0, 0));
        // Two dequeued slots are allowed but none is free, so the queue gives up frame 1, the
        // oldest of the three waiting, and hands over its slot without blocking.
        ASSERT_LE(0, mProducer->dequeueBuffer(&second, &fence, 4, 4, 0, 0));
        EXPECT_NE(first, second);
        EXPECT_EQ(OK, mProducer->cancelBuffer(first, Fence::NO_FENCE));
        EXPECT_EQ(OK, mProducer->cancelBuffer(second, Fence::NO_FENCE));
    });
    // Cancelling the slot does not bring frame 1 back: it stays counted as dropped, and frames 2
    // and 3 are delivered in order.
    EXPECT_EQ(1u, mConsumer->getDroppedFrameCount());
    expectFrame(mCpu, 2, 2);
    expectFrame(mCpu, 3, 3);
}

// --- listeners ----------------------------------------------------------------------

// Locks and unlocks the new frame and asks the producer end from inside
// the notice: with a lock of the queue held, this would never return.
class ReenteringListener : public ConsumerBase::FrameAvailableListener {
public:
    ReenteringListener(const sp<CpuConsumer>& cpu, const sp<IGraphicBufferProducer>& producer)
        : mCpu(cpu), mProducer(producer) {}
    void onFrameAvailable(const BufferItem& item) override {
        CpuConsumer::LockedBuffer locked;
        // Acquires the very frame being announced, which works only if it was already in the queue
        // when the notice was sent.
        if (mCpu->lockNextBuffer(&locked) == OK) {
            mTimestamp = locked.timestamp;
            mFrameNumber = item.mFrameNumber;
            mCpu->unlockBuffer(locked);
        }
        int value = 0;
        mQuery = mProducer->query(NATIVE_WINDOW_DEFAULT_WIDTH, &value);
        // Set last, so the waiting test reads the results only after all of them are stored.
        mDone.set();
    }
    sp<CpuConsumer> mCpu;
    sp<IGraphicBufferProducer> mProducer;
    std::atomic<int64_t> mTimestamp{0};
    std::atomic<uint64_t> mFrameNumber{0};
    std::atomic<status_t> mQuery{UNKNOWN_ERROR};
    Event mDone;
};

TEST_F(QueueTest, TheFrameListenerIsCalledWithNoLockHeld) {
    makeQueue(1);
    // The listener gets the local producer end, because the proxy in mProducer belongs to the
    // producer process.
    sp<ReenteringListener> listener = new ReenteringListener(mCpu, mLocalProducer);
    mCpu->setFrameAvailableListener(listener);
    // The post runs on another thread so that the main one can bound the wait: a listener stuck on
    // a lock would keep the producer's call from returning as well.
    std::thread producer([&] {
        asProducer([&] {
            sp<Surface> surface = new Surface(mProducer);
            ASSERT_EQ(OK, surface->connect(kApi, mProducerListener));
            EXPECT_EQ(OK, post(surface, 77));
        });
    });
    if (!listener->mDone.wait()) {
        ADD_FAILURE() << "the listener never returned: it ran under a lock of the queue";
        // With the producer thread stuck, join would hang, and leaving the scope with a joinable
        // std::thread would terminate anyway; ending the process here keeps the message above as
        // the last word.
        abort();
    }
    producer.join();
    EXPECT_EQ(77, listener->mTimestamp.load());
    EXPECT_EQ(1u, listener->mFrameNumber.load());
    EXPECT_EQ(OK, listener->mQuery.load());
    listener->mCpu.clear();
}

// --- a producer that lies on the wire -------------------------------------------------

struct WireLie {
    // A lie can fail at two levels. If the parcel cannot be read, transact itself fails and there
    // is no result; if it reads well but its values are refused, transact returns OK and the error
    // is the last word of the reply.
    const char* what;
    uint32_t code;
    std::function<void(Parcel*)> write;  // after the token
    status_t transport;                  // what transact returns
    status_t result;                     // the reply's result, when transport is OK
    bool token = true;
};

TEST_F(QueueTest, AProducerThatLiesOnTheWireGetsAnErrorAndTheQueueServesOn) {
    using P = IGraphicBufferProducer;
    // Writes the fields of a queue input by hand: `cut` stops after the first 7 of the 11 values,
    // and `fenceKind` 0 stands for no fence, the one kind accepted here.
    auto input = [](Parcel* p, int32_t fenceKind, bool cut) {
        p->writeInt64(5);
        p->writeInt32(0);
        p->writeInt32(0);
        for (int i = 0; i < 4; ++i) p->writeInt32(0);
        if (cut) return;
        p->writeInt32(0);
        p->writeUint32(0);
        p->writeUint32(0);
        p->writeInt32(fenceKind);
    };
    const std::vector<WireLie> lies = {
            {"request slot 64", P::REQUEST_BUFFER, [](Parcel* p) { p->writeInt32(64); }, OK,
             BAD_VALUE},
            {"request slot -1", P::REQUEST_BUFFER, [](Parcel* p) { p->writeInt32(-1); }, OK,
             BAD_VALUE},
            {"request slot INT_MIN", P::REQUEST_BUFFER,
             [](Parcel* p) { p->writeInt32(INT_MIN); }, OK, BAD_VALUE},
            {"request with no slot", P::REQUEST_BUFFER, [](Parcel*) {}, BAD_VALUE, 0},
            {"queue slot 64", P::QUEUE_BUFFER,
             [&](Parcel* p) {
                 // The rest of the input is well formed, so the slot number is the only thing left
                 // to refuse.
                 p->writeInt32(64);
                 input(p, 0, false);
             },
             OK, BAD_VALUE},
            {"queue with the input cut short", P::QUEUE_BUFFER,
             [&](Parcel* p) {
                 p->writeInt32(0);
                 input(p, 0, true);
             },
             BAD_VALUE, 0},
            {"queue with a fence this host has not", P::QUEUE_BUFFER,
             [&](Parcel* p) {
                 // Slot 0 is not dequeued either, but that would be an error in the result. The
                 // expected transport error shows that the fence is turned down while the parcel
                 // is read, before the slot is looked at.
                 p->writeInt32(0);
                 input(p, 1, false);
             },
             BAD_VALUE, 0},
            {"cancel slot INT_MAX", P::CANCEL_BUFFER,
             [](Parcel* p) {
                 p->writeInt32(INT_MAX);
                 p->writeInt32(0);
             },
             OK, BAD_VALUE},
            {"cancel with a fence this host has not", P::CANCEL_BUFFER,
             [](Parcel* p) {
                 p->writeInt32(0);
                 p->writeInt32(3);
             },
             BAD_VALUE, 0},
            {"dequeue 0 x 7", P::DEQUEUE_BUFFER,
             [](Parcel* p) {
                 p->writeUint32(0);
                 p->writeUint32(7);
                 p->writeInt32(0);
                 p->writeUint64(0);
             },
             OK, BAD_VALUE},
            {"connect announcing a listener that is not there", P::CONNECT,
             [](Parcel* p) {
                 // The 1 promises a listener binder, but the api number follows in its place, so
                 // reading the listener fails.
                 p->writeInt32(1);
                 p->writeInt32(kApi);
                 p->writeInt32(0);
             },
             BAD_VALUE, 0},
            {"connect again", P::CONNECT,
             [](Parcel* p) {
                 // With 0 for no listener the parcel is well formed; it is refused because a
                 // producer is already connected.
                 p->writeInt32(0);
                 p->writeInt32(kApi);
                 p->writeInt32(0);
             },
             OK, BAD_VALUE},
            {"disconnect in an unknown mode", P::DISCONNECT,
             [](Parcel* p) {
                 // The api is the right one, so a queue that overlooked the mode would drop the
                 // connection, and the second connect at the end of the test would then succeed.
                 p->writeInt32(kApi);
                 p->writeInt32(9);
             },
             BAD_VALUE, 0},
            {"a request without the token", P::REQUEST_BUFFER,
             [](Parcel* p) { p->writeInt32(0); }, PERMISSION_DENIED, 0, false},
    };

    makeQueue(1);
    ASSERT_EQ(OK, connect());
    // The raw binder lets the test send parcels that the proxy would never write.
    sp<IBinder> remote = IInterface::asBinder(mProducer);
    asProducer([&] {
        for (const WireLie& lie : lies) {
            SCOPED_TRACE(lie.what);
            Parcel data, reply;
            if (lie.token) data.writeInterfaceToken(IGraphicBufferProducer::descriptor);
            lie.write(&data);
            const status_t transport = remote->transact(lie.code, data, &reply);
            EXPECT_EQ(statusToString(lie.transport), statusToString(transport));
            if (transport != OK) continue;
            ASSERT_GE(reply.dataSize(), 4u);
            // The result is the last 4 bytes of a reply, after outputs whose length depends on the
            // call, so it is read from the end: in a reply of 24 bytes it starts at 20.
            reply.setDataPosition(reply.dataSize() - 4);
            EXPECT_EQ(statusToString(lie.result), statusToString(reply.readInt32()));
        }
    });
    // The queue serves on, and the connection stood throughout.
    asProducer([&] { EXPECT_EQ(OK, queueFrame(mProducer, 9)); });
    // BAD_VALUE means that a producer is still connected; had one of the lies ended the
    // connection, this would return OK.
    EXPECT_EQ(BAD_VALUE, connect());
    // Frame number 1 shows that none of the refused queue calls counted as a frame.
    expectFrame(mCpu, 9, 1);
}

// --- a queue that lies to Surface -----------------------------------------------------

// What the fake queue answers to a dequeue and a request.
struct QueueLie {
    // The defaults describe an honest answer: slot 0, a reallocation flag, a result and a sealed
    // buffer of full size. Each lie changes one field, so the refusal can be traced to it.
    const char* what;
    int32_t slot = 0;
    int32_t flags = NEEDS;
    bool dequeueResult = true;  // false: the reply ends before its result
    // The requested buffer: its descriptor's size and seals, or none at all.
    enum Buffer { kSealed, kUnsealed, kTooSmall, kHeaderOnly, kNull } buffer = kSealed;
};

// Writes a 16 x 8 buffer (stride 16) as a lying queue would.
void writeBuffer(Parcel* reply, QueueLie::Buffer kind) {
    if (kind == QueueLie::kNull) {
        reply->writeInt32(0);
        return;
    }
    reply->writeInt32(1);
    reply->writeInt32(GraphicBuffer::FLATTENED_SIZE);
    reply->writeInt32(1);
    const uint32_t words[9] = {GraphicBuffer::FLATTENED_MAGIC, 16, 8, 16,
                               PIXEL_FORMAT_RGBA_8888, 0x33, 0, 1, 0};
    reply->write(words, sizeof(words));
    // The header has already announced one descriptor, so the reader must cope with its absence.
    if (kind == QueueLie::kHeaderOnly) return;
    const int fd = memfd_create("lie", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // 8 rows of 16 pixels at 4 bytes each need 512 bytes; 100 would end within the second row.
    if (ftruncate(fd, kind == QueueLie::kTooSmall ? 100 : 16 * 8 * 4) != 0) abort();
    // Without the shrink seal the sender could truncate the file after it was mapped, and touching
    // the lost pages would kill the reader with SIGBUS. The file that is too small is sealed too,
    // so that its size is its only fault.
    if (kind != QueueLie::kUnsealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
    // The parcel takes ownership of the descriptor, so it is not closed here.
    reply->writeFileDescriptor(fd, true);
}

TEST_F(QueueTest, SurfaceRefusesAQueueThatLies) {
    const std::vector<QueueLie> lies = [] {
        std::vector<QueueLie> l(8);
        l[0].what = "slot 64";
        l[0].slot = 64;
        l[1].what = "slot -3";
        l[1].slot = -3;
        l[2].what = "flags nobody defined";
        l[2].flags = 0x40;
        l[3].what = "a dequeue reply without its result";
        l[3].dequeueResult = false;
        l[4].what = "a buffer that may shrink";
        l[4].buffer = QueueLie::kUnsealed;
        l[5].what = "a buffer smaller than its rows";
        l[5].buffer = QueueLie::kTooSmall;
        l[6].what = "a buffer without its descriptor";
        l[6].buffer = QueueLie::kHeaderOnly;
        l[7].what = "no buffer at all";
        l[7].buffer = QueueLie::kNull;
        return l;
    }();
    const int liar = newProcess("liar");
    // Taken after the liar process is created, so that only what a round of the loop leaves behind
    // shows up as a difference.
    const Holdings before = Holdings::now();
    for (const QueueLie& lie : lies) {
        SCOPED_TRACE(lie.what);
        std::atomic<int> cancels{0};
        using P = IGraphicBufferProducer;
        sp<IBinder> fake = new TestBinder(
                [&](uint32_t code, const Parcel&, Parcel* reply, uint32_t) -> status_t {
                    switch (code) {
                        case P::CONNECT:
                            for (int i = 0; i < 5; ++i) reply->writeInt32(0);
                            reply->writeUint64(1);
                            reply->writeInt32(0);
                            return reply->writeInt32(OK);
                        case P::DEQUEUE_BUFFER:
                            reply->writeInt32(lie.slot);
                            reply->writeInt32(0);
                            reply->writeUint64(0);
                            // Without the flags the reply ends early although the transaction
                            // itself succeeds, so only the proxy's check of its reads can notice.
                            return lie.dequeueResult ? reply->writeInt32(lie.flags) : OK;
                        case P::REQUEST_BUFFER:
                            writeBuffer(reply, lie.buffer);
                            return reply->writeInt32(OK);
                        case P::CANCEL_BUFFER:
                            cancels++;
                            return reply->writeInt32(OK);
                        default:
                            return reply->writeInt32(OK);
                    }
                },
                nullptr, "android.gui.IGraphicBufferProducer");
        // The fake lives in the liar process and the proxy is made for process 0, so the calls
        // below need no asProducer.
        sp<IBinder> remote = transfer(fake, liar, 0);
        ASSERT_NE(nullptr, remote.get());
        sp<IGraphicBufferProducer> proxy = interface_cast<IGraphicBufferProducer>(remote);
        // The proxy itself refuses a dequeue answer that names no slot of a queue.
        const bool dequeueLie = lie.slot != 0 || lie.flags != NEEDS || !lie.dequeueResult;
        // A start value that no answer contains: a refused dequeue must set the slot to -1,
        // neither leaving 7 nor passing on the number from the wire.
        int slot = 7;
        sp<Fence> fence;
        EXPECT_EQ(describe(dequeueLie ? BAD_VALUE : NEEDS),
                  describe(proxy->dequeueBuffer(&slot, &fence, 0, 0, 0, 0)));
        EXPECT_EQ(dequeueLie ? -1 : 0, slot);
        sp<Surface> surface = new Surface(proxy);
        ASSERT_EQ(OK, surface->connect(kApi, new StubProducerListener()));
        ANativeWindow_Buffer buffer;
        // Zeroed first, so that the check on bits below compares a known value and not stack
        // contents.
        memset(&buffer, 0, sizeof(buffer));
        EXPECT_EQ(statusToString(BAD_VALUE), statusToString(surface->lock(&buffer, nullptr)));
        EXPECT_EQ(nullptr, buffer.bits);
        EXPECT_EQ(INVALID_OPERATION, surface->unlockAndPost()) << "nothing is locked";
        // These are the lies about the buffer: the dequeue was accepted, so Surface owns slot 0
        // when the request fails and must cancel it. The direct dequeue through the proxy above
        // cancels nothing, so the one call counted comes from Surface.
        if (lie.slot >= 0 && lie.slot < 64 && lie.dequeueResult && lie.flags == NEEDS) {
            EXPECT_EQ(1, cancels.load()) << "the slot it could not use goes back";
        }
        surface.clear();
        proxy.clear();
        remote.clear();
        fake.clear();
        // Releasing the references can leave work for the other process; the holdings are compared
        // only once that has settled, and before `cancels`, which the fake's handler uses by
        // reference, goes out of scope.
        mDriver->waitIdle();
        EXPECT_EQ(before.toString(), Holdings::now().toString()) << "left something open";
    }
}

} // namespace
} // namespace guitest
} // namespace android
