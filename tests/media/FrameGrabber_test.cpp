// FrameGrabber: the frame on screen at a time, checked pixel for pixel
// against what the ffmpeg command decodes from the same file.

#include "FrameGrabber.h"

#include <fcntl.h>
#include <math.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include <binder/MemoryBase.h>
#include <gtest/gtest.h>
#include <media/MediaCaptureTypes.h>

#include "MediaFixtures.h"

namespace android {
namespace {

using namespace test;

// Every frame of a file's first video stream as the ffmpeg command shows
// it (rotation applied), in RGBA, with its presentation time.
struct Oracle {
    // The size as shown, so a 320x240 stream with a quarter turn has 240 here and 320 in height.
    int width = 0;
    int height = 0;
    std::vector<int64_t> ptsUs;        // from the start of the file
    std::vector<std::string> pixels;   // width * height * 4 bytes each
    // Parallel to ptsUs and pixels: one index names the same frame in all three.
    std::vector<bool> key;

    // The index of the frame on screen at `ms`: the last one at or before it.
    size_t onScreenAt(int64_t ms) const {
        // Stays 0 when no frame has started yet, so a time before the first frame answers with the
        // first frame.
        size_t index = 0;
        for (size_t i = 0; i < ptsUs.size(); i++) {
            // The last match wins, which relies on ptsUs ascending. With frames every 40 ms, 559
            // ms picks frame 13 (520 ms), because frame 14 starts at 560 ms. The largest time used
            // here, 2^50 ms, still fits in 64 bits after the multiplication.
            if (ptsUs[i] <= ms * 1000) index = i;
        }
        return index;
    }
    // The frame that keyframe mode must return: the last keyframe at or before the time. In the
    // fixture 959 ms gives frame 12, since the next keyframe starts at 960 ms. Without a match the
    // answer is frame 0, whether or not it is marked as a keyframe.
    size_t keyframeAt(int64_t ms) const {
        size_t index = 0;
        for (size_t i = 0; i < ptsUs.size(); i++) {
            if (key[i] && ptsUs[i] <= ms * 1000) index = i;
        }
        return index;
    }
};

// Takes times and key flags from ffprobe and pictures from ffmpeg, then pairs them by position. It
// appends to the vectors, so it needs a fresh Oracle, and a false return can leave one partly
// filled.
bool loadOracle(const std::string& path, Oracle* oracle) {
    std::string probe;
    // The flat format writes one full name and value per line, so each line can be read without
    // tracking which section it belongs to.
    if (!runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "format=start_time:stream=time_base,width,height:stream_side_data=rotation:frame="
                     "best_effort_timestamp,key_frame",
                     "-of", "flat", path},
                    &probe)) {
        return false;
    }
    // Lines like: frames.frame.3.best_effort_timestamp=1536
    std::map<int, int64_t> pts;
    // Ordered by frame index, like pts, so the frames come out in sequence whatever the order of
    // their lines. A frame without a key_frame line counts as no keyframe.
    std::map<int, bool> key;
    int tbNum = 0, tbDen = 1, rotation = 0;
    double start = 0;
    std::istringstream lines(probe);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // The flat format puts text values in quotes: "1/25" with its quotes must become 1/25
        // before sscanf and atoi can read it.
        if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
        if (name == "format.start_time") start = atof(value.c_str());
        if (name == "streams.stream.0.time_base") sscanf(value.c_str(), "%d/%d", &tbNum, &tbDen);
        if (name == "streams.stream.0.width") oracle->width = atoi(value.c_str());
        if (name == "streams.stream.0.height") oracle->height = atoi(value.c_str());
        // Matched by part of the name, because the full name also holds the position of the side
        // data entry.
        if (name.find("rotation") != std::string::npos) rotation = atoi(value.c_str());
        int index = -1;
        char field[64] = {};
        // Two conversions succeed only for a frame's own line: frames.frame.3.key_frame gives
        // index 3 and field key_frame. The width of 63 leaves room in field for the terminating
        // zero.
        if (sscanf(name.c_str(), "frames.frame.%d.%63s", &index, field) == 2) {
            if (strcmp(field, "best_effort_timestamp") == 0) pts[index] = atoll(value.c_str());
            if (strcmp(field, "key_frame") == 0) key[index] = value == "1";
        }
    }
    // ffprobe reports the size before rotation, while ffmpeg writes the pictures turned. 90, -90
    // and 270 swap the sides; 0 and 180 leave them.
    if (rotation % 180 != 0) std::swap(oracle->width, oracle->height);
    // tbNum starts at 0, so output without a time base is refused here instead of giving every
    // frame the time 0.
    if (tbNum <= 0 || oracle->width <= 0 || pts.empty()) return false;
    const int64_t startUs = llround(start * 1e6);
    for (const auto& [index, ts] : pts) {
        // ts * num / den seconds, in µs, as av_rescale_q rounds it.
        const long double us = (long double)ts * tbNum * 1000000 / tbDen;
        // Times count from the start of the file, not of the video stream, so a video that begins
        // after the audio keeps its delay.
        oracle->ptsUs.push_back(llroundl(us) - startUs);
        oracle->key.push_back(key[index]);
    }
    std::string raw;
    // Passthrough stops ffmpeg from repeating or dropping frames to even out the rate, so there is
    // one picture for each frame that ffprobe listed.
    if (!runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                     "-f", "rawvideo", "-pix_fmt", "rgba", "-"},
                    &raw)) {
        return false;
    }
    // Widened before multiplying, so the product is computed in size_t. A 320x240 frame takes
    // 307200 bytes.
    const size_t frameSize = size_t(oracle->width) * oracle->height * 4;
    // The raw output has no marks between frames. If the two commands disagreed on the count,
    // pictures would be paired with the wrong times, so the oracle is refused.
    if (raw.size() != frameSize * oracle->ptsUs.size()) return false;
    for (size_t i = 0; i < oracle->ptsUs.size(); i++) oracle->pixels.push_back(raw.substr(i * frameSize, frameSize));
    return true;
}

