// PixelFormat: the pixel formats a graphic buffer can hold, and their size.
// Constants and a pure function: any thread.
#ifndef ANDROID_UI_PIXEL_FORMAT_H
#define ANDROID_UI_PIXEL_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <system/graphics.h>

namespace android {

enum {
    PIXEL_FORMAT_UNKNOWN = 0,
    PIXEL_FORMAT_NONE = 0,
    PIXEL_FORMAT_RGBA_8888 = HAL_PIXEL_FORMAT_RGBA_8888,
    PIXEL_FORMAT_RGBX_8888 = HAL_PIXEL_FORMAT_RGBX_8888,
    PIXEL_FORMAT_RGB_888 = HAL_PIXEL_FORMAT_RGB_888,
    PIXEL_FORMAT_RGB_565 = HAL_PIXEL_FORMAT_RGB_565,
    PIXEL_FORMAT_BGRA_8888 = HAL_PIXEL_FORMAT_BGRA_8888,
};

typedef int32_t PixelFormat;

// Bytes of one pixel; 0 for a format this host cannot allocate, so that
// every check of a buffer's size has one answer for "unsupported".
inline size_t bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PIXEL_FORMAT_RGBA_8888:
        case PIXEL_FORMAT_RGBX_8888:
        case PIXEL_FORMAT_BGRA_8888:
            return 4;
        default:
            return 0;
    }
}

} // namespace android

#endif // ANDROID_UI_PIXEL_FORMAT_H
