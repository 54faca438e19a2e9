// The tool's pure decisions and texts: JSON and terminal escaping of names
// that come from the service, the info output, window clamping, the mapping
// of error events and statuses to exit codes, and the progress display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <media/MediaCapture.h>
#include <utils/Errors.h>

#include "CaptureWindow.h"
#include "ExitCodes.h"
#include "MediaInfoFormat.h"
#include "Progress.h"
#include "ServiceLink.h"

namespace android {
namespace tool {
namespace {

// Valid UTF-8 passes through byte for byte, while a byte that cannot be decoded becomes its own
// U+FFFD. The two bytes of the overlong form therefore give two replacements and the three of the
// surrogate give three. A slash is left unescaped.
TEST(JsonStringTest, EscapesWhatJsonRequiresAndReplacesInvalidUtf8) {
    const struct {
        // This is std::string rather than const char* because the case with an embedded NUL is
        // built with an explicit length of 5; a plain C string would end at the NUL and drop the
        // x.
        std::string in;
        std::string out;
    } cases[] = {
            {"h264", "\"h264\""},
            {"", "\"\""},
            {"a\"b\\c", "\"a\\\"b\\\\c\""},
            {"line\nnext\ttab\r\b\f", "\"line\\nnext\\ttab\\r\\b\\f\""},
            {std::string("nul\0x", 5), "\"nul\\u0000x\""},
            {"\x1b[31mred\x7f", "\"\\u001b[31mred\\u007f\""},
            {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
            {"bad\xff", "\"bad\xef\xbf\xbd\""},
            {"cut\xc3", "\"cut\xef\xbf\xbd\""},
            {"overlong\xc0\xaf", "\"overlong\xef\xbf\xbd\xef\xbf\xbd\""},
            {"surrogate\xed\xa0\x80", "\"surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
            {"/", "\"/\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(jsonString(c.in), c.out);
    }
}

// Unlike jsonString, printable puts one '?' where a control character or an undecodable byte
// stood, so an escape sequence loses its lead byte and the rest shows as ordinary text.
TEST(PrintableTest, KeepsUtf8AndDropsTerminalControls) {
    EXPECT_EQ(printable("caf\xc3\xa9.mp4"), "caf\xc3\xa9.mp4");
    EXPECT_EQ(printable("\x1b]0;title\x07x"), "?]0;title?x");
    // C2 9B is the UTF-8 form of a single C1 control, so two bytes become one '?'. The literal is
    // split because a hex escape would otherwise take the digits 31 as part of itself.
    EXPECT_EQ(printable("c1\xc2\x9b" "31m"), "c1?31m");
    EXPECT_EQ(printable("bad\xfe"), "bad?");
}

// At most three decimals are kept and trailing zeros dropped: 30000/1001 is 29.97003, which reads
// 29.97, and 24000/1001 is 23.97602, which reads 23.976. A rate with a zero or negative numerator,
// or a zero denominator, is an empty string, which callers can tell from a real rate.
TEST(FormatRateTest, ReadsLikeAFrameRate) {
    EXPECT_EQ(formatRate(25, 1), "25");
    EXPECT_EQ(formatRate(30000, 1001), "29.97");
    EXPECT_EQ(formatRate(24000, 1001), "23.976");
    EXPECT_EQ(formatRate(1, 3), "0.333");
    // The largest int32_t must come out with all its digits, not in exponent form.
    EXPECT_EQ(formatRate(2147483647, 1), "2147483647");
    EXPECT_EQ(formatRate(0, 1), "");
    EXPECT_EQ(formatRate(25, 0), "");
    EXPECT_EQ(formatRate(-25, 1), "");
}

// One stream of each type, shared by the JSON and text tests. Rotation, mirrored and truncated
// stay at their defaults, and the expected outputs below rely on that, so setting them here
// changes both tests.
CaptureMediaInfo sampleInfo() {
    CaptureMediaInfo info;
    info.durationMs = 10000;
    info.format = String8("mov,mp4,m4a,3gp,3g2,mj2");
    CaptureStreamInfo v;
    v.index = 0;
    v.type = CAPTURE_STREAM_VIDEO;
    v.codec = String8("h264");
    v.width = 1280;
    v.height = 720;
    v.fpsNum = 25;
    v.fpsDen = 1;
    CaptureStreamInfo a;
    a.index = 1;
    a.type = CAPTURE_STREAM_AUDIO;
    a.codec = String8("aac");
    a.sampleRate = 48000;
    a.channels = 2;
    CaptureStreamInfo d;
    d.index = 2;
    d.type = CAPTURE_STREAM_DATA;
    // The quote and the newline make both formatters show their escaping: JSON writes them as \"
    // and \n, while the text form keeps the quote and turns the newline into '?'.
    d.codec = String8("bin\"data\n");
    info.streams = {v, a, d};
    return info;
}

TEST(InfoFormatTest, JsonHasEveryFieldOfEachStreamType) {
    // The whole string is compared, so key order, the lack of spaces and the final newline are all
    // fixed for scripts that read it. Size and rate keys appear only on the video stream, sample
    // rate and channels only on the audio one.
    EXPECT_EQ(formatInfoJson("dir/\"a\".mp4", sampleInfo()),
              "{\"file\":\"dir/\\\"a\\\".mp4\",\"duration_ms\":10000,\"truncated\":false,\"format\":\"mov,mp4,m4a,3gp,3g2,mj2\","
              "\"streams\":["
              "{\"index\":0,\"type\":\"video\",\"codec\":\"h264\",\"width\":1280,\"height\":720,\"fps\":25,"
              "\"rotation\":0,\"mirrored\":false},"
              "{\"index\":1,\"type\":\"audio\",\"codec\":\"aac\",\"sample_rate\":48000,\"channels\":2},"
              "{\"index\":2,\"type\":\"data\",\"codec\":\"bin\\\"data\\n\"}]}\n");

    // Only what is set below differs from a default-constructed info. An unset duration and an
    // unset frame rate must come out as null, not as 0 or an empty value, while an unset width and
    // height stay 0.
    CaptureMediaInfo unknown;
    CaptureStreamInfo v;
    v.type = CAPTURE_STREAM_VIDEO;
    v.rotation = 270;
    v.mirrored = true;
    unknown.streams = {v};
    unknown.truncated = true;
    EXPECT_EQ(formatInfoJson("x", unknown),
              "{\"file\":\"x\",\"duration_ms\":null,\"truncated\":true,\"format\":\"\",\"streams\":[{\"index\":0,"
              "\"type\":\"video\",\"codec\":\"\",\"width\":0,\"height\":0,\"fps\":null,\"rotation\":270,"
              "\"mirrored\":true}]}\n");
}

TEST(InfoFormatTest, TextNamesEachStreamOnALine) {
    // An unturned, unmirrored picture adds nothing after the frame rate, and a source that is not
    // truncated has no note line.
    EXPECT_EQ(formatInfoText("a.mp4", sampleInfo()),
              "file:     a.mp4\n"
              "format:   mov,mp4,m4a,3gp,3g2,mj2\n"
              "duration: 10.000 s (10000 ms)\n"
              "stream 0: video, h264, 1280x720, 25 fps\n"
              "stream 1: audio, aac, 48000 Hz, 2 channels\n"
              "stream 2: data, bin\"data?\n");

    // How the picture is shown, and a source cut short.
    CaptureMediaInfo shown = sampleInfo();
    shown.truncated = true;
    // Only the video stream is kept, so the suffix under test is the last thing in the output
    // before the newline.
    shown.streams.resize(1);
    const struct {
        int32_t rotation;
        bool mirrored;
        const char* says;
    } views[] = {{90, false, ", rotated 90 degrees"}, {0, true, ", mirrored"},
                 {180, true, ", mirrored and rotated 180 degrees"}};
    for (const auto& v : views) {
        shown.streams[0].rotation = v.rotation;
        shown.streams[0].mirrored = v.mirrored;
        EXPECT_EQ(formatInfoText("a.mp4", shown),
                  std::string("file:     a.mp4\n"
                              "format:   mov,mp4,m4a,3gp,3g2,mj2\n"
                              "duration: 10.000 s (10000 ms)\n"
                              "note:     the file is cut short; the duration is that of the data it holds\n"
                              "stream 0: video, h264, 1280x720, 25 fps") +
                          v.says + "\n");
    }
}

// The start must lie before a known duration, and the end is pulled back to it: 9000..12000 of
// 10000 becomes 9000..10000 with cut set, while 10000..12000 is refused. A duration of -1 means
// unknown and leaves the window as asked.
TEST(CaptureWindowTest, WindowsAreCutAtTheEndOrRefused) {
    const struct {
        int32_t from, to;
        int64_t duration;
        ExitCode code;
        int32_t outTo;
        bool cut;
    } cases[] = {
            {0, 5000, 10000, kExitOk, 5000, false},
            {9000, 10000, 10000, kExitOk, 10000, false},
            {9000, 12000, 10000, kExitOk, 10000, true},
            {9999, 2147483647, 10000, kExitOk, 10000, true},
            {10000, 12000, 10000, kExitRange, 12000, false},
            {20000, 30000, 10000, kExitRange, 30000, false},
            {0, 1, 0, kExitRange, 1, false},
            {5000, 9000, -1, kExitOk, 9000, false},  // unknown length: the service judges
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to) + " of " + std::to_string(c.duration));
        const WindowDecision d = decideClipWindow(c.from, c.to, c.duration);
        EXPECT_EQ(d.code, c.code);
        EXPECT_EQ(d.fromMs, c.from);
        // A refused window has no end worth using, so outTo is not compared in those rows.
        if (d.code == kExitOk) {
            EXPECT_EQ(d.toMs, c.outTo);
        }
        EXPECT_EQ(d.cut, c.cut);
        // A message means refusal and nothing else; a window that was shortened reports it through
        // cut alone.
        EXPECT_EQ(d.message.empty(), d.code == kExitOk);
    }
    // A single frame may be asked for at exactly the duration, where a clip may not start: 10000
    // of 10000 passes here, and 10001 does not.
    EXPECT_EQ(decideFrameTime(0, 10000).code, kExitOk);
    EXPECT_EQ(decideFrameTime(10000, 10000).code, kExitOk);  // the end shows the last frame
    EXPECT_EQ(decideFrameTime(10001, 10000).code, kExitRange);
    EXPECT_EQ(decideFrameTime(123456, -1).code, kExitOk);
}

// The times of a run of frames, from --at, --every and --count, against
// the duration.
TEST(CaptureWindowTest, FrameRunsAreSpreadOverTheSourceOrRefused) {
    using V = std::vector<int32_t>;
    const struct {
        const char* what;
        V at;
        // Zero stands for an option that was not given.
        int32_t every, count;
        int64_t duration;
        ExitCode code;
        // With only a count, each time is the middle of an equal share, rounded down: 10000 over 4
        // gives shares of 2500 and a first time of 1250. For 3 frames of a 2 ms source the middles
        // are 0.33, 1 and 1.67, giving 0, 1, 1; the repeat is kept so that the number of frames
        // stays as asked.
        V times;
    } cases[] = {
            {"--at as given", {0, 500, 10000}, 0, 0, 10000, kExitOk, {0, 500, 10000}},
            {"--at past the end", {500, 10001}, 0, 0, 10000, kExitRange, {}},
            {"--at, unknown length", {99999}, 0, 0, -1, kExitOk, {99999}},
            {"--every up to the end", {}, 3000, 0, 10000, kExitOk, {0, 3000, 6000, 9000}},
            {"--every, the end itself not taken", {}, 5000, 0, 10000, kExitOk, {0, 5000}},
            {"--every with --count", {}, 1000, 3, 10000, kExitOk, {0, 1000, 2000}},
            {"--count beyond what --every finds", {}, 4000, 9, 10000, kExitOk, {0, 4000, 8000}},
            {"--every, unknown length", {}, 1000, 0, -1, kExitMedia, {}},
            {"--every and --count, unknown length", {}, 1000, 2, -1, kExitOk, {0, 1000}},
            {"--every on a source of no length", {}, 1000, 0, 0, kExitOk, {0}},
            {"--every, too many", {}, 1, 0, 3600000, kExitUsage, {}},
            {"--count: the middle of each share", {}, 0, 4, 10000, kExitOk, {1250, 3750, 6250, 8750}},
            {"--count 1", {}, 0, 1, 10000, kExitOk, {5000}},
            {"--count, unknown length", {}, 0, 4, -1, kExitMedia, {}},
            {"--count on a short source", {}, 0, 3, 2, kExitOk, {0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An interval yields times strictly below the duration, except that 0 is still taken from
        // a source of no length. With an unknown duration an interval needs a count to stop it,
        // and a count alone has nothing to divide, so both of those are refused.
        const FrameTimes r = decideFrameTimes(c.at, c.every, c.count, c.duration, 10000);
        EXPECT_EQ(r.code, c.code) << r.message;
        // A refusal carries no times at all: one bad value, as in 500, 10001, discards the good
        // one too.
        EXPECT_EQ(r.times, c.times);
        EXPECT_EQ(r.message.empty(), r.code == kExitOk);
    }
}

TEST(ServiceLinkTest, LingerIsWholeSecondsWithADefault) {
    // The accepted range is 0 to 604800 seconds, which is seven days. Anything else falls back to
    // 30 instead of being clamped, so 604801 gives 30, not 604800.
    const struct {
        const char* text;
        int seconds;
    } cases[] = {{nullptr, 30}, {"", 30}, {"0", 0}, {"1", 1}, {"300", 300}, {"604800", 604800},
                 {"604801", 30}, {"-1", 30}, {"1.5", 30}, {"ten", 30}, {"99999999", 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceLink::lingerSeconds(c.text), c.seconds) << (c.text ? c.text : "(unset)");
    }
}

TEST(ExitCodesTest, EachErrorEventHasItsExitCode) {
    const struct {
        int32_t ext1;
        ExitCode code;
        // Only a fragment of the message, so the wording around it can change. Codes with no
        // meaning of their own (0, 77, -3) must still show their number.
        const char* says;
    } cases[] = {
            {CAPTURE_ERROR_NOT_MEDIA, kExitMedia, "not media"},
            {CAPTURE_ERROR_UNSUPPORTED, kExitMedia, "unsupported"},
            {CAPTURE_ERROR_OUTPUT, kExitOutput, "output"},
            {CAPTURE_ERROR_OUT_OF_RANGE, kExitRange, "outside the source"},
            {CAPTURE_ERROR_INTERNAL, kExitService, "failed"},
            {CAPTURE_ERROR_CONTAINER, kExitMedia, "write .mkv"},
            {CAPTURE_ERROR_SERVER_DIED, kExitService, "died"},
            {0, kExitService, "error 0"},
            {77, kExitService, "error 77"},
            {-3, kExitService, "error -3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext1);
        const ErrorOutcome o = outcomeForErrorEvent(c.ext1, 0);
        EXPECT_EQ(o.code, c.code);
        EXPECT_NE(o.message.find(c.says), std::string::npos) << o.message;
    }
}

TEST(ExitCodesTest, TheMediaLibraryCodeIsShownReadably) {
    // Codes of the media library: errno values negated, or four characters.
    const int32_t invalidData = -int32_t(uint32_t('I') | uint32_t('N') << 8 | uint32_t('D') << 16 | uint32_t('A') << 24);
    EXPECT_EQ(describeMediaError(0), "");
    EXPECT_EQ(describeMediaError(-5), strerror(5));
    // The tag is packed with its first character in the lowest byte and then negated, the same
    // layout as invalidData.
    const int32_t unknownTag = -int32_t(uint32_t('W') | uint32_t('H') << 8 | uint32_t('A') << 16 | uint32_t('T') << 24);
    EXPECT_EQ(describeMediaError(invalidData), "Invalid data found when processing input");
    // A code the library does not name is a number, never its bytes.
    EXPECT_EQ(describeMediaError(unknownTag), "code " + std::to_string(unknownTag));
    // Positive values are neither negated errno values nor negated tags, so they are shown as
    // plain numbers.
    EXPECT_EQ(describeMediaError(7), "code 7");
    // INT32_MIN has no positive counterpart in int32_t, so negating it to look it up would
    // overflow.
    EXPECT_EQ(describeMediaError(INT32_MIN), "code -2147483648");
    // The library's text goes in parentheses after the event's own message.
    EXPECT_EQ(outcomeForErrorEvent(CAPTURE_ERROR_NOT_MEDIA, invalidData).message,
              "not media, or the media cannot be read (Invalid data found when processing input)");
    // Every open beyond the source's bytes is refused with EPERM.
    const ErrorOutcome nested = outcomeForErrorEvent(CAPTURE_ERROR_NOT_MEDIA, -EPERM);
    EXPECT_EQ(nested.code, kExitMedia);
    // For this one code the message is replaced outright; the system's text for EPERM would tell
    // the user nothing about playlists.
    EXPECT_EQ(nested.message, "refers to other files (a playlist or list), which are not opened");
}

// The third argument decides the exit code only for a bad value, in either of its two constants.
// Success ignores it, and the other failures tried here map to kExitService.
TEST(ExitCodesTest, RefusedRequestsUseTheCallersCodeAndServiceFailuresSeven) {
    EXPECT_EQ(outcomeForStatus(OK, "x", kExitRange).code, kExitOk);
    EXPECT_EQ(outcomeForStatus(BAD_VALUE, "x", kExitRange).code, kExitRange);
    EXPECT_EQ(outcomeForStatus(CAPTURE_BAD_VALUE, "x", kExitMedia).code, kExitMedia);
    EXPECT_EQ(outcomeForStatus(DEAD_OBJECT, "x", kExitMedia).code, kExitService);
    EXPECT_EQ(outcomeForStatus(PERMISSION_DENIED, "x", kExitMedia).code, kExitService);
    EXPECT_EQ(outcomeForStatus(CAPTURE_INVALID_OPERATION, "x", kExitMedia).code, kExitService);
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the given context.
    EXPECT_EQ(outcomeForStatus(UNKNOWN_ERROR, "starting", kExitMedia).message.rfind("starting: ", 0), 0u);
}

TEST(ProgressTest, TheBarFillsTheWidthAndColourFollowsTheEnvironment) {
    for (int columns : {20, 80, 200}) {
        // Values outside 0 to 1000 must not stretch or shrink the bar.
        for (int permille : {-5, 0, 333, 1000, 1200}) {
            const std::string bar = progressBar(permille, columns, false);
            // The carriage return sends the cursor back to the line's start, and a constant width
            // makes each redraw cover the previous one completely. Colour is off because escape
            // sequences would add bytes that take up no columns.
            EXPECT_EQ(bar.size(), size_t(columns) + 1) << columns << " " << permille;  // '\r' + columns
            EXPECT_EQ(bar[0], '\r');
        }
    }
    EXPECT_NE(progressBar(1000, 40, false).find("100%"), std::string::npos);
    // The number is padded to three digits, which keeps the width the same from 0% to 100%.
    EXPECT_NE(progressBar(0, 40, false).find("  0%"), std::string::npos);
    EXPECT_EQ(progressBar(500, 40, false).find('\033'), std::string::npos);
    EXPECT_NE(progressBar(500, 40, true).find("\033[32m"), std::string::npos);

    // A non-empty first value turns colour off, while unset and empty both leave it on. The second
    // value must name a terminal other than dumb.
    EXPECT_TRUE(colorAllowed(nullptr, "xterm-256color"));
    EXPECT_TRUE(colorAllowed("", "xterm"));
    EXPECT_FALSE(colorAllowed("1", "xterm"));
    EXPECT_FALSE(colorAllowed(nullptr, "dumb"));
    EXPECT_FALSE(colorAllowed(nullptr, nullptr));
}

TEST(ProgressTest, PlainLinesNameEachTenthCrossedOnceAndEndAtOneHundred) {
    int fds[2];
    // Without O_NONBLOCK a display that wrote nothing would hang the read below, since the write
    // end is still open here; with it the read fails and the test reports it.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    {
        ProgressDisplay display(fds[1], false, false, 80);
        // Up to 99 nothing is printed, and 100 prints 10%. The repeats at 120 and 100 add nothing,
        // 550 prints 20% to 50% at once, and 999 prints 60% to 90%. The 100% line is left to
        // finish.
        for (int p : {0, 40, 50, 99, 100, 120, 100, 550, 999}) display.update(p);
        display.finish(true);
        // A second finish must not print the last line again.
        display.finish(true);
    }
    char buf[1024];
    // One read is enough: the ten lines come to 311 bytes and are already in the pipe.
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, size_t(n)),
              "mediacapture: clip 10% written\n"
              "mediacapture: clip 20% written\n"
              "mediacapture: clip 30% written\n"
              "mediacapture: clip 40% written\n"
              "mediacapture: clip 50% written\n"
              "mediacapture: clip 60% written\n"
              "mediacapture: clip 70% written\n"
              "mediacapture: clip 80% written\n"
              "mediacapture: clip 90% written\n"
              "mediacapture: clip 100% written\n");
    close(fds[0]);
    close(fds[1]);
}

TEST(ProgressTest, TheTerminalBarRedrawsOnlyOnChangeAndEndsItsLine) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    ProgressDisplay display(fds[1], true, false, 40);
    display.update(100);
    // 100 and 105 permille both round down to 10%, and redraws are decided by the percent.
    display.update(105);  // the same percent: nothing drawn
    display.update(250);
    display.finish(true);
    char buf[1024];
    const ssize_t n = read(fds[0], buf, sizeof(buf));
    ASSERT_GT(n, 0);
    const std::string out(buf, size_t(n));
    // The expected text is built with progressBar itself, so this checks which bars are drawn and
    // in what order, not how they look. finish(true) draws the full bar although the last update
    // was 250, then ends the line.
    EXPECT_EQ(out, progressBar(100, 40, false) + progressBar(250, 40, false) + progressBar(1000, 40, false) + "\n");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace tool
}  // namespace android
