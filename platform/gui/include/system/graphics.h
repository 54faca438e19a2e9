// Pixel formats, transforms and data spaces of graphic buffers, as the
// hardware abstraction layer numbers them. Constants only: any thread.
#ifndef ANDROID_SYSTEM_GRAPHICS_H
#define ANDROID_SYSTEM_GRAPHICS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Only the 4-byte formats can be allocated on this host (see GraphicBuffer).
enum {
    HAL_PIXEL_FORMAT_RGBA_8888 = 1,
    HAL_PIXEL_FORMAT_RGBX_8888 = 2,
    HAL_PIXEL_FORMAT_RGB_888 = 3,
    HAL_PIXEL_FORMAT_RGB_565 = 4,
    HAL_PIXEL_FORMAT_BGRA_8888 = 5,
};

enum {
    HAL_TRANSFORM_FLIP_H = 0x01,
    HAL_TRANSFORM_FLIP_V = 0x02,
    HAL_TRANSFORM_ROT_90 = 0x04,
    HAL_TRANSFORM_ROT_180 = 0x03,
    HAL_TRANSFORM_ROT_270 = 0x07,
};

typedef int32_t android_dataspace_t;
typedef android_dataspace_t android_dataspace;
enum {
    HAL_DATASPACE_UNKNOWN = 0,
};

#ifdef __cplusplus
}
#endif

#endif // ANDROID_SYSTEM_GRAPHICS_H
