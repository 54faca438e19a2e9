// The player's parts that need no window: what each key does, where each
// seek lands, the capture window, the title, the name of a capture, the
// command line of `play`, the letterbox geometry, and the frame path from
// a producer queuing frames to the drawing code getting the newest one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gui/Surface.h>

#include "CommandLine.h"
#include "PlayControls.h"
#include "PreviewFrames.h"

namespace android {
namespace tool {
namespace {

TEST(PlayControlsTest, EachKeyDoesWhatTheHelpSays) {
    struct Case {
        PlayKey key;
        bool paused;
        PlayAction action;
    };
    const Case cases[] = {
            {PlayKey::Space, false, PlayAction::TogglePause},
            {PlayKey::Space, true, PlayAction::TogglePause},
            {PlayKey::Left, false, PlayAction::SeekBack},
            {PlayKey::Right, true, PlayAction::SeekForward},
            // A frame step needs a still picture to step from.
            {PlayKey::Comma, false, PlayAction::None},
            {PlayKey::Comma, true, PlayAction::FrameBack},
            {PlayKey::Period, false, PlayAction::None},
            {PlayKey::Period, true, PlayAction::FrameForward},
            {PlayKey::Home, false, PlayAction::SeekStart},
            {PlayKey::End, true, PlayAction::SeekEnd},
            {PlayKey::LeftBracket, false, PlayAction::MarkIn},
            {PlayKey::RightBracket, true, PlayAction::MarkOut},
            {PlayKey::C, false, PlayAction::Capture},
            {PlayKey::Q, false, PlayAction::Quit},
            {PlayKey::Escape, true, PlayAction::Quit},
            {PlayKey::Other, true, PlayAction::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(c.action), int(actionForKey(c.key, c.paused)))
                << "key " << int(c.key) << (c.paused ? " paused" : " playing");
    }
    // The help names every key the table knows.
    const std::string help = playHelpText("");
    for (const char* key : {"space", "left, right", ", .", "home, end", "[ ]", "  c ", "q, escape"}) {
        EXPECT_NE(std::string::npos, help.find(key)) << key;
    }
}

PlayState at(int64_t positionMs, int64_t durationMs, int32_t fpsNum = 25, int32_t fpsDen = 1) {
    PlayState s;
    s.positionMs = positionMs;
    s.durationMs = durationMs;
    s.fpsNum = fpsNum;
    s.fpsDen = fpsDen;
    return s;
}

TEST(PlayControlsTest, SeeksLandInsideTheSourceAndFrameStepsOnTheFrameGrid) {
    struct Case {
        const char* what;
        PlayAction action;
        PlayState state;
        int32_t target;
    };
    const Case cases[] = {
            {"5 s back", PlayAction::SeekBack, at(7000, 10000), 2000},
            {"5 s back stops at 0", PlayAction::SeekBack, at(3000, 10000), 0},
            {"5 s on", PlayAction::SeekForward, at(1000, 10000), 6000},
            {"5 s on stops at the end", PlayAction::SeekForward, at(8000, 10000), 10000},
            {"5 s on with no end known", PlayAction::SeekForward, at(8000, -1), 13000},
            {"home", PlayAction::SeekStart, at(8000, 10000), 0},
            {"end", PlayAction::SeekEnd, at(100, 10000), 10000},
            {"end unknown: no seek", PlayAction::SeekEnd, at(100, -1), -1},
            {"no seek", PlayAction::MarkIn, at(100, 10000), -1},
            // 25 fps: frames at 0, 40, 80 ... ms.
            {"next frame from a frame's start", PlayAction::FrameForward, at(80, 10000), 120},
            {"next frame from between two", PlayAction::FrameForward, at(95, 10000), 120},
            {"previous frame from between two", PlayAction::FrameBack, at(95, 10000), 40},
            {"previous frame of the first", PlayAction::FrameBack, at(10, 10000), 0},
            {"next frame past the end", PlayAction::FrameForward, at(9990, 10000), 10000},
            // 29.97 fps: frame 3 at 100.1 ms, frame 4 at 133.47 ms.
            {"NTSC next frame", PlayAction::FrameForward, at(101, 10000, 30000, 1001), 134},
            {"NTSC previous frame", PlayAction::FrameBack, at(134, 10000, 30000, 1001), 101},
            // No rate: the 25 fps grid.
            {"no rate", PlayAction::FrameForward, at(0, 10000, 0, 0), 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.target, seekTarget(c.action, c.state)) << c.what;
    }
}

TEST(PlayControlsTest, FrameStepsVisitEveryFrameOnceInEitherDirection) {
    // Stepping on from frame 0 must reach each frame in turn, the frame
    // shown at each target (the last whose exact start is at or before it)
    // being the next one; stepping back from there retraces the same times.
    for (const auto& rate : std::vector<std::pair<int32_t, int32_t>>{{25, 1}, {30000, 1001}, {24000, 1001}, {60, 1}}) {
        SCOPED_TRACE(std::to_string(rate.first) + "/" + std::to_string(rate.second));
        PlayState s = at(0, 60000, rate.first, rate.second);
        std::vector<int32_t> forward = {0};
        for (int k = 1; k <= 300; ++k) {
            s.positionMs = seekTarget(PlayAction::FrameForward, s);
            // The frame on screen at the target: floor(ms * rate / 1000).
            ASSERT_EQ(k, s.positionMs * rate.first / (1000LL * rate.second)) << "step " << k;
            forward.push_back(int32_t(s.positionMs));
        }
        for (int k = 299; k >= 0; --k) {
            s.positionMs = seekTarget(PlayAction::FrameBack, s);
            ASSERT_EQ(forward[size_t(k)], s.positionMs) << "back to " << k;
        }
    }
}

TEST(PlayControlsTest, CaptureWindowFromTheMarks) {
    struct Case {
        int32_t in, out;
        int64_t duration;
        bool ok;
        int32_t from, to;
    };
    const Case cases[] = {
            {1500, 4000, 10000, true, 1500, 4000},
            {-1, 4000, 10000, true, 0, 4000},     // no in: the start
            {1500, -1, 10000, true, 1500, 10000},  // no out: the end
            {-1, -1, 10000, true, 0, 10000},
            {4000, 1500, 10000, false, 0, 0},
            {4000, 4000, 10000, false, 0, 0},
            {1500, -1, -1, false, 0, 0},  // no end to default to
            {1500, 3000, -1, true, 1500, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + ".." + std::to_string(c.out));
        PlayState s = at(0, c.duration);
        s.inMs = c.in;
        s.outMs = c.out;
        int32_t from = -2, to = -2;
        std::string why;
        ASSERT_EQ(c.ok, captureWindow(s, &from, &to, &why)) << why;
        if (c.ok) {
            EXPECT_EQ(c.from, from);
            EXPECT_EQ(c.to, to);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(PlayControlsTest, TitleSaysPositionPauseMarksAndCapture) {
    PlayState s = at(1500, 4000);
    s.havePicture = true;
    EXPECT_EQ("a.mp4 - 0:01.500 / 0:04.000", playTitle("a.mp4", s));
    s.paused = true;
    s.inMs = 1500;
    EXPECT_EQ("a.mp4 - 0:01.500 / 0:04.000 - paused - in 0:01.500", playTitle("a.mp4", s));
    s.outMs = 3000;
    s.captureNote = "capturing 40 %";
    EXPECT_EQ("a.mp4 - 0:01.500 / 0:04.000 - paused - in 0:01.500 out 0:03.000 - capturing 40 %",
              playTitle("a.mp4", s));
    PlayState t = at(3723004, -1);
    t.ended = true;
    t.outMs = 61000;
    EXPECT_EQ("b.mkv - 1:02:03.004 / ? - at the end - no picture yet - out 1:01.000", playTitle("b.mkv", t));
}

TEST(PlayControlsTest, CaptureNamesFollowTheSourceAndItsContainer) {
    struct Case {
        const char* source;
        const char* format;
        const char* output;
        const char* name;
    };
    const Case cases[] = {
            {"holiday.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "", "holiday-1500-4000.mp4"},
            {"/videos/holiday.MOV", "mov,mp4,m4a,3gp,3g2,mj2", "", "holiday-1500-4000.mp4"},
            // The container as the service found it, whatever the name says.
            {"film.mp4", "matroska,webm", "", "film-1500-4000.mkv"},
            {"clip.ts", "mpegts", "", "clip-1500-4000.mkv"},
            {"dir.v2/noext", "avi", "", "noext-1500-4000.mkv"},
            {"a.b.c.webm", "matroska,webm", "", "a.b.c-1500-4000.mkv"},
            {".hidden", "mov,mp4,m4a,3gp,3g2,mj2", "", ".hidden-1500-4000.mp4"},
            // Not fooled by a format whose name only contains "mp4".
            {"x.bin", "notmp4", "", "x-1500-4000.mkv"},
            {"holiday.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "out/best.mkv", "out/best.mkv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, captureFileName(c.source, c.format, 1500, 4000, c.output)) << c.source;
    }
    EXPECT_EQ(ClipContainer::Mp4, captureContainer("a-1-2.mp4"));
    EXPECT_EQ(ClipContainer::Matroska, captureContainer("a-1-2.MKV"));
    EXPECT_EQ(ClipContainer::WebM, captureContainer("a.webm"));
    for (const char* name : {"a.mp4", "b.MKV", "c.WebM", ".mp4"}) EXPECT_TRUE(isCaptureName(name)) << name;
    for (const char* name : {"a.png", "mp4", "a.mp4.part", "a.mk"}) EXPECT_FALSE(isCaptureName(name)) << name;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> args = {"mediacapture"};
    std::istringstream in(line);
    std::string word;
    while (in >> word) args.push_back(word);
    return args;
}

TEST(PlayCommandLineTest, AcceptsItsOptionsAndRefusesOthers) {
    struct Accepted {
        const char* line;
        int32_t at, w, h;
        const char* output;
        ClipContainer container;
    };
    const Accepted accepted[] = {
            {"play a.mp4", -1, 0, 0, "", ClipContainer::Mp4},
            {"play --at 1500 a.mp4", 1500, 0, 0, "", ClipContainer::Mp4},
            {"play a.mp4 --size 640x360", -1, 640, 360, "", ClipContainer::Mp4},
            {"play a.mp4 --size=1X1 -o c.mkv", -1, 1, 1, "c.mkv", ClipContainer::Matroska},
            {"play -o c.WEBM a.webm --at=0", 0, 0, 0, "c.WEBM", ClipContainer::WebM},
    };
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseCommandLine(split(c.line));
        ASSERT_EQ(ParseResult::Run, r.action) << r.text;
        EXPECT_EQ(Command::Play, r.options.command);
        EXPECT_EQ(c.at, r.options.atTimes.empty() ? -1 : r.options.atTimes.front());
        EXPECT_EQ(c.w, r.options.windowWidth);
        EXPECT_EQ(c.h, r.options.windowHeight);
        EXPECT_EQ(c.output, r.options.output);
        EXPECT_EQ(c.container, r.options.container);
    }
    const char* refused[] = {
            "play",
            "play a.mp4 --size 640",
            "play a.mp4 --at 1000,2000",
            "play a.mp4 --size 0x360",
            "play a.mp4 --size 640x",
            "play a.mp4 --size 16385x10",
            "play a.mp4 --size -640x360",
            "play a.mp4 --size 64ax360",
            "play a.mp4 --at -5",
            "play a.mp4 -o c.png",
            "play a.mp4 --from 0",
            "frame a.mp4 --at 0 -o f.png --size 10x10",
    };
    for (const char* line : refused) {
        const ParseResult r = parseCommandLine(split(line));
        EXPECT_EQ(ParseResult::Usage, r.action) << line;
    }
    const ParseResult help = parseCommandLine(split("play --help"));
    ASSERT_EQ(ParseResult::Help, help.action);
    EXPECT_NE(std::string::npos, help.text.find("Keys:"));
    EXPECT_NE(std::string::npos, help.text.find("--service MODE"));
    EXPECT_NE(std::string::npos, helpText(Command::None).find("play FILE"));
}

TEST(PreviewGeometryTest, LetterboxKeepsTheAspectAndCentres) {
    struct Case {
        int32_t winW, winH, picW, picH;
        int32_t x, y, w, h;
    };
    const Case cases[] = {
            {320, 240, 320, 240, 0, 0, 320, 240},     // 1:1
            {640, 480, 320, 240, 0, 0, 640, 480},     // scaled, same aspect
            {800, 480, 320, 240, 80, 0, 640, 480},    // bars left and right
            {640, 600, 320, 240, 0, 60, 640, 480},    // bars above and below
            {1920, 1080, 1280, 720, 0, 0, 1920, 1080},
            {1000, 1000, 1920, 1080, 0, 218, 1000, 563},  // rounded to the nearest pixel
            {300, 200, 1, 1000, 149, 0, 1, 200},    // never thinner than a pixel
            {100, 50, 0, 0, 0, 0, 100, 50},           // no picture yet: the whole window
            {0, 0, 320, 240, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.winW) + "x" + std::to_string(c.winH) + " <- " + std::to_string(c.picW) + "x" +
                     std::to_string(c.picH));
        const LetterboxRect r = letterbox(c.winW, c.winH, c.picW, c.picH);
        EXPECT_EQ(c.x, r.x);
        EXPECT_EQ(c.y, r.y);
        EXPECT_EQ(c.w, r.width);
        EXPECT_EQ(c.h, r.height);
    }
}

TEST(PreviewGeometryTest, FirstWindowSizeFromTheVideoOrTheRequest) {
    struct Case {
        const char* what;
        int32_t reqW, reqH, videoW, videoH, rotation, maxW, maxH;
        int32_t w, h;
    };
    const Case cases[] = {
            {"the video's size", 0, 0, 320, 240, 0, 1920, 1080, 320, 240},
            {"turned a quarter", 0, 0, 320, 240, 90, 1920, 1080, 240, 320},
            {"turned back a quarter", 0, 0, 320, 240, -90, 1920, 1080, 240, 320},
            {"half a turn", 0, 0, 320, 240, 180, 1920, 1080, 320, 240},
            {"too large for the screen", 0, 0, 3840, 2160, 0, 1920, 1000, 1778, 1000},
            {"no screen size known", 0, 0, 3840, 2160, 0, 0, 0, 3840, 2160},
            {"no video size", 0, 0, 0, 0, 0, 1920, 1080, 640, 360},
            {"requested, even if larger than the screen", 800, 100, 320, 240, 90, 640, 480, 800, 100},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        initialWindowSize(c.reqW, c.reqH, c.videoW, c.videoH, c.rotation, c.maxW, c.maxH, &w, &h);
        EXPECT_EQ(c.w, w) << c.what;
        EXPECT_EQ(c.h, h) << c.what;
    }
}

// --- the frame path -------------------------------------------------------------

// Counts wake-ups; the test's main thread waits on it as the player's loop
// waits on its window.
class WakeCounter {
public:
    void wake() {
        std::lock_guard<std::mutex> l(mLock);
        mCount++;
        mChanged.notify_all();
    }
    // Bounded: false when `count` wake-ups have not come within 10 s.
    bool waitFor(int count) {
        std::unique_lock<std::mutex> l(mLock);
        return mChanged.wait_for(l, std::chrono::seconds(10), [&] { return mCount >= count; });
    }
    int count() {
        std::lock_guard<std::mutex> l(mLock);
        return mCount;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mCount = 0;
};

// Frame `f` has pixel (x, y) = {f, x, y, 255}.
status_t postFrame(const sp<Surface>& surface, uint8_t f) {
    ANativeWindow_Buffer buffer;
    const status_t locked = surface->lock(&buffer, nullptr);
    if (locked != OK) return locked;
    uint8_t* bits = static_cast<uint8_t*>(buffer.bits);
    for (int32_t y = 0; y < buffer.height; ++y) {
        for (int32_t x = 0; x < buffer.width; ++x) {
            uint8_t* p = bits + (size_t(y) * size_t(buffer.stride) + size_t(x)) * 4;
            p[0] = f;
            p[1] = uint8_t(x);
            p[2] = uint8_t(y);
            p[3] = 255;
        }
    }
    return surface->unlockAndPost();
}

// What the drawing code got: the picture's rows, packed.
struct Drawn {
    uint32_t width = 0, height = 0;
    PixelFormat format = PIXEL_FORMAT_NONE;
    std::vector<uint8_t> rgba;
    int draws = 0;
};

std::function<void(const PreviewPicture&)> copyInto(Drawn* d) {
    return [d](const PreviewPicture& p) {
        d->draws++;
        d->width = p.width;
        d->height = p.height;
        d->format = p.format;
        d->rgba.clear();
        for (uint32_t y = 0; y < p.height; ++y) {
            d->rgba.insert(d->rgba.end(), p.pixels + size_t(y) * p.strideBytes,
                           p.pixels + size_t(y) * p.strideBytes + size_t(p.width) * 4);
        }
    };
}

// Whether every pixel of `d` is frame `f`'s, offset by (x0, y0).
::testing::AssertionResult isFrame(const Drawn& d, uint8_t f, uint32_t x0 = 0, uint32_t y0 = 0) {
    for (uint32_t y = 0; y < d.height; ++y) {
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = &d.rgba[(size_t(y) * d.width + x) * 4];
            if (p[0] != f || p[1] != x + x0 || p[2] != y + y0 || p[3] != 255) {
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is {" << int(p[0]) << ","
                                                     << int(p[1]) << "," << int(p[2]) << "," << int(p[3])
                                                     << "}, not of frame " << int(f);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(PreviewFramesTest, DrawsTheNewestFrameAtTheDefaultSizeAndDropsTheOlderOnes) {
    WakeCounter wakes;
    status_t err = UNKNOWN_ERROR;
    sp<PreviewFrames> frames = PreviewFrames::create(8, 4, [&wakes] { wakes.wake(); }, &err);
    ASSERT_EQ(OK, err);
    ASSERT_NE(nullptr, frames.get());

    Drawn d;
    EXPECT_EQ(BAD_VALUE, frames->drawNewest(copyInto(&d))) << "nothing queued yet";

    // The producer asks for the defaults: the window's size, RGBA 8888.
    // Two frames fill a queue in sync mode while none is taken.
    sp<Surface> surface = new Surface(frames->producer());
    for (uint8_t f = 1; f <= 2; ++f) ASSERT_EQ(OK, postFrame(surface, f));
    ASSERT_TRUE(wakes.waitFor(2)) << "every queued frame wakes the loop";

    ASSERT_EQ(OK, frames->drawNewest(copyInto(&d)));
    EXPECT_EQ(1, d.draws);
    EXPECT_EQ(8u, d.width);
    EXPECT_EQ(4u, d.height);
    EXPECT_EQ(PIXEL_FORMAT_RGBA_8888, d.format);
    EXPECT_TRUE(isFrame(d, 2));
    EXPECT_EQ(BAD_VALUE, frames->drawNewest(copyInto(&d))) << "the older frames were dropped unseen";
    EXPECT_EQ(1u, frames->framesDrawn());

    // A crop the producer sets is what is drawn.
    Rect crop(2, 1, 7, 3);
    ASSERT_EQ(OK, surface->setCrop(&crop));
    ASSERT_EQ(OK, postFrame(surface, 4));
    ASSERT_EQ(OK, frames->drawNewest(copyInto(&d)));
    EXPECT_EQ(5u, d.width);
    EXPECT_EQ(2u, d.height);
    EXPECT_TRUE(isFrame(d, 4, 2, 1));

    // A producer that asks for BGRA gets it drawn as BGRA (the window
    // picks the texture's byte order from it).
    ASSERT_EQ(OK, surface->setCrop(nullptr));
    ASSERT_EQ(OK, surface->setBuffersFormat(PIXEL_FORMAT_BGRA_8888));
    ASSERT_EQ(OK, postFrame(surface, 5));
    ASSERT_EQ(OK, frames->drawNewest(copyInto(&d)));
    EXPECT_EQ(PIXEL_FORMAT_BGRA_8888, d.format);
    EXPECT_TRUE(isFrame(d, 5));

    // Once the player lets go, the producer hears it.
    frames->abandon();
    ANativeWindow_Buffer after;
    EXPECT_EQ(NO_INIT, surface->lock(&after, nullptr));
}

TEST(PreviewFramesTest, AProducerOnAnotherThreadOnlyWakesTheLoopWhichDrawsTheLastFrame) {
    WakeCounter wakes;
    status_t err = UNKNOWN_ERROR;
    sp<PreviewFrames> frames = PreviewFrames::create(16, 16, [&wakes] { wakes.wake(); }, &err);
    ASSERT_EQ(OK, err);
    sp<Surface> surface = new Surface(frames->producer());
    // Async: a frame the loop has not taken yet is replaced, as a renderer
    // that must never wait for the window would queue.
    ASSERT_EQ(OK, surface->setAsyncMode(true));

    const int kFrames = 60;
    std::atomic<bool> producerOk{true};
    std::thread producer([&] {
        for (int f = 1; f <= kFrames; ++f) {
            if (postFrame(surface, uint8_t(f)) != OK) producerOk = false;
        }
    });
    // The loop: wait for a wake-up, draw the newest; until the last frame.
    Drawn d;
    int lastSeen = 0;
    int seen = 0;
    while (lastSeen != kFrames) {
        ASSERT_TRUE(wakes.waitFor(seen + 1)) << "no wake-up after frame " << lastSeen;
        seen = wakes.count();
        while (frames->drawNewest(copyInto(&d)) == OK) {
            ASSERT_GT(int(d.rgba[0]), lastSeen) << "frames come in order, none twice";
            lastSeen = d.rgba[0];
            ASSERT_TRUE(isFrame(d, uint8_t(lastSeen)));
        }
    }
    producer.join();
    EXPECT_TRUE(producerOk);
    EXPECT_LE(frames->framesDrawn(), uint64_t(kFrames));
}

}  // namespace
}  // namespace tool
}  // namespace android
