// The preview across processes: mediacaptured runs as a child process and
// plays a source into a buffer queue made in this process (a CpuConsumer),
// whose producer this process hands it through MediaCapture. What reaches
// the queue is checked against what the service itself says the source
// shows: each frame has the pixels and presentation time of getCaptureFrame
// at its time. Every case starts a service of its own (EACH_TEST).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "PreviewConsumer.h"
#include "ServiceTestSupport.h"

namespace android {
namespace {

test::ServiceDir& serviceDir() {
    static test::ServiceDir dir;
    return dir;
}
const bool kDirChosen = (serviceDir(), true);

bool published() {
    return defaultServiceManager()->checkService(String16("media.mediacapture")) != nullptr;
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int64_t msCeil(int64_t ns) {
    return (ns + 999999) / 1000000;
}

// A 90 degree display matrix over the short source.
std::string rotatedSource() {
    return test::makeFixture("rotate90.mp4", {"-i", test::shortH264Mp4(), "-c", "copy",
                                              "-metadata:s:v", "rotate=90"});
}

// A 4096-wide picture is what the consumer must not be made to take.
std::string uhdSource() {
    return test::makeFixture("uhd.mp4", {"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=25",
                                         "-t", "0.6", "-c:v", "libx264", "-preset", "ultrafast",
                                         "-pix_fmt", "yuv420p"});
}

// Waits `ms` without asserting anything about the time it took: what a
// test checks afterwards is that nothing came meanwhile.
void quietFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::ffmpegAvailable()) GTEST_SKIP() << test::kNoFFmpegMessage;
        ProcessState::self()->startThreadPool();
        ASSERT_FALSE(published());
        mDaemon = std::make_unique<test::ChildProcess>(MEDIACAPTURED, std::vector<std::string>{});
        ASSERT_GT(mDaemon->pid(), 0) << mDaemon->error();
        ASSERT_TRUE(waitUntil(published));
    }
    void TearDown() override {
        for (const sp<MediaCapture>& c : mCaptures) c->disconnect();
        mCaptures.clear();
        if (mDaemon != nullptr) {
            EXPECT_TRUE(mDaemon->running()) << "the service died";
        }
    }

    // A capture of `path`, prepared; null (with a failure) when it is not.
    sp<MediaCapture> prepared(const std::string& path, sp<test::EventLog>* events) {
        sp<MediaCapture> c = new MediaCapture();
        *events = new test::EventLog();
        c->setListener(*events);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        if (fd < 0) return nullptr;
        const status_t err = c->setDataSource(fd, 0, 1LL << 40);
        close(fd);
        EXPECT_EQ(OK, err);
        EXPECT_EQ(OK, c->prepare());
        if (err != OK || !(*events)->waitForMsg(CAPTURE_MSG_PREPARED)) return nullptr;
        mCaptures.push_back(c);
        return c;
    }

    // A capture of `path` that only answers grabs (the client grabs from a
    // started capture only): what the service says the source shows.
    sp<MediaCapture> oracle(const std::string& path) {
        sp<test::EventLog> events;
        sp<MediaCapture> c = prepared(path, &events);
        if (c != nullptr) {
            EXPECT_EQ(OK, c->start());
        }
        return c;
    }

    static bool waitForEnd(const sp<test::EventLog>& events) {
        return events->waitFor(
                [](const test::Report& r) {
                    return r.msg == CAPTURE_MSG_INFO && r.ext1 == CAPTURE_INFO_END_OF_STREAM;
                },
                nullptr, "the end of the stream");
    }

    // Compares `frame` with what getCaptureFrame answers at its time: the
    // same presentation time, size and pixels.
    static void expectGrabbed(const sp<MediaCapture>& c, const test::PreviewFrame& frame) {
        SCOPED_TRACE("frame at " + std::to_string(frame.timestampNs) + " ns");
        const sp<IMemory> grabbed = c->getCaptureFrame(int(msCeil(frame.timestampNs)));
        ASSERT_NE(nullptr, grabbed);
        CaptureFrame g;
        ASSERT_TRUE(parseCaptureFrame(grabbed->unsecurePointer(), grabbed->size(), &g));
        EXPECT_EQ(g.ptsUs * 1000, frame.timestampNs);
        ASSERT_EQ(g.width, frame.width);
        ASSERT_EQ(g.height, frame.height);
        size_t differing = 0;
        for (uint32_t y = 0; y < g.height; y++) {
            if (memcmp(g.pixels + size_t(y) * g.stride, frame.pixels.data() + size_t(y) * frame.width * 4,
                       size_t(frame.width) * 4) != 0) {
                differing++;
            }
        }
        EXPECT_EQ(0u, differing) << "rows that differ from the grabbed frame";
    }

