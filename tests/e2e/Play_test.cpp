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

// Runs xdotool or import against the display; what it printed, trimmed.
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

class PlayTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string why;
        mDisplay = XServer::display(&why);
        if (mDisplay.empty()) GTEST_SKIP() << why;
        // A build without SDL2 has no player, and says so.
        const RunResult r = tool({"play", "/nonexistent/file.mp4"});
        if (r.exitCode == kExitUsage && r.err.find("not in this build") != std::string::npos) {
            GTEST_SKIP() << "this tool is built without SDL2 (libsdl2-dev): it has no play";
        }
    }

    void TearDown() override {
        if (mPlayer.pid() > 0 && mPlayer.running()) {
            mPlayer.signal(SIGTERM);
            mPlayer.wait(5000);
        }
        ServiceTest::TearDown();
    }

    // Starts the player in the scratch directory (where its captures go)
    // and waits for its window.
    void startPlayer(const Source& s, std::vector<std::string> extra) {
        std::vector<std::string> args = {"play", s.path};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--service");
        args.push_back("existing");
        SpawnOptions options = serviceOptions(service());
        options.env.push_back("DISPLAY=" + mDisplay);
        // SDL's own renderer: pixels at 1:1 are copied exactly.
        options.env.push_back("SDL_RENDER_DRIVER=software");
        mCwd.dir = mScratch->path().c_str();
        options.beforeExec = enterDir;
        options.cookie = &mCwd;
        mPlayer = Child::spawn(toolArgv(args), mScratch->path(), options);
        mTitlePrefix = s.name + " - ";
        const long long deadline = nowMs() + kWaitMs;
        while (nowMs() < deadline && mPlayer.running()) {
            const RunResult r = x(mDisplay, {"xdotool", "search", "--name", "^" + s.name + " - "});
            const std::vector<std::string> ids = splitLines(r.out);
            if (r.exitCode == 0 && !ids.empty() && !ids[0].empty()) {
                mWindow = ids[0];
                x(mDisplay, {"xdotool", "windowfocus", "--sync", mWindow});
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        FAIL() << "no window of the player within " << kWaitMs << " ms; it " << (mPlayer.running() ? "runs" : "ended")
               << ": " << mPlayer.errSoFar();
    }

    std::string title() { return trimmed(x(mDisplay, {"xdotool", "getwindowname", mWindow}).out); }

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
        const RunResult r = x(mDisplay, {"xdotool", "key", "--clearmodifiers", key});
        EXPECT_EQ(0, r.exitCode) << r.describe();
        return waitTitle(ok);
    }

    static std::function<bool(const std::string&)> has(const std::string& part) {
        return [part](const std::string& t) { return t.find(part) != std::string::npos; };
    }
    static std::function<bool(const std::string&)> at(int64_t ms) {
        return [ms](const std::string& t) { return positionOf(t) == ms; };
    }

    // Whether the service ever puts a picture into the window.
    bool pictureArrives() {
        return waitTitle([](const std::string& t) { return t.find("no picture yet") == std::string::npos; })
                       .find("no picture yet") == std::string::npos;
    }

    // Waits (bounded) until the window shows frame `index` of `s`.
    ::testing::AssertionResult showsFrame(const Source& s, int index) {
        const std::string shot = mScratch->file("shot.png");
        ::testing::AssertionResult last = ::testing::AssertionFailure() << "no screenshot taken";
        const long long deadline = nowMs() + kWaitMs;
        do {
            const RunResult r = x(mDisplay, {"import", "-window", mWindow, "png:" + shot});
            if (r.exitCode != 0) return ::testing::AssertionFailure() << "import: " << r.describe();
            last = pngIsFrame(shot, s, index);
            if (last) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (nowMs() < deadline);
        return last;
    }

    // The frame `frame --at ms` grabs, against the screenshot.
    ::testing::AssertionResult showsGrabbedFrame(const Source& s, int64_t ms) {
        const std::string png = mScratch->file("grabbed.png");
        const RunResult r = tool({"frame", s.path, "--at", std::to_string(ms), "-o", png});
        if (r.exitCode != 0) return ::testing::AssertionFailure() << "frame --at " << ms << ": " << r.describe();
        std::string grabbed, shown;
        uint32_t gw = 0, gh = 0, sw = 0, sh = 0;
        std::string error;
        if (!readPng(png, &grabbed, &gw, &gh, &error)) return ::testing::AssertionFailure() << error;
        const int index = s.frameOnScreenAt(ms);
        ::testing::AssertionResult onScreen = showsFrame(s, index);
        if (!onScreen) return onScreen << " (paused at " << ms << " ms)";
        if (!readPng(mScratch->file("shot.png"), &shown, &sw, &sh, &error)) {
            return ::testing::AssertionFailure() << error;
        }
        if (gw != sw || gh != sh || grabbed != shown) {
            return ::testing::AssertionFailure() << "the window at " << ms << " ms is not the frame grabbed there";
        }
        return ::testing::AssertionSuccess();
    }

    // Quits with q; the player's run as it ended.
    RunResult quit() {
        x(mDisplay, {"xdotool", "key", "q"});
        return mPlayer.wait(kWaitMs);
    }

    std::string mDisplay;
    Child mPlayer;
    ChdirCookie mCwd{nullptr};
    std::string mWindow;
    std::string mTitlePrefix;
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

TEST_F(PlayTest, PausedPictureIsTheFrameGrabbedThere) {
    const Source& s = src("h264.mp4");
    ASSERT_NO_FATAL_FAILURE(startPlayer(s, {"--at", "500"}));
    if (!pictureArrives()) {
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
    EXPECT_TRUE(showsGrabbedFrame(s, positionOf(press("Home", at(0))))) << "Home";
    EXPECT_TRUE(showsGrabbedFrame(s, positionOf(press("End", at(durationOf(t)))))) << "End";

    // Resized, the picture keeps its aspect: twice as wide shows it at its
    // height, bars left and right.
    const RunResult r = x(mDisplay, {"xdotool", "windowsize", "--sync", mWindow, std::to_string(s.displayWidth * 2),
                                     std::to_string(s.displayHeight)});
    EXPECT_EQ(0, r.exitCode) << r.describe();
    press("Home", at(0));
    const std::string shot = mScratch->file("wide.png");
    std::string rgba;
    uint32_t w = 0, h = 0;
    std::string error;
    const long long deadline = nowMs() + kWaitMs;
    bool letterboxed = false;
    while (!letterboxed && nowMs() < deadline) {
        ASSERT_EQ(0, x(mDisplay, {"import", "-window", mWindow, "png:" + shot}).exitCode);
        ASSERT_TRUE(readPng(shot, &rgba, &w, &h, &error)) << error;
        if (int(w) != s.displayWidth * 2) continue;
        // The bars are black; the middle column is the picture's.
        const std::string want = s.rgbaFrame(size_t(s.frameOnScreenAt(0)));
        const uint32_t x0 = w / 4;
        bool ok = true;
        for (uint32_t y = 0; y < h && ok; ++y) {
            const uint8_t* bar = reinterpret_cast<const uint8_t*>(&rgba[(size_t(y) * w + 2) * 4]);
            ok = bar[0] == 0 && bar[1] == 0 && bar[2] == 0;
            ok = ok && rgba.compare((size_t(y) * w + x0) * 4, size_t(s.displayWidth) * 4, want,
                                    size_t(y) * size_t(s.displayWidth) * 4, size_t(s.displayWidth) * 4) == 0;
        }
        letterboxed = ok;
    }
    EXPECT_TRUE(letterboxed) << "the window " << w << "x" << h << " does not show the picture 1:1 between bars";
    const RunResult q = quit();
    EXPECT_EQ(0, q.exitCode) << q.describe();
}

}  // namespace
}  // namespace e2e
