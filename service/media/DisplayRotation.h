// DisplayRotation: how a video stream's display matrix asks its pictures
// to be shown (a quarter turn and a mirror), as one value for everything
// that shows or describes the stream (the media description, the frame
// grabber).
//
// A stateless function; any thread, over a stream it may read.
#ifndef ANDROID_MEDIA_DISPLAY_ROTATION_H
#define ANDROID_MEDIA_DISPLAY_ROTATION_H

#include <stdint.h>

struct AVStream;

namespace android {

// The picture as coded is first mirrored (left and right swapped) when
// `mirrored`, then turned clockwise by `rotation` degrees (0, 90, 180 or
// 270). The eight values are the eight ways a matrix of quarter turns and
// flips can show a picture; a vertical flip is a mirror turned 180.
struct DisplayTransform {
    int32_t rotation = 0;
    bool mirrored = false;
};

// The transform that shows the stream's pictures as the ffmpeg command does
// with its default autorotation: a matrix that turns by a quarter is read
// as that turn, a flip of either axis as the mirror it makes; any other
// angle is taken to the nearest quarter turn. Identity without a usable
// matrix.
DisplayTransform displayTransform(const AVStream* stream);

// Where the pixel (x, y) of a picture shown with `t` comes from in the
// picture as coded, `width` x `height`.
inline void sourcePixel(const DisplayTransform& t, int width, int height, int x, int y, int* sx, int* sy) {
    // Undo the turn, then the mirror.
    int ux, uy;
    switch (t.rotation) {
        case 90: ux = y; uy = height - 1 - x; break;
        case 180: ux = width - 1 - x; uy = height - 1 - y; break;
        case 270: ux = width - 1 - y; uy = x; break;
        default: ux = x; uy = y; break;
    }
    *sx = t.mirrored ? width - 1 - ux : ux;
    *sy = uy;
}

}  // namespace android

#endif  // ANDROID_MEDIA_DISPLAY_ROTATION_H
