// The constants of the native window API: what a producer may query, the
// APIs it connects with, transforms, scaling modes and the automatic
// timestamp. Constants only: any thread.
#ifndef ANDROID_SYSTEM_WINDOW_H
#define ANDROID_SYSTEM_WINDOW_H

#include <stdint.h>

#include <android/native_window.h>
#include <system/graphics.h>

#ifdef __cplusplus
extern "C" {
#endif

// What query() answers.
enum {
    NATIVE_WINDOW_WIDTH = 0,
    NATIVE_WINDOW_HEIGHT = 1,
    NATIVE_WINDOW_FORMAT = 2,
    NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS = 3,
    NATIVE_WINDOW_QUEUES_TO_WINDOW_COMPOSER = 4,
    NATIVE_WINDOW_CONCRETE_TYPE = 5,
    NATIVE_WINDOW_DEFAULT_WIDTH = 6,
    NATIVE_WINDOW_DEFAULT_HEIGHT = 7,
    NATIVE_WINDOW_TRANSFORM_HINT = 8,
    NATIVE_WINDOW_CONSUMER_RUNNING_BEHIND = 9,
    NATIVE_WINDOW_CONSUMER_USAGE_BITS = 10,
    NATIVE_WINDOW_STICKY_TRANSFORM = 11,
    NATIVE_WINDOW_DEFAULT_DATASPACE = 12,
    NATIVE_WINDOW_BUFFER_AGE = 13,
    NATIVE_WINDOW_MAX_BUFFER_COUNT = 21,
};

// The concrete type query(NATIVE_WINDOW_CONCRETE_TYPE) reports.
enum {
    NATIVE_WINDOW_FRAMEBUFFER = 0,
    NATIVE_WINDOW_SURFACE = 1,
};

// Who fills the buffers: the argument of connect() and disconnect().
enum {
    NATIVE_WINDOW_API_EGL = 1,
    NATIVE_WINDOW_API_CPU = 2,
    NATIVE_WINDOW_API_MEDIA = 3,
    NATIVE_WINDOW_API_CAMERA = 4,
};

enum {
    NATIVE_WINDOW_TRANSFORM_FLIP_H = HAL_TRANSFORM_FLIP_H,
    NATIVE_WINDOW_TRANSFORM_FLIP_V = HAL_TRANSFORM_FLIP_V,
    NATIVE_WINDOW_TRANSFORM_ROT_90 = HAL_TRANSFORM_ROT_90,
    NATIVE_WINDOW_TRANSFORM_ROT_180 = HAL_TRANSFORM_ROT_180,
    NATIVE_WINDOW_TRANSFORM_ROT_270 = HAL_TRANSFORM_ROT_270,
    NATIVE_WINDOW_TRANSFORM_INVERSE_DISPLAY = 0x08,
};

enum {
    NATIVE_WINDOW_SCALING_MODE_FREEZE = 0,
    NATIVE_WINDOW_SCALING_MODE_SCALE_TO_WINDOW = 1,
    NATIVE_WINDOW_SCALING_MODE_SCALE_CROP = 2,
    NATIVE_WINDOW_SCALING_MODE_NO_SCALE_CROP = 3,
};

// A timestamp the producer leaves to the queue: the time of queueing.
static const int64_t NATIVE_WINDOW_TIMESTAMP_AUTO = (-9223372036854775807LL - 1);

#ifdef __cplusplus
}
#endif

#endif // ANDROID_SYSTEM_WINDOW_H
