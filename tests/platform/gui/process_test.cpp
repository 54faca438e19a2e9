// The buffer queue between real processes (the socket transport): a
// producer in one process, the queue and its CpuConsumer in another. The
// frames arrive in order with their timestamps and pixels; async mode drops
// the oldest and never stalls the producer; either side may die; and no
// descriptor or mapping is left behind, after 10,000 frames or a death.
// Each peer is a child process: this program started again in a role.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <gui/BufferQueue.h>
#include <gui/CpuConsumer.h>
#include <gui/Surface.h>

#include "GuiTestSupport.h"
#include "SocketTestSupport.h"

namespace android {
namespace guitest {
namespace {

using sockettest::killChild;
using sockettest::registerRole;
using sockettest::spawnChild;
using sockettest::uniqueName;
using sockettest::waitChild;
using sockettest::waitService;
using sockettest::waitUntil;

constexpr int64_t kBaseTimestamp = 1000000000;
constexpr uint32_t kWidth = 32, kHeight = 16;

int64_t timestampOf(int frame) { return kBaseTimestamp + frame * 1000; }

// --- the consumer's process -----------------------------------------------------------

// Locks, checks and unlocks every frame as it arrives, on the binder
// thread that queued it.
class DrainingListener : public ConsumerBase::FrameAvailableListener {
public:
    explicit DrainingListener(const wp<CpuConsumer>& cpu) : mCpu(cpu) {}
    void onFrameAvailable(const BufferItem&) override { drain(); }
    void onFrameReplaced(const BufferItem&) override { drain(); }

    std::atomic<int> mConsumed{0};
    std::atomic<int> mBad{0};

private:
    void drain() {
        sp<CpuConsumer> cpu = mCpu.promote();
        if (cpu == nullptr) return;
        CpuConsumer::LockedBuffer locked;
        while (cpu->lockNextBuffer(&locked) == OK) {
            const int n = ++mConsumed;
            if (!frameMatches(locked, nullptr) || locked.timestamp != timestampOf(n) ||
                locked.frameNumber != static_cast<uint64_t>(n)) {
                mBad++;
            }
            cpu->unlockBuffer(locked);
        }
    }

