/*
 * Compares requested clip and frame times with the source's duration and answers with a window to
 * use or a refusal and its message.
 */
#include "CaptureWindow.h"

namespace android {
namespace tool {

WindowDecision decideClipWindow(int32_t fromMs, int32_t toMs, int64_t durationMs) {
    WindowDecision d;
    d.fromMs = fromMs;
    d.toMs = toMs;
    if (durationMs < 0) return d;
    if (fromMs >= durationMs) {
        d.code = kExitRange;
        d.message = "the window starts at " + std::to_string(fromMs) +
                    " ms, at or after the end of the source (" + std::to_string(durationMs) + " ms)";
        return d;
    }
    if (toMs > durationMs) {
        d.toMs = int32_t(durationMs);  // durationMs > fromMs >= 0 and < toMs <= INT32_MAX
        d.cut = true;
    }
    return d;
}

WindowDecision decideFrameTime(int32_t atMs, int64_t durationMs) {
    WindowDecision d;
    d.fromMs = atMs;
    d.toMs = atMs;
    // Strictly greater, unlike the clip check: 10000 of 10000 is accepted here, 10001 is refused.
    // A negative duration skips the test.
    if (durationMs >= 0 && atMs > durationMs) {
        d.code = kExitRange;
        d.message = "--at " + std::to_string(atMs) + " ms lies after the end of the source (" +
                    std::to_string(durationMs) + " ms)";
    }
    return d;
}

}  // namespace tool
}  // namespace android
