#define LOG_TAG "mediacaptured"

#include "ClipWriter.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <log/log.h>

#include "ClipOutput.h"
#include "Mp4EditFix.h"
#include "VideoCut.h"

namespace android {

namespace {

struct MuxerDeleter {
    void operator()(AVFormatContext* f) const { avformat_free_context(f); }
};
using MuxerPtr = std::unique_ptr<AVFormatContext, MuxerDeleter>;

// A progress event at least this often, in per mille.
constexpr int kProgressStep = 20;
// Audio packets written before the one that straddles the start of what a
// clip covers: decoders of overlapped transforms and bit reservoirs (WMA,
// Vorbis, MP3) give nothing for the first one or two packets they see.
constexpr size_t kAudioPacketsBefore = 2;
// How far before what it covers a clip reads, for the audio packets
// decoders need before its start.
constexpr int64_t kAudioLeadUs = 1000000;
// Packets kept from the first pass over a window at the source's start; a
// source that holds more before its first frame is read again after a seek.
constexpr size_t kMaxReplay = 1024;

bool isMatroskaFamily(const AVFormatContext* source) {
    const char* name = source->iformat != nullptr ? source->iformat->name : "";
    return strstr(name, "matroska") != nullptr || strstr(name, "webm") != nullptr;
}

// The stream the window is cut on: the main video stream, else the main
// audio stream; -1 when there is neither.
int referenceStream(const AVFormatContext* source) {
    int best = av_find_best_stream(const_cast<AVFormatContext*>(source), AVMEDIA_TYPE_VIDEO, -1,
                                   -1, nullptr, 0);
    if (best >= 0 &&
        (source->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
        return best;
    }
    best = av_find_best_stream(const_cast<AVFormatContext*>(source), AVMEDIA_TYPE_AUDIO, -1, -1,
                               nullptr, 0);
    return best >= 0 ? best : -1;
}

// The streams copied: the reference stream and every audio stream.
std::vector<int> copiedStreams(const AVFormatContext* source) {
    std::vector<int> out;
    const int ref = referenceStream(source);
    if (ref < 0) return out;
    out.push_back(ref);
    for (unsigned i = 0; i < source->nb_streams; i++) {
        if (int(i) != ref && source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            out.push_back(int(i));
        }
    }
    return out;
}

bool fitsWebm(AVCodecID id) {
    return id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9 || id == AV_CODEC_ID_AV1 ||
           id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS;
}

// Codecs the MP4 muxer writes only when asked for experimental output, and
// which FFmpeg's own demuxer and decoders play back from such a file.
bool mp4ExperimentalPlaysBack(AVCodecID id) {
    return id == AV_CODEC_ID_FLAC || id == AV_CODEC_ID_TRUEHD;
}

// Whether `container` has a way to store `id` (a codec tag or a codec of its
// own). Matroska stores codecs without an entry of their own through the
// VfW/ACM compatibility tags, which the query admits only below normal
// compliance; those files play back like any other.
bool containerHolds(const AVOutputFormat* container, AVCodecID id) {
    if (container == nullptr) return false;
    const bool matroska = strcmp(container->name, "matroska") == 0;
    return avformat_query_codec(container, id,
                                matroska ? FF_COMPLIANCE_EXPERIMENTAL : FF_COMPLIANCE_NORMAL) == 1;
}

// The first of `streams` that `container` cannot hold, or -1.
int streamNotHeld(const AVFormatContext* source, const std::vector<int>& streams,
                  const char* container) {
    const AVOutputFormat* format = av_guess_format(container, nullptr, nullptr);
    for (int i : streams) {
        if (!containerHolds(format, source->streams[i]->codecpar->codec_id)) return i;
    }
    return -1;
}

bool fitsMp4(const AVFormatContext* source, const std::vector<int>& streams) {
    return streamNotHeld(source, streams, "mp4") < 0;
}

const char* matroskaName(const AVFormatContext* source, const std::vector<int>& streams) {
    for (int i : streams) {
        if (!fitsWebm(source->streams[i]->codecpar->codec_id)) return "matroska";
    }
    return "webm";
}

// Seeks so that reading starts at or before `targetUs` (AV_TIME_BASE, the
// source's own clock); INT64_MIN means its beginning. To the beginning on
// any frame: a demuxer seeking to a keyframe may drop the packets of other
// streams that come before it (Matroska does), which is audio the clip
// wants.
int seekBefore(AVFormatContext* source, int64_t targetUs) {
    int err;
    if (targetUs == INT64_MIN) {
        err = avformat_seek_file(source, -1, INT64_MIN, INT64_MIN, INT64_MIN, AVSEEK_FLAG_ANY);
        if (err < 0) err = av_seek_frame(source, -1, 0, AVSEEK_FLAG_BYTE);
    } else {
        err = avformat_seek_file(source, -1, INT64_MIN, targetUs, targetUs, 0);
        if (err < 0) err = av_seek_frame(source, -1, targetUs, AVSEEK_FLAG_BACKWARD);
    }
    return err;
}

std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof(buf));
    return buf;
}

int64_t decodeTime(const AVPacket* pkt) {
    return pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
}

__extension__ typedef __int128 Wide;

Wide floorDiv(Wide a, Wide b) {
    const Wide q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Times of the window in the ticks of each stream, by exact rational
// arithmetic. The source's start is the first tick of the stream it starts
// with (AVFormatContext::start_time is that tick rounded to microseconds,
// which may put a window's edge on the wrong side of a tick).
class SourceClock {
public:
    explicit SourceClock(const AVFormatContext* source) {
        const int64_t startUs = source->start_time == AV_NOPTS_VALUE ? 0 : source->start_time;
        mOriginNum = startUs;
        mOriginDen = AV_TIME_BASE;
        for (unsigned i = 0; i < source->nb_streams; i++) {
            const AVStream* st = source->streams[i];
            if (st->start_time == AV_NOPTS_VALUE || st->time_base.num <= 0 || st->time_base.den <= 0) {
                continue;
            }
            if (av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) == startUs) {
                mOriginNum = Wide(st->start_time) * st->time_base.num;
                mOriginDen = st->time_base.den;
                break;
            }
        }
    }

    // The tick of `tb` at `ms` after the source's start: the one whose span
    // holds it (`up` false), or the first at or after it.
    int64_t ticks(int64_t ms, AVRational tb, bool up) const {
        // seconds = originNum / originDen + ms / 1000; ticks = seconds * den / num.
        const Wide num = (mOriginNum * 1000 + Wide(ms) * mOriginDen) * tb.den;
        const Wide den = mOriginDen * 1000 * tb.num;
        Wide t = floorDiv(num, den);
        if (up && t * den != num) t++;
        return int64_t(t);
    }

    // Ms from the source's start at tick `ts` of `tb`, rounded down.
    int64_t ms(int64_t ts, AVRational tb) const {
        const Wide num = (Wide(ts) * tb.num * mOriginDen - mOriginNum * tb.den) * 1000;
        return int64_t(floorDiv(num, Wide(tb.den) * mOriginDen));
    }

private:
    Wide mOriginNum;
    Wide mOriginDen;
};

struct Copied {
    int out = -1;
    bool reference = false;
    bool done = false;
    int64_t startTs = 0;  // first time covered (stream time base)
    int64_t endTs = 0;    // window end (stream time base)
    int64_t shiftTs = 0;  // subtracted from every timestamp
    // Audio: how far before startTs the decoder wants packets (its seek
    // preroll), the latest packets before the window while none inside it
    // has come, and whether one has.
    int64_t prerollTs = 0;
    std::deque<PacketPtr> before;
    bool covering = false;
    int64_t lastDts = AV_NOPTS_VALUE;  // the last written, output time base
};

bool isSourceFault(int err) {
    return err != AVERROR(ENOMEM) && err != AVERROR_EXIT;
}

} // namespace