    // The presentation time (ns) of the frame shown at `ms`.
    static int64_t grabbedTimestamp(const sp<MediaCapture>& c, int ms) {
        const sp<IMemory> grabbed = c->getCaptureFrame(ms);
        CaptureFrame g;
        if (grabbed == nullptr || !parseCaptureFrame(grabbed->unsecurePointer(), grabbed->size(), &g)) {
            ADD_FAILURE() << "no frame at " << ms << " ms";
            return -1;
        }
        return g.ptsUs * 1000;
    }

    std::unique_ptr<test::ChildProcess> mDaemon;
    std::vector<sp<MediaCapture>> mCaptures;
};

TEST_F(PreviewTest, PlaysEachFrameAtItsTimeWithTheGrabbedPixels) {
    struct Case {
        const char* name;
        std::string (*source)();
        uint32_t width, height;  // as displayed
    } cases[] = {
            {"plain", test::shortH264Mp4, 320, 240},
            {"turned a quarter", rotatedSource, 240, 320},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sp<test::EventLog> events;
        const sp<MediaCapture> c = prepared(k.source(), &events);
        ASSERT_NE(nullptr, c);
        const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make();
        ASSERT_EQ(OK, c->setVideoSurfaceTexture(consumer->producer()));
        ASSERT_EQ(OK, c->start());
        ASSERT_TRUE(waitForEnd(events));
        // The last frame may still be on its way when the end is told.
        const int64_t last = grabbedTimestamp(c, 1 << 30);
        EXPECT_TRUE(consumer->waitUntil([&] {
            const std::vector<test::PreviewFrame> f = consumer->frames();
            return !f.empty() && f.back().timestampNs == last;
        })) << "the last frame did not come";

        const std::vector<test::PreviewFrame> frames = consumer->frames();
        // 2 s at 25 fps.
        EXPECT_NEAR(50, int(frames.size()), 2);
        EXPECT_EQ(0, consumer->replaced()) << "the queue replaced frames the consumer did not take";
        for (size_t i = 0; i < frames.size(); i++) {
            if (i > 0) {
                EXPECT_LT(frames[i - 1].timestampNs, frames[i].timestampNs);
            }
            EXPECT_EQ(k.width, frames[i].width);
            EXPECT_EQ(k.height, frames[i].height);
            expectGrabbed(c, frames[i]);
            if (HasFailure()) break;
        }
        c->disconnect();
    }
}

TEST_F(PreviewTest, PauseHoldsTheFrameAndASeekWhilePausedShowsExactlyTheFrameThere) {
    sp<test::EventLog> events;
    const sp<MediaCapture> c = prepared(test::h264Mp4(), &events);
    ASSERT_NE(nullptr, c);
    const sp<MediaCapture> shows = oracle(test::h264Mp4());
    ASSERT_NE(nullptr, shows);
    const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make();
    ASSERT_EQ(OK, c->setVideoSurfaceTexture(consumer->producer()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= 5; }));
    ASSERT_EQ(OK, c->pause());
    int pausedAt = 0;
    ASSERT_EQ(OK, c->getCurrentPosition(&pausedAt));
    // A frame whose time had come may still be on its way when pause
    // returned; none due later may come (the next one is drawn already).
    quietFor(500);
    const std::vector<test::PreviewFrame> beforeSeeks = consumer->frames();
    for (const test::PreviewFrame& f : beforeSeeks) {
        EXPECT_LT(f.timestampNs, (pausedAt + 1) * 1000000LL) << "a frame after the pause at " << pausedAt;
    }
    quietFor(500);
    EXPECT_EQ(beforeSeeks.size(), consumer->frameCount()) << "frames came while paused";

    // Backwards, forwards, across groups of pictures, onto the first and
    // the last frame, and onto the frame already shown.
    for (int target : {2230, 410, 0, 3999, 3990, 1234, 1234}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        const size_t before = consumer->frameCount();
        ASSERT_EQ(OK, c->seekTo(target));
        ASSERT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() > before; }))
                << "no frame after the seek";
        quietFor(300);
        const std::vector<test::PreviewFrame> frames = consumer->frames();
        ASSERT_EQ(before + 1, frames.size()) << "a seek while paused shows one frame";
        EXPECT_EQ(grabbedTimestamp(shows, target), frames.back().timestampNs);
        expectGrabbed(shows, frames.back());
    }

    // Playing on goes on from the last seek.
    const size_t before = consumer->frameCount();
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= before + 3; }));
    const std::vector<test::PreviewFrame> frames = consumer->frames();
    EXPECT_GE(frames[before].timestampNs, grabbedTimestamp(shows, 1234));
    for (size_t i = before; i < frames.size(); i++) expectGrabbed(shows, frames[i]);
}

