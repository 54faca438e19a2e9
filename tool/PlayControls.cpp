/*
 * Turns key presses and a snapshot of the player's state into results the caller acts on: an
 * action, a seek time, a capture window, a title, a file name. A key first becomes an action
 * through one table; a seek action then becomes a time in milliseconds, while a capture takes its
 * window from the marks and its default name from that window's two ends. Times are computed in 64
 * bits and clamped before they are narrowed to int32_t. A negative time means unset or unknown
 * throughout, so each function tests for it before doing arithmetic. The size parser and the help
 * text serve the command line and use none of that state.
 */
#include "PlayControls.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

namespace android {
namespace tool {

namespace {

// One row of the key table. A row with pausedOnly set yields no action while the video plays.
struct Binding {
    PlayKey key;
    PlayAction action;
    bool pausedOnly;
};

// The one table of what each key does; the help below says the same.
const Binding kBindings[] = {
        {PlayKey::Space, PlayAction::TogglePause, false},
        {PlayKey::Left, PlayAction::SeekBack, false},
        {PlayKey::Right, PlayAction::SeekForward, false},
        {PlayKey::Comma, PlayAction::FrameBack, true},
        {PlayKey::Period, PlayAction::FrameForward, true},
        {PlayKey::Home, PlayAction::SeekStart, false},
        {PlayKey::End, PlayAction::SeekEnd, false},
        {PlayKey::LeftBracket, PlayAction::MarkIn, false},
        {PlayKey::RightBracket, PlayAction::MarkOut, false},
        {PlayKey::C, PlayAction::Capture, false},
        {PlayKey::Q, PlayAction::Quit, false},
        {PlayKey::Escape, PlayAction::Quit, false},
};

// The upper bound is applied only when the duration is known. The floor of 0 comes last, so a step
// back from 2000 ms gives -3000 and lands on 0.
int64_t clampToSource(int64_t ms, const PlayState& state) {
    if (state.durationMs >= 0) ms = std::min(ms, state.durationMs);
    return std::max<int64_t>(ms, 0);
}

// Frame k of a video of num/den frames per second is shown from
// k * 1000 * den / num ms on; the first whole millisecond of it.
int64_t frameStartMs(int64_t k, int64_t num, int64_t den) {
    // Adding num - 1 makes the division round up. At 30000/1001 fps frame 1 starts at 33.37 ms, so
    // this gives 34. Rounded down to 33, the time would still belong to frame 0, and stepping
    // forward from there would land on 33 again.
    const int64_t scaled = k * 1000 * den;
    return (scaled + num - 1) / num;
}

bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    // The length test comes first, so the pointer never falls before the start of a short text.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

}  // namespace

// The first row with the key decides, so a second row for the same key would never be reached. A
// key without a row, such as Other, gives None.
PlayAction actionForKey(PlayKey key, bool paused) {
    for (const Binding& b : kBindings) {
        if (b.key != key) continue;
        if (b.pausedOnly && !paused) return PlayAction::None;
        return b.action;
    }
    return PlayAction::None;
}

int32_t seekTarget(PlayAction action, const PlayState& state) {
    int64_t target = -1;
    // A frame rate that would make the arithmetic meaningless is no rate.
    const bool haveRate = state.fpsNum > 0 && state.fpsDen > 0 && state.fpsNum <= 1000 * int64_t(state.fpsDen) * 1000;
    // Numerator and denominator fall back together, so both divisions below have a positive
    // divisor.
    const int64_t num = haveRate ? state.fpsNum : 25;
    const int64_t den = haveRate ? state.fpsDen : 1;
    const int64_t position = std::max<int64_t>(state.positionMs, 0);
    switch (action) {
        case PlayAction::SeekBack: target = position - kSeekStepMs; break;
        case PlayAction::SeekForward: target = position + kSeekStepMs; break;
        case PlayAction::SeekStart: target = 0; break;
        case PlayAction::SeekEnd:
            // With no known end there is nowhere to go, and the caller gets the same -1 as for an
            // action that is no seek.
            if (state.durationMs < 0) return -1;
            target = state.durationMs;
            break;
        case PlayAction::FrameBack:
        case PlayAction::FrameForward: {
            // The division rounds down to the frame on screen. At 25 fps, 100 ms is in frame 2: a
            // step forward gives frame 3 at 120 ms, a step back frame 1 at 40 ms. From frame 0 a
            // step back stays at 0.
            const int64_t k = position * num / (1000 * den);
            target = frameStartMs(action == PlayAction::FrameBack ? std::max<int64_t>(k - 1, 0) : k + 1, num, den);
            break;
        }
        default: return -1;
    }
    return int32_t(std::min<int64_t>(clampToSource(target, state), INT32_MAX));
}

// Writes the window only on success and *why only on failure.
bool captureWindow(const PlayState& state, int32_t* fromMs, int32_t* toMs, std::string* why) {
    const int32_t from = state.inMs >= 0 ? state.inMs : 0;
    int64_t to = state.outMs;
    if (to < 0) {
        if (state.durationMs < 0) {
            *why = "mark the end with ] first: the length of the source is unknown";
            return false;
        }
        // An end taken from the duration is capped, so the narrowing to int32_t below can't
        // overflow.
        to = std::min<int64_t>(state.durationMs, INT32_MAX);
    }
    if (to <= from) {
        *why = "nothing to capture: the out mark (" + formatPlayTime(to) + ") is not after the in mark (" +
               formatPlayTime(from) + ")";
        return false;
    }
    *fromMs = from;
    *toMs = int32_t(to);
    return true;
}

// For example, 3723004 ms gives "1:02:03.004" and 65250 ms gives "1:05.250". A negative time gives
// "?", which is how an unknown duration appears in the title.
std::string formatPlayTime(int64_t ms) {
    if (ms < 0) return "?";
    const long long total = ms;
    const long long h = total / 3600000, m = total / 60000 % 60, s = total / 1000 % 60, f = total % 1000;
    char buf[48];
    if (h > 0) {
        snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld.%03lld", h, m, s, f);
    } else {
        snprintf(buf, sizeof(buf), "%lld:%02lld.%03lld", m, s, f);
    }
    return buf;
}

std::string playTitle(const std::string& fileName, const PlayState& state) {
    std::string title = fileName + " - " + formatPlayTime(state.positionMs) + " / " +
                        formatPlayTime(state.durationMs);
    // Paused takes precedence: a player that is paused at the end shows only "paused".
    if (state.paused) {
        title += " - paused";
    } else if (state.ended) {
        title += " - at the end";
    }
    if (!state.havePicture) title += " - no picture yet";
    if (state.inMs >= 0 || state.outMs >= 0) {
        title += " -";
        if (state.inMs >= 0) title += " in " + formatPlayTime(state.inMs);
        if (state.outMs >= 0) title += " out " + formatPlayTime(state.outMs);
    }
    if (!state.captureNote.empty()) title += " - " + state.captureNote;
    return title;
}

std::string captureFileName(const std::string& sourcePath, const std::string& format, int32_t fromMs,
                            int32_t toMs, const std::string& output) {
    // A name the user gave is returned untouched, so successive captures share it.
    if (!output.empty()) return output;
    std::string name = sourcePath;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The directory is already gone, so a dot in a folder's name can't be taken for the extension.
    // Only the last extension is cut: "a.b.mp4" becomes "a.b".
    const size_t dot = name.find_last_of('.');
    // A name that is only an extension (".hidden") keeps it.
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    // Reached when the path is empty or ends in a slash.
    if (name.empty()) name = "capture";

    bool mp4 = false;
    size_t start = 0;
    // Compares whole list items, so a longer name that merely contains "mp4" doesn't match. The
    // last item has no comma after it; comma is then the list's size, and the next start lies past
    // it and ends the loop.
    while (start <= format.size()) {
        size_t comma = format.find(',', start);
        if (comma == std::string::npos) comma = format.size();
        const std::string item = format.substr(start, comma - start);
        mp4 = mp4 || item == "mp4" || item == "mov";
        start = comma + 1;
    }
    // For example, "clips/holiday.mp4" from 1500 to 3000 with a format list containing "mp4" gives
    // "holiday-1500-3000.mp4".
    return name + "-" + std::to_string(fromMs) + "-" + std::to_string(toMs) + (mp4 ? ".mp4" : ".mkv");
}

bool isCaptureName(const std::string& name) {
    return endsWithNoCase(name, ".mp4") || endsWithNoCase(name, ".mkv") || endsWithNoCase(name, ".webm");
}

// The fallback covers both ".mp4" and unknown extensions; only isCaptureName tells the two apart.
ClipContainer captureContainer(const std::string& name) {
    if (endsWithNoCase(name, ".mkv")) return ClipContainer::Matroska;
    if (endsWithNoCase(name, ".webm")) return ClipContainer::WebM;
    return ClipContainer::Mp4;
}

bool parseWindowSize(const std::string& text, int32_t* width, int32_t* height) {
    // Splits at the first x, so in "640x360x2" the second part is "360x2" and fails the digit
    // test.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    int64_t sides[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, x), text.substr(x + 1)};
    for (int i = 0; i < 2; ++i) {
        // Five digits are enough for kMaxWindowSide and keep the sum small. Signs, spaces and
        // empty sides are refused; leading zeros count towards the five.
        if (parts[i].empty() || parts[i].size() > 5) return false;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') return false;
            sides[i] = sides[i] * 10 + (c - '0');
        }
        if (sides[i] < 1 || sides[i] > kMaxWindowSide) return false;
    }
    *width = int32_t(sides[0]);
    *height = int32_t(sides[1]);
    // Both sides have passed by now; on failure the caller's width and height keep their values.
    return true;
}

// The 5 s and the keys are written out here, so a change to kSeekStepMs or kBindings needs one
// here too. commonOptions must not be null and should end in a newline, since the text after it
// adds just one for the blank line before "Keys:".
std::string playHelpText(const char* commonOptions) {
    std::string text =
            "Usage: mediacapture play FILE [--at MS] [--size WxH] [-o OUT.mp4|OUT.mkv] [OPTIONS]\n"
            "\n"
            "Shows the video in a window, as the capture service renders it, and makes\n"
            "clips of what you mark while you watch. The picture keeps its aspect when\n"
            "the window is resized (bars fill the rest).\n"
            "\n"
            "Options (before or after FILE):\n"
            "  --at MS            start playing at MS milliseconds (default 0)\n"
            "  --size WxH         the window's size and the size the service renders at\n"
            "                     (default: the video's own size, made smaller to fit\n"
            "                     the screen)\n"
            "  -o, --output FILE  the name of every capture (replaced by each); its\n"
            "                     extension picks the container. Default: NAME-IN-OUT.mp4\n"
            "                     in the current directory (.mkv for a source that is not\n"
            "                     MP4 or QuickTime), NAME the source's name\n";
    text += commonOptions;
    text += "\nKeys:\n"
            "  space              pause / play\n"
            "  left, right        5 s back / on\n"
            "  , .                one frame back / on (while paused)\n"
            "  home, end          the start / the end\n"
            "  [ ]                mark the capture's in / out at the picture shown\n"
            "  c                  capture [in, out) without re-encoding (an unset in is\n"
            "                     the start, an unset out the end); progress in the title\n"
            "  q, escape          quit (a capture under way is abandoned: no file)\n"
            "\nThe title shows the file, position / duration, whether it is paused, the\n"
            "marks and the capture's progress. Each capture prints one line on stdout, as\n"
            "clip does. A capture that fails is reported on stderr and in the title, and\n"
            "the player goes on; the exit status is then that of the first failure.\n"
            "Needs a display (DISPLAY or WAYLAND_DISPLAY); a build without SDL2 has no\n"
            "play (exit 2).\n"
            "\nExamples:\n"
            "  mediacapture play holiday.mp4\n"
            "  mediacapture play holiday.mp4 --at 60000 --size 640x360 -o best.mp4\n";
    return text;
}

}  // namespace tool
}  // namespace android
