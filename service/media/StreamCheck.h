// StreamCheck: whether a source's main stream decodes from a given time,
// which is what a remote capture waits for before it reports its stream
// ready after a start.
//
// A stateless function for a worker thread; the source is shared and
// immutable, the demuxer and decoder are its own.
#ifndef ANDROID_SERVICE_STREAM_CHECK_H
#define ANDROID_SERVICE_STREAM_CHECK_H

#include <stdint.h>

#include <utils/StrongPointer.h>

#include "MediaSource.h"

namespace android {

// Decodes the first frame of the main video stream (or, without one, the
// main audio stream) at or after the keyframe before `positionMs`.
// Returns 0, or a capture_error with *ffmpegError set to the media
// library's code: not media (nothing decodes), unsupported (no decoder).
int32_t checkStreamDecodes(const sp<MediaSource>& source, int64_t positionMs,
                           const MediaSource::CancelFlag& cancel, int* ffmpegError);

} // namespace android

#endif // ANDROID_SERVICE_STREAM_CHECK_H
