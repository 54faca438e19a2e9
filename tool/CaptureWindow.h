// CaptureWindow: the tool's decisions about times against the length of
// the source, made once the service has described it. Pure functions; any
// thread.
#ifndef MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H
#define MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H

#include <stdint.h>

#include <string>
#include <vector>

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

// The times of a run of frames: the --at times (sorted) each checked as
// decideFrameTime does; or one every everyMs from 0 while before the end
// (at most `count` when count > 0, and then the end need not be known); or
// `count` times evenly spaced over the duration, each in the middle of its
// share, so that neither the first picture (often black) nor the end is
// taken. kExitRange for a time after the end, kExitMedia when the
// duration that the times need is unknown, kExitUsage past maxFrames.
struct FrameTimes {
    ExitCode code = kExitOk;
    std::vector<int32_t> times;
    std::string message;
};
FrameTimes decideFrameTimes(const std::vector<int32_t>& atTimes, int32_t everyMs, int32_t count,
                            int64_t durationMs, int32_t maxFrames);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_CAPTURE_WINDOW_H
