// `mediacapture frame` through a running service: the PNG at time T is the
// source frame on screen at T (the last one with presentation time <= T),
// pixel for pixel against FFmpeg's own decode to RGBA, rotation applied; in
// --fast mode the key frame at or before T; --max-size scales it down with
// the aspect kept. A run of frames (--at list, --count, --every) writes each
// such frame in a numbered file; a JPEG is the frame within what its
// quality allows; a contact sheet holds its cells' frames in order.

#include <math.h>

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

// A run of frames from one command: each file, numbered in the order of
// the times whatever the order given, is the source frame on screen at its
// time; --count spreads the frames over the duration.
TEST_F(ServiceTest, AFrameRunWritesEachFrameOnScreenInTheOrderOfItsTimes) {
    const Source& s = src("h264.mp4");
    const int64_t bFrame = s.frameMs(aBFrame(s)) + 1;
    const int64_t midGroup = s.frameMs(secondKey(s) + 7) + 20;
    const int64_t last = s.frameMs(s.frames.pts.size() - 1);
    struct Case {
        std::vector<std::string> args;
        std::vector<int64_t> times;  // sorted
    };
    const std::vector<Case> cases = {
        {{"--at", std::to_string(last) + "," + std::to_string(bFrame) + ",0," + std::to_string(midGroup)},
         {0, bFrame, midGroup, last}},
        {{"--count", "5"}, {}},
        {{"--every", "0.9s"}, {}},
    };
    for (Case c : cases) {
        if (c.args[0] == "--count") {
            for (int i = 0; i < 5; i++) c.times.push_back(int64_t(s.durationMs) * (2 * i + 1) / 10);
        }
        if (c.args[0] == "--every") {
            for (int64_t t = 0; t < s.durationMs; t += 900) c.times.push_back(t);
        }
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const std::string pattern = mScratch->file("run-%02d.png");
        std::vector<std::string> args = {"frame", s.path, "-o", pattern};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = tool(args);
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        EXPECT_EQ(splitLines(r.out).size(), c.times.size()) << r.out;
        for (size_t i = 0; i < c.times.size(); i++) {
            char name[32];
            snprintf(name, sizeof(name), "run-%02zu.png", i + 1);
            const int want = std::max(0, s.frameOnScreenAt(c.times[i]));
            EXPECT_TRUE(pngIsFrame(mScratch->file(name), s, want))
                    << name << ": expected source frame " << want << " at " << c.times[i] << " ms";
        }
        char after[32];
        snprintf(after, sizeof(after), "run-%02zu.png", c.times.size() + 1);
        EXPECT_FALSE(fileExists(mScratch->file(after)));
        for (size_t i = 0; i < c.times.size(); i++) {
            char name[32];
            snprintf(name, sizeof(name), "run-%02zu.png", i + 1);
            unlink(mScratch->file(name).c_str());
        }
    }
}

double psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (i % 4 == 3) continue;  // alpha
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
        n++;
    }
    return sum == 0 ? 99 : 10 * log10(255.0 * 255.0 * double(n) / sum);
}

// FFmpeg's decode of a JPEG as RGBA, or empty.
std::string decodeJpeg(const std::string& path, const std::string& scratch) {
    const std::string raw = path + ".rgba";
    RunResult r = run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "rawvideo",
                       "-pix_fmt", "rgba", raw},
                      scratch);
    return r.exitCode == 0 ? readFile(raw) : std::string();
}

// A JPEG, read back by FFmpeg, is the frame on screen within what its
// quality allows, and nearer to it than to the frame a second later.
TEST_F(ServiceTest, FrameJpegIsTheFrameOnScreenAtItsQuality) {
    const Source& s = src("h264.mp4");
    const int64_t at = s.frameMs(secondKey(s) + 5) + 10;
    const int want = s.frameOnScreenAt(at);
    const int later = s.frameOnScreenAt(at + 1000);
    const std::string want_rgba = s.rgbaFrame(size_t(want));
    double lowQuality = 0;
    for (const char* quality : {"40", "95"}) {
        SCOPED_TRACE(std::string("--quality ") + quality);
        const std::string jpg = mScratch->file(std::string("q") + quality + ".jpeg");
        RunResult r = tool({"frame", s.path, "--at", std::to_string(at), "-o", jpg, "--quality", quality});
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        const std::string decoded = decodeJpeg(jpg, mScratch->path());
        ASSERT_EQ(decoded.size(), want_rgba.size()) << "not a " << s.width << "x" << s.height << " picture";
        const double toWant = psnr(decoded, want_rgba);
        EXPECT_GT(toWant, psnr(decoded, s.rgbaFrame(size_t(later))) + 3);
        if (std::string(quality) == "40") {
            lowQuality = toWant;
            EXPECT_GT(toWant, 26.0);
        } else {
            EXPECT_GT(toWant, 34.0);
            EXPECT_GT(toWant, lowQuality);
        }
    }
}

