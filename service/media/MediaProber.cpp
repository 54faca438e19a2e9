// Walks the streams of an open FFmpeg demuxer and builds a CaptureMediaInfo in a local, which
// reaches the caller in one assignment once every check has passed. Cheap checks on the arguments,
// the stream count and the decoders run first; the duration, whose measurement may read packets,
// comes last. Failures carry a capture error beside an FFmpeg code, and the same split between
// unsupported and not media is made for failed opens.
#define LOG_TAG "mediacaptured"

#include "MediaProber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <log/log.h>

#include "DisplayRotation.h"
#include "SourceTimeline.h"

namespace android {

int32_t classifyOpenError(int ffmpegError) {
    switch (ffmpegError) {
        case AVERROR_PATCHWELCOME:
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_PROTOCOL_NOT_FOUND:
        case AVERROR(ENOSYS):
            return CAPTURE_ERROR_UNSUPPORTED;
        default:
            return CAPTURE_ERROR_NOT_MEDIA;
    }
}

namespace {

int32_t streamType(AVMediaType type) {
    switch (type) {
        case AVMEDIA_TYPE_VIDEO: return CAPTURE_STREAM_VIDEO;
        case AVMEDIA_TYPE_AUDIO: return CAPTURE_STREAM_AUDIO;
        case AVMEDIA_TYPE_SUBTITLE: return CAPTURE_STREAM_SUBTITLE;
        case AVMEDIA_TYPE_DATA: return CAPTURE_STREAM_DATA;
        case AVMEDIA_TYPE_ATTACHMENT: return CAPTURE_STREAM_ATTACHMENT;
        default: return CAPTURE_STREAM_OTHER;
    }
}

} // namespace

bool probeMedia(AVFormatContext* fmt, int64_t sourceLength, CaptureMediaInfo* info,
                ProbeFailure* failure) {
    // Stands in when the caller passes no failure, so the error paths below can write through the
    // pointer without testing it.
    ProbeFailure none;
    if (failure == nullptr) failure = &none;
    if (fmt == nullptr || info == nullptr) {
        failure->error = CAPTURE_ERROR_INTERNAL;
        return false;
    }
    if (fmt->nb_streams == 0) {
        failure->error = CAPTURE_ERROR_NOT_MEDIA;
        failure->ffmpegError = AVERROR_INVALIDDATA;
        return false;
    }

    CaptureMediaInfo out;
    bool decodable = false;
    for (unsigned i = 0; i < fmt->nb_streams && out.streams.size() < size_t(kCaptureMaxStreams);
         i++) {
        const AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        CaptureStreamInfo s;
        // The demuxer's own stream number, which equals the position in out.streams because no
        // stream is skipped.
        s.index = int32_t(i);
        s.type = streamType(par->codec_type);
        s.codec = String8(avcodec_get_name(par->codec_id));
        if (s.type == CAPTURE_STREAM_VIDEO) {
            s.width = par->width;
            s.height = par->height;
            AVRational rate = st->avg_frame_rate;
            // FFmpeg leaves the average rate at zero when it is unknown; the base rate is then
            // tried, and if that is unset too the fps fields keep their defaults.
            if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                // Gives the lowest terms, so 60000/2002 is reported as 30000/1001.
                av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
                s.fpsNum = rate.num;
                s.fpsDen = rate.den;
            }
            const DisplayTransform shown = displayTransform(st);
            s.rotation = shown.rotation;
            s.mirrored = shown.mirrored;
        } else if (s.type == CAPTURE_STREAM_AUDIO) {
            s.sampleRate = par->sample_rate;
            s.channels = par->ch_layout.nb_channels;
        }
        // One video or audio stream with a decoder is enough; subtitle, data and attachment
        // streams never make a source usable by themselves.
        if ((s.type == CAPTURE_STREAM_VIDEO || s.type == CAPTURE_STREAM_AUDIO) &&
            avcodec_find_decoder(par->codec_id) != nullptr) {
            decodable = true;
        }
        out.streams.push_back(s);
    }
    if (!decodable) {
        failure->error = CAPTURE_ERROR_UNSUPPORTED;
        failure->ffmpegError = AVERROR_DECODER_NOT_FOUND;
        return false;
    }

    const SourceTimeline timeline = measureTimeline(fmt, sourceLength);
    if (timeline.truncated) ALOGW("probe: the source is cut short; its data lasts %lld ms", (long long)timeline.durationMs);
    out.durationMs = timeline.durationMs;
    out.truncated = timeline.truncated;
    out.format = String8(fmt->iformat != nullptr ? fmt->iformat->name : "");
    *info = out;
    return true;
}

} // namespace android
