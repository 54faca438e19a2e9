// The capture service's remote captures driven by the client object across
// the loopback transport: the tool's flows (describe a source, grab a frame,
// write a clip), the errors a bad source or window or output gets, the
// clock, and the parameter table.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <log/log_capture.h>

#include "ClipWriter.h"
#include "MediaFixtures.h"
#include "ServiceTestSupport.h"
#include "WarmSources.h"

namespace android {
namespace {

using test::EventLog;
using test::Report;

class SessionTest : public test::ServiceTest {
protected:
    // A file of `bytes` (random, or the first `keep` bytes of a fixture).
    // A new fixture file holding `bytes`; its path.
    std::string writeFile(const std::string& name, const std::string& bytes) {
        const std::string path = test::scratchPath(name);
        EXPECT_TRUE(test::writeFile(path, bytes));
        return path;
    }
    int openOutput(const std::string& path) {
        return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
};

TEST_F(SessionTest, PreparedEventDescribesTheSource) {
    struct Case {
        std::string path;
        const char* format;  // part of the container's name
        const char* video;
        const char* audio;
        int sampleRate;
    } cases[] = {
            {test::h264Mp4(), "mp4", "h264", "aac", 44100},
            {test::h264Mkv(), "matroska", "h264", "aac", 44100},
            {test::vp9Webm(), "webm", "vp9", "opus", 48000},
            {test::vp8Webm(), "webm", "vp8", "vorbis", 44100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        Report r;
        ASSERT_TRUE(prepare(c, events, k.path, &r));
        ASSERT_TRUE(r.hasInfo);
        EXPECT_NEAR(4000, r.info.durationMs, 60);
        EXPECT_NE(nullptr, strstr(r.info.format.c_str(), k.format)) << r.info.format.c_str();
        ASSERT_EQ(2u, r.info.streams.size());
        const CaptureStreamInfo& v = r.info.streams[0];
        const CaptureStreamInfo& a = r.info.streams[1];
        EXPECT_EQ(CAPTURE_STREAM_VIDEO, v.type);
        EXPECT_STREQ(k.video, v.codec.c_str());
        EXPECT_EQ(320, v.width);
        EXPECT_EQ(240, v.height);
        EXPECT_EQ(25, v.fpsNum / std::max(1, v.fpsDen));
        EXPECT_EQ(0, v.rotation);
        EXPECT_EQ(CAPTURE_STREAM_AUDIO, a.type);
        EXPECT_STREQ(k.audio, a.codec.c_str());
        EXPECT_EQ(k.sampleRate, a.sampleRate);
        EXPECT_EQ(1, a.channels);
        c->disconnect();
    }
    EXPECT_TRUE(waitForNoSessions());
}

TEST_F(SessionTest, RotationIsReportedAsDisplayed) {
    const std::string rotated = test::makeFixture(
            "rotated.mp4", {"-i", test::h264Mp4(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    // ffprobe gives the display matrix's turn counter-clockwise; what
    // applications get is the clockwise turn that shows it upright.
    std::string turn;
    ASSERT_TRUE(test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream_side_data=rotation", "-of", "csv=p=0", rotated},
                                 &turn));
    const int ccw = atoi(turn.c_str());
    ASSERT_NE(0, ccw);
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    Report r;
    ASSERT_TRUE(prepare(c, events, rotated, &r));
    ASSERT_FALSE(r.info.streams.empty());
    EXPECT_EQ(((-ccw) % 360 + 360) % 360, r.info.streams[0].rotation);
    c->disconnect();
}

// Sources that are not media, or cut short before their index: an error
// event with the reason, and the service goes on serving.
TEST_F(SessionTest, BadSourcesGetAnErrorEvent) {
    const std::string mp4 = test::readFile(test::h264Mp4());
    const std::string faststart = test::readFile(test::makeFixture(
            "faststart.mp4", {"-i", test::h264Mp4(), "-c", "copy", "-movflags", "+faststart"}));
    const std::string noise = test::randomBytes(64 * 1024, 12345);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
            {"random bytes", noise},
            {"text", std::string(5000, 'a')},
            {"an MP4 cut before its index", mp4.substr(0, mp4.size() / 2)},
            {"a header alone", mp4.substr(0, 64)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_EQ(OK, setSource(c, writeFile("bad.bin", k.bytes)));
        ASSERT_EQ(OK, c->prepare());
        Report r;
        ASSERT_TRUE(events->waitFor([](const Report& r) {
            return r.msg == CAPTURE_MSG_PREPARED || r.msg == CAPTURE_MSG_ERROR;
        }, &r, "prepare"));
        EXPECT_EQ(CAPTURE_MSG_ERROR, r.msg);
        EXPECT_EQ(CAPTURE_ERROR_NOT_MEDIA, r.ext1);
        EXPECT_NE(0, r.ext2);
        c->disconnect();
    }
    // Cut short after its index: what the data holds is served, and said to
    // be cut short.
    {
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        Report r;
        ASSERT_TRUE(prepare(c, events, writeFile("cut.mp4", faststart.substr(0, faststart.size() / 3)), &r));
        EXPECT_TRUE(r.info.truncated);
        EXPECT_GT(r.info.durationMs, 500);
        EXPECT_LT(r.info.durationMs, 2500);
        c->disconnect();
    }
    // Media, but nothing in it to decode: subtitles alone.
    {
        const std::string srt = writeFile("only.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n");
        const std::string subtitles = test::makeFixture("subtitles.mkv", {"-i", srt});
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_EQ(OK, setSource(c, subtitles));
        ASSERT_EQ(OK, c->prepare());
        Report r;
        ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_ERROR, &r));
        EXPECT_EQ(CAPTURE_ERROR_UNSUPPORTED, r.ext1);
        c->disconnect();
    }
    // Still serving.
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    EXPECT_TRUE(prepare(c, events, test::h264Mp4()));
    c->disconnect();
}

// The frame flow: start, the stream reported ready, grabs at times.
TEST_F(SessionTest, FramesAfterStart) {
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_STREAM_READY));
    for (int at : {0, 1000, 1010, 2500, 3999, 9000}) {
        SCOPED_TRACE(at);
        sp<IMemory> frame = c->getCaptureFrame(at);
        ASSERT_NE(nullptr, frame.get());
        CaptureFrame f;
        ASSERT_TRUE(parseCaptureFrame(frame->pointer(), frame->size(), &f));
        EXPECT_EQ(320u, f.width);
        EXPECT_EQ(240u, f.height);
        // The frame on screen at `at`: 25 fps, the last one at 3960 ms.
        const int64_t expected = std::min(at, 3960) / 40 * 40 * 1000;
        EXPECT_EQ(expected, f.ptsUs);
    }
    EXPECT_EQ(nullptr, c->getCaptureFrame(-1).get());

