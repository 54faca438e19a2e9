// SourceTimeline: where a source's time 0 lies and how long it lasts from
// there. Every time the service takes or gives (a frame's time, a clip's
// window, the duration it describes) counts from the source's start, the
// earliest start of its streams, kept as an exact fraction of a second so
// that a time converts to a stream's ticks with one rounding, not two.
//
// A plain value; the functions that make one are stateless and run on the
// caller's thread, over a demuxer the caller owns.
#ifndef ANDROID_MEDIA_SOURCE_TIMELINE_H
#define ANDROID_MEDIA_SOURCE_TIMELINE_H

#include <stdint.h>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;

namespace android {

struct SourceTimeline {
    // The start: startTicks * startBase seconds.
    int64_t startTicks = 0;
    AVRational startBase = {1, 1000000};
    // From the start to the end of the media the source holds, -1 when
    // unknown.
    int64_t durationMs = -1;
    // The data ends before what the container's index announces (a copy or
    // download cut short): the duration is that of the data there is.
    bool truncated = false;

    // The last tick of `base` at or before `ms` after the start.
    int64_t ticksAt(int64_t ms, AVRational base) const;
    // The time of `ticks` of `base` after the start, in µs, rounded down.
    int64_t usAfterStart(int64_t ticks, AVRational base) const;
};

// The start of `fmt` (a demuxer whose stream information was read); the
// duration is left unknown. Reads nothing.
SourceTimeline sourceStart(const AVFormatContext* fmt);

// The whole timeline of `fmt`, whose source is `sourceLength` bytes long
// (-1 when not known: no check for data cut short). When the index reaches
// past the data, the packets from the last whole keyframe on are read to
// find where the data ends: the demuxer is left at an arbitrary position
// then, fit only for closing or seeking.
SourceTimeline measureTimeline(AVFormatContext* fmt, int64_t sourceLength);

}  // namespace android

#endif  // ANDROID_MEDIA_SOURCE_TIMELINE_H
