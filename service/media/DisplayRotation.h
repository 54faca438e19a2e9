// DisplayRotation: the turn a video stream's display matrix asks for, as
// one value for everything that shows or describes the stream (the media
// description, the frame grabber).
//
// A stateless function; any thread, over a stream it may read.
#ifndef ANDROID_MEDIA_DISPLAY_ROTATION_H
#define ANDROID_MEDIA_DISPLAY_ROTATION_H

#include <stdint.h>

struct AVStream;

namespace android {

// The clockwise turn in degrees (0, 90, 180 or 270), to the nearest quarter,
// that shows the stream's pictures upright; 0 without a usable matrix.
int32_t displayRotation(const AVStream* stream);

}  // namespace android

#endif  // ANDROID_MEDIA_DISPLAY_ROTATION_H