    // A smaller frame, aspect kept.
    ASSERT_EQ(OK, c->setParameter(CAPTURE_PARAM_MAX_FRAME_SIDE, 160));
    sp<IMemory> small = c->getCaptureFrame(500);
    ASSERT_NE(nullptr, small.get());
    CaptureFrame f;
    ASSERT_TRUE(parseCaptureFrame(small->pointer(), small->size(), &f));
    EXPECT_EQ(160u, f.width);
    EXPECT_EQ(120u, f.height);
    c->disconnect();
}

// Waits until `log` holds a line containing `text`.
::testing::AssertionResult logged(const LogCapture& log, const char* text) {
    const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
    for (;;) {
        for (const std::string& m : log.messages()) {
            if (m.find(text) != std::string::npos) return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "no line: " << text;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t linesWith(const LogCapture& log, const char* text) {
    size_t n = 0;
    for (const std::string& m : log.messages()) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// The stream check of a start decodes nothing once a grab has given a frame
// (a client that starts in order to grab asks at once); without one it is
// made after a short wait, so that a client that only starts still hears of
// a stream that does not decode, and a grab that fails leaves it to be made.
TEST_F(SessionTest, StreamCheckWaitsForAGrab) {
    // Described by its index, but with its media data zeroed nothing decodes.
    std::string bytes = test::readFile(test::h264Mp4());
    const size_t mdat = bytes.find("mdat");
    ASSERT_TRUE(mdat != std::string::npos && mdat >= 4);
    const auto* box = reinterpret_cast<const unsigned char*>(bytes.data() + mdat - 4);
    const size_t boxSize = size_t(box[0]) << 24 | size_t(box[1]) << 16 | size_t(box[2]) << 8 | box[3];
    ASSERT_GT(boxSize, 8u);
    ASSERT_LE(mdat - 4 + boxSize, bytes.size());
    std::fill(bytes.begin() + ptrdiff_t(mdat + 4), bytes.begin() + ptrdiff_t(mdat - 4 + boxSize), '\0');
    const std::string blank = writeFile("blank.mp4", bytes);
    const std::string good = test::h264Mp4();
    struct Case {
        const char* what;
        const std::string& path;
        bool grab;     // a grab right after the start
        bool checked;  // the check decodes
        bool error;    // an error event follows
    } cases[] = {
            {"a frame grabbed at once", good, true, false, false},
            {"no grab", good, false, true, false},
            {"no grab, nothing decodes", blank, false, true, true},
            {"a grab that fails", blank, true, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LogCapture log("mediacaptured");
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_TRUE(prepare(c, events, k.path));
        ASSERT_EQ(OK, c->start());
        if (k.grab) {
            EXPECT_EQ(k.path == good, c->getCaptureFrame(1000) != nullptr);
        }
        ASSERT_TRUE(logged(log, k.checked ? "checking that the stream decodes" : "a grab decoded the stream"));
        if (k.error) {
            Report r;
            ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_ERROR, &r));
            EXPECT_EQ(CAPTURE_ERROR_NOT_MEDIA, r.ext1);
        } else if (k.checked) {
            ASSERT_TRUE(logged(log, "the stream decodes from"));
        }
        EXPECT_EQ(1u, events->count(CAPTURE_MSG_STREAM_READY));
        c->disconnect();
        ASSERT_TRUE(waitForNoSessions());
        EXPECT_EQ(k.error ? 1u : 0u, events->count(CAPTURE_MSG_ERROR));
        EXPECT_EQ(k.checked ? 1u : 0u, linesWith(log, "checking that the stream decodes"));
    }
}

// Each frame a client keeps holds a heap of the service's. The frames held
// at once are bounded: past the bound a request is refused with NO_MEMORY,
// a heap kept without its frame still counts, and letting go makes room.
// The frames kept meanwhile stay as they were handed out.
TEST_F(SessionTest, FramesKeptAtOnceAreBounded) {
    constexpr int kMax = MediaCaptureSession::kMaxLiveFrames;
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_STREAM_READY));
    auto ptsOf = [](const sp<IMemory>& frame) {
        CaptureFrame f;
        return parseCaptureFrame(frame->pointer(), frame->size(), &f) ? f.ptsUs : -1;
    };
    std::vector<sp<IMemory>> kept;
    for (int i = 0; i < kMax; i++) {
        status_t status = UNKNOWN_ERROR;
        kept.push_back(c->getCaptureFrame(400 * i, &status));
        ASSERT_EQ(OK, status) << i;
        ASSERT_NE(nullptr, kept.back().get());
    }
    status_t status = OK;
    EXPECT_EQ(nullptr, c->getCaptureFrame(0, &status).get());
    EXPECT_EQ(NO_MEMORY, status);

    sp<IMemoryHeap> heap = kept.back()->getMemory();
    ASSERT_NE(nullptr, heap.get());
    kept.pop_back();
    mDriver->waitIdle();
    EXPECT_EQ(nullptr, c->getCaptureFrame(0, &status).get());
    EXPECT_EQ(NO_MEMORY, status) << "a heap held without its frame is not counted";

    heap.clear();
    kept.erase(kept.begin());
    mDriver->waitIdle();
    for (int at : {3000, 3200}) {
        kept.push_back(c->getCaptureFrame(at, &status));
        ASSERT_EQ(OK, status) << at;
        EXPECT_EQ(int64_t(at) * 1000, ptsOf(kept.back()));
    }
    for (int i = 0; i < kMax - 2; i++) EXPECT_EQ(int64_t(400 * (i + 1)) * 1000, ptsOf(kept[i])) << i;
    EXPECT_EQ(nullptr, c->getCaptureFrame(0, &status).get());
    EXPECT_EQ(NO_MEMORY, status);

    // The bound is the session's: another client of the same process has
    // frames of its own.
    sp<EventLog> otherEvents;
    sp<MediaCapture> other = connect(&otherEvents);
    ASSERT_TRUE(prepare(other, otherEvents, test::h264Mp4()));
    ASSERT_EQ(OK, other->start());
    EXPECT_NE(nullptr, other->getCaptureFrame(0, &status).get());
    EXPECT_EQ(OK, status);
    other->disconnect();
    c->disconnect();
}

// The clip flow: output, container, window, then a capture deferred until
// the stream is ready; progress rises to the end, then the file is done.
TEST_F(SessionTest, ClipOfAWindow) {
    const auto all = test::frameSums(test::h264Mp4());
    struct Case {
        int format;
        const char* name;
    } cases[] = {{CAPTURE_OUTPUT_FORMAT_MP4, "clip.mp4"},
                 {CAPTURE_OUTPUT_FORMAT_MATROSKA, "clip.mkv"},
                 {CAPTURE_OUTPUT_FORMAT_AUTO, "auto.mp4"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
        const std::string out = test::scratchPath(k.name);
        const int fd = openOutput(out);
        ASSERT_EQ(OK, c->setOutputFile(fd));
        close(fd);
        ASSERT_EQ(OK, c->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, k.format));
        ASSERT_EQ(OK, c->setStartEndTime(1000, 3000));
        ASSERT_EQ(OK, c->startCapture());
        ASSERT_TRUE(events->waitFor([](const Report& r) {
            return r.msg == CAPTURE_MSG_CAPTURE_COMPLETE || r.msg == CAPTURE_MSG_ERROR;
        }, nullptr, "capture end"));
        ASSERT_EQ(1u, events->count(CAPTURE_MSG_CAPTURE_COMPLETE));
        std::vector<int> progress;
        for (const Report& r : events->reports()) {
            if (r.msg == CAPTURE_MSG_INFO && r.ext1 == CAPTURE_INFO_PROGRESS) progress.push_back(r.ext2);
        }
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(1000, progress.back());
        for (size_t i = 1; i < progress.size(); i++) EXPECT_LE(progress[i] - progress[i - 1], 50);
        auto got = test::sumsOf(test::frameSums(out));
        // 1000 ms is not a keyframe (every 480 ms): MP4 starts exactly
        // there and ends exactly at 3000 ms; Matroska starts at the
        // keyframe before (960 ms) and may show, after the window, a frame
        // that one inside it needed as a reference.
        if (k.format == CAPTURE_OUTPUT_FORMAT_MATROSKA) {
            const auto window = test::sumsIn(all, 960, 3000);
            ASSERT_GE(got.size(), window.size());
            EXPECT_LE(got.size(), window.size() + 2);
            got.resize(window.size());
            EXPECT_EQ(window, got);
        } else {
            EXPECT_EQ(test::sumsIn(all, 1000, 3000), got);
        }
        c->disconnect();
    }
}

// The range narrows the window it lies in.
TEST_F(SessionTest, CaptureRangeNarrowsTheWindow) {
    const auto all = test::frameSums(test::h264Mp4());
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
    const std::string out = test::scratchPath("range.mp4");
    const int fd = openOutput(out);
    ASSERT_EQ(OK, c->setOutputFile(fd));
    close(fd);
    ASSERT_EQ(OK, c->setStartEndTime(500, 3500));
    ASSERT_EQ(OK, c->setCaptureRange(1200, 2200));
    ASSERT_EQ(OK, c->startCapture());
    ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_CAPTURE_COMPLETE));
    EXPECT_EQ(test::sumsIn(all, 1200, 2200), test::sumsOf(test::frameSums(out)));
    c->disconnect();
}

TEST_F(SessionTest, BadWindowsAndOutputsGetAnErrorEventAndNoFile) {
    struct Case {
        const char* what;
        int start;
        int end;
        bool writable;
        int error;
    } cases[] = {
            {"start at the end", 1000, 1000, true, CAPTURE_ERROR_OUT_OF_RANGE},
            {"start after the end", 2000, 1000, true, CAPTURE_ERROR_OUT_OF_RANGE},
            {"outside the source", 5000, 6000, true, CAPTURE_ERROR_OUT_OF_RANGE},
            {"a read-only output", 0, 1000, false, CAPTURE_ERROR_OUTPUT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
        const std::string out = test::scratchPath("bad.mp4");
        const int fd = k.writable ? openOutput(out) : open(test::h264Mp4().c_str(), O_RDONLY);
        c->setOutputFile(fd);
        close(fd);
        c->setStartEndTime(k.start, k.end);
        c->startCapture();
        Report r;
        ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_ERROR, &r));
        EXPECT_EQ(k.error, r.ext1);
        EXPECT_EQ(0u, events->count(CAPTURE_MSG_CAPTURE_COMPLETE));
        if (k.writable) {
            EXPECT_EQ("", test::readFile(out));
        }
        c->disconnect();
    }
}

