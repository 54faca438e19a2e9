#include "DisplayRotation.h"

#include <math.h>
#include <string.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace android {

int32_t displayRotation(const AVStream* stream) {
    if (stream == nullptr) return 0;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
    // Side data carries no alignment promise: copy before reading as int32.
    int32_t m[9];
    memcpy(m, matrix, sizeof(m));
    // The matrix's angle is counter-clockwise.
    const double ccw = av_display_rotation_get(m);
    if (!isfinite(ccw)) return 0;
    long quarter = lround(-ccw / 90.0) % 4;
    if (quarter < 0) quarter += 4;
    return int32_t(quarter * 90);
}

}  // namespace android
