// MediaProber: turns an open demuxer into the media description that the
// capture service sends with its prepared event, and sorts the ways a source
// can fail to be media into the error values applications see.
//
// Stateless functions; the caller owns the demuxer and keeps it for the
// length of the call. Any thread may call them, each with its own demuxer.
#ifndef ANDROID_SERVICE_MEDIA_PROBER_H
#define ANDROID_SERVICE_MEDIA_PROBER_H

#include <stdint.h>

#include <media/MediaCaptureTypes.h>

struct AVFormatContext;

namespace android {

// Why a source is not usable: an error value of capture_error and the media
// library's own error code (0 when it gave none).
struct ProbeFailure {
    int32_t error = CAPTURE_ERROR_NOT_MEDIA;
    int32_t ffmpegError = 0;
};

// The capture_error for a failure of the media library to open a source
// (MediaSource::openDemuxer): unsupported for what the library knows it
// cannot handle, else not media.
int32_t classifyOpenError(int ffmpegError);

// Reads the streams of `fmt` (a demuxer whose stream information was read,
// as MediaSource::openDemuxer gives it) and fills *info. `sourceLength` is the
// size of the source in bytes, used to find a source cut short (its index
// points past its end), or -1 to skip that check. A source cut short is
// described with the duration of the data it holds and `truncated` set;
// finding where that data ends reads packets, so the demuxer is fit only
// for closing or seeking afterwards (SourceTimeline.h).
// Returns true, or false with *failure set: not media (no streams, nothing
// the library could read) or unsupported (no stream with a decoder).
bool probeMedia(AVFormatContext* fmt, int64_t sourceLength, CaptureMediaInfo* info,
                ProbeFailure* failure);

} // namespace android

#endif // ANDROID_SERVICE_MEDIA_PROBER_H