// Close-on-exec keeps the descriptor from leaking into programs that the tests start.
int openRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// A test can lower maxFramePixels to make an ordinary file count as too large, as the 320 * 239
// case does with the 320x240 fixture.
sp<MediaSource> sourceOf(const std::string& path, int64_t maxFramePixels = MediaSource::kMaxFramePixels) {
    sp<MediaSource> source;
    MediaSource::create(openRead(path), 0, std::numeric_limits<int64_t>::max(), &source, maxFramePixels);
    return source;
}

// The frame in `memory`, with a failure when its header is not valid.
CaptureFrame frameOf(const sp<IMemory>& memory) {
    CaptureFrame frame;
    EXPECT_NE(nullptr, memory.get());
    // EXPECT_NE records the failure but does not return, so null has to be caught again before the
    // dereference. The caller then gets a default CaptureFrame.
    if (memory == nullptr) return frame;
    EXPECT_TRUE(parseCaptureFrame(memory->pointer(), memory->size(), &frame));
    return frame;
}

// Compares a grabbed frame with the oracle's frame `index`, pixel for pixel.
::testing::AssertionResult sameFrame(const sp<IMemory>& memory, const Oracle& oracle, size_t index) {
    // Checks validity, size, time and pixels in that order, and the first difference becomes the
    // message. The size check must precede the pixel loop, whose row length comes from the oracle
    // and whose row count comes from the frame.
    CaptureFrame frame;
    if (memory == nullptr || !parseCaptureFrame(memory->pointer(), memory->size(), &frame)) {
        return ::testing::AssertionFailure() << "no valid frame";
    }
    if (int(frame.width) != oracle.width || int(frame.height) != oracle.height) {
        return ::testing::AssertionFailure() << "size " << frame.width << "x" << frame.height << ", expected "
                                             << oracle.width << "x" << oracle.height;
    }
    if (frame.ptsUs != oracle.ptsUs[index]) {
        return ::testing::AssertionFailure() << "pts " << frame.ptsUs << " µs, expected frame " << index << " at "
                                             << oracle.ptsUs[index] << " µs";
    }
    const std::string& expected = oracle.pixels[index];
    const size_t row = size_t(oracle.width) * 4;
    for (uint32_t y = 0; y < frame.height; y++) {
        // The grabbed rows lie stride bytes apart and the oracle's are packed, so they are
        // compared one by one. Bytes beyond the visible width are ignored.
        if (memcmp(frame.pixels + y * frame.stride, expected.data() + y * row, row) != 0) {
            return ::testing::AssertionFailure() << "frame " << index << " differs in row " << y;
        }
    }
    return ::testing::AssertionSuccess();
}

// Encodes and decodes the fixture once for the whole suite. The tests share the path and the
// oracle and must not change them; a test that needs a variant works on a copy.
class FrameGrabberTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        av_log_set_level(AV_LOG_QUIET);
        // Leaves both pointers null, which is why SetUp has to skip before it looks at the oracle.
        if (!ffmpegAvailable()) return;
        const std::string media = shortH264Mp4();
        sMedia = new std::string(media);
        sOracle = new Oracle;
        // An empty ptsUs marks a failed setup, also when loadOracle stopped halfway. Each test
        // then fails in SetUp with a clear message.
        if (media.empty() || !loadOracle(media, sOracle)) sOracle->ptsUs.clear();
    }
    static void TearDownTestSuite() {
        delete sOracle;
        delete sMedia;
        sOracle = nullptr;
        sMedia = nullptr;
    }
    void SetUp() override {
        // Has to come first: without ffmpeg, sOracle is null and the next line would dereference
        // it.
        if (!ffmpegAvailable()) GTEST_SKIP() << kNoFFmpegMessage;
        ASSERT_FALSE(sOracle->ptsUs.empty()) << "could not make the fixture or decode it with ffmpeg";
        // The fixture's shape that the cases below rely on: 25 fps, a
        // keyframe every 12 frames.
        ASSERT_EQ(50u, sOracle->ptsUs.size());
        // 12 frames of 40 ms each make 480000 µs.
        ASSERT_EQ(480000, sOracle->ptsUs[12]);
        ASSERT_TRUE(sOracle->key[12]);
        ASSERT_FALSE(sOracle->key[13]);
    }

    static std::string* sMedia;
    static Oracle* sOracle;
};

std::string* FrameGrabberTest::sMedia = nullptr;
Oracle* FrameGrabberTest::sOracle = nullptr;