TEST_F(PreviewTest, SurfacesTakeOverAndStopDisconnects) {
    sp<test::EventLog> events;
    const sp<MediaCapture> c = prepared(test::h264Mp4(), &events);
    ASSERT_NE(nullptr, c);
    const sp<test::PreviewConsumer> first = test::PreviewConsumer::make();
    const sp<test::PreviewConsumer> second = test::PreviewConsumer::make();

    // A start without a surface runs the clock only.
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(waitUntil([&] {
        int ms = 0;
        return c->getCurrentPosition(&ms) == OK && ms >= 200;
    }));
    ASSERT_EQ(OK, c->setVideoSurfaceTexture(first->producer()));
    ASSERT_TRUE(first->waitUntil([&] { return first->frameCount() >= 3; }));
    EXPECT_GE(first->frames().front().timestampNs, 160 * 1000000LL) << "it began where the clock was";

    ASSERT_EQ(OK, c->setVideoSurfaceTexture(second->producer()));
    EXPECT_TRUE(first->waitUntil([&] { return first->disconnects() == 1; })) << "the old one stays connected";
    ASSERT_TRUE(second->waitUntil([&] { return second->frameCount() >= 3; }));
    const size_t firstHad = first->frameCount();

    ASSERT_EQ(OK, c->setVideoSurfaceTexture(nullptr));
    EXPECT_TRUE(second->waitUntil([&] { return second->disconnects() == 1; }));
    const size_t secondHad = second->frameCount();
    quietFor(300);
    EXPECT_EQ(secondHad, second->frameCount()) << "frames after the surface was taken away";
    EXPECT_EQ(firstHad, first->frameCount());

    ASSERT_EQ(OK, c->setVideoSurfaceTexture(first->producer()));
    ASSERT_TRUE(first->waitUntil([&] { return first->frameCount() >= firstHad + 3; }));

    // A seek while playing: it plays on from there (frames already on
    // their way may still come first).
    const size_t beforeSeek = first->frameCount();
    ASSERT_EQ(OK, c->seekTo(3000));
    size_t landed = 0;
    ASSERT_TRUE(first->waitUntil([&] {
        const std::vector<test::PreviewFrame> f = first->frames();
        for (landed = beforeSeek; landed < f.size(); landed++) {
            if (f[landed].timestampNs >= 3000 * 1000000LL) return f.size() >= landed + 3;
        }
        return false;
    }));
    EXPECT_LE(landed, beforeSeek + 2) << "frames from before the seek kept coming";
    const std::vector<test::PreviewFrame> afterSeek = first->frames();
    for (size_t i = landed + 1; i < afterSeek.size(); i++) {
        EXPECT_GT(afterSeek[i].timestampNs, afterSeek[i - 1].timestampNs);
    }
    ASSERT_EQ(OK, c->stop());
    EXPECT_TRUE(first->waitUntil([&] { return first->disconnects() == 2; })) << "stop leaves it connected";
}

TEST_F(PreviewTest, AConsumerThatNeverUnlocksCostsTheServiceNothingElse) {
    sp<test::EventLog> events;
    const sp<MediaCapture> c = prepared(test::h264Mp4(), &events);
    ASSERT_NE(nullptr, c);
    const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make(0, 0, /*hold=*/true);
    ASSERT_EQ(OK, c->setVideoSurfaceTexture(consumer->producer()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() == 1; }));

    // While the preview goes on into a queue whose consumer holds its
    // only buffer: a grab and a clip of the same capture.
    const std::string clip = test::scratchPath("held.mp4");
    const int out = open(clip.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(OK, c->setOutputFile(out));
    close(out);
    ASSERT_EQ(OK, c->setStartEndTime(500, 2500));
    ASSERT_EQ(OK, c->startCapture());
    EXPECT_NE(nullptr, c->getCaptureFrame(1500));
    EXPECT_TRUE(events->waitForMsg(CAPTURE_MSG_CAPTURE_COMPLETE));
    EXPECT_EQ(0u, events->count(CAPTURE_MSG_ERROR));
    // The service kept queuing (async mode: each frame replaced the last).
    const int told = consumer->available();
    EXPECT_TRUE(consumer->waitUntil([&] { return consumer->available() >= told + 5; }));
    EXPECT_EQ(1u, consumer->frameCount());
}

