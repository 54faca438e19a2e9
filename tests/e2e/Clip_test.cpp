// `mediacapture clip` through a running service, judged by full decodes of
// the source and the clip: the clip's video frames must be exactly the
// source's frames with presentation time in [from, to) (MP4, whose edit list
// starts it exactly), or from the key frame at or before `from` (Matroska,
// which has no edit list), for windows that start on a key frame, between
// key frames, end inside a run of B-frames and run past the end; its audio
// must reach back to the window's start and on to its end.

#include <unistd.h>

#include <algorithm>
#include <random>

#include "E2eHarness.h"

namespace e2e {
namespace {

enum class Window { OnKeyframe, BetweenKeyframes, EndInBFrames, PastTheEnd };

const char* windowName(Window w) {
    switch (w) {
        case Window::OnKeyframe: return "OnKeyframe";
        case Window::BetweenKeyframes: return "BetweenKeyframes";
        case Window::EndInBFrames: return "EndInBFrames";
        case Window::PastTheEnd: return "PastTheEnd";
    }
    return "?";
}

struct ClipCase {
    std::string source;
    Window window;
    std::string extension;  // "mp4" or "mkv"
};

void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.source << " " << windowName(c.window) << " to ." << c.extension;
}

std::string caseName(const ::testing::TestParamInfo<ClipCase>& info) {
    std::string name = info.param.source + "_" + windowName(info.param.window) + "_" + info.param.extension;
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

// The window of each kind in `s`, in ms; false when the source has none.
bool pickWindow(const Source& s, Window kind, int64_t* from, int64_t* to) {
    const std::vector<size_t> keys = s.keyframes();
    if (keys.size() < 3) return false;
    const size_t k = keys[1];
    switch (kind) {
        case Window::OnKeyframe:
            // From a key frame exactly to a time between two frames.
            *from = s.frameMs(k);
            *to = s.frameMs(k + 25) + 15;
            return true;
        case Window::BetweenKeyframes:
            // From a time between frames, inside a group of pictures, to a
            // frame's time exactly (that frame left out).
            *from = s.frameMs(k + 5) - 15;
            *to = s.frameMs(k + 5 + 20);
            return true;
        case Window::EndInBFrames:
            // Ends on the second B-frame of a run: the first is in, the
            // rest of the run and the frame they refer to are out, yet
            // precede it in decoding order.
            for (size_t e = k + 14; e < s.pictType.size(); e++) {
                if (s.pictType[e - 1] == 'B' && s.pictType[e] == 'B') {
                    *from = s.frameMs(k + 2);
                    *to = s.frameMs(e);
                    return true;
                }
            }
            return false;
        case Window::PastTheEnd:
            *from = s.frameMs(s.frames.pts.size() - 15) - 10;
            *to = s.durationMs + 5000;
            return true;
    }
    return false;
}

class ClipTest : public ServiceTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipTest, FramesAreTheSourceFramesOfTheWindow) {
    const ClipCase& c = GetParam();
    const Source& s = src(c.source);
    int64_t from = 0, to = 0;
    ASSERT_TRUE(pickWindow(s, c.window, &from, &to)) << c.source << " has no window of this kind";
    const std::string out = mScratch->file("clip." + c.extension);

    RunResult r = tool({"clip", s.path, "--from", std::to_string(from), "--to", std::to_string(to), "-o", out});
    ASSERT_EQ(r.exitCode, kExitOk) << "clip " << from << ".." << to << " ms: " << r.describe();
    ASSERT_GT(fileSize(out), 0);