struct TimeCase {
    // Shown with a failure through SCOPED_TRACE, to tell which time went wrong.
    const char* what;
    int64_t ms;
};
// Frames every 40 ms, keyframes every 480 ms, the last frame at 1960 ms.
const TimeCase kTimes[] = {
    {"start", 0},
    {"inside the first frame", 39},
    {"on a keyframe", 480},
    {"between keyframes", 500},
    {"on a frame's pts", 520},
    {"just before the next frame", 559},
    {"just before a keyframe", 959},
    {"late in a group", 1400},
    {"on the last frame", 1960},
    {"at the end", 2000},
    {"past the end", 7000},
    {"far past the end", int64_t(1) << 50},
};

TEST_F(FrameGrabberTest, ExactFrameOnScreen) {
    for (const TimeCase& c : kTimes) {
        SCOPED_TRACE(c.what);
        // A new grabber for each time, so no answer can depend on decoder state left by the
        // previous one.
        FrameGrabber grabber(sourceOf(*sMedia));
        sp<IMemory> memory;
        // Starts at a value other than 0, so the check below shows that a successful grab writes
        // it.
        int ffmpegError = -1;
        ASSERT_EQ(OK, grabber.grab(c.ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, &ffmpegError));
        EXPECT_EQ(0, ffmpegError);
        // For example, 39 ms expects frame 0, 1400 ms expects frame 35, and every time from 1960
        // ms on expects frame 49.
        EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->onScreenAt(c.ms)));
    }
}

TEST_F(FrameGrabberTest, KeyframeMode) {
    for (const TimeCase& c : kTimes) {
        SCOPED_TRACE(c.what);
        FrameGrabber grabber(sourceOf(*sMedia));
        sp<IMemory> memory;
        // Also covers a null error pointer, which callers may pass when they don't want the ffmpeg
        // code. At 1400 ms the expected picture is the keyframe at 960 ms.
        ASSERT_EQ(OK, grabber.grab(c.ms, CAPTURE_FRAME_MODE_KEYFRAME, 0, &memory, nullptr));
        EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->keyframeAt(c.ms)));
    }
}

TEST_F(FrameGrabberTest, OneGrabberAnyOrderOfTimesAndModes) {
    // One grabber carries its decoder from grab to grab: forwards, backwards,
    // across groups, after the end and between modes, every answer exact.
    FrameGrabber grabber(sourceOf(*sMedia));
    // A fixed seed repeats the same 60 grabs on each run, so a failure can be reproduced from its
    // trace.
    std::mt19937 rng(42);
    for (int i = 0; i < 60; i++) {
        // Ranges from 0 to 2099 ms, so some times fall after the last frame at 1960 ms and leave
        // the decoder at the end before the next grab.
        const int64_t ms = int64_t(rng() % 2100);
        // About one grab in four asks for a keyframe, which moves the shared decoder between exact
        // grabs.
        const int mode = rng() % 4 == 0 ? CAPTURE_FRAME_MODE_KEYFRAME : CAPTURE_FRAME_MODE_EXACT;
        SCOPED_TRACE(::testing::Message() << "grab " << i << " at " << ms << " ms, mode " << mode);
        sp<IMemory> memory;
        ASSERT_EQ(OK, grabber.grab(ms, mode, 0, &memory, nullptr));
        const size_t expected = mode == CAPTURE_FRAME_MODE_EXACT ? sOracle->onScreenAt(ms) : sOracle->keyframeAt(ms);
        // Stops at the first wrong picture, because later answers build on the same decoder state.
        ASSERT_TRUE(sameFrame(memory, *sOracle, expected));
    }
}