TEST_F(SessionTest, StopCaptureReturnsWithAFinishedFile) {
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_STREAM_READY));
    const std::string out = test::scratchPath("stopped.mp4");
    const int fd = openOutput(out);
    c->setOutputFile(fd);
    close(fd);
    ASSERT_EQ(OK, c->startCapture());
    ASSERT_EQ(OK, c->stopCapture());
    // Whether it stopped early or had finished: a file that plays, holding
    // the window's first frames.
    auto all = test::sumsOf(test::frameSums(test::h264Mp4()));
    auto got = test::sumsOf(test::frameSums(out));
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), all.size());
    all.resize(got.size());
    EXPECT_EQ(all, got);
    c->disconnect();
}

TEST_F(SessionTest, ClockRunsPausesSeeksAndReportsTheEnd) {
    sp<EventLog> events;
    sp<MediaCapture> c = connect(&events);
    ASSERT_TRUE(prepare(c, events, test::h264Mp4()));
    int pos = -1;
    ASSERT_EQ(OK, c->getCurrentPosition(&pos));
    EXPECT_EQ(0, pos);
    ASSERT_EQ(OK, c->start());
    ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_STREAM_READY));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(OK, c->pause());
    ASSERT_EQ(OK, c->getCurrentPosition(&pos));
    EXPECT_GE(pos, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    int later = -1;
    ASSERT_EQ(OK, c->getCurrentPosition(&later));
    EXPECT_EQ(pos, later);
    ASSERT_EQ(OK, c->seekTo(3950));
    ASSERT_EQ(OK, c->getCurrentPosition(&pos));
    EXPECT_EQ(3950, pos);
    ASSERT_EQ(OK, c->start());
    Report end;
    ASSERT_TRUE(events->waitFor([](const Report& r) {
        return r.msg == CAPTURE_MSG_INFO && r.ext1 == CAPTURE_INFO_END_OF_STREAM;
    }, &end, "end of stream"));
    ASSERT_EQ(OK, c->getCurrentPosition(&pos));
    EXPECT_EQ(end.ext2, pos);
    EXPECT_NEAR(4000, pos, 60);
    ASSERT_EQ(OK, c->stop());
    ASSERT_EQ(OK, c->getCurrentPosition(&pos));
    EXPECT_EQ(0, pos);
    c->disconnect();
}

