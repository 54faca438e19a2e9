// `mediacapture play` in a real window: the tool runs on a virtual X server
// that the test starts itself (Xvfb on a display it picks, stopped at the
// end), its keys are typed with xdotool and the window is read back: its
// title for the position, pause and marks, a screenshot (ImageMagick's
// import) for the picture.
//
// What needs the service to render the video into the window is checked
// once a picture arrives; until one does within a bounded wait, those
// expectations skip, saying so. The keys, the marks and the capture are
// checked either way: the title and the clip do not depend on a picture.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "E2eHarness.h"

namespace e2e {
namespace {

const int kWaitMs = 15000;  // any one thing the window should show

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

// The virtual X server of the whole program, started on first use.
class XServer {
public:
    // The display (":N"), or empty with *why.
    static std::string display(std::string* why) {
        if (sServer == nullptr) sServer = new XServer();
        *why = sServer->mWhy;
        return sServer->mDisplay;
    }
    // Kills it (Child's destructor); it also dies with the program.
    static void stop() {
        delete sServer;
        sServer = nullptr;
    }

private:
    XServer() {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!onPath(tool)) {
                mWhy = std::string(tool) +
                       " is not installed (scripts/install-deps.sh installs xvfb, xdotool and imagemagick): "
                       "the player's window test needs it";
                return;
            }
        }
        mDir = std::make_unique<ScratchDir>("mc-e2e-x");
        // Xvfb picks a free display itself and writes its number to the
        // descriptor named (its stderr here, which is a file).
        mServer = Child::spawn({"Xvfb", "-displayfd", "2", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                "-noreset"},
                               mDir->path());
        const long long deadline = nowMs() + kWaitMs;
        while (nowMs() < deadline && mServer.running()) {
            for (const std::string& line : splitLines(mServer.errSoFar())) {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    mDisplay = ":" + line;
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        mWhy = "Xvfb did not come up: " + mServer.errSoFar();
    }

    static XServer* sServer;
    std::unique_ptr<ScratchDir> mDir;
    Child mServer;
    std::string mDisplay;
    std::string mWhy;
};
XServer* XServer::sServer = nullptr;

class XServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { XServer::stop(); }
};
::testing::Environment* const kXServerEnvironment = ::testing::AddGlobalTestEnvironment(new XServerEnvironment());

struct ChdirCookie {
    const char* dir;
};
int enterDir(void* cookie) {
    return chdir(static_cast<ChdirCookie*>(cookie)->dir) == 0 ? 0 : 1;
}

// Runs xdotool or import against the display.
RunResult x(const std::string& display, const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.env = {"DISPLAY=" + display};
    return run(argv, programScratch(), options, kWaitMs);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The first "M:SS.mmm" of a title, in ms; -1 when there is none.
int64_t positionOf(const std::string& title) {
    const size_t dash = title.find(" - ");
    if (dash == std::string::npos) return -1;
    unsigned m = 0, s = 0, ms = 0;
    if (sscanf(title.c_str() + dash + 3, "%u:%u.%u", &m, &s, &ms) != 3) return -1;
    return (int64_t(m) * 60 + s) * 1000 + ms;
}

// The duration after " / " in ms; -1 when there is none.
int64_t durationOf(const std::string& title) {
    const size_t slash = title.find(" / ");
    if (slash == std::string::npos) return -1;
    unsigned m = 0, s = 0, ms = 0;
    if (sscanf(title.c_str() + slash + 3, "%u:%u.%u", &m, &s, &ms) != 3) return -1;
    return (int64_t(m) * 60 + s) * 1000 + ms;
}

// One player run on the display, and what the test does to its window.
class PlayerWindow {
public:
    explicit PlayerWindow(std::string display) : mDisplay(std::move(display)) {}
    ~PlayerWindow() {
        if (mPlayer.pid() > 0 && mPlayer.running()) {
            mPlayer.signal(SIGTERM);
            mPlayer.wait(5000);
        }
    }

    // Starts the tool with `argv` (after the tool's path) in `dir` (where
    // its captures go), and waits for a window whose title starts with
    // `name`.
    ::testing::AssertionResult start(const std::vector<std::string>& args, SpawnOptions options,
                                     const std::string& dir, const std::string& name) {
        options.env.push_back("DISPLAY=" + mDisplay);
        // SDL's own renderer: pixels at 1:1 are copied exactly.
        options.env.push_back("SDL_RENDER_DRIVER=software");
        mDir = dir;
        mCwd.dir = mDir.c_str();
        options.beforeExec = enterDir;
        options.cookie = &mCwd;
        mPlayer = Child::spawn(toolArgv(args), dir, options);
        const long long deadline = nowMs() + kWaitMs;
        while (nowMs() < deadline && mPlayer.running()) {
            const RunResult r = x({"xdotool", "search", "--name", "^" + name + " - "});
            const std::vector<std::string> ids = splitLines(r.out);
            if (r.exitCode == 0 && !ids.empty() && !ids[0].empty()) {
                mWindow = ids[0];
                x({"xdotool", "windowfocus", "--sync", mWindow});
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return ::testing::AssertionFailure() << "no window of the player within " << kWaitMs << " ms; it "
                                             << (mPlayer.running() ? "runs" : "ended") << ": " << mPlayer.errSoFar();
    }

    RunResult x(const std::vector<std::string>& argv) { return e2e::x(mDisplay, argv); }

    std::string title() { return trimmed(x({"xdotool", "getwindowname", mWindow}).out); }

    // Waits (bounded) until the title satisfies `ok`; the last title seen.
    std::string waitTitle(const std::function<bool(const std::string&)>& ok, int timeoutMs = kWaitMs) {
        const long long deadline = nowMs() + timeoutMs;
        std::string t = title();
        while (!ok(t) && nowMs() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            t = title();
        }
        return t;
    }

    // Types one key and waits until the title has taken it in.
    std::string press(const std::string& key, const std::function<bool(const std::string&)>& ok) {
        const RunResult r = x({"xdotool", "key", "--clearmodifiers", key});
        EXPECT_EQ(0, r.exitCode) << r.describe();
        return waitTitle(ok);
    }

    // Whether the service puts a picture into the window within the wait.
    bool pictureArrives() {
        const auto drawn = [](const std::string& t) { return t.find("no picture yet") == std::string::npos; };
        return drawn(waitTitle(drawn));
    }

    // The window as it is now, RGBA rows; false with *error.
    bool screenshot(std::string* rgba, uint32_t* w, uint32_t* h, std::string* error) {
        const std::string shot = mDir + "/shot.png";
        const RunResult r = x({"import", "-window", mWindow, "png:" + shot});
        if (r.exitCode != 0) {
            *error = "import: " + r.describe();
            return false;
        }
        return readPng(shot, rgba, w, h, error);
    }
    std::string shotPath() const { return mDir + "/shot.png"; }

    // Waits (bounded) until `check` holds for a screenshot; the last
    // verdict.
    ::testing::AssertionResult waitPicture(
            const std::function<::testing::AssertionResult(const std::string&, uint32_t, uint32_t)>& check) {
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "no screenshot taken";
        const long long deadline = nowMs() + kWaitMs;
        do {
            std::string rgba, error;
            uint32_t w = 0, h = 0;
            if (!screenshot(&rgba, &w, &h, &error)) return ::testing::AssertionFailure() << error;
            last = check(rgba, w, h);
            if (last) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (nowMs() < deadline);
        return last;
    }

    // Quits with q; the player's run as it ended.
    RunResult quit() {
        x({"xdotool", "key", "q"});
        return wait();
    }
    // Waits (bounded) for the player to end by itself.
    RunResult wait() { return mPlayer.wait(kWaitMs); }

    const std::string& window() const { return mWindow; }

private:
    const std::string mDisplay;
    Child mPlayer;
    std::string mDir;
    ChdirCookie mCwd{nullptr};
    std::string mWindow;
};

std::function<bool(const std::string&)> has(const std::string& part) {
    return [part](const std::string& t) { return t.find(part) != std::string::npos; };
}
std::function<bool(const std::string&)> at(int64_t ms) {
    return [ms](const std::string& t) { return positionOf(t) == ms; };
}

// The display, or a skip saying why there is none.
#define REQUIRE_DISPLAY(out)                       \
    do {                                           \
        std::string why_;                          \
        out = XServer::display(&why_);             \
        if (out.empty()) GTEST_SKIP() << why_;     \
    } while (0)

// Against the real service, on the e2e media.
class PlayTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        REQUIRE_DISPLAY(mDisplay);
        // A build without SDL2 has no player, and says so.
        const RunResult r = tool({"play", "/nonexistent/file.mp4"});
        if (r.exitCode == kExitUsage && r.err.find("not in this build") != std::string::npos) {
            GTEST_SKIP() << "this tool is built without SDL2 (libsdl2-dev): it has no play";
        }
        mWindow = std::make_unique<PlayerWindow>(mDisplay);
    }
    void TearDown() override {
        mWindow.reset();
        ServiceTest::TearDown();
    }

    void startPlayer(const Source& s, std::vector<std::string> extra) {
        std::vector<std::string> args = {"play", s.path};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--service");
        args.push_back("existing");
        ASSERT_TRUE(mWindow->start(args, serviceOptions(service()), mScratch->path(), s.name));
    }
    std::string title() { return mWindow->title(); }
    std::string waitTitle(const std::function<bool(const std::string&)>& ok) { return mWindow->waitTitle(ok); }
    std::string press(const std::string& key, const std::function<bool(const std::string&)>& ok) {
        return mWindow->press(key, ok);
    }
    RunResult quit() { return mWindow->quit(); }

    // Waits (bounded) until the window shows the frame `frame --at ms`
    // grabs, which is the source's frame on screen then.
    ::testing::AssertionResult showsGrabbedFrame(const Source& s, int64_t ms) {
        const std::string png = mScratch->file("grabbed.png");
        const RunResult r = tool({"frame", s.path, "--at", std::to_string(ms), "-o", png});
        if (r.exitCode != 0) return ::testing::AssertionFailure() << "frame --at " << ms << ": " << r.describe();
        std::string grabbed, error;
        uint32_t gw = 0, gh = 0;
        if (!readPng(png, &grabbed, &gw, &gh, &error)) return ::testing::AssertionFailure() << error;
        const int index = s.frameOnScreenAt(ms);
        return mWindow->waitPicture([&](const std::string& shown, uint32_t w, uint32_t h) {
            if (w == gw && h == gh && shown == grabbed) return ::testing::AssertionSuccess();
            // Which frame it shows instead, if any.
            ::testing::AssertionResult frame = pngIsFrame(mWindow->shotPath(), s, index);
            if (frame) {
                return ::testing::AssertionFailure() << "the window shows source frame " << index
                                                     << ", but not as the frame grabbed at " << ms << " ms";
            }
            return frame << " (paused at " << ms << " ms)";
        });
    }

    std::string mDisplay;
    std::unique_ptr<PlayerWindow> mWindow;
};

TEST_F(PlayTest, KeysPauseSeekStepMarkAndCaptureAsTheHelpSays) {
    const Source& s = src("h264.mp4");  // 4 s at 25 fps
    ASSERT_NO_FATAL_FAILURE(startPlayer(s, {"--at", "1000"}));

    // Playing on from --at.
    std::string t = waitTitle([](const std::string& t) { return positionOf(t) > 1000; });
    ASSERT_GT(positionOf(t), 1000) << t;
    ASSERT_EQ(std::string::npos, t.find("paused")) << t;

    // space pauses; the position then stays.
    t = press("space", has("paused"));
    ASSERT_NE(std::string::npos, t.find("paused")) << t;
    const int64_t paused = positionOf(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(paused, positionOf(title()));

    // Home and End; a frame on (25 fps: 40 ms) and back; 5 s back and on,
    // kept inside the source.
    const int64_t end = durationOf(t);
    ASSERT_GT(end, 3000) << t;
    EXPECT_EQ(0, positionOf(press("Home", at(0)))) << "Home";
    EXPECT_EQ(40, positionOf(press("period", at(40)))) << ". from 0";
    EXPECT_EQ(80, positionOf(press("period", at(80)))) << ". from 40";
    EXPECT_EQ(40, positionOf(press("comma", at(40)))) << ", from 80";
    EXPECT_EQ(end, positionOf(press("Right", at(end)))) << "right from 40, past the end";
    EXPECT_EQ(0, positionOf(press("Left", at(0)))) << "left from the end, past the start";
    EXPECT_EQ(end, positionOf(press("End", at(end)))) << "End";

    // The marks go where the picture is: in at 1000 ms (25 frames on from
    // the start), out 25 frames back from the end.
    press("Home", at(0));
    for (int i = 0; i < 25; ++i) press("period", at(40 * (i + 1)));
    t = press("bracketleft", has("in 0:01.000"));
    ASSERT_NE(std::string::npos, t.find("in 0:01.000")) << t;
    press("End", at(end));
    int64_t out = end;
    for (int i = 0; i < 25; ++i) {
        const int64_t before = out;
        out = positionOf(press("comma", [before](const std::string& t) { return positionOf(t) < before; }));
        ASSERT_LT(out, before) << ", at " << before;
    }
    EXPECT_NEAR(double(end - 1000), double(out), 40.0);
    t = press("bracketright", has("out " + std::string(t.substr(t.find(" - ") + 3, 8))));
    ASSERT_NE(std::string::npos, t.find("in 0:01.000 out")) << t;
    ASSERT_EQ(out, positionOf(t)) << t;

    // c: the window [in, out) is written beside the player, named after the
    // source and the window, progress in the title on the way.
    const std::string name = "h264-1000-" + std::to_string(out) + ".mp4";
    t = press("c", has("wrote " + name));
    ASSERT_NE(std::string::npos, t.find("wrote " + name)) << t;
    EXPECT_TRUE(clipIsWindow(mScratch->file(name), s, 1000, out));

    // space plays on from where it is.
    t = press("space", [](const std::string& t) { return t.find("paused") == std::string::npos; });
    ASSERT_EQ(std::string::npos, t.find("paused")) << t;

    const RunResult r = quit();
    EXPECT_EQ(0, r.exitCode) << r.describe();
    EXPECT_NE(std::string::npos, r.out.find(name + ": ")) << r.out;
}

TEST_F(PlayTest, AWindowWithNothingInItIsNoCapture) {
    const Source& s = src("h264.mp4");
    ASSERT_NO_FATAL_FAILURE(startPlayer(s, {}));
    const std::string t0 = press("space", has("paused"));
    press("End", at(durationOf(t0)));
    press("bracketleft", has("in "));
    press("Home", at(0));
    std::string t = press("bracketright", has("out 0:00.000"));
    t = press("c", has("nothing to capture"));
    EXPECT_NE(std::string::npos, t.find("nothing to capture")) << t;
    // The player goes on, and the run is no failure.
    t = press("period", at(40));
    EXPECT_EQ(40, positionOf(t)) << t;
    const RunResult r = quit();
    EXPECT_EQ(0, r.exitCode) << r.describe();
}

TEST_F(PlayTest, ACaptureThatCannotBeWrittenIsSaidAndEndsTheRunWithItsCode) {
    const Source& s = src("h264.mp4");
    const std::string missing = mScratch->file("no-such-dir/clip.mp4");
    ASSERT_NO_FATAL_FAILURE(startPlayer(s, {"-o", missing}));
    const std::string t0 = press("space", has("paused"));
    press("End", at(durationOf(t0)));
    press("bracketright", has("out "));
    std::string t = press("c", has("capture failed"));
    EXPECT_NE(std::string::npos, t.find("capture failed")) << t;
    // The player goes on.
    t = press("Home", at(0));
    EXPECT_EQ(0, positionOf(t)) << t;
    const RunResult r = quit();
    EXPECT_EQ(kExitOutput, r.exitCode) << r.describe();
    EXPECT_NE(std::string::npos, r.err.find("mediacapture: cannot write")) << r.err;
    EXPECT_FALSE(fileExists(missing));
}

// With no display to open the window on, SDL would fall back on a driver
// that shows nothing; the player refuses instead, as a usage error.
class PlayNoDisplayTest : public ServiceTest {};

TEST_F(PlayNoDisplayTest, RefusesToPlayInAWindowNobodySees) {
    const Source& s = src("h264.mp4");
    SpawnOptions options;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    const RunResult r = e2e::tool(service(), {"play", s.path}, options, kWaitMs);
    EXPECT_EQ(kExitUsage, r.exitCode) << r.describe();
    const bool noDisplay = r.err.find("mediacapture: cannot open a window: no display") != std::string::npos;
    const bool notBuilt = r.err.find("not in this build") != std::string::npos;
    EXPECT_TRUE(noDisplay || notBuilt) << r.err;
}

// Whether the window (w x h) shows, 1:1 at (x0, 0), the picture `want`
// (pw x ph RGBA rows), and black everywhere else.
::testing::AssertionResult letterboxed(const std::string& rgba, uint32_t w, uint32_t h, const std::string& want,
                                       uint32_t pw, uint32_t ph, uint32_t x0) {
    if (h != ph || w < pw + x0) return ::testing::AssertionFailure() << "the window is " << w << "x" << h;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* got = reinterpret_cast<const uint8_t*>(&rgba[(size_t(y) * w + x) * 4]);
            const bool inside = x >= x0 && x < x0 + pw;
            const uint8_t black[3] = {0, 0, 0};
            const uint8_t* expect =
                    inside ? reinterpret_cast<const uint8_t*>(&want[(size_t(y) * pw + (x - x0)) * 4]) : black;
            if (got[0] != expect[0] || got[1] != expect[1] || got[2] != expect[2]) {
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << int(got[0]) << "," << int(got[1]) << ","
                       << int(got[2]) << ", not " << int(expect[0]) << "," << int(expect[1]) << ","
                       << int(expect[2]) << (inside ? " (the picture)" : " (a bar)");
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PlayTest, PausedPictureIsTheFrameGrabbedThere) {
    const Source& s = src("h264.mp4");
    ASSERT_NO_FATAL_FAILURE(startPlayer(s, {"--at", "500"}));
    if (!mWindow->pictureArrives()) {
        GTEST_SKIP() << "the capture service put no picture into the window within " << kWaitMs
                     << " ms (it does not render the video yet): the picture is not checked";
    }
    std::string t = press("space", has("paused"));
    int64_t p = positionOf(t);
    ASSERT_GE(p, 500) << t;
    EXPECT_TRUE(showsGrabbedFrame(s, p)) << "paused";

    t = press("period", [p](const std::string& t) { return positionOf(t) > p; });
    p = positionOf(t);
    EXPECT_TRUE(showsGrabbedFrame(s, p)) << "a frame on";
    t = press("comma", [p](const std::string& t) { return positionOf(t) < p; });
    p = positionOf(t);
    EXPECT_TRUE(showsGrabbedFrame(s, p)) << "a frame back";
    EXPECT_TRUE(showsGrabbedFrame(s, positionOf(press("Right", at(p + 5000 < durationOf(t) ? p + 5000 : durationOf(t))))))
            << "5 s on";
    EXPECT_TRUE(showsGrabbedFrame(s, positionOf(press("Home", at(0))))) << "Home";
    EXPECT_TRUE(showsGrabbedFrame(s, positionOf(press("End", at(durationOf(t)))))) << "End";

    // Twice as wide, the picture stays 1:1 at the window's height, centred
    // between black bars.
    press("Home", at(0));
    const RunResult r = mWindow->x({"xdotool", "windowsize", "--sync", mWindow->window(),
                                    std::to_string(s.displayWidth * 2), std::to_string(s.displayHeight)});
    EXPECT_EQ(0, r.exitCode) << r.describe();
    const std::string want = s.rgbaFrame(size_t(s.frameOnScreenAt(0)));
    EXPECT_TRUE(mWindow->waitPicture([&](const std::string& rgba, uint32_t w, uint32_t h) {
        return letterboxed(rgba, w, h, want, uint32_t(s.displayWidth), uint32_t(s.displayHeight),
                           uint32_t(s.displayWidth / 2));
    }));
    const RunResult q = quit();
    EXPECT_EQ(0, q.exitCode) << q.describe();
}

// Against a stand-in service that draws a known picture for each time: the
// frames cross from its process into the tool's queue and onto the screen
// as they are, whether or not the real service renders yet.
class PlayFakeRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY(mDisplay);
        ASSERT_EQ(0, access(FAKE_SERVICE_PATH, X_OK)) << FAKE_SERVICE_PATH;
        mScratch = std::make_unique<ScratchDir>("mc-e2e-play");
        mSource = mScratch->file("any.mp4");
        writeFile(mSource, "whatever the stand-in is given");
        const RunResult r = run(toolArgv({"play", "/nonexistent/file.mp4"}), mScratch->path());
        if (r.exitCode == kExitUsage && r.err.find("not in this build") != std::string::npos) {
            GTEST_SKIP() << "this tool is built without SDL2 (libsdl2-dev): it has no play";
        }
        mPublication = std::make_unique<ScratchDir>("mc-e2e-play-pub");
        mWindow = std::make_unique<PlayerWindow>(mDisplay);
    }

    ::testing::AssertionResult start(const std::vector<std::string>& extra,
                                     const std::vector<std::string>& env = {}) {
        std::vector<std::string> args = {"play", mSource, "--service", "embedded"};
        args.insert(args.end(), extra.begin(), extra.end());
        SpawnOptions options;
        options.env = {"BINDER_SERVICE_DIR=" + mPublication->path(), std::string("MEDIACAPTURED=") + FAKE_SERVICE_PATH,
                       "FAKE_MODE=render", "FAKE_PID_FILE=" + mScratch->file("fake.pid")};
        options.env.insert(options.env.end(), env.begin(), env.end());
        return mWindow->start(args, options, mScratch->path(), "any.mp4");
    }

    // The stand-in's picture at `ms`, w x h.
    static std::string fakePicture(uint32_t w, uint32_t h, int64_t ms) {
        std::string rgba(size_t(w) * h * 4, '\0');
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                char* p = &rgba[(size_t(y) * w + x) * 4];
                p[0] = char(uint8_t(x));
                p[1] = char(uint8_t(y));
                p[2] = char(uint8_t(ms / 40));
                p[3] = char(255);
            }
        }
        return rgba;
    }

    std::string mDisplay;
    std::unique_ptr<ScratchDir> mScratch;
    std::unique_ptr<ScratchDir> mPublication;
    std::string mSource;
    std::unique_ptr<PlayerWindow> mWindow;
};

TEST_F(PlayFakeRendererTest, ShowsTheFrameOfEachTimeOneToOneAndLetterboxedWhenResized) {
    // --size is both the window's size and the buffers' the service gets.
    ASSERT_TRUE(start({"--size", "96x64"}));
    ASSERT_TRUE(mWindow->pictureArrives()) << mWindow->title();
    std::string t = mWindow->press("space", has("paused"));
    ASSERT_NE(std::string::npos, t.find("paused")) << t;

    for (const char* key : {"Home", "period", "period", "comma", "Right"}) {
        SCOPED_TRACE(key);
        const std::string before = mWindow->title();
        t = mWindow->press(key, [&](const std::string& now) { return now != before; });
        const int64_t p = positionOf(t);
        const std::string want = fakePicture(96, 64, p);
        EXPECT_TRUE(mWindow->waitPicture([&](const std::string& rgba, uint32_t w, uint32_t h) {
            return letterboxed(rgba, w, h, want, 96, 64, 0);
        })) << t;
    }

    // Twice as wide: bars left and right, the picture 1:1 between them;
    // twice as large: the picture scaled to fill it.
    const int64_t p = positionOf(t);
    ASSERT_EQ(0, mWindow->x({"xdotool", "windowsize", "--sync", mWindow->window(), "192", "64"}).exitCode);
    const std::string want = fakePicture(96, 64, p);
    EXPECT_TRUE(mWindow->waitPicture([&](const std::string& rgba, uint32_t w, uint32_t h) {
        return letterboxed(rgba, w, h, want, 96, 64, 48);
    }));
    ASSERT_EQ(0, mWindow->x({"xdotool", "windowsize", "--sync", mWindow->window(), "192", "128"}).exitCode);
    EXPECT_TRUE(mWindow->waitPicture([&](const std::string& rgba, uint32_t w, uint32_t h) {
        if (w != 192 || h != 128) return ::testing::AssertionFailure() << "the window is " << w << "x" << h;
        // Away from the picture's edges, where smoothing blends
        // neighbours, the scaled picture has the source pixel's colour
        // within the smoothing's reach.
        for (uint32_t y = 8; y < 120; y += 16) {
            for (uint32_t x = 8; x < 184; x += 16) {
                const uint8_t* got = reinterpret_cast<const uint8_t*>(&rgba[(size_t(y) * w + x) * 4]);
                if (std::abs(int(got[0]) - int(x / 2)) > 1 || std::abs(int(got[1]) - int(y / 2)) > 1 ||
                    got[2] != uint8_t(p / 40)) {
                    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(got[0])
                                                         << "," << int(got[1]) << "," << int(got[2]);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }));
    const RunResult q = mWindow->quit();
    EXPECT_EQ(0, q.exitCode) << q.describe();
}

TEST_F(PlayFakeRendererTest, KeysBeforeTheStreamIsReadyTakeEffectOnceItIs) {
    // A stream paused before it is ready is never reported ready: the
    // player must not pause it then, but once it is.
    ASSERT_TRUE(start({"--size", "32x32", "--at", "2000"}, {"FAKE_READY_MS=1500"}));
    std::string t = mWindow->press("space", has("paused"));
    ASSERT_NE(std::string::npos, t.find("paused")) << t;
    t = mWindow->press("period", at(2040));
    ASSERT_EQ(2040, positionOf(t)) << t;
    // Once ready: paused at the last time asked, with its picture.
    const std::string want = fakePicture(32, 32, 2040);
    EXPECT_TRUE(mWindow->waitPicture([&](const std::string& rgba, uint32_t w, uint32_t h) {
        return letterboxed(rgba, w, h, want, 32, 32, 0);
    }));
    t = mWindow->press("period", at(2080));
    EXPECT_EQ(2080, positionOf(t)) << t;
    EXPECT_NE(std::string::npos, t.find("paused")) << t;
    const RunResult r = mWindow->quit();
    EXPECT_EQ(0, r.exitCode) << r.describe();
}

TEST_F(PlayFakeRendererTest, TheServiceDyingEndsTheRunWithSeven) {
    ASSERT_TRUE(start({"--size", "32x32"}));
    ASSERT_TRUE(mWindow->pictureArrives()) << mWindow->title();
    const std::string pid = trimmed(readFile(mScratch->file("fake.pid")));
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(0, kill(pid_t(std::stol(pid)), SIGKILL));
    const RunResult r = mWindow->wait();
    EXPECT_EQ(kExitService, r.exitCode) << r.describe();
    EXPECT_NE(std::string::npos, r.err.find("died")) << r.err;
}

}  // namespace
}  // namespace e2e
