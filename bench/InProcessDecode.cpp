/*
 * Decodes one frame or a run of them with FFmpeg and times the job from opening the file to the
 * RGBA pixels. A Media holds the state of a call: open() fills it, and its destructor releases it
 * on every return path, after the elapsed time has been computed. Targets in ms become stream
 * ticks through ticksOf(), and decoded frames end in toRgba(). walkInProcess() carries the decoder
 * and up to two decoded frames from one target to the next; the exact decode is a walk with a
 * single target.
 */
#include "InProcessDecode.h"

#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "BenchCommand.h"

namespace mediabench {

namespace {

// The free functions accept null pointers, so a Media that open() left half filled is released the
// same way as a full one.
struct Media {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* shown = av_frame_alloc();
    int index = -1;
    ~Media() {
        av_frame_free(&shown);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
};

bool open(const std::string& path, Media* m, std::string* why) {
    if (avformat_open_input(&m->fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(m->fmt, nullptr) < 0) {
        *why = "cannot open " + path;
        return false;
    }
    const AVCodec* codec = nullptr;
    m->index = av_find_best_stream(m->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m->index < 0 || codec == nullptr) {
        *why = "no video in " + path;
        return false;
    }
    for (unsigned i = 0; i < m->fmt->nb_streams; i++) {
        m->fmt->streams[i]->discard = int(i) == m->index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    m->dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(m->dec, m->fmt->streams[m->index]->codecpar);
    m->dec->thread_count = 0;  // as many as the cores, as the ffmpeg command takes
    if (avcodec_open2(m->dec, codec, nullptr) < 0) {
        *why = "cannot open the decoder";
        return false;
    }
    return true;
}

// The container's start time is in microseconds and is added because `ms` counts from the file's
// start. With a start of 0 and a time base of 1/12800, 11900 ms is 11,900,000 us, or 152320 ticks.
int64_t ticksOf(const Media& m, int64_t ms) {
    const AVStream* st = m.fmt->streams[m.index];
    const int64_t start = m.fmt->start_time == AV_NOPTS_VALUE ? 0 : m.fmt->start_time;
    return av_rescale_q(start + ms * 1000, AVRational{1, 1000000}, st->time_base);
}

bool toRgba(const AVFrame* f, std::string* why,
            const std::function<bool(const uint8_t*, int, int, int)>& take = nullptr) {
    SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                     AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        *why = "no conversion";
        return false;
    }
    // Rows are packed without padding: 1280x720 gives a stride of 5120 and 3,686,400 bytes. The
    // buffer dies on return, so `take` must use or copy the pixels during its call.
    std::unique_ptr<uint8_t[]> rgba(new uint8_t[size_t(f->width) * f->height * 4]);
    uint8_t* dst[4] = {rgba.get(), nullptr, nullptr, nullptr};
    int stride[4] = {f->width * 4, 0, 0, 0};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    sws_freeContext(sws);
    if (take && !take(rgba.get(), f->width, f->height, f->width * 4)) {
        *why = "the frame could not be written";
        return false;
    }
    return true;
}

}  // namespace

double decodeExactInProcess(const std::string& path, int64_t ms, std::string* why) {
    return walkInProcess(path, {ms}, nullptr, why);
}

double decodeKeyframeInProcess(const std::string& path, int64_t keyMs, std::string* why) {
    const double start = nowMs();
    Media m;
    if (!open(path, &m, why)) return -1;
    const int64_t target = ticksOf(m, keyMs);
    // A seek forwards to the keyframe's own time lands on it.
    av_seek_frame(m.fmt, m.index, target, 0);
    for (;;) {
        if (av_read_frame(m.fmt, m.packet) < 0) {
            *why = "no keyframe at " + std::to_string(keyMs) + " ms";
            return -1;
        }
        // A packet without a timestamp can't match, since AV_NOPTS_VALUE is the lowest int64_t.
        if (m.packet->stream_index == m.index && (m.packet->flags & AV_PKT_FLAG_KEY) && m.packet->pts >= target) break;
        av_packet_unref(m.packet);
    }
    avcodec_send_packet(m.dec, m.packet);
    // The null packet ends the input, so the decoder gives out the frame instead of holding it
    // back for packets still to come.
    avcodec_send_packet(m.dec, nullptr);
    if (avcodec_receive_frame(m.dec, m.frame) != 0) {
        *why = "the keyframe did not decode";
        return -1;
    }
    if (!toRgba(m.frame, why)) return -1;
    return nowMs() - start;
}

double walkInProcess(const std::string& path, const std::vector<int64_t>& times,
                     const std::function<bool(const uint8_t*, int, int, int)>& take, std::string* why) {
    const double start = nowMs();
    Media m;
    if (!open(path, &m, why)) return -1;
    AVStream* st = m.fmt->streams[m.index];
    // Length of one frame in stream ticks: 25 fps with a time base of 1/12800 gives 512.
    const int64_t frameTicks = st->avg_frame_rate.num > 0
                                       ? av_rescale_q(1, av_inv_q(st->avg_frame_rate), st->time_base)
                                       : 0;
    AVFrame* ahead = av_frame_alloc();  // decoded past the last target: the next one may show it
    bool haveShown = false, haveAhead = false, ended = false;
    for (const int64_t ms : times) {
        const int64_t target = ticksOf(m, ms);
        // Decoding on reaches the target without a seek when the keyframe
        // it needs is not later than the frame the decoder stands on.
        const int key = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* entry = key >= 0 ? avformat_index_get_entry(st, key) : nullptr;
        const int64_t standsOn = haveAhead ? ahead->pts : haveShown ? m.shown->pts : INT64_MIN;
        // Standing at 10.04 s with keyframes at 10 and 12 s, a target of 10.095 s is decoded on
        // to, while one of 12.5 s seeks, as the keyframe at 12 s saves decoding the frames before
        // it. A target earlier than the frame stood on also seeks.
        const bool onwards = (haveShown || haveAhead) && standsOn <= target &&
                             (entry == nullptr || entry->timestamp <= standsOn);
        if (!onwards) {
            // Drops frames still buffered from the old position and ends draining, without which a
            // decoder that has seen the end of the file would take no more packets.
            avcodec_flush_buffers(m.dec);
            av_seek_frame(m.fmt, m.index, target, AVSEEK_FLAG_BACKWARD);
            haveShown = haveAhead = ended = false;
        }
        if (haveAhead && ahead->pts <= target) {
            // av_frame_move_ref overwrites its destination without releasing it, so the old
            // picture has to go first.
            av_frame_unref(m.shown);
            av_frame_move_ref(m.shown, ahead);
            haveShown = true;
            haveAhead = false;
        }
        while (!haveAhead) {
            int err = avcodec_receive_frame(m.dec, m.frame);
            if (err == 0) {
                // A frame past the target proves that the one in `shown` is on screen. With
                // nothing shown yet, the frame is taken even if it is late, so a target before the
                // first picture gets that picture.
                if (m.frame->pts > target && haveShown) {
                    av_frame_move_ref(ahead, m.frame);
                    haveAhead = true;
                    break;
                }
                av_frame_unref(m.shown);
                av_frame_move_ref(m.shown, m.frame);
                haveShown = true;
                continue;
            }
            // Once the input has ended and the decoder is empty, the last frame stays in `shown`
            // and answers any target past the end.
            if (err == AVERROR_EOF || ended) break;
            err = av_read_frame(m.fmt, m.packet);
            if (err < 0) {
                // Starts draining: the loop goes on to collect the frames the decoder still holds.
                avcodec_send_packet(m.dec, nullptr);
                ended = true;
                continue;
            }
            if (m.packet->stream_index != m.index) {
                av_packet_unref(m.packet);
                continue;
            }
            // The next frame starts at or before the target, so this one can't be on screen then.
            // With 512-tick frames and a target of 152320, the frame at 151552 is early (it ends
            // at 152064), but the one at 152064 is not. Early frames that others refer to are
            // still decoded.
            const bool early = m.packet->pts != AV_NOPTS_VALUE && m.packet->pts + frameTicks <= target;
            m.dec->skip_frame = early ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            avcodec_send_packet(m.dec, m.packet);
            av_packet_unref(m.packet);
        }
        if (!haveShown) {
            av_frame_free(&ahead);
            *why = "no frame decoded at " + std::to_string(ms) + " ms";
            return -1;
        }
        // `shown` is only read here, so it stays available to the next target.
        if (!toRgba(m.shown, why, take)) {
            av_frame_free(&ahead);
            return -1;
        }
    }
    av_frame_free(&ahead);
    return nowMs() - start;
}

}  // namespace mediabench