TEST_F(FrameGrabberTest, RefusesBadArguments) {
    FrameGrabber grabber(sourceOf(*sMedia));
    struct {
        const char* what;
        int64_t ms;
        int mode;
        int maxSide;
    } cases[] = {
        {"negative time", -1, CAPTURE_FRAME_MODE_EXACT, 0},
        {"very negative time", INT64_MIN, CAPTURE_FRAME_MODE_KEYFRAME, 0},
        {"unknown mode", 0, 2, 0},
        {"negative mode", 0, -1, 0},
        {"negative side", 0, CAPTURE_FRAME_MODE_EXACT, -1},
        {"side too large", 0, CAPTURE_FRAME_MODE_EXACT, kCaptureMaxFrameSide + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts out non-null, so the check for null proves that a refused grab clears the output
        // instead of leaving an old frame in it.
        sp<IMemory> memory = new MemoryBase(new MemoryHeapBase(4096), 0, 4096);
        EXPECT_EQ(BAD_VALUE, grabber.grab(c.ms, c.mode, c.maxSide, &memory, nullptr));
        EXPECT_EQ(nullptr, memory.get());
    }
    EXPECT_EQ(BAD_VALUE, grabber.grab(0, CAPTURE_FRAME_MODE_EXACT, 0, nullptr, nullptr));
}

TEST_F(FrameGrabberTest, IncreasingTimesInOneGroupDecodeOnWithoutSeeking) {
    FrameGrabber grabber(sourceOf(*sMedia));
    sp<IMemory> memory;
    ASSERT_EQ(OK, grabber.grab(500, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    // A copy taken after the first grab, so opening the file and reaching the first position don't
    // count in the differences below.
    const FrameGrabber::Stats first = grabber.stats();
    // 500 repeats the time just grabbed, and 520 and 521 show the same frame. A repeated answer
    // must not cost a seek either.
    for (int64_t ms : {500, 520, 521, 600, 700, 900, 959}) {
        SCOPED_TRACE(ms);
        ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
        EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->onScreenAt(ms)));
    }
    EXPECT_EQ(first.seeks, grabber.stats().seeks) << "seeked inside one group of pictures";
    EXPECT_EQ(first.opens, grabber.stats().opens);
    // Each frame decoded once: from frame 12 (the keyframe at 480 ms) to
    // frame 23 (959 ms), plus what the decoder reads ahead.
    EXPECT_LE(grabber.stats().decodedFrames - first.decodedFrames, 12 + 4);

    // Into the next group, and back: each seeks.
    ASSERT_EQ(OK, grabber.grab(1500, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->onScreenAt(1500)));
    // 1500 ms lies in the group that starts at 1440 ms, two groups on from 959 ms. One seek must
    // get there.
    EXPECT_EQ(first.seeks + 1, grabber.stats().seeks);
    ASSERT_EQ(OK, grabber.grab(100, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->onScreenAt(100)));
    EXPECT_EQ(first.seeks + 2, grabber.stats().seeks);

    // Past the end and on: the decoder is drained, the answer stays the last frame.
    ASSERT_EQ(OK, grabber.grab(1990, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    // Read only after the grab at 1990 ms, since getting there from 100 ms may itself seek.
    const int seeks = grabber.stats().seeks;
    for (int64_t ms : {2000, 3000, 100000}) {
        ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
        // Frame 49, at 1960 ms, is the last of the 50.
        EXPECT_TRUE(sameFrame(memory, *sOracle, 49));
    }
    EXPECT_EQ(seeks, grabber.stats().seeks);
}

TEST(FrameGrabberThreadsTest, OneThreadEachWhenGrabsOutnumberTheCores) {
    struct {
        int grabs, cores, threads;
    } cases[] = {
        {1, 4, 4}, {4, 4, 4}, {5, 4, 1}, {8, 4, 1}, {1, 16, 4}, {1, 2, 2}, {3, 2, 1}, {1, 1, 1}, {2, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.threads, FrameGrabber::threadsFor(c.grabs, c.cores)) << c.grabs << " grabs on " << c.cores
                                                                          << " cores";
    }
}

// Grabbers whose owners let go of them, kept for a later owner, do not hold
// the grabs of others to one thread: of the grabbers that grabbed lately,
// only those still in use count.
TEST_F(FrameGrabberTest, GrabbersLetGoOfDoNotCountAsBusy) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(0, sched_getaffinity(0, sizeof(set), &set));
    const int cores = CPU_COUNT(&set);
    if (cores < 2) GTEST_SKIP() << "on one core every grab decodes on one thread";
    auto grabOnce = [&](FrameGrabber& grabber) {
        sp<IMemory> memory;
        EXPECT_EQ(OK, grabber.grab(500, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
        return grabber.stats().lastWantedThreads;
    };
    std::vector<std::unique_ptr<FrameGrabber>> others;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cores; i++) {
        others.push_back(std::make_unique<FrameGrabber>(sourceOf(*sMedia)));
        grabOnce(*others.back());
    }
    // They count as busy for a second after their grabs, which a slow
    // build may have used up already.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500)) {
        FrameGrabber grabber(sourceOf(*sMedia));
        EXPECT_EQ(1, grabOnce(grabber)) << "with " << cores << " others busy on " << cores << " cores";
    }
    for (auto& other : others) other->park();
    FrameGrabber grabber(sourceOf(*sMedia));
    EXPECT_EQ(FrameGrabber::threadsFor(1, cores), grabOnce(grabber)) << "the others were let go of";
}

// A demuxer whose stream information was read and that nothing read since
// (the probe's) serves a grabber's first grab: the frames are those of a
// grabber that opens its own, in both modes and at any time, without an
// open of its own; and the grabs after it go on from there.
TEST_F(FrameGrabberTest, AnAdoptedDemuxerServesTheFirstGrab) {
    for (const TimeCase& c : kTimes) {
        for (const int mode : {CAPTURE_FRAME_MODE_EXACT, CAPTURE_FRAME_MODE_KEYFRAME}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", mode " << mode);
            const sp<MediaSource> source = sourceOf(*sMedia);
            InputFormatPtr demuxer;
            ASSERT_EQ(0, source->openDemuxer(&demuxer));
            FrameGrabber grabber(source);
            grabber.adoptDemuxer(std::move(demuxer));
            sp<IMemory> memory;
            ASSERT_EQ(OK, grabber.grab(c.ms, mode, 0, &memory, nullptr));
            const auto expected = [&](int64_t ms) {
                return mode == CAPTURE_FRAME_MODE_EXACT ? sOracle->onScreenAt(ms) : sOracle->keyframeAt(ms);
            };
            EXPECT_TRUE(sameFrame(memory, *sOracle, expected(c.ms)));
            for (int64_t later : {int64_t(100), int64_t(1500)}) {
                ASSERT_EQ(OK, grabber.grab(later, mode, 0, &memory, nullptr));
                EXPECT_TRUE(sameFrame(memory, *sOracle, expected(later))) << later;
            }
            EXPECT_EQ(0, grabber.stats().opens);
        }
    }
}

// The decoder is replaced by one of another thread count between grabs
// (where one seeks): every frame stays exact, whatever the order.
TEST_F(FrameGrabberTest, DecoderThreadsChangingBetweenGrabsKeepEveryPixel) {
    FrameGrabber grabber(sourceOf(*sMedia));
    std::mt19937 rng(7);
    for (int i = 0; i < 30; i++) {
        const int threads = 1 << (rng() % 3);  // 1, 2 or 4
        const int64_t ms = int64_t(rng() % 2000);
        const int mode = rng() % 3 == 0 ? CAPTURE_FRAME_MODE_KEYFRAME : CAPTURE_FRAME_MODE_EXACT;
        SCOPED_TRACE(::testing::Message() << "grab " << i << " at " << ms << " ms on " << threads << " threads");
        grabber.setDecoderThreads(threads);
        sp<IMemory> memory;
        ASSERT_EQ(OK, grabber.grab(ms, mode, 0, &memory, nullptr));
        const size_t expected = mode == CAPTURE_FRAME_MODE_EXACT ? sOracle->onScreenAt(ms) : sOracle->keyframeAt(ms);
        ASSERT_TRUE(sameFrame(memory, *sOracle, expected));
    }
    EXPECT_GT(grabber.stats().decoderReopens, 3);
}

TEST_F(FrameGrabberTest, HeapsAreReusedOnlyOnceNobodyHoldsThem) {
    FrameGrabber grabber(sourceOf(*sMedia));
    sp<IMemory> memory;
    ASSERT_EQ(OK, grabber.grab(0, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    // A bare address for comparison. It holds no reference, so it does not keep the heap in use.
    const void* firstBase = memory->getMemory()->getBase();
    // Drops the last reference before the next grab. If the frame were still held, the grabber
    // would have to allocate a second heap and the address check below would fail.
    memory.clear();
    for (int64_t ms : {40, 80, 120, 1000}) {
        ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
        EXPECT_EQ(firstBase, memory->getMemory()->getBase());
        memory.clear();
    }
    EXPECT_EQ(1, grabber.stats().heapsAllocated);

    // Held frames, and a heap held without its frame, are never written over.
    sp<IMemory> held;
    ASSERT_EQ(OK, grabber.grab(200, CAPTURE_FRAME_MODE_EXACT, 0, &held, nullptr));
    sp<IMemory> other;
    ASSERT_EQ(OK, grabber.grab(300, CAPTURE_FRAME_MODE_EXACT, 0, &other, nullptr));
    // Keeps the memory alive through the heap alone once other is cleared, so the grabber must
    // notice users of the heap as well as of the frame.
    sp<IMemoryHeap> heldHeap = other->getMemory();
    other.clear();
    std::vector<sp<IMemory>> more;
    for (int64_t ms : {400, 1200, 1600, 1700}) {
        sp<IMemory> m;
        ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &m, nullptr));
        EXPECT_NE(held->getMemory()->getBase(), m->getMemory()->getBase());
        EXPECT_NE(heldHeap->getBase(), m->getMemory()->getBase());
        EXPECT_TRUE(sameFrame(m, *sOracle, sOracle->onScreenAt(ms)));
        // Keeps each frame in use, so the next round cannot get its heap back.
        more.push_back(m);
    }
    // Compared after the later grabs, when any write into the held frame would show.
    EXPECT_TRUE(sameFrame(held, *sOracle, sOracle->onScreenAt(200)));
    CaptureFrame heldFrame;
    ASSERT_TRUE(parseCaptureFrame(heldHeap->getBase(), heldHeap->getSize(), &heldFrame));
    // 300 ms shows frame 7, so the header must still say 280000 µs.
    EXPECT_EQ(sOracle->ptsUs[sOracle->onScreenAt(300)], heldFrame.ptsUs);
    // The pool stays small however many frames the clients keep.
    EXPECT_EQ(6, grabber.stats().heapsAllocated);
    more.clear();
    held.clear();
    heldHeap.clear();
    // From here on the count must not grow. memory is not cleared between the grabs below, so more
    // than one free heap may be needed, and the released ones must cover that.
    const int allocated = grabber.stats().heapsAllocated;
    for (int64_t ms : {1800, 1840, 1880}) {
        ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    }
    EXPECT_EQ(allocated, grabber.stats().heapsAllocated);
}

TEST_F(FrameGrabberTest, MaxSideScalesDownKeepingTheAspect) {
    struct {
        // The limit for the longer side; 0 means no limit. A limit above the frame's size does not
        // enlarge it. For 100 the height is 240 * 100 / 320 = 75, and for 1 it would be 0.75 but
        // must still be one pixel.
        int maxSide;
        uint32_t width;
        uint32_t height;
    } cases[] = {
        {0, 320, 240}, {320, 320, 240}, {1000, 320, 240}, {160, 160, 120}, {100, 100, 75}, {1, 1, 1},
    };
    FrameGrabber grabber(sourceOf(*sMedia));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSide);
        sp<IMemory> memory;
        ASSERT_EQ(OK, grabber.grab(520, CAPTURE_FRAME_MODE_EXACT, c.maxSide, &memory, nullptr));
        const CaptureFrame frame = frameOf(memory);
        EXPECT_EQ(c.width, frame.width);
        EXPECT_EQ(c.height, frame.height);
        EXPECT_EQ(sOracle->ptsUs[13], frame.ptsUs);
        // The oracle has only full-size pictures, so pixels can be compared directly only when
        // nothing was scaled.
        if (c.width == 320) {
            EXPECT_TRUE(sameFrame(memory, *sOracle, 13));
        }
    }
    // The scaled picture is the frame's, not another: at half size each
    // pixel is near the average of its 2x2 block in the full frame.
    sp<IMemory> memory;
    ASSERT_EQ(OK, grabber.grab(520, CAPTURE_FRAME_MODE_EXACT, 160, &memory, nullptr));
    const CaptureFrame half = frameOf(memory);
    const std::string& full = sOracle->pixels[13];
    double error = 0;
    for (uint32_t y = 0; y < half.height; y++) {
        for (uint32_t x = 0; x < half.width; x++) {
            // Red, green and blue only; alpha is left out.
            for (int ch = 0; ch < 3; ch++) {
                int sum = 0;
                for (int dy = 0; dy < 2; dy++) {
                    for (int dx = 0; dx < 2; dx++) {
                        // The cast matters because char may be signed, and a bright value such as
                        // 255 would then count as -1. 320 is the full frame's width; its rows are
                        // packed.
                        sum += uint8_t(full[((y * 2 + dy) * 320 + x * 2 + dx) * 4 + ch]);
                    }
                }
                error += fabs(half.pixels[y * half.stride + x * 4 + ch] - sum / 4.0);
            }
        }
    }
    // The mean difference per colour value over 160 * 120 * 3 values. It allows for a scaling
    // filter that is not a plain 2x2 average, yet a different picture should exceed it.
    EXPECT_LT(error / (half.width * half.height * 3), 12.0);
}