TEST_F(PreviewTest, AConsumerProcessThatStopsOrDiesLeavesTheServiceServing) {
    // The other process previews into its own queue; so does this one.
    test::ChildProcess other(SERVICE_PREVIEW_CLIENT, {test::h264Mp4()});
    ASSERT_GT(other.pid(), 0) << other.error();
    std::string line;
    ASSERT_TRUE(other.readLine(&line, 20000));
    ASSERT_EQ("playing", line);

    sp<test::EventLog> events;
    const sp<MediaCapture> c = prepared(test::h264Mp4(), &events);
    ASSERT_NE(nullptr, c);
    const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make();
    ASSERT_EQ(OK, c->setVideoSurfaceTexture(consumer->producer()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= 3; }));

    // Stopped: its queue answers nothing while its capture plays on.
    ASSERT_EQ(0, kill(other.pid(), SIGSTOP));
    size_t had = consumer->frameCount();
    EXPECT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= had + 10; }));
    EXPECT_NE(nullptr, c->getCaptureFrame(700));
    int ms = 0;
    EXPECT_EQ(OK, c->getCurrentPosition(&ms));

    // Killed mid-play.
    other.kill();
    had = consumer->frameCount();
    EXPECT_TRUE(consumer->waitUntil([&] { return consumer->frameCount() >= had + 10; }));
    EXPECT_NE(nullptr, c->getCaptureFrame(1900));
    sp<test::EventLog> moreEvents;
    EXPECT_NE(nullptr, prepared(test::shortH264Mp4(), &moreEvents)) << "a new capture";
}

TEST_F(PreviewTest, TheServiceEndsOnASignalWhileAConsumerProcessIsStopped) {
    test::ChildProcess other(SERVICE_PREVIEW_CLIENT, {test::h264Mp4()});
    ASSERT_GT(other.pid(), 0) << other.error();
    std::string line;
    ASSERT_TRUE(other.readLine(&line, 20000));
    ASSERT_EQ("playing", line);
    ASSERT_EQ(0, kill(other.pid(), SIGSTOP));
    ASSERT_EQ(0, kill(mDaemon->pid(), SIGTERM));
    int status = 0;
    ASSERT_TRUE(mDaemon->wait(5000, &status)) << "still running 5 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::describeWaitStatus(status);
    mDaemon.reset();
}

TEST_F(PreviewTest, ALargeSourceIsScaledDownToTheConsumersDefaultSize) {
    struct Case {
        uint32_t defaultWidth, defaultHeight;
        uint32_t width, height;  // of the frames it gets
        int maxSide;             // the grab of the same size
    } cases[] = {
            {640, 360, 640, 360, 640},
            {480, 480, 480, 270, 480},
            {200, 1000, 200, 113, 200},
            {640, 200, 356, 200, 356},  // the height binds
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.defaultWidth) + "x" + std::to_string(k.defaultHeight));
        sp<test::EventLog> events;
        const sp<MediaCapture> c = prepared(uhdSource(), &events);
        ASSERT_NE(nullptr, c);
        ASSERT_EQ(OK, c->setParameter(CAPTURE_PARAM_MAX_FRAME_SIDE, k.maxSide));
        const sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make(k.defaultWidth, k.defaultHeight);
        ASSERT_EQ(OK, c->setVideoSurfaceTexture(consumer->producer()));
        ASSERT_EQ(OK, c->start());
        ASSERT_TRUE(waitForEnd(events));
        const int64_t last = grabbedTimestamp(c, 1 << 30);
        EXPECT_TRUE(consumer->waitUntil([&] {
            const std::vector<test::PreviewFrame> f = consumer->frames();
            return !f.empty() && f.back().timestampNs == last;
        })) << "the last frame stays";
        for (const test::PreviewFrame& frame : consumer->frames()) {
            ASSERT_EQ(k.width, frame.width);
            ASSERT_EQ(k.height, frame.height);
            expectGrabbed(c, frame);
        }
        c->disconnect();
    }
}

}  // namespace
}  // namespace android
