/*
 * Judges requested times against the length of a source and answers with a decision record. A clip
 * window may come back cut, a single frame time is passed or refused, and a run of frames is built
 * by one of three routes, the first of which puts each entry through the single-time check. A code
 * other than kExitOk comes with a message, and a failed run carries no times, so callers look at
 * the code first.
 */
#include "CaptureWindow.h"

#include <stdint.h>

#include <algorithm>

namespace android {
namespace tool {

WindowDecision decideClipWindow(int32_t fromMs, int32_t toMs, int64_t durationMs) {
    WindowDecision d;
    d.fromMs = fromMs;
    d.toMs = toMs;
    if (durationMs < 0) return d;
    // Tested before the cut, which would otherwise leave an empty window.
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
    if (durationMs >= 0 && atMs > durationMs) {
        d.code = kExitRange;
        d.message = "--at " + std::to_string(atMs) + " ms lies after the end of the source (" +
                    std::to_string(durationMs) + " ms)";
    }
    return d;
}

FrameTimes decideFrameTimes(const std::vector<int32_t>& atTimes, int32_t everyMs, int32_t count,
                            int64_t durationMs, int32_t maxFrames) {
    FrameTimes r;
    if (!atTimes.empty()) {
        for (int32_t t : atTimes) {
            const WindowDecision d = decideFrameTime(t, durationMs);
            if (d.code != kExitOk) {
                r.code = d.code;
                r.message = d.message;
                // Drops the times already accepted, so a refusal hands back no partial run.
                r.times.clear();
                return r;
            }
            r.times.push_back(t);
        }
        return r;
    }
    if (everyMs > 0) {
        if (durationMs < 0 && count <= 0) {
            r.code = kExitMedia;
            r.message = "the source's duration is unknown, so --every has no end: give --count too";
            return r;
        }
        // With no known end the count alone bounds the run. Otherwise 1000 ms in steps of 250
        // gives 999 / 250 + 1 = 4 frames, 0 to 750.
        const int64_t end = durationMs < 0 ? INT64_MAX : durationMs;
        // The end itself only for a source of no length, whose one frame is there.
        const int64_t frames = durationMs == 0 ? 1 : (end - 1) / everyMs + 1;
        const int64_t n = count > 0 ? std::min<int64_t>(count, frames) : frames;
        if (n > maxFrames) {
            r.code = kExitUsage;
            r.message = "--every " + std::to_string(everyMs) + " ms makes " + std::to_string(n) +
                        " frames of this source; at most " + std::to_string(maxFrames) + " in one run";
            return r;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t t = i * everyMs;
            // Ends the run short rather than letting the cast wrap.
            if (t > INT32_MAX) break;
            r.times.push_back(int32_t(t));
        }
        return r;
    }
    if (durationMs < 0) {
        r.code = kExitMedia;
        r.message = "the source's duration is unknown, so frames cannot be spread over it";
        return r;
    }
    // Four times over 1000 ms fall at 125, 375, 625 and 875.
    for (int64_t i = 0; i < count; ++i) r.times.push_back(int32_t(durationMs * (2 * i + 1) / (2 * int64_t(count))));
    return r;
}

}  // namespace tool
}  // namespace android