// Turns a width x height RGBA image clockwise by `degrees`, pixel by pixel.
std::string turned(const std::string& image, int width, int height, int degrees) {
    std::string out(image.size(), '\0');
    // After a quarter turn a row is as long as the source is high: 320x240 becomes 240x320. The
    // number of bytes stays the same.
    const int outWidth = degrees == 180 ? width : height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            int ox = x, oy = y;
            if (degrees == 90) {
                // The top left pixel of a 320x240 image lands at (239, 0), the top right corner of
                // the result.
                ox = height - 1 - y;
                oy = x;
            } else if (degrees == 180) {
                ox = width - 1 - x;
                oy = height - 1 - y;
            } else if (degrees == 270) {
                // The top left pixel of a 320x240 image lands at (0, 319), the bottom left corner
                // of the result.
                ox = y;
                oy = width - 1 - x;
            }
            memcpy(&out[(size_t(oy) * outWidth + ox) * 4], &image[(size_t(y) * width + x) * 4], 4);
        }
    }
    return out;
}

double meanDifference(const std::string& a, const std::string& b) {
    // A huge difference makes the caller's upper limit fail for pictures of unequal size, and the
    // check for empty input avoids dividing by zero.
    if (a.size() != b.size() || a.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += fabs(double(uint8_t(a[i])) - double(uint8_t(b[i])));
    return sum / double(a.size());
}

TEST_F(FrameGrabberTest, RotatedSourceIsShownTurned) {
    // The display matrix as ffmpeg writes it for a "rotate" tag over the
    // fixture's own frames. Those frames, turned here as the matrix says,
    // must match pixel for pixel; and the turn must agree with the ffmpeg
    // command's own (which turns before converting to RGBA, so its pixels
    // differ slightly).
    for (int rotate : {90, 180, 270}) {
        SCOPED_TRACE(rotate);
        const std::string name = "rotate" + std::to_string(rotate) + ".mp4";
        // Copying the stream leaves the coded frames as they are, so the fixture's oracle, once
        // turned, holds the exact expected pixels.
        const std::string path =
                makeFixture(name, {"-i", *sMedia, "-c", "copy", "-metadata:s:v", "rotate=" + std::to_string(rotate)});
        ASSERT_FALSE(path.empty());
        std::string probe;
        ASSERT_TRUE(runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream_side_data=rotation", "-of", "default=nw=1:nk=1", path},
                               &probe));
        // ffprobe counts counterclockwise and turned() clockwise, hence the minus sign. Adding 360
        // is needed because % keeps the sign: -90 gives 90, and 90 gives -90 and then 270.
        const int turn = ((-atoi(probe.c_str())) % 360 + 360) % 360;
        // Output without a rotation reads as 0, and the test would then have no turn to check.
        ASSERT_NE(0, turn);
        EXPECT_EQ(rotate == 180, turn == 180);
        // A copy, because the other tests share sOracle.
        Oracle turnedOracle = *sOracle;
        if (turn != 180) std::swap(turnedOracle.width, turnedOracle.height);
        // The size before turning has to come from sOracle, since turnedOracle may already have
        // its sides swapped.
        for (std::string& image : turnedOracle.pixels) image = turned(image, sOracle->width, sOracle->height, turn);

        std::string shownFirst;
        ASSERT_TRUE(runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                                "-pix_fmt", "rgba", "-"},
                               &shownFirst));
        EXPECT_LT(meanDifference(turnedOracle.pixels[0], shownFirst), 2.0) << "turned the other way";

        FrameGrabber grabber(sourceOf(path));
        for (int64_t ms : {0, 530, 1300}) {
            SCOPED_TRACE(ms);
            sp<IMemory> memory;
            ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
            EXPECT_TRUE(sameFrame(memory, turnedOracle, turnedOracle.onScreenAt(ms)));
        }
        sp<IMemory> memory;
        ASSERT_EQ(OK, grabber.grab(530, CAPTURE_FRAME_MODE_EXACT, 100, &memory, nullptr));
        const CaptureFrame frame = frameOf(memory);
        // The limit applies to the picture as shown: 240x320 scaled to a longer side of 100 gives
        // 75x100.
        EXPECT_EQ(rotate == 180 ? 100u : 75u, frame.width);
        EXPECT_EQ(rotate == 180 ? 75u : 100u, frame.height);
    }
}