const char* ClipWriter::containerName(const AVFormatContext* source, int32_t outputFormat) {
    if (source == nullptr) return nullptr;
    const std::vector<int> streams = copiedStreams(source);
    if (streams.empty()) return nullptr;
    switch (outputFormat) {
        case CAPTURE_OUTPUT_FORMAT_MP4:
            return "mp4";
        case CAPTURE_OUTPUT_FORMAT_MATROSKA:
            return matroskaName(source, streams);
        case CAPTURE_OUTPUT_FORMAT_AUTO:
            if (isMatroskaFamily(source)) return matroskaName(source, streams);
            if (fitsMp4(source, streams)) return "mp4";
            return matroskaName(source, streams);
        default:
            return nullptr;
    }
}

bool ClipWriter::needsSeek(const AVFormatContext* source, int32_t outputFormat) {
    const char* name = containerName(source, outputFormat);
    return name != nullptr && strcmp(name, "mp4") == 0;
}

ClipResult ClipWriter::write(AVFormatContext* source, int outFd, const ClipRequest& request,
                             const Progress& progress) {
    ClipResult result;
    auto fail = [&result](int32_t error, int ffmpegError) {
        result.error = error;
        result.ffmpegError = ffmpegError;
        return result;
    };
    if (source == nullptr) return fail(CAPTURE_ERROR_INTERNAL, 0);
    // Packets of some sources (AVI with B-frames, raw streams) carry only
    // decoding times; the demuxer works out presentation times from the
    // order of the frames.
    source->flags |= AVFMT_FLAG_GENPTS;

    const int64_t durationMs = request.sourceMs >= 0 ? request.sourceMs
                               : source->duration == AV_NOPTS_VALUE ? -1
                                                                    : source->duration / 1000;
    if (request.startMs < 0 || request.endMs <= request.startMs ||
        (durationMs >= 0 && request.startMs >= durationMs)) {
        ALOGE("clip: window [%lld, %lld) ms outside the source (%lld ms)",
              (long long)request.startMs, (long long)request.endMs, (long long)durationMs);
        return fail(CAPTURE_ERROR_OUT_OF_RANGE, 0);
    }

    const std::vector<int> streams = copiedStreams(source);
    const char* container = containerName(source, request.outputFormat);
    if (streams.empty() || container == nullptr) {
        ALOGE("clip: the source has no stream a clip copies");
        return fail(CAPTURE_ERROR_UNSUPPORTED, AVERROR_STREAM_NOT_FOUND);
    }
    const int notHeld = streamNotHeld(source, streams, container);
    if (notHeld >= 0) {
        ALOGE("clip: %s cannot hold stream %d (%s)", container, notHeld,
              avcodec_get_name(source->streams[notHeld]->codecpar->codec_id));
        return fail(CAPTURE_ERROR_CONTAINER, notHeld);
    }
    const bool mp4 = strcmp(container, "mp4") == 0;
    bool experimental = false;
    if (mp4) {
        for (int i : streams) {
            experimental = experimental || mp4ExperimentalPlaysBack(source->streams[i]->codecpar->codec_id);
        }
    }
    const int ref = streams[0];
    AVStream* refStream = source->streams[ref];
    const AVRational refTb = refStream->time_base;

    ClipOutput output(outFd);
    if (output.open() != OK || (mp4 && !output.seekable())) {
        ALOGE("clip: the output cannot be written%s", mp4 ? " and sought" : "");
        return fail(CAPTURE_ERROR_OUTPUT, AVERROR(EBADF));
    }

    // The window in the reference stream's ticks: from the tick that holds
    // its start, up to the first tick at or after its end.
    const SourceClock clock(source);
    const int64_t originUs = source->start_time == AV_NOPTS_VALUE ? 0 : source->start_time;
    const int64_t refStartTs = clock.ticks(request.startMs, refTb, false);
    const int64_t refEndTs = clock.ticks(request.endMs, refTb, true);
    const int64_t startUs = av_rescale_q_rnd(refStartTs, refTb, AV_TIME_BASE_Q, AV_ROUND_DOWN);

    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return fail(CAPTURE_ERROR_INTERNAL, AVERROR(ENOMEM));

    // First pass: the last keyframe at or before the start, read from a
    // point the demuxer seeks to; a demuxer that lands past the start is
    // asked again from further back, and in the end from the beginning.
    static const int64_t kBackoffUs[] = {0, 1000000, 4000000, 16000000, 64000000};
    const size_t kAttempts = sizeof(kBackoffUs) / sizeof(kBackoffUs[0]);
    // A window at the source's start is read from where the demuxer stands,
    // at its first packet: a seek to the start lands on the first keyframe,
    // and a demuxer may drop what other streams hold before it (Matroska
    // drops the audio in front of the first video cluster). What this pass
    // reads is then kept, and the second copies from it.
    int64_t keyPts = AV_NOPTS_VALUE;
    int64_t seekTarget = INT64_MIN;
    bool replaying = startUs <= originUs;
    std::deque<PacketPtr> replay;
    for (size_t attempt = 0; attempt <= kAttempts; attempt++) {
        const bool fromBeginning =
                attempt == kAttempts || startUs - kBackoffUs[attempt] <= originUs;
        const int64_t target = fromBeginning ? INT64_MIN : startUs - kBackoffUs[attempt];
        if (!replaying) seekBefore(source, target);
        int64_t found = AV_NOPTS_VALUE;
        int64_t firstKey = AV_NOPTS_VALUE;
        for (;;) {
            const int err = av_read_frame(source, pkt.get());
            if (err < 0) break;
            if (replaying) {
                PacketPtr copy(av_packet_alloc());
                if (!copy || av_packet_ref(copy.get(), pkt.get()) < 0 || replay.size() >= kMaxReplay) {
                    // Too much before the window's first frame: the
                    // second pass seeks instead.
                    replaying = false;
                    replay.clear();
                } else {
                    replay.push_back(std::move(copy));
                }
            }
            if (pkt->stream_index == ref) {
                if ((pkt->flags & AV_PKT_FLAG_KEY) != 0 && pkt->pts != AV_NOPTS_VALUE) {
                    if (firstKey == AV_NOPTS_VALUE) firstKey = pkt->pts;
                    if (pkt->pts <= refStartTs) found = pkt->pts;
                }
                const int64_t dts = decodeTime(pkt.get());
                if (dts != AV_NOPTS_VALUE && dts > refStartTs) {
                    av_packet_unref(pkt.get());
                    break;
                }
            }
            av_packet_unref(pkt.get());
        }
        if (found != AV_NOPTS_VALUE || fromBeginning) {
            keyPts = found != AV_NOPTS_VALUE ? found : firstKey;
            seekTarget = target;
            break;
        }
    }
    if (keyPts == AV_NOPTS_VALUE && mCancelled) {
        // Stopped before anything was written: no file, and no fault.
        result.cancelled = true;
        output.finish(false);
        return fail(CAPTURE_ERROR_INTERNAL, AVERROR_EXIT);
    }
    if (keyPts == AV_NOPTS_VALUE) {
        // Not a word about the window: no frame of the stream can start a clip.
        ALOGE("clip: the source has no keyframe with a presentation time to start from");
        return fail(CAPTURE_ERROR_NOT_MEDIA, AVERROR_INVALIDDATA);
    }
    if (keyPts >= refEndTs) {
        ALOGE("clip: the window holds no frame of the source");
        return fail(CAPTURE_ERROR_OUT_OF_RANGE, 0);
    }
    const int64_t keyUs = av_rescale_q(keyPts, refTb, AV_TIME_BASE_Q);
    result.firstPtsMs = (keyUs - originUs) / 1000;

    // The output: MP4 runs from the window's start (what lies before it gets
    // negative times, which the edit list hides); Matroska from the keyframe,
    // or from the window's start where the keyframe comes later (audio that
    // plays before the first picture).
    const int64_t clipStartTs = mp4 ? refStartTs : std::min(keyPts, refStartTs);
    result.shownFromMs = clock.ms(clipStartTs, refTb);
    MuxerPtr muxer;
    {
        AVFormatContext* raw = nullptr;
        const int err = avformat_alloc_output_context2(&raw, nullptr, container, nullptr);
        if (err < 0 || raw == nullptr) return fail(CAPTURE_ERROR_UNSUPPORTED, err);
        muxer.reset(raw);
    }
    muxer->pb = output.context();
    muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    // By default the muxer empties the I/O buffer after every packet: a
    // write call for each frame, in pieces of odd sizes that leave the page
    // cache with small folios. A file is only whole once the trailer is
    // written, so there the buffer goes out when full. A pipe or socket
    // keeps the default: whoever reads it gets each frame as it comes.
    if (output.seekable()) muxer->flush_packets = 0;
    if (experimental) muxer->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    const bool strictDts = (muxer->oformat->flags & AVFMT_TS_NONSTRICT) == 0;
    std::vector<Copied> copied(source->nb_streams);
    for (int i : streams) {
        AVStream* in = source->streams[i];
        AVStream* out = avformat_new_stream(muxer.get(), nullptr);
        if (out == nullptr) return fail(CAPTURE_ERROR_INTERNAL, AVERROR(ENOMEM));
        int err = avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (err < 0) return fail(CAPTURE_ERROR_INTERNAL, err);
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        // The display rotation travels as stream side data; FFmpeg's
        // Matroska muxer has no element for it and drops it.
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix != nullptr) {
            uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (copy != nullptr) memcpy(copy, matrix, size);
            if (!mp4) result.rotationDropped = true;
        }
        Copied& c = copied[i];
        c.out = out->index;
        c.reference = i == ref;
        c.shiftTs = av_rescale_q_rnd(clipStartTs, refTb, in->time_base, AV_ROUND_NEAR_INF);
        c.startTs = av_rescale_q_rnd(clipStartTs, refTb, in->time_base, AV_ROUND_DOWN);
        c.endTs = av_rescale_q_rnd(refEndTs, refTb, in->time_base, AV_ROUND_UP);
        const AVCodecParameters* par = in->codecpar;
        if (par->seek_preroll > 0 && par->sample_rate > 0) {
            c.prerollTs = av_rescale_q(par->seek_preroll, AVRational{1, par->sample_rate}, in->time_base);
        }
        // Encoder delay (priming samples) belongs to a stream's first packet;
        // a clip from later in the stream has none, and a muxer that wrote
        // the delay would make players drop the first samples it does have.
        // Whether the first packet is among those written follows from the
        // codec's packet length.
        if (!c.reference && par->initial_padding > 0) {
            const int64_t packetTs = par->frame_size > 0 && par->sample_rate > 0
                                             ? av_rescale_q(par->frame_size, AVRational{1, par->sample_rate},
                                                            in->time_base)
                                             : 0;
            const bool fromFirst =
                    in->start_time != AV_NOPTS_VALUE &&
                    c.startTs - c.prerollTs - in->start_time < int64_t(kAudioPacketsBefore + 1) * packetTs;
            if (!fromFirst && !(in->start_time != AV_NOPTS_VALUE && c.startTs <= in->start_time)) {
                out->codecpar->initial_padding = 0;
            }
        }
    }
    if (result.rotationDropped) {
        ALOGW("clip: %s has no place for the display rotation; the clip plays unrotated", container);
    }
    int err = avformat_write_header(muxer.get(), nullptr);
    if (err < 0) {
        ALOGE("clip: the %s muxer refused the streams (%s)", container, errorText(err).c_str());
        output.finish(false);
        if (output.writeError() != 0) return fail(CAPTURE_ERROR_OUTPUT, output.writeError());
        if (err == AVERROR_EXPERIMENTAL) {
            // A codec the muxer writes only as experimental, not known to
            // play back from what it writes: the same as one it cannot hold.
            int which = -1;
            for (int i : streams) {
                if (which < 0 && !mp4ExperimentalPlaysBack(source->streams[i]->codecpar->codec_id)) {
                    which = i;
                }
            }
            return fail(CAPTURE_ERROR_CONTAINER, which);
        }
        if (err == AVERROR(ENOMEM)) return fail(CAPTURE_ERROR_INTERNAL, err);
        // The muxer checks the codec parameters the source carries.
        return fail(CAPTURE_ERROR_NOT_MEDIA, err);
    }

    // Progress: how far the decoding times written have come through the
    // window (audio included, so a window of few frames still moves).
    int lastProgress = -kProgressStep;
    const int64_t progressEndUs =
            durationMs >= 0 && request.endMs > durationMs ? originUs + durationMs * 1000
                                                          : av_rescale_q(refEndTs, refTb, AV_TIME_BASE_Q);
    auto emit = [&](AVPacket* p, Copied& c, const AVStream* in) -> int {
        const int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        if (progress && t != AV_NOPTS_VALUE && progressEndUs > startUs) {
            const int64_t us = av_rescale_q(t, in->time_base, AV_TIME_BASE_Q);
            int64_t perMille = (us - startUs) * 1000 / (progressEndUs - startUs);
            perMille = perMille < 0 ? 0 : (perMille > 999 ? 999 : perMille);
            if (perMille >= lastProgress + kProgressStep) {
                lastProgress = int(perMille);
                progress(lastProgress);
            }
        }
        if (p->pts != AV_NOPTS_VALUE) p->pts -= c.shiftTs;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= c.shiftTs;
        av_packet_rescale_ts(p, in->time_base, muxer->streams[c.out]->time_base);
        // Damaged sources give decoding times that go back or presentation
        // times before them: mended as the ffmpeg command does, so that the
        // muxer takes the packet.
        if (p->dts != AV_NOPTS_VALUE) {
            if (c.lastDts != AV_NOPTS_VALUE) {
                const int64_t least = c.lastDts + (strictDts ? 1 : 0);
                if (p->dts < least) {
                    if (p->pts != AV_NOPTS_VALUE && p->pts >= p->dts) p->pts = std::max(p->pts, least);
                    p->dts = least;
                }
            }
            if (p->pts != AV_NOPTS_VALUE && p->pts < p->dts) p->pts = p->dts;
            c.lastDts = p->dts;
        }
        p->stream_index = c.out;
        p->pos = -1;
        return av_interleaved_write_frame(muxer.get(), p);
    };

    // Second pass: copy. Reference packets before the keyframe are dropped;
    // from it on VideoCut decides (see there). Audio is written from
    // kAudioPacketsBefore packets before the one that straddles the start of
    // what it covers, or from further back by the codec's seek preroll.
    // Reading starts early enough for those packets: a demuxer that seeks on
    // video lands at the keyframe, and audio before it lies earlier in the
    // file.
    int64_t readFrom = seekTarget;
    if (readFrom != INT64_MIN) {
        const int64_t audioFromUs = std::min(startUs, keyUs) - kAudioLeadUs;
        readFrom = audioFromUs <= originUs ? INT64_MIN : std::min(readFrom, audioFromUs);
    }
    if (!replaying) seekBefore(source, readFrom);
    AVRational rate = refStream->avg_frame_rate.num > 0 ? refStream->avg_frame_rate
                                                        : refStream->r_frame_rate;
    const int64_t frameTs = rate.num > 0 && rate.den > 0
                                    ? av_rescale_q(1, av_inv_q(rate), refTb)
                                    : 1;
    VideoCut cut(keyPts, refEndTs, frameTs);
    std::vector<CutPacket> due;
    bool started = false;
    int64_t writtenEndTs = INT64_MIN;  // past the latest frame written, reference time base
    int64_t cutEndTs = refEndTs;
    // A stopped clip still shows a millisecond of the window: its first frame.
    const int64_t leastEndTs = std::min(refEndTs, clock.ticks(request.startMs + 1, refTb, true));
    Copied& refCopied = copied[ref];
    auto writeDue = [&]() -> int {
        int e = 0;
        for (CutPacket& d : due) {
            const int64_t pts = d.packet->pts;
            if (e >= 0) e = emit(d.packet.get(), refCopied, refStream);
            if (e < 0) continue;
            result.videoPackets++;
            if (d.pastEnd) {
                result.heldWritten++;
            } else {
                writtenEndTs = std::max(writtenEndTs, pts + 1);
                if (pts != AV_NOPTS_VALUE && pts >= refStartTs) result.windowFrames++;
            }
        }
        due.clear();
        return e;
    };
    int writeErr = 0;
    int readErr = 0;
    while (writeErr >= 0) {
        // Stopped: the window now ends after the latest frame written, so
        // the file still holds a whole run of frames (never less than the
        // first). The frames shown before that end come out, then it stops.
        if (mCancelled && !result.cancelled && result.videoPackets > 0) {
            result.cancelled = true;
            cut.cutAt(writtenEndTs);
            cutEndTs = std::max(std::min(cutEndTs, writtenEndTs), leastEndTs);
            for (int i : streams) {
                Copied& s = copied[i];
                s.endTs = std::min(s.endTs, av_rescale_q_rnd(writtenEndTs, refTb,
                                                             source->streams[i]->time_base,
                                                             AV_ROUND_UP));
            }
            if (cut.done()) refCopied.done = true;
        }
        if (!replay.empty()) {
            av_packet_move_ref(pkt.get(), replay.front().get());
            replay.pop_front();
            readErr = 0;
        } else {
            readErr = av_read_frame(source, pkt.get());
        }
        if (readErr < 0) break;
        const int index = pkt->stream_index;
        if (index < 0 || unsigned(index) >= copied.size() || copied[index].out < 0 ||
            copied[index].done) {
            av_packet_unref(pkt.get());
            continue;
        }
        Copied& c = copied[index];
        AVStream* in = source->streams[index];
        if (c.reference) {
            if (!started) {
                if ((pkt->flags & AV_PKT_FLAG_KEY) == 0 || pkt->pts != keyPts) {
                    av_packet_unref(pkt.get());
                    continue;
                }
                started = true;
            }
            PacketPtr copy(av_packet_alloc());
            if (!copy) {
                writeErr = AVERROR(ENOMEM);
                break;
            }
            av_packet_move_ref(copy.get(), pkt.get());
            cut.push(std::move(copy), &due);
            writeErr = writeDue();
            if (cut.done()) c.done = true;
        } else {
            const int64_t pts = pkt->pts;
            if (pts == AV_NOPTS_VALUE) {
                av_packet_unref(pkt.get());
                continue;
            }
            if (pts >= c.endTs) {
                c.done = true;
                c.before.clear();
                av_packet_unref(pkt.get());
                continue;
            }
            const int64_t until = pts + (pkt->duration > 0 ? pkt->duration : 1);
            if (!c.covering && until <= c.startTs) {
                // Before what the clip covers: kept while it may be needed.
                PacketPtr copy(av_packet_alloc());
                if (!copy) {
                    writeErr = AVERROR(ENOMEM);
                    break;
                }
                av_packet_move_ref(copy.get(), pkt.get());
                c.before.push_back(std::move(copy));
                while (c.before.size() > kAudioPacketsBefore &&
                       c.before[1]->pts <= c.startTs - c.prerollTs) {
                    c.before.pop_front();
                }
                continue;
            }
            if (!c.covering) {
                c.covering = true;
                for (PacketPtr& b : c.before) {
                    if (writeErr >= 0) writeErr = emit(b.get(), c, in);
                }
                c.before.clear();
            }
            if (writeErr >= 0) writeErr = emit(pkt.get(), c, in);
            av_packet_unref(pkt.get());
        }
        bool all = true;
        for (int i : streams) all = all && copied[i].done;
        if (all) break;
    }
    if (writeErr >= 0) {
        cut.finish(&due);
        writeErr = writeDue();
    }

    if (writeErr < 0) {
        ALOGE("clip: writing failed (%s)", errorText(writeErr).c_str());
        output.finish(false);
        if (output.writeError() != 0) return fail(CAPTURE_ERROR_OUTPUT, output.writeError());
        // The muxer refused what the source's packets carry.
        return fail(isSourceFault(writeErr) ? CAPTURE_ERROR_NOT_MEDIA : CAPTURE_ERROR_INTERNAL, writeErr);
    }
    if (result.cancelled || (mCancelled && readErr == AVERROR_EXIT)) {
        // The interrupt callback ends reads with AVERROR_EXIT: that is the
        // stop, not the source.
        ALOGI("clip: stopped before the end of the window (the capture was stopped or its client went away)");
    } else if (readErr < 0 && readErr != AVERROR_EOF) {
        ALOGW("clip: the source ended early (%s); the clip ends there", errorText(readErr).c_str());
    }
    // A window whose frames the source does not hold (a file cut short
    // while its header still announces the whole length) is no clip, even
    // when frames before it were written as its references.
    if (result.windowFrames == 0 && !result.cancelled) {
        output.finish(false);
        if (readErr < 0 && readErr != AVERROR_EOF && isSourceFault(readErr)) {
            // The bytes that should hold the window's frames cannot be read.
            ALOGE("clip: the source fails before the window's first frame (%s)", errorText(readErr).c_str());
            return fail(CAPTURE_ERROR_NOT_MEDIA, readErr);
        }
        ALOGE("clip: the window holds no frame of the source");
        return fail(CAPTURE_ERROR_OUT_OF_RANGE, 0);
    }

    // Everything queued goes out first, so that what the trailer writes at
    // the end is the movie header alone.
    err = av_interleaved_write_frame(muxer.get(), nullptr);
    avio_flush(muxer->pb);
    output.recordFrom(output.size());
    if (err >= 0) err = av_write_trailer(muxer.get());
    if (err < 0 || output.writeError() != 0) {
        ALOGE("clip: finishing the file failed (%s)", errorText(err < 0 ? err : output.writeError()).c_str());
        output.finish(false);
        if (output.writeError() != 0) return fail(CAPTURE_ERROR_OUTPUT, output.writeError());
        return fail(isSourceFault(err) ? CAPTURE_ERROR_NOT_MEDIA : CAPTURE_ERROR_INTERNAL, err);
    }
    if (mp4) {
        // The muxer ends each track's edit at its last frame; frames held
        // back and written only as references lie past the window's end,
        // and the edit must stop at that end to hide them.
        if (!limitMp4Edits(&output, cutEndTs - refStartTs, refTb.num, refTb.den)) {
            ALOGW("clip: could not end the edit list at the window's end");
        }
    }
    result.shownToMs = std::max(result.shownFromMs + 1, clock.ms(cutEndTs, refTb));
    if (durationMs >= 0 && result.shownToMs > durationMs) result.shownToMs = durationMs;
    output.finish(true);
    if (progress) progress(1000);
    return result;
}

} // namespace android
