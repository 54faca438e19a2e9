// PlayControls: the decisions of `mediacapture play` that need neither a
// window nor a service: which key does what, where each seek lands, what
// the title says, what a capture is called, and the command's help. The
// window code turns its own key codes into PlayKey and shows what these
// functions return.
//
// Pure functions of their arguments: no I/O, no state; any thread.
#ifndef MEDIACAPTURE_TOOL_PLAY_CONTROLS_H
#define MEDIACAPTURE_TOOL_PLAY_CONTROLS_H

#include <stdint.h>

#include <string>

#include "CommandLine.h"

namespace android {
namespace tool {

// The keys the player knows, as the window reports them.
enum class PlayKey {
    Other,
    Space,
    Left,
    Right,
    Comma,
    Period,
    Home,
    End,
    LeftBracket,
    RightBracket,
    C,
    Q,
    Escape,
};

enum class PlayAction {
    None,
    TogglePause,
    SeekBack,      // 5 s back
    SeekForward,   // 5 s on
    FrameBack,     // the previous frame (paused only)
    FrameForward,  // the next frame (paused only)
    SeekStart,
    SeekEnd,
    MarkIn,
    MarkOut,
    Capture,
    Quit,
};

// How far the arrow keys jump.
constexpr int32_t kSeekStepMs = 5000;

// What a key does. Stepping by a frame needs a still picture to step
// from: while playing, `,` and `.` do nothing.
PlayAction actionForKey(PlayKey key, bool paused);

// What the player knows at one moment, as the title shows it.
struct PlayState {
    int64_t positionMs = 0;   // of the picture shown (the service's clock)
    int64_t durationMs = -1;  // -1: unknown
    bool paused = false;
    bool ended = false;       // the clock reached the end of the source
    bool havePicture = false; // a frame has been drawn
    int32_t inMs = -1;        // the marks; -1: not set
    int32_t outMs = -1;
    // The video's frame rate, 0/0 when the service did not give one.
    int32_t fpsNum = 0;
    int32_t fpsDen = 0;
    // What the capture under way or the last one says ("capturing 40 %",
    // "wrote NAME"); empty for none.
    std::string captureNote;
};

// Where a seek action lands: a time from 0 to the duration (when known),
// or -1 for an action that is no seek. A frame step goes to the first
// whole millisecond at which the neighbouring frame is on screen, on the
// grid of the video's frame rate (25 fps when it has none).
int32_t seekTarget(PlayAction action, const PlayState& state);

// The capture window [in, out) that `c` asks for: an unset in is the
// start, an unset out the end. False with *why when there is none to
// capture (out at or before in, or the end unknown with no out mark).
bool captureWindow(const PlayState& state, int32_t* fromMs, int32_t* toMs, std::string* why);

// "1:05.250": minutes, seconds and milliseconds (hours when there are any).
std::string formatPlayTime(int64_t ms);

// The window's title: the file's name, position / duration, paused, the
// marks and the capture's note, e.g.
// "holiday.mp4 - 0:01.500 / 0:04.000 - paused - in 0:01.500 out 0:03.000".
std::string playTitle(const std::string& fileName, const PlayState& state);

// The file a capture is written to: `output` when the user named one,
// else NAME-IN-OUT.EXT in the current directory, NAME the source's file
// name without its extension, EXT mp4 for a source the service found to
// be MP4 or QuickTime (`format` as its description gives it, a list such
// as "mov,mp4,m4a,3gp,3g2,mj2") and mkv for any other, as `clip` would
// be asked for.
std::string captureFileName(const std::string& sourcePath, const std::string& format, int32_t fromMs,
                            int32_t toMs, const std::string& output);
// Whether `name` ends in .mp4, .mkv or .webm (in any case), and the
// container a capture written to it gets by that (MP4 for any other).
bool isCaptureName(const std::string& name);
ClipContainer captureContainer(const std::string& name);

// --size: "WxH" with both sides from 1 to kMaxWindowSide.
constexpr int32_t kMaxWindowSide = 16384;
bool parseWindowSize(const std::string& text, int32_t* width, int32_t* height);

// The help of `play`; commonOptions is the text of the options every
// command takes.
std::string playHelpText(const char* commonOptions);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PLAY_CONTROLS_H