// A client of the remote capture itself, in this process: it counts what
// it is told.
class CountingClient : public BnMediaCaptureClient {
public:
    void notify(int msg, int /*ext1*/, int /*ext2*/, const Parcel* /*obj*/) override {
        if (msg == CAPTURE_MSG_CAPTURE_COMPLETE) completes++;
        if (msg == CAPTURE_MSG_PREPARED) prepared = true;
    }
    // Whether the prepared event came before the deadline.
    bool waitPrepared() const {
        const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
        while (!prepared && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return prepared;
    }
    std::atomic<int> completes{0};
    std::atomic<bool> prepared{false};
};

// Capture after capture on one remote capture, each started the moment the
// last one lets it (while that one may still be reporting its end), some
// stopped at once: every one ends, none hangs.
TEST_F(SessionTest, CapturesBackToBack) {
    sp<CountingClient> client = new CountingClient();
    sp<IMediaCapture> session = mService->createMediaCapture(getpid(), client);
    ASSERT_NE(nullptr, session.get());
    // The remote capture takes over the descriptors it is given.
    ASSERT_EQ(OK, session->setDataSource(open(test::h264Mp4().c_str(), O_RDONLY), 0, 1LL << 40));
    ASSERT_EQ(OK, session->prepare());
    ASSERT_TRUE(client->waitPrepared());
    const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
    ASSERT_EQ(OK, session->setOutputFile(openOutput(test::scratchPath("back-to-back.mkv"))));
    ASSERT_EQ(OK, session->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, CAPTURE_OUTPUT_FORMAT_MATROSKA));
    ASSERT_EQ(OK, session->setStartEndTime(0, 400));
    for (int i = 0; i < 20; i++) {
        status_t err;
        while ((err = session->startCapture()) == INVALID_OPERATION) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        }
        ASSERT_EQ(OK, err);
        if (i % 3 == 0) {
            ASSERT_EQ(OK, session->stopCapture());
        }
    }
    session->disconnect();
    EXPECT_GT(client->completes.load(), 0);
}