    const wp<CpuConsumer> mCpu;
};

enum : uint32_t {
    GET_PRODUCER = IBinder::FIRST_CALL_TRANSACTION,  // -> the producer's binder
    STATS,  // -> consumed, bad, descriptors, buffer descriptors, buffer mappings
};

class Control : public BBinder {
public:
    Control(const sp<IGraphicBufferProducer>& producer, const sp<DrainingListener>& listener)
        : mProducer(producer), mListener(listener) {}

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        switch (code) {
            case GET_PRODUCER:
                return reply->writeStrongBinder(IInterface::asBinder(mProducer));
            case STATS: {
                const Holdings h = Holdings::now();
                reply->writeInt32(mListener->mConsumed);
                reply->writeInt32(mListener->mBad);
                reply->writeInt32(h.fds);
                reply->writeInt32(h.bufferFds);
                return reply->writeInt32(h.bufferMappings);
            }
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    const sp<IGraphicBufferProducer> mProducer;
    const sp<DrainingListener> mListener;
};

int serveConsumer(const std::string& name) {
    sp<IGraphicBufferProducer> producer;
    sp<IGraphicBufferConsumer> consumer;
    BufferQueue::createBufferQueue(&producer, &consumer);
    sp<CpuConsumer> cpu = new CpuConsumer(consumer, 1);
    sp<DrainingListener> listener = new DrainingListener(cpu);
    cpu->setFrameAvailableListener(listener);
    if (defaultServiceManager()->addService(String16(name.c_str()),
                                            new Control(producer, listener)) != OK) {
        return 2;
    }
    IPCThreadState::self()->joinThreadPool();
    return 3;
}
const bool kConsumerRole = registerRole("consumer", serveConsumer);

// --- the producer's process -----------------------------------------------------------

status_t post(const sp<Surface>& surface, int frame) {
    ANativeWindow_Buffer buffer;
    surface->setBuffersTimestamp(timestampOf(frame));
    const status_t locked = surface->lock(&buffer, nullptr);
    if (locked != OK) return locked;
    fillFrame(buffer, timestampOf(frame));
    return surface->unlockAndPost();
}

// "NAME FRAMES async|sync hold|stay|end": queues FRAMES frames into the
// queue published as NAME. With "hold" it then locks one more buffer; with
// "hold" and "stay" it publishes NAME.ready once all went well and waits to
// be killed (staying connected, so that its queued frames stay queued);
// with "end" it disconnects and exits 0. Any refused call ends it with 10.
int runProducer(const std::string& arg) {
    char name[200], mode[8], end[8];
    int frames = 0;
    if (sscanf(arg.c_str(), "%199s %d %7s %7s", name, &frames, mode, end) != 4) return 2;
    sp<IBinder> binder = waitService(name);
    if (binder == nullptr) return 3;
    sp<Surface> surface = new Surface(interface_cast<IGraphicBufferProducer>(binder));
    if (surface->connect(NATIVE_WINDOW_API_CPU) != OK) return 4;
    if (std::string(mode) == "async" && surface->setAsyncMode(true) != OK) return 5;
    surface->setBuffersDimensions(kWidth, kHeight);
    for (int i = 1; i <= frames; ++i) {
        if (post(surface, i) != OK) return 10;
    }
    if (std::string(end) == "hold" || std::string(end) == "stay") {
        ANativeWindow_Buffer held;
        if (std::string(end) == "hold" && surface->lock(&held, nullptr) != OK) return 10;
        if (defaultServiceManager()->addService(String16((std::string(name) + ".ready").c_str()),
                                                new BBinder()) != OK) {
            return 6;
        }
        for (;;) pause();
    }
    return surface->disconnect(NATIVE_WINDOW_API_CPU) == OK ? 0 : 7;
}
const bool kProducerRole = registerRole("producer", runProducer);

// --- the tests ----------------------------------------------------------------------

std::string producerArgs(const std::string& name, int frames, const char* mode, const char* end) {
    return name + " " + std::to_string(frames) + " " + mode + " " + end;
}

bool childRunning(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// What is left after a test may still be going as the transport handles a
// death on its binder threads: wait (bounded) until it has gone.
::testing::AssertionResult returnsToBaseline(const Holdings& baseline) {
    Holdings now;
    const bool back = waitUntil([&] {
        now = Holdings::now();
        return now.fds <= baseline.fds && now.bufferFds == baseline.bufferFds &&
               now.bufferMappings == baseline.bufferMappings;
    });
    if (back) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "holds " << now.toString() << "; before: " << baseline.toString();
}

// Starts this process's transport (its directory, socket, binder threads,
// a first peer come and gone) once, so that a baseline taken afterwards
// holds only what the transport keeps for good.
void startTransport() {
    static const bool started = [] {
        const std::string name = uniqueName("warm-up");
        const pid_t child = spawnChild("consumer", name);
        sp<IBinder> control = waitService(name);
        if (control != nullptr) {
            Parcel data, reply;
            control->transact(STATS, data, &reply);
        }
        killChild(child);
        if (control != nullptr) {
            Parcel data, reply;
            control->transact(STATS, data, &reply);
        }
        return true;
    }();
    (void)started;
}

// The queue and its CpuConsumer live in this process; the producer is a child.
class ConsumerHere : public ::testing::Test {
protected:
    void SetUp() override {
        startTransport();
        mName = uniqueName("queue");
        BufferQueue::createBufferQueue(&mProducer, &mConsumer);
        mCpu = new CpuConsumer(mConsumer, 1);
        mFrames = new FrameListener();
        mCpu->setFrameAvailableListener(mFrames);
        // A published name keeps its lock file open as long as the process.
        ASSERT_EQ(OK, defaultServiceManager()->addService(String16(mName.c_str()),
                                                           IInterface::asBinder(mProducer)));
        mBaseline = Holdings::now();
    }
    void TearDown() override {
        if (mChild > 0) killChild(mChild);
        mCpu.clear();
        mConsumer.clear();
        mProducer.clear();
        // The producer's death may still be handled on a binder thread,
        // which lets go of the queue's last buffers.
        EXPECT_TRUE(waitUntil([] { return bufferFdCount() == 0 && bufferMappingCount() == 0; }))
                << "buffers outlive their queue";
    }

    pid_t spawnProducer(int frames, const char* mode, const char* end) {
        mChild = spawnChild("producer", producerArgs(mName, frames, mode, end));
        EXPECT_GT(mChild, 0);
        return mChild;
    }

    Holdings mBaseline;
    std::string mName;
    sp<IGraphicBufferProducer> mProducer;
    sp<IGraphicBufferConsumer> mConsumer;
    sp<CpuConsumer> mCpu;
    sp<FrameListener> mFrames;
    pid_t mChild = -1;
};

TEST_F(ConsumerHere, FramesArriveInOrderWithTheirTimestampsAndPixels) {
    constexpr int kFrames = 60;
    spawnProducer(kFrames, "sync", "stay");
    for (int i = 1; i <= kFrames; ++i) {
        ASSERT_TRUE(mFrames->waitForFrames(i)) << "frame " << i << " never came";
        CpuConsumer::LockedBuffer locked;
        ASSERT_EQ(statusToString(OK), statusToString(mCpu->lockNextBuffer(&locked)));
        EXPECT_EQ(static_cast<uint64_t>(i), locked.frameNumber);
        EXPECT_EQ(timestampOf(i), locked.timestamp);
        EXPECT_EQ(kWidth, locked.width);
        EXPECT_EQ(kHeight, locked.height);
        EXPECT_GE(locked.stride, kWidth);
        EXPECT_EQ(PIXEL_FORMAT_RGBA_8888, locked.format);
        std::string why;
        EXPECT_TRUE(frameMatches(locked, &why)) << why;
        ASSERT_EQ(OK, mCpu->unlockBuffer(locked));
    }
    EXPECT_NE(nullptr, waitService(mName + ".ready").get()) << "the producer was refused a call";
    EXPECT_EQ(0u, mConsumer->getDroppedFrameCount());
}

TEST_F(ConsumerHere, AsyncModeDropsTheOldestAndNeverStallsTheProducer) {
    constexpr int kFrames = 500;
    // The consumer takes one frame and then nothing, while the producer
    // goes on: each frame it queues replaces the one waiting.
    spawnProducer(kFrames, "async", "hold");
    ASSERT_TRUE(mFrames->waitForFrames(1));
    CpuConsumer::LockedBuffer held;
    ASSERT_EQ(OK, mCpu->lockNextBuffer(&held));
    ASSERT_NE(nullptr, waitService(mName + ".ready").get())
            << "the producer did not get through its frames (exit "
            << (childRunning(mChild) ? std::string("none") : std::to_string(waitChild(mChild)))
            << ")";
    // Every frame but the held one and the newest was dropped.
    EXPECT_EQ(static_cast<uint64_t>(kFrames - 2), mConsumer->getDroppedFrameCount());
    std::string why;
    EXPECT_TRUE(frameMatches(held, &why)) << "the held frame was written over: " << why;
    ASSERT_EQ(OK, mCpu->unlockBuffer(held));
    CpuConsumer::LockedBuffer newest;
    ASSERT_EQ(OK, mCpu->lockNextBuffer(&newest));
    EXPECT_EQ(static_cast<uint64_t>(kFrames), newest.frameNumber);
    EXPECT_EQ(timestampOf(kFrames), newest.timestamp);
    EXPECT_TRUE(frameMatches(newest, &why)) << why;
    EXPECT_EQ(OK, mCpu->unlockBuffer(newest));
}

// Locks the first frame from inside its notice and keeps it.
class FirstFrameKeeper : public FrameListener {
public:
    explicit FirstFrameKeeper(const wp<CpuConsumer>& cpu) : mCpu(cpu) {}
    void onFrameAvailable(const BufferItem& item) override {
        sp<CpuConsumer> cpu = mCpu.promote();
        if (cpu != nullptr && !mHolding) mHolding = cpu->lockNextBuffer(&mHeld) == OK;
        FrameListener::onFrameAvailable(item);
    }
    const wp<CpuConsumer> mCpu;
    CpuConsumer::LockedBuffer mHeld;
    std::atomic<bool> mHolding{false};
};

TEST_F(ConsumerHere, TheProducersDeathIsToldAndTheConsumerKeepsWhatItLocked) {
    sp<FirstFrameKeeper> keeper = new FirstFrameKeeper(mCpu);
    mCpu->setFrameAvailableListener(keeper);
    // Frame 1 is locked here, frame 3 waits in the queue (in place of 2),
    // and the producer holds a fourth buffer when it dies.
    spawnProducer(3, "async", "hold");
    ASSERT_NE(nullptr, waitService(mName + ".ready").get());
    ASSERT_TRUE(keeper->mHolding.load());
    EXPECT_EQ(3, bufferFdCount() - mBaseline.bufferFds) << "one buffer for each slot in use";

    killChild(mChild);
    mChild = -1;
    ASSERT_TRUE(keeper->waitForDisconnect()) << "the consumer was never told";
    std::string why;
    EXPECT_EQ(1u, keeper->mHeld.frameNumber);
    EXPECT_TRUE(frameMatches(keeper->mHeld, &why)) << why;
    EXPECT_EQ(1, bufferFdCount() - mBaseline.bufferFds) << "only the locked buffer is left";
    EXPECT_EQ(1, bufferMappingCount() - mBaseline.bufferMappings);
    EXPECT_EQ(OK, mCpu->unlockBuffer(keeper->mHeld));
    EXPECT_EQ(mBaseline.bufferFds, bufferFdCount());
    CpuConsumer::LockedBuffer none;
    EXPECT_EQ(BAD_VALUE, mCpu->lockNextBuffer(&none)) << "queued frames go with their producer";

    // The queue takes the next producer.
    spawnProducer(1, "sync", "end");
    ASSERT_TRUE(keeper->waitForFrames(2));
    EXPECT_EQ(0, waitChild(mChild));
    mChild = -1;

    mCpu->setFrameAvailableListener(nullptr);
    keeper.clear();
    mCpu.clear();
    mConsumer.clear();
    mProducer.clear();
    EXPECT_TRUE(returnsToBaseline(mBaseline));
}

// The consumer is a child; the producer (a Surface) lives here.
class ProducerHere : public ::testing::Test {
protected:
    void SetUp() override {
        startTransport();
        mBaseline = Holdings::now();
        mName = uniqueName("consumer");
        mChild = spawnChild("consumer", mName);
        ASSERT_GT(mChild, 0);
        mControl = waitService(mName);
        ASSERT_NE(nullptr, mControl.get());
        Parcel data, reply;
        ASSERT_EQ(OK, mControl->transact(GET_PRODUCER, data, &reply));
        mProducer = interface_cast<IGraphicBufferProducer>(reply.readStrongBinder());
        ASSERT_NE(nullptr, mProducer.get());
        mSurface = new Surface(mProducer);
        ASSERT_EQ(OK, mSurface->connect(NATIVE_WINDOW_API_CPU));
        ASSERT_EQ(OK, mSurface->setBuffersDimensions(16, 16));
    }
    void TearDown() override {
        mSurface.clear();
        mProducer.clear();
        mControl.clear();
        if (mChild > 0) killChild(mChild);
    }

    struct Stats {
        int consumed = -1, bad = -1;
        Holdings holdings;
    };
    Stats stats() {
        Stats s;
        Parcel data, reply;
        if (mControl->transact(STATS, data, &reply) != OK) return s;
        s.consumed = reply.readInt32();
        s.bad = reply.readInt32();
        s.holdings.fds = reply.readInt32();
        s.holdings.bufferFds = reply.readInt32();
        s.holdings.bufferMappings = reply.readInt32();
        return s;
    }

    Holdings mBaseline;
    std::string mName;
    pid_t mChild = -1;
    sp<IBinder> mControl;
    sp<IGraphicBufferProducer> mProducer;
    sp<Surface> mSurface;
};

TEST_F(ProducerHere, TheConsumersDeathEndsEveryCallAndFreesTheBuffers) {
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(OK, post(mSurface, i));
    ANativeWindow_Buffer locked;
    ASSERT_EQ(OK, mSurface->lock(&locked, nullptr));
    EXPECT_LT(mBaseline.bufferFds, bufferFdCount());

    killChild(mChild);
    mChild = -1;
    EXPECT_EQ(statusToString(DEAD_OBJECT), statusToString(mSurface->unlockAndPost()));
    EXPECT_EQ(statusToString(DEAD_OBJECT), statusToString(mSurface->lock(&locked, nullptr)));
    int value = 0;
    EXPECT_EQ(statusToString(DEAD_OBJECT),
              statusToString(mSurface->query(NATIVE_WINDOW_DEFAULT_WIDTH, &value)));
    int slot = -1;
    sp<Fence> fence;
    EXPECT_EQ(statusToString(DEAD_OBJECT),
              statusToString(mProducer->dequeueBuffer(&slot, &fence, 0, 0, 0, 0)));
    sp<GraphicBuffer> buffer;
    EXPECT_EQ(statusToString(DEAD_OBJECT), statusToString(mProducer->requestBuffer(0, &buffer)));
    // The Surface still stands, and holds no buffer of the dead queue.
    EXPECT_EQ(mBaseline.bufferFds, bufferFdCount());
    EXPECT_EQ(mBaseline.bufferMappings, bufferMappingCount());

    mSurface.clear();
    mProducer.clear();
    mControl.clear();
    EXPECT_TRUE(returnsToBaseline(mBaseline));
}

TEST_F(ProducerHere, TenThousandFramesLeaveNoDescriptorOrMapping) {
    constexpr int kWarmUp = 100;
    constexpr int kFrames = 10000;
    for (int i = 1; i <= kWarmUp; ++i) ASSERT_EQ(OK, post(mSurface, i)) << "frame " << i;
    ASSERT_TRUE(waitUntil([&] { return stats().consumed == kWarmUp; }));
    const Holdings producerThen = Holdings::now();
    const Stats consumerThen = stats();
    EXPECT_LT(mBaseline.bufferFds, producerThen.bufferFds);

    for (int i = kWarmUp + 1; i <= kFrames; ++i) ASSERT_EQ(OK, post(mSurface, i)) << "frame " << i;
    ASSERT_TRUE(waitUntil([&] { return stats().consumed == kFrames; }));
    EXPECT_EQ(producerThen.toString(), Holdings::now().toString()) << "the producer's side";
    const Stats consumerNow = stats();
    EXPECT_EQ(0, consumerNow.bad) << "frames out of order or with other pixels";
    EXPECT_EQ(consumerThen.holdings.toString(), consumerNow.holdings.toString())
            << "the consumer's side";

    ASSERT_EQ(OK, mSurface->disconnect(NATIVE_WINDOW_API_CPU));
    EXPECT_EQ(mBaseline.bufferFds, bufferFdCount());
    EXPECT_EQ(mBaseline.bufferMappings, bufferMappingCount());
    const Stats consumerAfter = stats();
    EXPECT_EQ(0, consumerAfter.holdings.bufferFds) << "the queue keeps buffers of a producer gone";
    EXPECT_EQ(0, consumerAfter.holdings.bufferMappings);
    mSurface.clear();
    mProducer.clear();
    mControl.clear();
    killChild(mChild);
    mChild = -1;
    EXPECT_TRUE(returnsToBaseline(mBaseline));
}

} // namespace
} // namespace guitest
} // namespace android
