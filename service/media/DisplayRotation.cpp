#include "DisplayRotation.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace android {

DisplayTransform displayTransform(const AVStream* stream) {
    DisplayTransform t;
    if (stream == nullptr) return t;
    size_t size = 0;
    const uint8_t* side = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (side == nullptr || size < 9 * sizeof(int32_t)) return t;
    // Side data carries no alignment promise: copy before reading as int32.
    int32_t m[9];
    memcpy(m, side, sizeof(m));
    // The matrix's angle is counter-clockwise; a mirrored matrix reads as
    // the angle of its first column, so the signs of the other entries tell
    // which flip goes with it. The cases follow the ffmpeg command's
    // autorotation, so that a frame looks as it shows it.
    const double ccw = av_display_rotation_get(m);
    if (!isfinite(ccw)) return t;
    double clockwise = -round(ccw);
    clockwise -= 360 * floor(clockwise / 360 + 0.9 / 360);
    if (fabs(clockwise - 90) < 1.0) {
        // m[3] > 0: the transpose, a mirror turned 270.
        t = m[3] > 0 ? DisplayTransform{270, true} : DisplayTransform{90, false};
    } else if (fabs(clockwise - 180) < 1.0) {
        const bool hflip = m[0] < 0;
        const bool vflip = m[4] < 0;
        if (hflip && vflip) {
            t = {180, false};
        } else if (hflip || vflip) {
            t = {vflip ? 180 : 0, true};
        }
    } else if (fabs(clockwise - 270) < 1.0) {
        // m[3] < 0: the transpose across the other diagonal, a mirror turned 90.
        t = m[3] < 0 ? DisplayTransform{90, true} : DisplayTransform{270, false};
    } else if (fabs(clockwise) < 1.0 || fabs(clockwise - 360) < 1.0) {
        if (m[4] < 0) t = {180, true};  // a vertical flip
    } else {
        // An angle between quarter turns: the nearest quarter.
        long quarter = lround(clockwise / 90.0) % 4;
        if (quarter < 0) quarter += 4;
        t.rotation = int32_t(quarter * 90);
    }
    return t;
}

}  // namespace android
