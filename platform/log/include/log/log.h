// The platform's logging API: one logcat "threadtime" line per call on stderr,
// filtered by a minimum priority per tag taken from ANDROID_LOG_TAGS.
// Callable from any thread, including before main() and during exit; lines of
// concurrent threads never interleave. No state is owned by the caller.
#ifndef MC_PLATFORM_LOG_LOG_H
#define MC_PLATFORM_LOG_LOG_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE, /* 2 */
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL, /* 7 */
    ANDROID_LOG_SILENT,
} android_LogPriority;

/*
 * Writes one line at priority prio (VERBOSE..FATAL) for tag. A null tag is
 * logged as the empty tag. Messages longer than 4068 bytes are cut there;
 * a message with newlines becomes one prefixed line per line, in one write.
 * Returns the number of bytes written to stderr (0 when the tag's filter drops
 * the line), -EINVAL for a priority outside VERBOSE..FATAL or a null text, or
 * the negative errno of a failed write(2).
 */
int __android_log_write(int prio, const char* tag, const char* text);

/* As __android_log_write with a printf format; -EINVAL for a null fmt. */
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
        __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
        __attribute__((__format__(printf, 3, 0)));

/*
 * Logs at FATAL whatever the filter and aborts. cond is the failed condition's
 * text (may be null); fmt may be null, then the line names the condition.
 */
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
        __attribute__((__noreturn__, __format__(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

/* Convenience macros for the platform layer's own code. Define LOG_TAG before
 * including this header. */
#ifndef LOG_TAG
#define LOG_TAG NULL
#endif

#define ALOGV(...) ((void)__android_log_print(ANDROID_LOG_VERBOSE, LOG_TAG, __VA_ARGS__))
#define ALOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, __VA_ARGS__))
#define ALOGI(...) ((void)__android_log_print(ANDROID_LOG_INFO, LOG_TAG, __VA_ARGS__))
#define ALOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, LOG_TAG, __VA_ARGS__))
#define ALOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, LOG_TAG, __VA_ARGS__))

#define ALOGV_IF(cond, ...) ((cond) ? ALOGV(__VA_ARGS__) : (void)0)
#define ALOGD_IF(cond, ...) ((cond) ? ALOGD(__VA_ARGS__) : (void)0)
#define ALOGI_IF(cond, ...) ((cond) ? ALOGI(__VA_ARGS__) : (void)0)
#define ALOGW_IF(cond, ...) ((cond) ? ALOGW(__VA_ARGS__) : (void)0)
#define ALOGE_IF(cond, ...) ((cond) ? ALOGE(__VA_ARGS__) : (void)0)

/* Logs at FATAL and aborts; the format is required. */
#define LOG_ALWAYS_FATAL(...) __android_log_assert(NULL, LOG_TAG, __VA_ARGS__)

/* Logs at FATAL and aborts when cond holds; the format is required. */
#define LOG_ALWAYS_FATAL_IF(cond, ...) \
    (__builtin_expect(!!(cond), 0) ? __android_log_assert(#cond, LOG_TAG, __VA_ARGS__) \
                                   : (void)0)

#endif /* MC_PLATFORM_LOG_LOG_H */
