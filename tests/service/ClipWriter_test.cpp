// ClipWriter against real media made at test time: the decoded frames of a
// clip are exactly the source's frames in the window, for MP4 and Matroska
// outputs and windows that start on and between keyframes and end inside a
// run of B-frames; bad windows and outputs are refused without leaving a
// file; a cancelled clip is still a complete file.
#include <gtest/gtest.h>
#include <fcntl.h>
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

// `cancelAt`: cancels from inside the progress report that reaches it.
ClipResult clip(const std::string& source, const std::string& out, int64_t startMs, int64_t endMs,
                int32_t format, std::vector<int>* progress = nullptr, int cancelAt = -1) {
    InputPtr in = openSource(source);
    EXPECT_TRUE(in != nullptr) << source;
    if (!in) return ClipResult();
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    ClipWriter writer;
    ClipRequest request;
    request.startMs = startMs;
    request.endMs = endMs;
    request.outputFormat = format;
    ClipResult r = writer.write(in.get(), fd, request, [&](int perMille) {
        if (progress != nullptr) progress->push_back(perMille);
        if (cancelAt >= 0 && perMille >= cancelAt) writer.cancel();
    });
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
            // The audio covers the same window, to within one packet (1024
            // samples of 44.1 kHz) at either end.
            const double window = double(std::min<int64_t>(w.endMs, 4000) - w.startMs);
            EXPECT_NEAR(window, test::audioMs(out), 2 * 1024 * 1000.0 / 44100);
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
        }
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

} // namespace
} // namespace android