TEST_F(FrameGrabberTest, OtherContainersGiveTheSameFrames) {
    // The same stream copied into containers that index differently
    // (Matroska by presentation time from its cues, MPEG-TS not at all and
    // starting at 1.4 s): the same frames at the same times from the start.
    struct {
        const char* name;
        std::vector<std::string> args;
    } containers[] = {
        {"copy.mkv", {"-i", *sMedia, "-an", "-c", "copy"}},
        {"copy.ts", {"-i", *sMedia, "-an", "-c", "copy"}},
    };
    for (const auto& c : containers) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        FrameGrabber grabber(sourceOf(path));
        // The times jump back and forth on one grabber and touch both sides of the keyframe at 960
        // ms.
        for (int64_t ms : {1300, 0, 559, 959, 960, 1000, 1919, 5000, 700}) {
            SCOPED_TRACE(ms);
            sp<IMemory> memory;
            ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
            // Compared with the original file's oracle, not one made from the copy, so a
            // container's own starting time must not shift the answers.
            EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->onScreenAt(ms)));
            // Runs between the exact grabs, so each of those also starts from wherever a keyframe
            // grab left the decoder.
            ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_KEYFRAME, 0, &memory, nullptr));
            EXPECT_TRUE(sameFrame(memory, *sOracle, sOracle->keyframeAt(ms)));
        }
    }
}

