// CaptureWindow: the tool's decisions about times against the length of
// the source, made once the service has described it. Pure functions; any
// thread.
#ifndef MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H
#define MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H

#include <stdint.h>

#include <string>

#include "ExitCodes.h"

namespace android {
namespace tool {

struct WindowDecision {
    ExitCode code = kExitOk;  // kExitOk, or kExitRange with `message`
    int32_t fromMs = 0;
    int32_t toMs = 0;
    bool cut = false;  // toMs was brought back to the end of the source
    std::string message;
};

// The clip window [fromMs, toMs) (fromMs < toMs, both >= 0) against a
// source of durationMs (negative when unknown: the window is passed on as
// it is and the service judges it). A window running past the end is cut
// at the end; one starting at or after the end is refused.
WindowDecision decideClipWindow(int32_t fromMs, int32_t toMs, int64_t durationMs);

// A frame time (>= 0) against the duration: any time up to and including
// the end is a frame of the source (the end shows the last frame); a later
// one is refused.
WindowDecision decideFrameTime(int32_t atMs, int64_t durationMs);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H