// A source whose red level tells its time: 60 per second, so each cell of
// a sheet says which frame it holds.
const std::string& timedSource(const std::string& scratch, std::string* error) {
    static std::string path;
    if (!path.empty()) return path;
    const std::string file = scratch + "/timed.mp4";
    RunResult r = run({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "color=c=black:s=320x180:r=25:d=4,format=rgb24,geq=r='60*T':g='128':b='32',format=yuv420p",
                       "-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-qp", "0", file},
                      scratch);
    if (r.exitCode != 0) {
        *error = r.describe();
        return path;
    }
    path = file;
    return path;
}

// The sheet holds its cells' frames, evenly spread over the source and in
// order, each labelled, under a header; in PNG and in JPEG.
TEST_F(ServiceTest, SheetCellsHoldFramesSpreadOverTheSourceInOrder) {
    std::string error;
    const std::string& timed = timedSource(programScratch(), &error);
    ASSERT_FALSE(timed.empty()) << error;
    const int columns = 4, rows = 2, width = 480;
    for (const char* name : {"sheet.png", "sheet.jpg"}) {
        SCOPED_TRACE(name);
        const std::string out = mScratch->file(name);
        RunResult r = tool({"sheet", timed, "--grid", "4x2", "--width", std::to_string(width), "-o", out});
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        EXPECT_NE(r.out.find(": 480x"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(", 8 frames from 0:00.2"), std::string::npos) << r.out;
        std::string rgba;
        uint32_t w = 0, h = 0;
        if (std::string(name).find(".png") != std::string::npos) {
            ASSERT_TRUE(readPng(out, &rgba, &w, &h, &error)) << error;
        } else {
            rgba = decodeJpeg(out, mScratch->path());
            w = uint32_t(width);
            h = uint32_t(rgba.size() / 4 / w);
        }
        ASSERT_EQ(w, uint32_t(width));
        auto at = [&](int x, int y, int c) { return int(uint8_t(rgba[(size_t(y) * w + size_t(x)) * 4 + c])); };
        // The layout as the tool makes it: the same margins for any sheet
        // (1% of the width, at least 4 px) and cells of the source's shape.
        const int margin = std::max(4, width / 100), gap = std::max(2, width / 160);
        const int cellWidth = (width - 2 * margin - (columns - 1) * gap) / columns;
        const int cellHeight = cellWidth * 180 / 320;
        const int text = std::max(10, std::min(28, width / 80));
        const int label = std::min(text, std::max(8, cellWidth / 8));
        const int labelHeight = label + label / 2;
        const int header = text * 5 / 4 + 2 * text;
        ASSERT_EQ(h, uint32_t(2 * margin + header + rows * (cellHeight + labelHeight) + (rows - 1) * gap));
        for (int i = 0; i < columns * rows; i++) {
            const int x = margin + (i % columns) * (cellWidth + gap);
            const int y = margin + header + (i / columns) * (cellHeight + labelHeight + gap);
            // The frame on screen at the cell's time, 25 fps.
            const int64_t cellMs = 4000LL * (2 * i + 1) / (2 * columns * rows);
            const double frameSeconds = double(cellMs / 40) * 0.04;
            SCOPED_TRACE("cell " + std::to_string(i) + " at " + std::to_string(cellMs) + " ms");
            EXPECT_NEAR(at(x + cellWidth / 2, y + cellHeight / 2, 0), 60 * frameSeconds, 8);
            EXPECT_NEAR(at(x + cellWidth / 2, y + cellHeight / 2, 1), 128, 8);
            // Its label: lighter ink under the cell.
            int ink = 0;
            for (int ly = y + cellHeight; ly < y + cellHeight + labelHeight; ly++) {
                for (int lx = x; lx < x + cellWidth; lx++) ink += at(lx, ly, 1) > 0x60;
            }
            EXPECT_GT(ink, 10) << "no label";
        }
        int headerInk = 0;
        for (int y = margin; y < margin + header; y++) {
            for (int x = margin; x < width - margin; x++) headerInk += at(x, y, 1) > 0x60;
        }
        EXPECT_GT(headerInk, 100) << "no header";
    }
}

}  // namespace
}  // namespace e2e
