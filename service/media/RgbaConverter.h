// RgbaConverter: turns a decoded video frame into the RGBA picture the
// service shows for it: converted as the ffmpeg command converts to rgba,
// turned and mirrored as the stream's display matrix asks, scaled down to a
// given size. The frame grabber and the preview renderer both draw through
// it, so a frame on a preview surface has the very pixels that
// getCaptureFrame hands out for the same time and size.
//
// Owned by one drawer (it keeps its conversion context and a scratch
// picture between frames); one thread at a time.
#ifndef ANDROID_MEDIA_RGBA_CONVERTER_H
#define ANDROID_MEDIA_RGBA_CONVERTER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <utils/Errors.h>

#include "DisplayRotation.h"
#include "FFmpegPtr.h"

namespace android {

class RgbaConverter {
public:
    // The displayed size of a `width` x `height` picture shown with
    // `shown`, scaled down (aspect kept) so that its larger side is at most
    // `maxSide` (0 or less: kCaptureMaxFrameSide); never scaled up.
    static void shownSize(int width, int height, const DisplayTransform& shown, int maxSide,
                          int* outWidth, int* outHeight);
    // The same picture scaled down to fit inside `boxWidth` x `boxHeight`
    // (both >= 1): the size shownSize gives for the largest maxSide whose
    // result fits, so that a grab with that maxSide has the same size.
    // Returns that maxSide (0 when the displayed size fits as it is).
    static int fitSize(int width, int height, const DisplayTransform& shown, int boxWidth,
                       int boxHeight, int* outWidth, int* outHeight);

    // Draws `frame` shown with `shown` at `shownWidth` x `shownHeight` into
    // `dst`, rows `dstStride` bytes apart (the caller owns the memory).
    //   OK             drawn.
    //   UNKNOWN_ERROR  a frame libswscale cannot convert, or the conversion
    //                  failed (*ffmpegError says why).
    status_t convert(const AVFrame* frame, const DisplayTransform& shown, int shownWidth,
                     int shownHeight, uint8_t* dst, size_t dstStride, int* ffmpegError);

    // The memory it keeps between conversions.
    size_t bufferBytes() const { return mRotateBuffer.capacity(); }

private:
    SwsContextPtr mScaler;
    std::vector<uint8_t> mRotateBuffer;
};

}  // namespace android

#endif  // ANDROID_MEDIA_RGBA_CONVERTER_H
