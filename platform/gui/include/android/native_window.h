// ANativeWindow_Buffer: the CPU view of a buffer that Surface::lock hands
// out. Plain data; `bits` is valid until the matching unlockAndPost.
#ifndef ANDROID_NATIVE_WINDOW_H
#define ANDROID_NATIVE_WINDOW_H

#include <stdint.h>

#include <android/rect.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ANativeWindow_Buffer {
    int32_t width;   // pixels
    int32_t height;  // pixels
    int32_t stride;  // pixels from one row to the next, >= width
    int32_t format;  // a PIXEL_FORMAT_*
    void* bits;      // the first pixel of the first row
    uint32_t reserved[6];
} ANativeWindow_Buffer;

#ifdef __cplusplus
}
#endif

#endif // ANDROID_NATIVE_WINDOW_H