// A client process that lets go of its remote capture without
// disconnecting (its proxy goes, and with it the transport's reference)
// releases it, whatever it was doing: the service forgets it, its threads
// end, and it lets go of the client.
// A session released leaves its source warm for the next session over the
// same bytes, which prepares and grabs from where it stopped; a file that
// changed since (new bytes, or only a new time) is opened afresh.
TEST_F(SessionTest, WarmSourcesServeOnlyTheSameBytes) {
    struct Grab {
        int64_t ptsUs = -1;
        std::string pixels;
    };
    auto grabIn = [&](const std::string& path, int ms) {
        Grab g;
        sp<EventLog> events;
        sp<MediaCapture> c = connect(&events);
        EXPECT_TRUE(prepare(c, events, path));
        EXPECT_EQ(OK, c->start());
        sp<IMemory> frame = c->getCaptureFrame(ms);
        CaptureFrame f;
        if (frame != nullptr && parseCaptureFrame(frame->pointer(), frame->size(), &f)) {
            g.ptsUs = f.ptsUs;
            g.pixels.assign(reinterpret_cast<const char*>(f.pixels), size_t(f.stride) * f.height);
        }
        frame.clear();
        c->disconnect();
        EXPECT_TRUE(waitForNoSessions());
        return g;
    };
    WarmSources& warm = WarmSources::shared();
    warm.clear();
    const std::string original = test::readFile(test::h264Mp4());
    const std::string path = writeFile("warm.mp4", original);
    const std::string other = test::readFile(test::makeFixture(
            "warm-other.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264",
                               "-preset", "veryfast", "-g", "12", "-pix_fmt", "yuv420p"}));
    ASSERT_FALSE(other.empty());

    WarmSources::Stats before = warm.stats();
    const Grab cold = grabIn(path, 1000);
    EXPECT_EQ(before.hits, warm.stats().hits);
    EXPECT_EQ(before.kept + 1, warm.stats().kept);
    // Later in the same group, then the same time again: served warm, and
    // the frames are those of a fresh grab.
    for (int ms : {1040, 1040}) {
        before = warm.stats();
        const Grab g = grabIn(path, ms);
        EXPECT_EQ(before.hits + 1, warm.stats().hits) << ms;
        EXPECT_EQ(1040000, g.ptsUs);
        warm.clear();
        const Grab fresh = grabIn(path, ms);
        EXPECT_TRUE(g.pixels == fresh.pixels) << "a warm grab differs from a fresh one";
    }
    ASSERT_EQ(1000000, cold.ptsUs);

    struct Change {
        const char* what;
        std::string bytes;
        int64_t shiftSeconds;
    } changes[] = {
            {"the same bytes, a new modification time", original, 5},
            {"new bytes in the same file", other, 0},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        warm.clear();
        ASSERT_EQ(1000000, grabIn(path, 1000).ptsUs);
        struct stat st = {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        const ino_t inode = st.st_ino;
        ASSERT_TRUE(test::writeFile(path, change.bytes));
        if (change.shiftSeconds != 0) {
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            times[1].tv_sec += change.shiftSeconds;
            ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        }
        ASSERT_EQ(0, stat(path.c_str(), &st));
        ASSERT_EQ(inode, st.st_ino) << "the file was replaced, not changed";
        before = warm.stats();
        const Grab changed = grabIn(path, 1000);
        EXPECT_EQ(before.hits, warm.stats().hits) << "served from what was kept of the old bytes";
        warm.clear();
        const Grab fresh = grabIn(path, 1000);
        EXPECT_TRUE(changed.pixels == fresh.pixels);
        EXPECT_EQ(change.bytes == original, changed.pixels == cold.pixels);
    }
    warm.clear();
}