TEST_F(FrameGrabberTest, OtherCodecsAndColours) {
    // Each against its own decode by ffmpeg: VP8 in WebM (hidden alternate
    // reference frames; cues indexed by presentation time), and H.264
    // tagged with the BT.709 matrix, in full range, and with a matrix code
    // that names none.
    struct {
        const char* name;
        std::vector<std::string> args;
    } codecs[] = {
        {"vp8.webm", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "libvpx",
                      "-g", "12", "-auto-alt-ref", "1", "-lag-in-frames", "8", "-deadline", "realtime"}},
        {"bt709.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "libx264",
                       "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
                       "bt709", "-color_trc", "bt709"}},
        {"full-range.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "2", "-c:v", "libx264",
                            "-g", "12", "-bf", "2", "-pix_fmt", "yuvj420p"}},
        // A matrix code no standard names, as a corrupt stream may carry.
        {"odd-matrix.mp4", {"-i", *sMedia, "-an", "-c", "copy", "-bsf:v", "h264_metadata=matrix_coefficients=58"}},
    };
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFixture(c.name, c.args);
        ASSERT_FALSE(path.empty());
        // These files have their own pictures or colours, so the fixture's oracle does not apply.
        // It is new for each file because loadOracle appends.
        Oracle oracle;
        ASSERT_TRUE(loadOracle(path, &oracle));
        FrameGrabber grabber(sourceOf(path));
        // 3000 lies after the end of the two-second clips, and 100 then has to bring the decoder
        // back from there.
        for (int64_t ms : {0, 559, 500, 700, 959, 1500, 1510, 1900, 3000, 100}) {
            SCOPED_TRACE(ms);
            sp<IMemory> memory;
            ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
            EXPECT_TRUE(sameFrame(memory, oracle, oracle.onScreenAt(ms)));
            ASSERT_EQ(OK, grabber.grab(ms, CAPTURE_FRAME_MODE_KEYFRAME, 0, &memory, nullptr));
            EXPECT_TRUE(sameFrame(memory, oracle, oracle.keyframeAt(ms)));
        }
    }
}

