#define LOG_TAG "SourceTimeline"

#include "SourceTimeline.h"

#include <string.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <log/log.h>

#include "FFmpegPtr.h"

namespace android {

namespace {

using i128 = __int128;

// Keeps every product below in range: far beyond any real timestamp.
constexpr int64_t kTickLimit = int64_t(1) << 50;

int64_t clampTicks(int64_t ticks) { return std::clamp(ticks, -kTickLimit, kTickLimit); }

bool usable(AVRational base) { return base.num > 0 && base.den > 0; }

// floor(n / d) for d > 0.
i128 floorDiv(i128 n, i128 d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// An instant: ticks * base seconds.
struct Instant {
    int64_t ticks = 0;
    AVRational base = {1, 1000000};
};

// <0, 0, >0 as a is before, at or after b.
int compare(const Instant& a, const Instant& b) {
    const i128 l = i128(clampTicks(a.ticks)) * a.base.num * b.base.den;
    const i128 r = i128(clampTicks(b.ticks)) * b.base.num * a.base.den;
    return l < r ? -1 : (l > r ? 1 : 0);
}

// Whole milliseconds from `from` to `to`, rounded down.
int64_t msBetween(const Instant& from, const Instant& to) {
    const i128 n = (i128(clampTicks(to.ticks)) * to.base.num * from.base.den -
                    i128(clampTicks(from.ticks)) * from.base.num * to.base.den) * 1000;
    return int64_t(floorDiv(n, i128(to.base.den) * from.base.den));
}

bool servedStream(const AVStream* st) {
    const AVMediaType type = st->codecpar->codec_type;
    return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

// A container whose own duration counts from time 0 rather than from its
// first timestamp, and whose streams carry no durations of their own:
// Matroska's segment duration is the end of its last block.
bool durationCountsFromZero(const AVFormatContext* fmt) {
    return fmt->iformat != nullptr && strncmp(fmt->iformat->name, "matroska", 8) == 0;
}

// The end of the media as the container and its streams announce it.
bool announcedEnd(const AVFormatContext* fmt, const Instant& start, Instant* end) {
    bool found = false;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        const AVStream* st = fmt->streams[i];
        if (!servedStream(st) || !usable(st->time_base) || st->start_time == AV_NOPTS_VALUE ||
            st->duration == AV_NOPTS_VALUE || st->duration <= 0) {
            continue;
        }
        const Instant e{clampTicks(st->start_time) + clampTicks(st->duration), st->time_base};
        if (!found || compare(e, *end) > 0) *end = e;
        found = true;
    }
    if (found || fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0) return found;
    const Instant fromZero{fmt->duration, AV_TIME_BASE_Q};
    if (durationCountsFromZero(fmt) && compare(fromZero, start) > 0) {
        *end = fromZero;
    } else {
        // Elsewhere the demuxer's duration is the length from its start.
        const int64_t from = fmt->start_time != AV_NOPTS_VALUE ? clampTicks(fmt->start_time) : 0;
        *end = Instant{from + clampTicks(fmt->duration), AV_TIME_BASE_Q};
    }
    return true;
}

// An index entry that lies past the end of the source means the file was
// cut after its index was written: its samples cannot all be read.
bool indexPastEnd(const AVStream* st, int64_t sourceLength) {
    const int count = avformat_index_get_entries_count(st);
    for (int i = count - 1; i >= 0 && i >= count - 4; i--) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(st), i);
        if (e != nullptr && e->pos >= 0 && e->pos + e->size > sourceLength) return true;
    }
    return false;
}

// Whether all of a packet read from a source cut short is there: the index
// names its full size; without an entry, a packet that reaches the very
// end may have been cut.
bool wholePacket(AVStream* st, const AVPacket* pkt, int64_t sourceLength) {
    if (pkt->pos < 0) return true;
    if (pkt->dts != AV_NOPTS_VALUE) {
        const int i = av_index_search_timestamp(st, pkt->dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* e = i >= 0 ? avformat_index_get_entry(st, i) : nullptr;
        if (e != nullptr && e->pos == pkt->pos) return pkt->size >= e->size && e->pos + e->size <= sourceLength;
    }
    return pkt->pos + pkt->size < sourceLength;
}

// Where the data of a source cut short ends: the latest end of a whole
// packet, read from the last keyframe the data holds in full.
bool dataEnd(AVFormatContext* fmt, int64_t sourceLength, Instant* end) {
    // The stream to seek by: the first served stream with an index.
    int seekStream = -1;
    int64_t seekTs = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < fmt->nb_streams && seekStream < 0; i++) {
        AVStream* st = fmt->streams[i];
        if (!servedStream(st)) continue;
        for (int k = avformat_index_get_entries_count(st) - 1; k >= 0; k--) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            if (e != nullptr && (e->flags & AVINDEX_KEYFRAME) && e->pos >= 0 && e->pos + e->size <= sourceLength) {
                seekStream = int(i);
                seekTs = e->timestamp;
                break;
            }
        }
    }
    if (seekStream < 0) return false;
    if (av_seek_frame(fmt, seekStream, seekTs, AVSEEK_FLAG_BACKWARD) < 0) return false;
    PacketPtr pkt = makePacket();
    if (pkt == nullptr) return false;
    bool found = false;
    // Past the cut every read fails; a few failures in a row mean no whole
    // packet follows.
    for (int failures = 0; failures < 16;) {
        const int err = av_read_frame(fmt, pkt.get());
        if (err == AVERROR_EXIT) return false;
        if (err < 0) {
            failures++;
            continue;
        }
        failures = 0;
        AVStream* st = fmt->streams[pkt->stream_index];
        if (servedStream(st) && usable(st->time_base) && pkt->pts != AV_NOPTS_VALUE &&
            wholePacket(st, pkt.get(), sourceLength)) {
            const Instant e{clampTicks(pkt->pts) + std::max<int64_t>(0, clampTicks(pkt->duration)), st->time_base};
            if (!found || compare(e, *end) > 0) *end = e;
            found = true;
        }
        av_packet_unref(pkt.get());
    }
    return found;
}

}  // namespace

