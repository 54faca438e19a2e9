// Turns an already opened demuxer into a stream and format summary, or into a failure that tells a
// broken source from one that cannot be decoded here. probeMedia walks the streams once, filling a
// local result and noting on the way whether an audio or video stream has a decoder and whether an
// index points past the source. Both findings are judged after the loop, and the caller's info is
// written only if they pass. classifyOpenError sorts bare FFmpeg error codes into the same two
// kinds of failure.
#define LOG_TAG "mediacaptured"

#include "MediaProber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <log/log.h>

#include "DisplayRotation.h"

namespace android {

int32_t classifyOpenError(int ffmpegError) {
    switch (ffmpegError) {
        case AVERROR_PATCHWELCOME:
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
        case AVERROR_PROTOCOL_NOT_FOUND:
        case AVERROR(ENOSYS):
            return CAPTURE_ERROR_UNSUPPORTED;
        // Everything else lands here, I/O errors and ENOMEM included.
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

// An index entry that lies past the end of the source means the file was
// cut after its index was written: its samples cannot be read.
bool indexPastEnd(const AVStream* st, int64_t sourceLength) {
    const int count = avformat_index_get_entries_count(st);
    // Looks at the last four entries at most, so the cost stays flat for long files: of 100
    // entries, 99 down to 96. An empty index skips the loop and counts as whole.
    for (int i = count - 1; i >= 0 && i >= count - 4; i--) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(st), i);
        // Ending exactly at the length is allowed: with 1000 bytes, position 900 and size 100
        // pass, size 101 does not.
        if (e != nullptr && e->pos >= 0 && e->pos + e->size > sourceLength) return true;
    }
    return false;
}

} // namespace

bool probeMedia(AVFormatContext* fmt, int64_t sourceLength, CaptureMediaInfo* info,
                ProbeFailure* failure) {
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
    bool truncated = false;
    // Streams beyond the cap are not examined either, so a decoder or a cut index there has no
    // effect.
    for (unsigned i = 0; i < fmt->nb_streams && out.streams.size() < size_t(kCaptureMaxStreams);
         i++) {
        const AVStream* st = fmt->streams[i];
        const AVCodecParameters* par = st->codecpar;
        CaptureStreamInfo s;
        s.index = int32_t(i);
        s.type = streamType(par->codec_type);
        s.codec = String8(avcodec_get_name(par->codec_id));
        if (s.type == CAPTURE_STREAM_VIDEO) {
            s.width = par->width;
            s.height = par->height;
            AVRational rate = st->avg_frame_rate;
            if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
            if (rate.num > 0 && rate.den > 0) {
                // Lowest terms, e.g. 50000/2000 becomes 25/1.
                av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
                s.fpsNum = rate.num;
                s.fpsDen = rate.den;
            }
            s.rotation = displayRotation(st);
        } else if (s.type == CAPTURE_STREAM_AUDIO) {
            s.sampleRate = par->sample_rate;
            s.channels = par->ch_layout.nb_channels;
        }
        if ((s.type == CAPTURE_STREAM_VIDEO || s.type == CAPTURE_STREAM_AUDIO) &&
            avcodec_find_decoder(par->codec_id) != nullptr) {
            decodable = true;
        }
        // A negative length turns the truncation check off.
        if (sourceLength >= 0 && indexPastEnd(st, sourceLength)) truncated = true;
        out.streams.push_back(s);
    }
    // Tested before decodability, so a cut source without any decoder is reported as not media.
    if (truncated) {
        ALOGW("probe: the source's index reaches past its end (truncated)");
        failure->error = CAPTURE_ERROR_NOT_MEDIA;
        failure->ffmpegError = AVERROR_EOF;
        return false;
    }
    if (!decodable) {
        failure->error = CAPTURE_ERROR_UNSUPPORTED;
        failure->ffmpegError = AVERROR_DECODER_NOT_FOUND;
        return false;
    }

    // FFmpeg counts duration in microseconds; division drops the fraction, so 1999 gives 1 ms. An
    // unknown duration becomes -1.
    out.durationMs = fmt->duration == AV_NOPTS_VALUE || fmt->duration < 0
                             ? -1
                             : fmt->duration / 1000;
    out.format = String8(fmt->iformat != nullptr ? fmt->iformat->name : "");
    *info = out;
    return true;
}

} // namespace android