// Open groups of pictures: a keyframe's leading pictures are shown before
// it but decoded after it, referring back to the group before. Keyframe
// mode decodes the keyframe alone; exact mode never starts from the
// keyframe after the target (where a seek by decoding time lands just
// before a keyframe) only to go back.
TEST_F(FrameGrabberTest, OpenGopsKeyframeAloneAndExactFromTheKeyframeBefore) {
    std::vector<std::string> paths = {openGopMp4()};
    std::string encoders;
    if (runCommand({"ffmpeg", "-hide_banner", "-encoders"}, &encoders) && encoders.find(" libx265 ") != std::string::npos) {
        paths.push_back(makeFixture("open-gop-hevc.mp4",
                                    {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v",
                                     "libx265", "-preset", "ultrafast", "-x265-params",
                                     "keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=3:log-level=error",
                                     "-pix_fmt", "yuv420p"}));
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(path.empty());
        Oracle oracle;
        ASSERT_TRUE(loadOracle(path, &oracle));
        int checked = 0;
        for (size_t k = 1; k < oracle.ptsUs.size(); k++) {
            if (!oracle.key[k]) continue;
            const int64_t keyMs = oracle.ptsUs[k] / 1000;
            for (int64_t ms : {keyMs - 1, keyMs, keyMs + 1}) {
                SCOPED_TRACE(ms);
                FrameGrabber keyframes(sourceOf(path));
                sp<IMemory> memory;
                ASSERT_EQ(OK, keyframes.grab(ms, CAPTURE_FRAME_MODE_KEYFRAME, 0, &memory, nullptr));
                EXPECT_TRUE(sameFrame(memory, oracle, oracle.keyframeAt(ms)));
                EXPECT_EQ(1, keyframes.stats().decodedFrames);

                FrameGrabber exact(sourceOf(path));
                ASSERT_EQ(OK, exact.grab(ms, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
                EXPECT_TRUE(sameFrame(memory, oracle, oracle.onScreenAt(ms)));
                EXPECT_EQ(0, exact.stats().keyframesPastTarget);
                checked++;
            }
        }
        EXPECT_GE(checked, 6) << "the fixture has fewer keyframes than the test needs";
    }
}

TEST_F(FrameGrabberTest, VideoStartingAfterTheSource) {
    // Audio from 0, video from 300 ms: before 300 ms the first frame is on
    // screen, found without seeking back again and again.
    const std::string path = makeFixture("late-video.mp4", {"-i", *sMedia, "-itsoffset", "0.3", "-i", *sMedia, "-map",
                                                            "1:v", "-map", "0:a", "-c", "copy"});
    ASSERT_FALSE(path.empty());
    Oracle oracle;
    ASSERT_TRUE(loadOracle(path, &oracle));
    // Confirms that the delay survived the copy; without it the cases below would not test a late
    // video.
    ASSERT_EQ(300000, oracle.ptsUs[0]);
    for (int64_t ms : {0, 150, 299, 300, 301, 1000}) {
        SCOPED_TRACE(ms);
        for (int mode : {CAPTURE_FRAME_MODE_EXACT, CAPTURE_FRAME_MODE_KEYFRAME}) {
            // New for each time and mode, so the counters below cover a single grab.
            FrameGrabber grabber(sourceOf(path));
            sp<IMemory> memory;
            ASSERT_EQ(OK, grabber.grab(ms, mode, 0, &memory, nullptr));
            // Before 300 ms both modes expect frame 0. At 1000 ms the video is 700 ms in, so exact
            // mode expects frame 17 (980 ms) and keyframe mode frame 12 (780 ms).
            const size_t expected = mode == CAPTURE_FRAME_MODE_EXACT ? oracle.onScreenAt(ms) : oracle.keyframeAt(ms);
            EXPECT_TRUE(sameFrame(memory, oracle, expected));
            // The sum leaves room for one open and one seek, or for a second open in place of the
            // seek.
            EXPECT_LE(grabber.stats().seeks + grabber.stats().opens, 2);
        }
    }
}

TEST_F(FrameGrabberTest, SourcesWithoutVideoOrMedia) {
    const std::string audio = makeFixture("audio.m4a", {"-i", *sMedia, "-vn", "-c", "copy"});
    ASSERT_FALSE(audio.empty());
    const std::string junk = fixtureDir() + "/junk.bin";
    ASSERT_TRUE(writeFile(junk, randomBytes(50000, 3)));
    const std::string bytes = readFile(*sMedia);
    const std::string truncated = fixtureDir() + "/truncated.mp4";
    // Keeps the first two thirds of a real file. The case expects the same NO_INIT as random
    // bytes, not frames from the part that is left.
    ASSERT_TRUE(writeFile(truncated, bytes.substr(0, bytes.size() * 2 / 3)));
    struct {
        const char* what;
        std::string path;
        status_t status;
        // 320 * 239 is one row less than the fixture's 320 * 240. A video stream over the limit
        // gives the same status as a file that has none.
        int64_t maxFramePixels;
    } cases[] = {
        {"audio only", audio, NAME_NOT_FOUND, MediaSource::kMaxFramePixels},
        {"random bytes", junk, NO_INIT, MediaSource::kMaxFramePixels},
        {"truncated", truncated, NO_INIT, MediaSource::kMaxFramePixels},
        {"frames larger than allowed", *sMedia, NAME_NOT_FOUND, 320 * 239},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameGrabber grabber(sourceOf(c.path, c.maxFramePixels));
        for (int i = 0; i < 2; i++) {  // and the same answer again, without probing again
            sp<IMemory> memory;
            // Starts at 0, so a negative value shows that the failing grab reported an ffmpeg
            // error, on the second round too.
            int ffmpegError = 0;
            EXPECT_EQ(c.status, grabber.grab(100, CAPTURE_FRAME_MODE_EXACT, 0, &memory, &ffmpegError));
            EXPECT_LT(ffmpegError, 0);
            EXPECT_EQ(nullptr, memory.get());
        }
        // Still 1 after two grabs: the failure is remembered along with its error code.
        EXPECT_EQ(1, grabber.stats().opens);
    }
}

TEST_F(FrameGrabberTest, CancelledGrabGivesUp) {
    // Shared with the grabber, so the test can raise the flag after the grabber was built.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    FrameGrabber grabber(sourceOf(*sMedia), cancel);
    sp<IMemory> memory;
    // Succeeds while the flag is down, so the next grab cancels a decoder that already works, and
    // memory holds a frame that it has to clear.
    ASSERT_EQ(OK, grabber.grab(100, CAPTURE_FRAME_MODE_EXACT, 0, &memory, nullptr));
    cancel->store(true);
    int ffmpegError = 0;
    // 1500 ms is in another group than 100 ms, so the answer needs new reading and decoding, which
    // the flag must stop.
    EXPECT_EQ(TIMED_OUT, grabber.grab(1500, CAPTURE_FRAME_MODE_EXACT, 0, &memory, &ffmpegError));
    EXPECT_EQ(AVERROR_EXIT, ffmpegError);
    EXPECT_EQ(nullptr, memory.get());
}

}  // namespace
}  // namespace android
