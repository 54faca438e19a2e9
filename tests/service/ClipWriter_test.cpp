// ClipWriter against real media made at test time: the decoded frames of a
// clip are exactly the source's frames in the window, for MP4 and Matroska
// outputs and windows that start on and between keyframes and end inside a
// run of B-frames, on a coarse time base and from packets without
// presentation times; its audio covers the window at each edge; bad windows
// and outputs are refused without leaving a file, streams a container
// cannot hold are named; a cancelled clip is still a complete file; a clip
// of many megabytes is the same wherever its descriptor starts, and one
// whose file stops taking bytes leaves nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ClipWriter.h"
#include "MediaFixtures.h"

namespace android {
namespace {

using test::frameSums;
using test::sumsIn;
using test::sumsOf;

struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

InputPtr openSource(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    InputPtr p(fmt);
    if (avformat_find_stream_info(fmt, nullptr) < 0) return nullptr;
    return p;
}

// Into `fd`, which the caller keeps. `cancelAt`: cancels from inside the
// progress report that reaches it.
ClipResult clipInto(const std::string& source, int fd, int64_t startMs, int64_t endMs, int32_t format,
                    std::vector<int>* progress = nullptr, int cancelAt = -1) {
    InputPtr in = openSource(source);
    EXPECT_TRUE(in != nullptr) << source;
    if (!in) return ClipResult();
    ClipWriter writer;
    ClipRequest request;
    request.startMs = startMs;
    request.endMs = endMs;
    request.outputFormat = format;
    ClipResult r = writer.write(in.get(), fd, request, [&](int perMille) {
        if (progress != nullptr) progress->push_back(perMille);
        if (cancelAt >= 0 && perMille >= cancelAt) writer.cancel();
    });
    return r;
}

ClipResult clip(const std::string& source, const std::string& out, int64_t startMs, int64_t endMs,
                int32_t format, std::vector<int>* progress = nullptr, int cancelAt = -1) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    const ClipResult r = clipInto(source, fd, startMs, endMs, format, progress, cancelAt);
    close(fd);
    return r;
}

off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

struct Window {
    const char* what;
    int64_t startMs;
    int64_t endMs;
};

// Judges each edge of a clip's audio on its own, in the source's time: the
// first sample at or before the start of what the clip covers (the window's
// start; for Matroska the keyframe where that comes first), the last at or
// after the window's end (or the source's audio end). An MP4 clip's clock
// starts at the window's start (its edit lists); a Matroska clip's first
// picture, found in the source by its checksum, ties the two clocks.
::testing::AssertionResult audioCoversWindow(const std::string& source, const std::string& clipPath,
                                             int64_t startMs, int64_t endMs, bool mp4) {
    const auto all = frameSums(source);
    const auto clipFrames = frameSums(clipPath);
    if (clipFrames.empty()) return ::testing::AssertionFailure() << "no picture in the clip";
    double firstShownMs = -1;
    for (const auto& f : all) {
        if (f.md5 == clipFrames.front().md5) firstShownMs = f.ptsMs;
    }
    if (firstShownMs < 0) return ::testing::AssertionFailure() << "the clip's first picture is no source frame";
    const test::MediaSpan src = test::mediaSpan(source);
    const test::MediaSpan clip = test::mediaSpan(clipPath);
    if (!clip.hasAudio || !clip.hasVideo) return ::testing::AssertionFailure() << "no audio or no video in the clip";
    const double toSource = mp4 ? double(startMs) - clip.startMs : firstShownMs - clip.videoFirstMs;
    const double first = clip.audioFirstMs + toSource;
    const double end = clip.audioEndMs + toSource;
    // The source's own audio may begin a little after its start (Vorbis
    // decodes nothing from its first packet).
    const double coverFrom = std::max(src.audioFirstMs - src.startMs,
                                      mp4 ? double(startMs) : std::min(double(startMs), firstShownMs));
    const double coverTo = std::min(double(endMs), src.audioEndMs - src.startMs);
    // Half a millisecond for the rounding of the containers' clocks, or the
    // source's audio tick where that is coarser (Matroska's 1 ms); the
    // decoder's own packets before the start may reach back a few packets
    // and a seek preroll, which an MP4 edit list hides.
    const double slack = std::max(0.5, src.audioTickMs);
    const double before = mp4 ? slack : 250;
    // FFmpeg's Matroska muxer and demuxer, between them, move audio with an
    // encoder delay (Opus) that much earlier against the pictures; its own
    // stream copy does the same.
    const double moved = mp4 ? 0 : src.audioDelayMs;
    if (first > coverFrom + slack || first < coverFrom - before || end < coverTo - slack - moved) {
        return ::testing::AssertionFailure()
               << "audio of the clip runs from " << first << " to " << end << " ms of the source, for "
               << coverFrom << " to " << coverTo << " ms";
    }
    return ::testing::AssertionSuccess();
}

// 25 fps, a keyframe every 12 frames (every 480 ms).
const Window kWindows[] = {
        {"starts on a keyframe", 960, 1920},
        {"starts between keyframes", 1100, 2300},
        {"ends inside a run of B-frames", 1100, 1640},
        {"ends one frame after a keyframe", 500, 1960},
        {"from the start", 0, 700},
        {"to the end", 2500, 4000},
        {"past the end", 3000, 9000},
};

TEST(ClipWriterTest, Mp4ClipDecodesToExactlyTheWindowsFrames) {
    for (const std::string& source : {test::h264Mp4(), test::h264Mkv(), test::openGopMp4()}) {
        const auto all = frameSums(source);
        ASSERT_EQ(100u, all.size()) << source;
        int64_t held = 0;
        for (const Window& w : kWindows) {
            SCOPED_TRACE(std::string(w.what) + " of " + source);
            const std::string out = test::scratchPath("clip.mp4");
            const ClipResult r = clip(source, out, w.startMs, w.endMs, CAPTURE_OUTPUT_FORMAT_MP4);
            ASSERT_EQ(0, r.error) << r.ffmpegError;
            held += r.heldWritten;
            EXPECT_EQ(sumsIn(all, double(w.startMs), double(w.endMs)), sumsOf(frameSums(out)));
            EXPECT_TRUE(audioCoversWindow(source, out, w.startMs, w.endMs, true));
        }
        // The fixture has to exercise frames kept only as references.
        EXPECT_GT(held, 0) << source;
    }
}

// Matroska has no edit lists: the clip shows the frames from the keyframe
// on, and a frame past the end that a frame inside the window refers to is
// shown after the window's last one.
TEST(ClipWriterTest, MatroskaClipRunsFromTheKeyframeToTheWindowsEnd) {
    for (const std::string& source :
         {test::h264Mp4(), test::vp9Webm(), test::h264Mkv(), test::openGopMp4()}) {
        const auto all = frameSums(source);
        ASSERT_FALSE(all.empty());
        for (const Window& w : kWindows) {
            SCOPED_TRACE(std::string(w.what) + " of " + source);
            const std::string out = test::scratchPath("clip.mkv");
            const ClipResult r =
                    clip(source, out, w.startMs, w.endMs, CAPTURE_OUTPUT_FORMAT_MATROSKA);
            ASSERT_EQ(0, r.error) << r.ffmpegError;
            EXPECT_LE(double(r.firstPtsMs), std::max(double(w.startMs), all.front().ptsMs));
            std::vector<std::string> expected = sumsIn(all, double(r.firstPtsMs), double(w.endMs));
            const std::vector<std::string> past = sumsIn(all, double(w.endMs), 1e9);
            std::vector<std::string> got = sumsOf(frameSums(out));
            ASSERT_EQ(expected.size() + size_t(r.heldWritten), got.size());
            // The references past the end come after the window's frames,
            // and each is a frame of the source from the end on.
            for (size_t i = expected.size(); i < got.size(); i++) {
                EXPECT_NE(past.end(), std::find(past.begin(), past.end(), got[i]));
            }
            got.resize(expected.size());
            EXPECT_EQ(expected, got);
            EXPECT_TRUE(audioCoversWindow(source, out, w.startMs, w.endMs, false));
        }
    }
}

// Sources whose audio is hard to start: a fragmented MP4 whose pictures
// begin 80 ms after its sound, WMA (its decoder gives nothing for the first
// two packets it sees), Vorbis (overlapped blocks) and MP3 (a bit
// reservoir), each audio edge judged on its own.
TEST(ClipWriterTest, AudioCoversTheWindowFromItsFirstSample) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3",
                                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3"};
    auto make = [&](const std::string& name, std::vector<std::string> encoder) {
        std::vector<std::string> args = picture;
        args.insert(args.end(), encoder.begin(), encoder.end());
        return test::makeFixture(name, args);
    };
    const std::string fragmented = make("fragmented.mp4", {"-c:v", "libx264", "-bf", "2", "-g", "12", "-c:a", "aac",
                                                           "-movflags", "frag_keyframe+empty_moov"});
    const std::string wma = make("wma.asf", {"-c:v", "wmv2", "-g", "12", "-c:a", "wmav2"});
    const std::string mp3 = make("mp3.mkv", {"-c:v", "libx264", "-g", "12", "-c:a", "libmp3lame"});
    const struct Case {
        std::string source;
        Window window;
        int32_t format;
    } cases[] = {
            {fragmented, {"fragmented MP4 from its start into Matroska", 0, 1000}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {fragmented, {"fragmented MP4 from its start into MP4", 0, 1000}, CAPTURE_OUTPUT_FORMAT_MP4},
            {fragmented, {"fragmented MP4 between keyframes into Matroska", 1100, 2000}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {wma, {"WMA into Matroska", 1000, 2000}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {wma, {"WMA between keyframes into Matroska", 1100, 2300}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {test::vp8Webm(), {"Vorbis into Matroska", 1100, 2300}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {mp3, {"MP3 into MP4", 1100, 2300}, CAPTURE_OUTPUT_FORMAT_MP4},
            {mp3, {"MP3 into Matroska", 1100, 2300}, CAPTURE_OUTPUT_FORMAT_MATROSKA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window.what);
        ASSERT_FALSE(c.source.empty());
        const std::string out = test::scratchPath(c.format == CAPTURE_OUTPUT_FORMAT_MP4 ? "audio.mp4" : "audio.mkv");
        const ClipResult r = clip(c.source, out, c.window.startMs, c.window.endMs, c.format);
        ASSERT_EQ(0, r.error) << r.ffmpegError;
        EXPECT_TRUE(audioCoversWindow(c.source, out, c.window.startMs, c.window.endMs,
                                      c.format == CAPTURE_OUTPUT_FORMAT_MP4));
    }
}

// The tick of 1/tbDen s that holds `ms`, and the first at or after it, in
// ms; half a millisecond earlier, which no frame time lies nearer than
// (frameSums rounds them down to microseconds).
double tickFloorMs(int64_t ms, int64_t tbDen) {
    return double(ms * tbDen / 1000) * 1000.0 / double(tbDen) - 0.5;
}
double tickCeilMs(int64_t ms, int64_t tbDen) {
    return double((ms * tbDen + 999) / 1000) * 1000.0 / double(tbDen) - 0.5;
}

// On a time base of one tick per frame (AVI), a window's start is the frame
// on screen then and its end takes in every frame that starts before it,
// however near: 15 fps has ticks of 66.7 ms, 25 fps of 40 ms. The XviD file
// carries no presentation times of its own (B-frames in AVI).
TEST(ClipWriterTest, WindowsAreTakenInTheStreamsOwnTicks) {
    const std::string coarse = test::makeFixture(
            "15fps.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=4", "-c:v", "mpeg4", "-g", "17"});
    const std::string xvid = test::makeFixture(
            "xvid.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100:duration=3", "-c:v", "mpeg4", "-vtag", "XVID", "-bf",
                         "2", "-g", "12", "-c:a", "libmp3lame"});
    ASSERT_FALSE(coarse.empty());
    ASSERT_FALSE(xvid.empty());
    const struct Case {
        std::string source;
        int64_t fps;
        Window window;
    } cases[] = {
            {coarse, 15, {"starts inside the tick of a keyframe", 2300, 2700}},
            {coarse, 15, {"ends a third of a millisecond after a frame", 0, 1067}},
            {coarse, 15, {"ends 1.3 ms after a frame", 0, 1068}},
            {coarse, 15, {"inside one tick", 1001, 1066}},
            {xvid, 25, {"XviD with B-frames", 500, 1500}},
            {xvid, 25, {"XviD from between keyframes", 700, 2010}},
    };
    for (const Case& c : cases) {
        const auto all = frameSums(c.source);
        ASSERT_FALSE(all.empty());
        const std::vector<std::string> want =
                sumsIn(all, tickFloorMs(c.window.startMs, c.fps), tickCeilMs(c.window.endMs, c.fps));
        for (int32_t format : {CAPTURE_OUTPUT_FORMAT_MP4, CAPTURE_OUTPUT_FORMAT_MATROSKA}) {
            const bool mp4 = format == CAPTURE_OUTPUT_FORMAT_MP4;
            SCOPED_TRACE(std::string(c.window.what) + (mp4 ? " into MP4" : " into Matroska"));
            const std::string out = test::scratchPath(mp4 ? "ticks.mp4" : "ticks.mkv");
            const ClipResult r = clip(c.source, out, c.window.startMs, c.window.endMs, format);
            ASSERT_EQ(0, r.error) << r.ffmpegError;
            std::vector<std::string> got = sumsOf(frameSums(out));
            if (mp4) {
                EXPECT_EQ(want, got);
            } else {
                // From the keyframe, then the window's frames (and perhaps
                // references past its end).
                ASSERT_FALSE(want.empty());
                const auto at = std::find(got.begin(), got.end(), want.front());
                ASSERT_LE(size_t(got.end() - at), got.size());
                ASSERT_GE(size_t(got.end() - at), want.size());
                EXPECT_EQ(want, std::vector<std::string>(at, at + long(want.size())));
            }
        }
    }
}

// A stream the chosen container has no way to hold is refused before
// anything is written, naming that stream; one the muxer writes only as
// experimental but which plays back (FLAC in MP4) is written.
TEST(ClipWriterTest, StreamsTheContainerCannotHoldAreNamed) {
    auto make = [](const std::string& name, const std::vector<std::string>& video,
                   const std::vector<std::string>& audio) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
                                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
        args.insert(args.end(), video.begin(), video.end());
        args.insert(args.end(), audio.begin(), audio.end());
        return test::makeFixture(name, args);
    };
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-g", "12"};
    const std::vector<std::string> aac = {"-c:a", "aac"};
    const struct Case {
        const char* what;
        std::string source;
        int32_t format;
        int32_t error;
        AVCodecID named;  // the codec of the stream a refusal names
    } cases[] = {
            {"ProRes into MP4", make("prores.mov", {"-c:v", "prores"}, aac), CAPTURE_OUTPUT_FORMAT_MP4,
             CAPTURE_ERROR_CONTAINER, AV_CODEC_ID_PRORES},
            {"FLV1 into MP4", make("flv1.flv", {"-c:v", "flv1"}, {"-c:a", "libmp3lame"}), CAPTURE_OUTPUT_FORMAT_MP4,
             CAPTURE_ERROR_CONTAINER, AV_CODEC_ID_FLV1},
            {"H.263 into MP4", make("h263.mkv", {"-c:v", "h263"}, aac), CAPTURE_OUTPUT_FORMAT_MP4,
             CAPTURE_ERROR_CONTAINER, AV_CODEC_ID_H263},
            {"WMV2 into MP4", make("wmv2.asf", {"-c:v", "wmv2"}, {"-c:a", "wmav2"}), CAPTURE_OUTPUT_FORMAT_MP4,
             CAPTURE_ERROR_CONTAINER, AV_CODEC_ID_WMV2},
            {"PCM into MP4", make("pcm.mov", h264, {"-c:a", "pcm_s16le"}), CAPTURE_OUTPUT_FORMAT_MP4,
             CAPTURE_ERROR_CONTAINER, AV_CODEC_ID_PCM_S16LE},
            {"FLAC into MP4", make("flac.mkv", h264, {"-c:a", "flac"}), CAPTURE_OUTPUT_FORMAT_MP4, 0, AV_CODEC_ID_NONE},
            {"WMV2 into Matroska", make("wmv2.asf", {"-c:v", "wmv2"}, {"-c:a", "wmav2"}),
             CAPTURE_OUTPUT_FORMAT_MATROSKA, 0, AV_CODEC_ID_NONE},
            {"PCM into Matroska", make("pcm.mov", h264, {"-c:a", "pcm_s16le"}), CAPTURE_OUTPUT_FORMAT_MATROSKA, 0,
             AV_CODEC_ID_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.source.empty());
        const std::string out = test::scratchPath("container.out");
        const ClipResult r = clip(c.source, out, 500, 1500, c.format);
        EXPECT_EQ(c.error, r.error) << r.ffmpegError;
        if (c.error != 0) {
            InputPtr in = openSource(c.source);
            ASSERT_TRUE(in != nullptr);
            ASSERT_GE(r.ffmpegError, 0);
            ASSERT_LT(unsigned(r.ffmpegError), in->nb_streams);
            EXPECT_EQ(c.named, in->streams[r.ffmpegError]->codecpar->codec_id);
            EXPECT_EQ(0, fileSize(out));
            continue;
        }
        // What was written plays back: every picture of the window, and its sound.
        const auto all = frameSums(c.source);
        const auto got = sumsOf(frameSums(out));
        EXPECT_FALSE(got.empty());
        if (c.format == CAPTURE_OUTPUT_FORMAT_MP4) {
            EXPECT_EQ(sumsIn(all, 500, 1500), got);
        }
        EXPECT_GT(test::audioMs(out), 900);
    }
}

TEST(ClipWriterTest, BadWindowsAreRefusedAndLeaveNoFile) {
    const Window bad[] = {
            {"start equals end", 1000, 1000},
            {"start after end", 2000, 1000},
            {"negative start", -10, 1000},
            {"starts at the end", 4000, 5000},
            {"starts after the end", 6000, 9000},
    };
    for (const Window& w : bad) {
        SCOPED_TRACE(w.what);
        const std::string out = test::scratchPath("bad.mp4");
        const ClipResult r = clip(test::h264Mp4(), out, w.startMs, w.endMs, CAPTURE_OUTPUT_FORMAT_MP4);
        EXPECT_EQ(CAPTURE_ERROR_OUT_OF_RANGE, r.error);
        EXPECT_EQ(0, fileSize(out));
    }
}

// Windows that hold no frame of the source although they lie inside the
// length it announces: between two frames, or past where the data of a
// file cut in half ends (its header still says 4 s). Frames before the
// window, which a clip starts from, do not make it a clip.
TEST(ClipWriterTest, AWindowWithoutAFrameOfTheSourceIsRefused) {
    const std::string media = test::readFile(test::h264Mkv());
    ASSERT_FALSE(media.empty());
    const std::string half = test::scratchPath("half.mkv");
    ASSERT_TRUE(test::writeFile(half, media.substr(0, media.size() / 2)));
    const auto halfFrames = frameSums(half);
    ASSERT_FALSE(halfFrames.empty());
    ASSERT_LT(halfFrames.back().ptsMs, 3000);
    struct Case {
        const char* what;
        std::string source;
        Window window;
    } cases[] = {
            {"between two frames", test::h264Mp4(), {"", 1001, 1039}},
            {"past the data of a truncated file", half, {"", 3000, 3900}},
    };
    for (const Case& k : cases) {
        for (int32_t format : {CAPTURE_OUTPUT_FORMAT_MP4, CAPTURE_OUTPUT_FORMAT_MATROSKA}) {
            SCOPED_TRACE(std::string(k.what) + (format == CAPTURE_OUTPUT_FORMAT_MP4 ? ", MP4" : ", Matroska"));
            const std::string out = test::scratchPath("no-frame.out");
            const ClipResult r = clip(k.source, out, k.window.startMs, k.window.endMs, format);
            EXPECT_EQ(CAPTURE_ERROR_OUT_OF_RANGE, r.error);
            EXPECT_EQ(0, fileSize(out));
        }
    }
}

TEST(ClipWriterTest, ProgressRisesInSmallStepsToAThousand) {
    std::vector<int> progress;
    const std::string out = test::scratchPath("progress.mp4");
    ASSERT_EQ(0, clip(test::h264Mp4(), out, 0, 4000, CAPTURE_OUTPUT_FORMAT_MP4, &progress).error);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(1000, progress.back());
    int last = 0;
    for (int p : progress) {
        EXPECT_GE(p, last);
        EXPECT_LE(p - last, 50);
        last = p;
    }
}

// Cancelled part-way: a finished file holding every frame of the window up
// to where it stopped, and nothing after.
TEST(ClipWriterTest, CancelledClipIsAWholeFileOfTheFirstFrames) {
    const auto all = frameSums(test::h264Mp4());
    for (int32_t format : {CAPTURE_OUTPUT_FORMAT_MP4, CAPTURE_OUTPUT_FORMAT_MATROSKA}) {
        for (int at : {0, 300, 700}) {
            SCOPED_TRACE(std::to_string(format) + " cancelled at " + std::to_string(at));
            const std::string out = test::scratchPath("cancelled.clip");
            const ClipResult r = clip(test::h264Mp4(), out, 960, 3840, format, nullptr, at);
            ASSERT_EQ(0, r.error);
            EXPECT_TRUE(r.cancelled);
            const auto got = sumsOf(frameSums(out));
            const auto window = sumsIn(all, 960, 3840);
            ASSERT_FALSE(got.empty());
            ASSERT_LT(got.size(), window.size());
            EXPECT_EQ(std::vector<std::string>(window.begin(), window.begin() + got.size()), got);
        }
    }
}

TEST(ClipWriterTest, OutputsThatCannotTakeTheClipAreRefused) {
    InputPtr in = openSource(test::h264Mp4());
    ASSERT_TRUE(in != nullptr);
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const int readOnly = open(test::h264Mp4().c_str(), O_RDONLY);
    const std::string appendPath = test::scratchPath("append.mp4");
    const int append = open(appendPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    struct Case {
        const char* what;
        int fd;
        int32_t format;
    } cases[] = {
            {"read-only", readOnly, CAPTURE_OUTPUT_FORMAT_MP4},
            {"appending", append, CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {"a pipe, for MP4 (it seeks)", pipeFds[1], CAPTURE_OUTPUT_FORMAT_MP4},
            {"a pipe's reading end", pipeFds[0], CAPTURE_OUTPUT_FORMAT_MATROSKA},
            {"closed", 1000, CAPTURE_OUTPUT_FORMAT_MATROSKA},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ClipWriter writer;
        ClipRequest request;
        request.startMs = 0;
        request.endMs = 1000;
        request.outputFormat = k.format;
        EXPECT_EQ(CAPTURE_ERROR_OUTPUT, writer.write(in.get(), k.fd, request, nullptr).error);
    }
    EXPECT_EQ(0, fileSize(appendPath));
    close(readOnly);
    close(append);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Some 14 MB of nearly lossless noise over 4 s (no B-frames), so that a
// clip of it goes out in many writes and its writeback is started again
// and again.
std::string largeMp4() {
    return test::makeFixture("noise.mp4", {"-f", "lavfi", "-i",
                                           "testsrc2=size=320x240:rate=25:duration=4,noise=alls=60:allf=t",
                                           "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4",
                                           "-c:v", "libx264", "-preset", "ultrafast", "-qp", "4", "-g", "12",
                                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
}

const char* formatName(int32_t format) {
    return format == CAPTURE_OUTPUT_FORMAT_MP4 ? "MP4" : "Matroska";
}

// A descriptor that stands past the start of its file: the clip is written
// from there, what lies before it stays, what an older and longer content
// left after it goes, and the descriptor's offset is as it was. The bytes
// from there on play as the same clip written into a file of its own (for
// MP4 they are those very bytes; Matroska draws new identifiers each time).
TEST(ClipWriterTest, LargeClipsAreTheSameWhereverTheOutputStarts) {
    const std::string source = largeMp4();
    ASSERT_FALSE(source.empty());
    const std::string prefix = test::randomBytes(5000, 1);
    const std::string old = test::randomBytes(24u << 20, 2);
    for (int32_t format : {CAPTURE_OUTPUT_FORMAT_MP4, CAPTURE_OUTPUT_FORMAT_MATROSKA}) {
        SCOPED_TRACE(formatName(format));
        const std::string alone = test::scratchPath("alone.clip");
        ASSERT_EQ(0, clip(source, alone, 1100, 3900, format).error);
        const std::string expected = test::readFile(alone);
        ASSERT_GT(expected.size(), 8u << 20);
        ASSERT_LT(expected.size(), old.size());

        const std::string inside = test::scratchPath("inside.clip");
        ASSERT_TRUE(test::writeFile(inside, prefix + old));
        const int fd = open(inside.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(off_t(prefix.size()), lseek(fd, off_t(prefix.size()), SEEK_SET));
        const ClipResult r = clipInto(source, fd, 1100, 3900, format);
        EXPECT_EQ(off_t(prefix.size()), lseek(fd, 0, SEEK_CUR));
        close(fd);
        ASSERT_EQ(0, r.error);

        const std::string got = test::readFile(inside);
        ASSERT_EQ(prefix.size() + expected.size(), got.size());
        EXPECT_TRUE(got.compare(0, prefix.size(), prefix) == 0) << "the bytes before the clip changed";
        const std::string part = test::scratchPath("part.clip");
        ASSERT_TRUE(test::writeFile(part, got.substr(prefix.size())));
        EXPECT_EQ(sumsOf(frameSums(alone)), sumsOf(frameSums(part)));
        if (format == CAPTURE_OUTPUT_FORMAT_MP4) {
            EXPECT_TRUE(got.compare(prefix.size(), std::string::npos, expected) == 0) << "other bytes than alone";
        }
    }
}

// For the length of a scope: files of this process stop growing at
// `limit` bytes, and a write past it fails (EFBIG) instead of raising
// SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(off_t limit) {
        mHandler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &mBefore);
        struct rlimit l = mBefore;
        l.rlim_cur = rlim_t(limit);
        EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &l));
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &mBefore);
        signal(SIGXFSZ, mHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit mBefore;
    sighandler_t mHandler;
};

// A file that stops taking bytes part way, as a full disk does: the clip is
// an output error whether the write that fails carries its first bytes,
// some in the middle or its last ones (the header a muxer writes at the
// end), and the file is cut back to nothing.
TEST(ClipWriterTest, AFileThatStopsTakingBytesIsAnOutputErrorAndLeftEmpty) {
    const std::string source = largeMp4();
    ASSERT_FALSE(source.empty());
    for (int32_t format : {CAPTURE_OUTPUT_FORMAT_MP4, CAPTURE_OUTPUT_FORMAT_MATROSKA}) {
        const std::string whole = test::scratchPath("whole.clip");
        ASSERT_EQ(0, clip(source, whole, 1100, 3900, format).error);
        const off_t size = fileSize(whole);
        ASSERT_GT(size, off_t(8) << 20);
        struct Case {
            const char* what;
            off_t limit;
        } cases[] = {
                {"the first bytes", 4096},
                {"the middle", size / 2},
                {"the last bytes", size - 64},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(formatName(format)) + ", failing at " + k.what);
            const std::string out = test::scratchPath("limited.clip");
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ClipResult r;
            {
                FileSizeLimit limit(k.limit);
                r = clipInto(source, fd, 1100, 3900, format);
            }
            close(fd);
            EXPECT_EQ(CAPTURE_ERROR_OUTPUT, r.error);
            EXPECT_EQ(AVERROR(EFBIG), r.ffmpegError);
            EXPECT_EQ(0, fileSize(out));
        }
    }
}

} // namespace
} // namespace android
