// `mediacapture clip` through a running service, judged by full decodes of
// the source and the clip: the clip's video frames must be exactly the
// source's frames with presentation time in [from, to) (MP4, whose edit list
// starts it exactly), or from the key frame at or before `from` (Matroska,
// which has no edit list), for windows that start on a key frame, between
// key frames, end inside a run of B-frames and run past the end; its audio
// must cover the same window to within an audio packet at each end.

#include <algorithm>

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

}  // namespace
}  // namespace e2e