// Clips of one source by session after session: each clip starts from a
// demuxer kept ready for it (the probe's, or one the warm source opened in
// the background), and each is byte for byte the clip a demuxer opened for
// it alone writes, windows at the source's start (read from where the
// demuxer stands, without a seek) and later ones alike.
TEST_F(SessionTest, ClipsFromKeptDemuxersAreTheSameFiles) {
    const std::string path = writeFile("clips.mp4", test::readFile(test::h264Mp4()));
    struct Window {
        int from, to, format;
    } windows[] = {{0, 1000, CAPTURE_OUTPUT_FORMAT_MP4},
                   {1500, 2500, CAPTURE_OUTPUT_FORMAT_MP4},
                   {0, 1200, CAPTURE_OUTPUT_FORMAT_MATROSKA}};
    // MP4 files are compared whole; the Matroska muxer writes a random
    // segment identifier, so there the packets (times, sizes, flags, data
    // checksums) are.
    auto contentOf = [](const std::string& file, int format) {
        if (format == CAPTURE_OUTPUT_FORMAT_MP4) return test::readFile(file);
        std::string packets;
        EXPECT_TRUE(test::runCommand({"ffprobe", "-v", "error", "-show_entries",
                                      "packet=stream_index,pts,dts,duration,size,flags,data_hash", "-show_data_hash", "MD5",
                                      "-of", "csv", file},
                                     &packets));
        return packets;
    };
    auto reference = [&](const Window& w) {
        sp<MediaSource> source;
        EXPECT_EQ(OK, MediaSource::create(open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, INT64_MAX, &source));
        InputFormatPtr demuxer;
        EXPECT_EQ(0, source->openDemuxer(&demuxer));
        const std::string out = test::scratchPath("reference.clip");
        const int fd = openOutput(out);
        ClipRequest request;
        request.startMs = w.from;
        request.endMs = w.to;
        request.outputFormat = w.format;
        ClipWriter writer;
        EXPECT_EQ(0, writer.write(demuxer.get(), fd, request, nullptr).error);
        close(fd);
        return contentOf(out, w.format);
    };
    WarmSources::shared().clear();
    // The last round grabs a frame before each clip, from a source nobody
    // kept: the grab takes over the probe's demuxer, and the clip opens one.
    for (int round = 0; round < 4; round++) {
        const bool grabFirst = round == 3;
        for (const Window& w : windows) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", " << w.from << " to " << w.to);
            if (grabFirst) WarmSources::shared().clear();
            sp<EventLog> events;
            sp<MediaCapture> c = connect(&events);
            ASSERT_TRUE(prepare(c, events, path));
            if (grabFirst) {
                ASSERT_EQ(OK, c->start());
                ASSERT_NE(nullptr, c->getCaptureFrame(w.from + 500).get());
            }
            const std::string out = test::scratchPath("kept.clip");
            const int fd = openOutput(out);
            ASSERT_EQ(OK, c->setOutputFile(fd));
            close(fd);
            ASSERT_EQ(OK, c->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, w.format));
            ASSERT_EQ(OK, c->setStartEndTime(w.from, w.to));
            ASSERT_EQ(OK, c->startCapture());
            ASSERT_TRUE(events->waitFor([](const Report& r) {
                return r.msg == CAPTURE_MSG_CAPTURE_COMPLETE || r.msg == CAPTURE_MSG_ERROR;
            }, nullptr, "capture end"));
            ASSERT_EQ(1u, events->count(CAPTURE_MSG_CAPTURE_COMPLETE));
            c->disconnect();
            ASSERT_TRUE(waitForNoSessions());
            const std::string got = contentOf(out, w.format);
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(got == reference(w)) << "a clip from a kept demuxer differs";
        }
    }
    WarmSources::shared().clear();
}