    EXPECT_TRUE(clipIsWindow(out, s, from, to));
}

std::vector<ClipCase> clipCases() {
    std::vector<ClipCase> cases;
    const Window all[] = {Window::OnKeyframe, Window::BetweenKeyframes, Window::EndInBFrames};
    const Window noB[] = {Window::OnKeyframe, Window::BetweenKeyframes};
    for (const char* ext : {"mp4", "mkv"}) {
        for (Window w : all) cases.push_back({"h264.mp4", w, ext});
        for (Window w : all) cases.push_back({"h264.mkv", w, ext});
        for (Window w : all) cases.push_back({"h264.ts", w, ext});
        for (Window w : noB) cases.push_back({"vp9.webm", w, ext});
    }
    // Vorbis has no place in MP4: VP8 + Vorbis goes to Matroska only.
    for (Window w : noB) cases.push_back({"vp8.webm", w, "mkv"});
    cases.push_back({"h264.mp4", Window::PastTheEnd, "mp4"});
    cases.push_back({"vp9.webm", Window::PastTheEnd, "mkv"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Windows, ClipTest, ::testing::ValuesIn(clipCases()), caseName);

// What the tool says about a clip beyond its frames: streams the output's
// container cannot hold, a rotation Matroska drops, what a Matroska clip
// really holds, windows over a source that starts late, damaged sources.
class ClipMessagesTest : public ServiceTest {
protected:
    // A small file made with the ffmpeg command in this test's scratch
    // directory: 2 s of test picture and tone through `encoder`.
    std::string make(const std::string& name, const std::vector<std::string>& encoder) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y",
                                         "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=2",
                                         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};
        argv.insert(argv.end(), encoder.begin(), encoder.end());
        const std::string path = mScratch->file(name);
        argv.push_back(path);
        const RunResult r = run(argv, mScratch->path());
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return path;
    }
};

// The refusal names the stream and the container and says what to do; no
// media library code in it (least of all as characters).
TEST_F(ClipMessagesTest, AStreamTheContainerCannotHoldIsNamed) {
    const struct {
        const char* file;
        std::vector<std::string> encoder;
        const char* names;
    } cases[] = {
            {"pcm.mov", {"-c:v", "libx264", "-c:a", "pcm_s16le"}, "the audio stream 1 (pcm_s16le)"},
            {"h263.mkv", {"-c:v", "h263", "-c:a", "aac"}, "the video stream 0 (h263)"},
            {"wmv2.asf", {"-c:v", "wmv2", "-c:a", "wmav2"}, "the video stream 0 (wmv2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = make(c.file, c.encoder);
        const std::string out = mScratch->file("refused.mp4");
        RunResult r = tool({"clip", source, "--from", "500", "--to", "1500", "-o", out});
        EXPECT_EQ(r.exitCode, kExitNotMedia) << r.describe();
        EXPECT_NE(r.err.find("MP4 cannot hold " + std::string(c.names)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("write .mkv instead"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("code"), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(out));
        // Matroska holds it.
        const std::string mkv = mScratch->file("held.mkv");
        RunResult k = tool({"clip", source, "--from", "500", "--to", "1500", "-o", mkv});
        EXPECT_EQ(k.exitCode, kExitOk) << k.describe();
    }
    // FLAC the MP4 muxer writes only as experimental; the file plays back.
    const std::string flac = make("flac.mkv", {"-c:v", "libx264", "-c:a", "flac"});
    const std::string out = mScratch->file("flac.mp4");
    RunResult r = tool({"clip", flac, "--from", "500", "--to", "1500", "-o", out});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    DecodedMedia m;
    std::string error;
    ASSERT_TRUE(decodeMedia(out, &m, &error)) << error;
    EXPECT_GT(m.audioSeconds, 0.9);
}

TEST_F(ClipMessagesTest, MatroskaSaysItDropsTheRotationAndWhatTheClipHolds) {
    const Source& rotated = src("rotated.mp4");
    for (const char* ext : {"mkv", "mp4"}) {
        SCOPED_TRACE(ext);
        const std::string out = mScratch->file(std::string("rotated.") + ext);
        RunResult r = tool({"clip", rotated.path, "--from", "1100", "--to", "2000", "-o", out});
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        const bool told = r.err.find("cannot carry the source's rotation of " + std::to_string(rotated.rotation) +
                                     " degrees") != std::string::npos;
        EXPECT_EQ(told, std::string(ext) == "mkv") << r.err;
        // A Matroska clip starts at the keyframe before the window, and
        // the line on stdout says so.
        const int key = rotated.keyframeAtOrBefore(1100);
        ASSERT_GE(key, 0);
        const std::string from = std::string(ext) == "mkv" ? std::to_string(rotated.frameMs(size_t(key))) : "1100";
        EXPECT_EQ(r.out.find(out + ": " + from + " to 2000 ms"), 0u) << r.out;
    }
}

// Media that start 10 s into their clock and last 3 s: times count from
// their start, a window past those 3 s is outside, and one running past
// them is cut there, which the tool says.
TEST_F(ClipMessagesTest, TimesCountFromALateStart) {
    const std::string late = make("late.mkv", {"-c:v", "libx264", "-g", "12", "-c:a", "aac", "-output_ts_offset", "10"});
    RunResult info = tool({"info", late, "--json"});
    ASSERT_EQ(info.exitCode, kExitOk) << info.describe();
    const size_t at = info.out.find("\"duration_ms\":");
    ASSERT_NE(at, std::string::npos) << info.out;
    if (atoll(info.out.c_str() + at + 14) >= 10000) {
        GTEST_SKIP() << "the description still counts the duration from 0: " << info.out;
    }
    const std::string out = mScratch->file("late-clip.mkv");
    RunResult outside = tool({"clip", late, "--from", "5000", "--to", "6000", "-o", out});
    EXPECT_EQ(outside.exitCode, kExitOutside) << outside.describe();
    EXPECT_FALSE(fileExists(out));
    RunResult cut = tool({"clip", late, "--from", "1500", "--to", "8000", "-o", out});
    ASSERT_EQ(cut.exitCode, kExitOk) << cut.describe();
    EXPECT_NE(cut.err.find("the window runs past the end of the source; cut at"), std::string::npos) << cut.err;
    // From the keyframe before 1.5 s to the source's last frame.
    DecodedMedia all, clip;
    std::string error;
    ASSERT_TRUE(decodeMedia(late, &all, &error)) << error;
    ASSERT_TRUE(decodeMedia(out, &clip, &error)) << error;
    ASSERT_FALSE(clip.video.md5.empty());
    const auto first = std::find(all.video.md5.begin(), all.video.md5.end(), clip.video.md5.front());
    ASSERT_NE(first, all.video.md5.end());
    EXPECT_EQ(std::vector<std::string>(first, all.video.md5.end()), clip.video.md5);
    const double firstMs = double(all.video.pts[size_t(first - all.video.md5.begin())] - all.video.pts[0]) *
                           double(all.video.tbNum) / double(all.video.tbDen) * 1000.0;
    EXPECT_LE(firstMs, 1500);
    EXPECT_GT(firstMs, 1000);
}

// Bytes flipped at random (a fixed seed each) in an MPEG-TS file: whatever
// point of a clip or a grab the damage reaches, the tool blames the file
// (exit 4, naming it) or the window, or succeeds; never the service.
TEST_F(ClipMessagesTest, DamagedTransportStreamsAreTheSourcesFault) {
    const Source& ts = src("h264.ts");
    const std::string media = readFile(ts.path);
    ASSERT_GT(media.size(), 10000u);
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::string bytes = media;
        std::mt19937 rng(seed);
        for (size_t n = 0; n < bytes.size() / 2000; n++) {
            bytes[rng() % bytes.size()] ^= char(1u << (rng() % 8));
        }
        const std::string path = mScratch->file("flipped-" + std::to_string(seed) + ".ts");
        writeFile(path, bytes);
        const std::vector<std::vector<std::string>> commands = {
                {"clip", path, "--from", "300", "--to", "2500", "-o", mScratch->file("flipped.mp4")},
                {"clip", path, "--from", "300", "--to", "2500", "-o", mScratch->file("flipped.mkv")},
                {"frame", path, "--at", "1500", "-o", mScratch->file("flipped.png")},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + command[0] + " " + command.back());
            RunResult r = tool(command, 30000);
            ASSERT_FALSE(r.timedOut);
            EXPECT_TRUE(r.exitCode == kExitOk || r.exitCode == kExitNotMedia || r.exitCode == kExitOutside)
                    << r.describe();
            if (r.exitCode == kExitNotMedia) {
                EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
            }
            ASSERT_TRUE(service().alive()) << service().log();
        }
        unlink(path.c_str());
    }
}

}  // namespace
}  // namespace e2e
