#include "StreamCheck.h"

#include <media/MediaCaptureTypes.h>

#include "MediaProber.h"
#include "PicturePool.h"

namespace android {

namespace {
// Packets read at most before a frame must have come out.
constexpr int kMaxPackets = 2000;
}

int32_t checkStreamDecodes(const sp<MediaSource>& source, int64_t positionMs,
                           const MediaSource::CancelFlag& cancel, int* ffmpegError) {
    int unused = 0;
    if (ffmpegError == nullptr) ffmpegError = &unused;
    *ffmpegError = 0;
    if (source == nullptr) return CAPTURE_ERROR_INTERNAL;
    InputFormatPtr demuxer;
    int err = source->openDemuxer(&demuxer, cancel);
    if (err < 0) {
        *ffmpegError = err;
        return classifyOpenError(err);
    }
    AVFormatContext* fmt = demuxer.get();
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        *ffmpegError = index < 0 ? index : AVERROR_DECODER_NOT_FOUND;
        return CAPTURE_ERROR_UNSUPPORTED;
    }
    // Its pictures' memory goes on to serve the grabs that follow.
    const PicturePool::User pictures;
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) return CAPTURE_ERROR_INTERNAL;
    err = avcodec_parameters_to_context(decoder.get(), fmt->streams[index]->codecpar);
    if (err >= 0) {
        // One thread: the first frame comes soonest, and a check makes no more.
        decoder->thread_count = 1;
        // A stream that claims pictures larger than the source allows must
        // not make the check allocate them.
        decoder->max_pixels = source->maxFramePixels();
        pictures.attach(decoder.get());
        err = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (err < 0) {
        *ffmpegError = err;
        return CAPTURE_ERROR_UNSUPPORTED;
    }
    if (positionMs > 0) {
        const int64_t origin = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
        const int64_t target = origin + positionMs * 1000;
        avformat_seek_file(fmt, -1, INT64_MIN, target, target, 0);
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) return CAPTURE_ERROR_INTERNAL;
    int lastError = AVERROR_INVALIDDATA;
    bool flushed = false;
    for (int n = 0; n < kMaxPackets && !flushed; n++) {
        err = av_read_frame(fmt, packet.get());
        if (err < 0) {
            // The end: what the decoder holds may still come out.
            avcodec_send_packet(decoder.get(), nullptr);
            flushed = true;
        } else if (packet->stream_index != index) {
            av_packet_unref(packet.get());
            continue;
        } else {
            err = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (err < 0 && err != AVERROR(EAGAIN)) lastError = err;
        }
        err = avcodec_receive_frame(decoder.get(), frame.get());
        if (err >= 0) return 0;
        if (err != AVERROR(EAGAIN) && err != AVERROR_EOF) lastError = err;
    }
    *ffmpegError = lastError;
    return CAPTURE_ERROR_NOT_MEDIA;
}

} // namespace android