TEST_F(SessionTest, ReleasedWhenItsClientLetsGoOfIt) {
    for (const bool capturing : {false, true}) {
        SCOPED_TRACE(capturing ? "capturing" : "playing");
        const int app = mDriver->createProcess("app");
        sp<CountingClient> client = new CountingClient();
        sp<IMediaCapture> session;
        mDriver->runAs(app, [&] {
            sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(
                    defaultServiceManager()->checkService(String16("media.mediacapture")));
            ASSERT_NE(nullptr, service.get());
            session = service->createMediaCapture(getpid(), client);
            ASSERT_NE(nullptr, session.get());
            ASSERT_NE(nullptr, IInterface::asBinder(session)->remoteBinder());
            ASSERT_EQ(OK, session->setDataSource(open(test::h264Mp4().c_str(), O_RDONLY), 0, 1LL << 40));
            ASSERT_EQ(OK, session->prepare());
            ASSERT_TRUE(client->waitPrepared());
            ASSERT_EQ(OK, session->start());  // the worker waits for the end of the stream
            if (capturing) {
                ASSERT_EQ(OK, session->setOutputFile(openOutput(test::scratchPath("let-go.mp4"))));
                ASSERT_EQ(OK, session->setStartEndTime(0, 4000));
                ASSERT_EQ(OK, session->startCapture());
            }
        });
        ASSERT_NE(nullptr, session.get());
        EXPECT_EQ(1u, mService->sessionCount());
        mDriver->runAs(app, [&] {
            session.clear();
            IPCThreadState::self()->flushCommands();
        });
        EXPECT_TRUE(waitForNoSessions());
        const auto deadline = std::chrono::steady_clock::now() + test::kEventDeadline;
        while (client->getStrongCount() > 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(1, client->getStrongCount()) << "the session still holds its client";
        mDriver->killProcess(app);
        mDriver->waitIdle();
    }
}

// The remote capture itself, without the client's state machine in front:
// the parameter table and the requests it refuses.
TEST_F(SessionTest, RequestsTheRemoteCaptureRefuses) {
    sp<IMediaCapture> session = mService->createMediaCapture(getpid(), nullptr);
    ASSERT_NE(nullptr, session.get());
    struct Param {
        int key;
        int value;
        status_t expected;
    } params[] = {
            {CAPTURE_PARAM_FRAME_MODE, CAPTURE_FRAME_MODE_EXACT, OK},
            {CAPTURE_PARAM_FRAME_MODE, CAPTURE_FRAME_MODE_KEYFRAME, OK},
            {CAPTURE_PARAM_FRAME_MODE, 2, BAD_VALUE},
            {CAPTURE_PARAM_FRAME_MODE, -1, BAD_VALUE},
            {CAPTURE_PARAM_MAX_FRAME_SIDE, 0, OK},
            {CAPTURE_PARAM_MAX_FRAME_SIDE, kCaptureMaxFrameSide, OK},
            {CAPTURE_PARAM_MAX_FRAME_SIDE, kCaptureMaxFrameSide + 1, BAD_VALUE},
            {CAPTURE_PARAM_MAX_FRAME_SIDE, -1, BAD_VALUE},
            {CAPTURE_PARAM_OUTPUT_FORMAT, CAPTURE_OUTPUT_FORMAT_AUTO, OK},
            {CAPTURE_PARAM_OUTPUT_FORMAT, CAPTURE_OUTPUT_FORMAT_MATROSKA, OK},
            {CAPTURE_PARAM_OUTPUT_FORMAT, 3, BAD_VALUE},
            {0, 0, BAD_VALUE},
            {4, 0, BAD_VALUE},
            {-1, 0, BAD_VALUE},
    };
    for (const Param& p : params) {
        EXPECT_EQ(p.expected, session->setParameter(p.key, p.value)) << p.key << " = " << p.value;
    }

    const int fd = open(test::h264Mp4().c_str(), O_RDONLY);
    EXPECT_EQ(BAD_VALUE, session->setDataSource(dup(fd), -1, 100));
    EXPECT_EQ(BAD_VALUE, session->setDataSource(dup(fd), 0, 0));
    EXPECT_EQ(BAD_VALUE, session->setDataSource(-1, 0, 100));
    EXPECT_EQ(BAD_VALUE, session->setDataSource(dup(fd), 1LL << 40, 100));  // past the end
    EXPECT_EQ(BAD_VALUE, session->setOutputFile(dup(fd)));                  // read-only
    EXPECT_EQ(BAD_VALUE, session->setStartEndTime(2000, 1000));
    EXPECT_EQ(BAD_VALUE, session->setCaptureRange(-1, 10));
    EXPECT_EQ(INVALID_OPERATION, session->prepare());  // no source
    EXPECT_EQ(INVALID_OPERATION, session->start());
    EXPECT_EQ(INVALID_OPERATION, session->startCapture());
    EXPECT_EQ(nullptr, session->getCaptureFrame(0).get());
    EXPECT_EQ(BAD_VALUE, session->seekTo(-5));
    EXPECT_EQ(OK, session->setDataSource(dup(fd), 0, 1LL << 40));
    EXPECT_EQ(INVALID_OPERATION, session->start());  // not prepared
    close(fd);

    session->disconnect();
    EXPECT_EQ(INVALID_OPERATION, session->prepare());
    EXPECT_EQ(0u, mService->sessionCount());
}

} // namespace
} // namespace android