int64_t SourceTimeline::ticksAt(int64_t ms, AVRational base) const {
    if (!usable(base)) return 0;
    // floor((startTicks * startBase + ms / 1000) / base), in one step.
    const i128 n = (i128(clampTicks(startTicks)) * startBase.num * 1000 + i128(clampTicks(ms)) * startBase.den) *
                   base.den;
    const i128 d = i128(startBase.den) * 1000 * base.num;
    return int64_t(floorDiv(n, d));
}

int64_t SourceTimeline::usAfterStart(int64_t ticks, AVRational base) const {
    if (!usable(base)) return 0;
    const i128 n = (i128(clampTicks(ticks)) * base.num * startBase.den -
                    i128(clampTicks(startTicks)) * startBase.num * base.den) * 1000000;
    return int64_t(floorDiv(n, i128(base.den) * startBase.den));
}

SourceTimeline sourceStart(const AVFormatContext* fmt) {
    SourceTimeline t;
    if (fmt == nullptr || fmt->start_time == AV_NOPTS_VALUE) return t;
    // The demuxer's start is its earliest stream's, rounded to the µs: take
    // that stream's own value, exact.
    t.startTicks = fmt->start_time;
    t.startBase = AV_TIME_BASE_Q;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        const AVStream* st = fmt->streams[i];
        if (st->start_time == AV_NOPTS_VALUE || !usable(st->time_base)) continue;
        if (av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) == fmt->start_time) {
            t.startTicks = st->start_time;
            t.startBase = st->time_base;
            break;
        }
    }
    return t;
}

SourceTimeline measureTimeline(AVFormatContext* fmt, int64_t sourceLength) {
    SourceTimeline t = sourceStart(fmt);
    if (fmt == nullptr) return t;
    const Instant start{t.startTicks, t.startBase};
    if (sourceLength >= 0) {
        for (unsigned i = 0; i < fmt->nb_streams && !t.truncated; i++) {
            t.truncated = indexPastEnd(fmt->streams[i], sourceLength);
        }
    }
    Instant end;
    bool haveEnd = false;
    if (t.truncated) {
        haveEnd = dataEnd(fmt, sourceLength, &end);
        if (!haveEnd) ALOGW("the source is cut short, and where its data ends was not found");
    }
    if (!haveEnd) haveEnd = announcedEnd(fmt, start, &end);
    if (haveEnd) t.durationMs = std::max<int64_t>(0, msBetween(start, end));
    return t;
}

}  // namespace android
