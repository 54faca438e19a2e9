// `mediacapture frame` through a running service: the PNG at time T is the
// source frame on screen at T (the last one with presentation time <= T),
// pixel for pixel against FFmpeg's own decode to RGBA, rotation applied; in
// --fast mode the key frame at or before T; --max-size scales it down with
// the aspect kept.

#include <algorithm>
#include <functional>

#include "E2eHarness.h"

namespace e2e {
namespace {

struct FrameCase {
    std::string source;
    std::string label;
    // The time asked, from what is known of the source.
    std::function<int64_t(const Source&)> at;
    bool fast;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.source << " " << c.label << (c.fast ? " --fast" : "");
}

std::string caseName(const ::testing::TestParamInfo<FrameCase>& info) {
    std::string name = info.param.source + "_" + info.param.label + (info.param.fast ? "_fast" : "");
    std::replace(name.begin(), name.end(), '.', '_');
    return name;
}

size_t secondKey(const Source& s) { return s.keyframes().at(1); }

// The first B-frame of the second group of pictures, or a mid-group frame
// where there are none.
size_t aBFrame(const Source& s) {
    for (size_t i = secondKey(s) + 1; i < s.pictType.size(); i++) {
        if (s.pictType[i] == 'B') return i;
    }
    return secondKey(s) + 4;
}

std::vector<FrameCase> frameCases() {
    const std::vector<FrameCase> times = {
        {"", "Zero", [](const Source&) { return int64_t(0); }, false},
        {"", "OnKeyframe", [](const Source& s) { return s.frameMs(secondKey(s)); }, false},
        {"", "JustBeforeKeyframe", [](const Source& s) { return s.frameMs(secondKey(s)) - 1; }, false},
        {"", "InsideBFrame", [](const Source& s) { return s.frameMs(aBFrame(s)) + 1; }, false},
        {"", "MidGroup", [](const Source& s) { return s.frameMs(secondKey(s) + 7) + 20; }, false},
        {"", "LastFrame", [](const Source& s) { return s.frameMs(s.frames.pts.size() - 1); }, false},
        {"", "JustBeforeEnd", [](const Source& s) { return int64_t(s.durationMs - 1); }, false},
        {"", "MidGroup", [](const Source& s) { return s.frameMs(secondKey(s) + 7) + 20; }, true},
        {"", "OnKeyframe", [](const Source& s) { return s.frameMs(s.keyframes().at(2)); }, true},
    };
    std::vector<FrameCase> cases;
    for (const char* name : {"h264.mp4", "h264.mkv", "h264.ts", "vp9.webm", "vp8.webm"}) {
        for (FrameCase c : times) {
            c.source = name;
            cases.push_back(c);
        }
    }
    for (const char* label : {"MidGroup", "InsideBFrame"}) {
        for (const FrameCase& c : times) {
            if (c.label == label && !c.fast) {
                FrameCase r = c;
                r.source = "rotated.mp4";
                cases.push_back(r);
            }
        }
    }
    return cases;
}

class FrameTest : public ServiceTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, PngIsTheSourceFrameOnScreen) {
    const FrameCase& c = GetParam();
    const Source& s = src(c.source);
    const int64_t at = c.at(s);
    // Before the first frame (MPEG-TS starts its video after its audio),
    // the first frame is the one on screen.
    const int want = std::max(0, c.fast ? s.keyframeAtOrBefore(at) : s.frameOnScreenAt(at));
    const std::string png = mScratch->file("frame.png");
    std::vector<std::string> args = {"frame", s.path, "--at", std::to_string(at), "-o", png};
    if (c.fast) args.push_back("--fast");
    RunResult r = tool(args);
    ASSERT_EQ(r.exitCode, kExitOk) << "frame --at " << at << ": " << r.describe();
    EXPECT_TRUE(pngIsFrame(png, s, want)) << "frame --at " << at << " ms" << (c.fast ? " --fast" : "")
                                          << ", expected source frame " << want << " (" << s.frameMs(size_t(want))
                                          << " ms, " << s.pictType[size_t(want)] << ")";
}

INSTANTIATE_TEST_SUITE_P(Times, FrameTest, ::testing::ValuesIn(frameCases()), caseName);

// --max-size N: the larger side becomes N, the aspect stays; a limit above
// the frame's size leaves it as it is.
TEST_F(ServiceTest, FrameMaxSizeScalesDownKeepingTheAspect) {
    struct Case {
        const char* source;
        int maxSize;
        uint32_t width, height;
    } cases[] = {
        {"h264.mp4", 160, 160, 120},
        {"h264.mp4", 1000, 320, 240},
        {"rotated.mp4", 160, 120, 160},
        {"vp9.webm", 100, 100, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " --max-size " + std::to_string(c.maxSize));
        const Source& s = src(c.source);
        const std::string png = mScratch->file("small.png");
        RunResult r = tool({"frame", s.path, "--at", "1000", "-o", png, "--max-size", std::to_string(c.maxSize)});
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(pngSize(readFile(png), &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

}  // namespace
}  // namespace e2e
