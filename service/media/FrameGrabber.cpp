#define LOG_TAG "FrameGrabber"

#include "FrameGrabber.h"

#include <math.h>
#include <sched.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <binder/MemoryBase.h>
#include <log/log.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>
#include <media/MediaCaptureTypes.h>

#include "DisplayRotation.h"
#include "FrameHeapReserve.h"
#include "RgbaConverter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace android {

namespace {

// Packets or frames the decoder may refuse in a row before the stream
// counts as undecodable; a corrupt packet here and there is skipped.
constexpr int kMaxDecodeErrors = 256;
// Seeks further back, when a seek lands after the target, before starting
// again from the beginning.
constexpr int kSeekAttempts = 6;
// Without a keyframe index, how far ahead a target may lie for decoding on
// rather than seeking.
constexpr int64_t kForwardLimitMs = 1000;
// Times beyond this are "after the end" for any source (and keep the
// arithmetic on stream timestamps far from overflow).
constexpr int64_t kMaxTimeMs = int64_t(1) << 40;
// How many packets a grab reads ahead of the decoder at most while it looks
// for the frame to show (some ten seconds of video at 60 fps); past that it
// decodes on as the packets come.
constexpr size_t kMaxReadAhead = 600;
// And how many bytes of them (some 8 s of 4096x2160 at 60 Mbit/s).
constexpr size_t kMaxReadAheadBytes = 64 << 20;

constexpr AVRational kMsBase = {1, 1000};

// The cores this process may run on (its affinity, which taskset or a
// cgroup narrows, not the machine's count).
int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Grabbers of this process that are grabbing or grabbed lately: a grab
// counts from its start until kBusyAfterNs after its end, so that a client
// asking for frame after frame counts as busy between its requests too,
// and the thread count does not flip with every gap between them.
constexpr nsecs_t kBusyAfterNs = 1000000000;

class GrabActivity {
public:
    // Marks `who` as grabbing; the grabbers busy now, itself included.
    static int begin(const void* who) {
        Mutex::Autolock _l(lock());
        const nsecs_t now = systemTime();
        int busy = 0;
        bool found = false;
        auto& all = grabbers();
        for (auto it = all.begin(); it != all.end();) {
            if (it->first == who) {
                it->second = kUnderWay;
                found = true;
            }
            if (it->second != kUnderWay && now - it->second >= kBusyAfterNs) {
                it = all.erase(it);
                continue;
            }
            busy++;
            ++it;
        }
        if (!found) {
            all.emplace_back(who, kUnderWay);
            busy++;
        }
        return busy;
    }
    static void end(const void* who) {
        Mutex::Autolock _l(lock());
        for (auto& g : grabbers()) {
            if (g.first == who) g.second = systemTime();
        }
    }
    static void forget(const void* who) {
        Mutex::Autolock _l(lock());
        auto& all = grabbers();
        all.erase(std::remove_if(all.begin(), all.end(), [who](const auto& g) { return g.first == who; }),
                  all.end());
    }

private:
    static constexpr nsecs_t kUnderWay = INT64_MAX;
    // Never destroyed: grabbers may end during the process's exit.
    static Mutex& lock() {
        static Mutex* const m = new Mutex();
        return *m;
    }
    static std::vector<std::pair<const void*, nsecs_t>>& grabbers() {
        static auto* const all = new std::vector<std::pair<const void*, nsecs_t>>();
        return *all;
    }
};

class GrabUnderWay {
public:
    explicit GrabUnderWay(const void* who) : mWho(who), mBusy(GrabActivity::begin(who)) {}
    ~GrabUnderWay() { GrabActivity::end(mWho); }
    int busy() const { return mBusy; }

private:
    const void* const mWho;
    const int mBusy;
};

// A frame handed out from a pooled heap. Its destructor runs once the last
// holder let go, after that holder's reads, and tells the pool so.
class PooledFrame : public MemoryBase {
public:
    PooledFrame(const sp<IMemoryHeap>& heap, size_t size, std::shared_ptr<std::atomic<bool>> inUse)
        : MemoryBase(heap, 0, size), mInUse(std::move(inUse)) {
        mInUse->store(true, std::memory_order_relaxed);
    }

protected:
    ~PooledFrame() override { mInUse->store(false, std::memory_order_release); }

private:
    const std::shared_ptr<std::atomic<bool>> mInUse;
};

status_t statusForDecodeError(int err) {
    if (err == AVERROR_EXIT) return TIMED_OUT;
    if (err == AVERROR(ENOMEM)) return NO_MEMORY;
    return UNKNOWN_ERROR;
}

}  // namespace

// Frame threads pay off for a grab that has the cores to itself. When grabs
// outnumber the cores, each thread of one grab only takes a core from
// another and costs a decoder context and frames in flight of its own, so
// each decodes on one thread.
int FrameGrabber::threadsFor(int grabsUnderWay, int cores) {
    if (cores <= 1 || grabsUnderWay > cores) return 1;
    return std::min(cores, 4);
}

FrameGrabber::FrameGrabber(const sp<MediaSource>& source, MediaSource::CancelFlag cancel)
    : mSource(source), mCancel(std::move(cancel)) {}

FrameGrabber::~FrameGrabber() { GrabActivity::forget(this); }

void FrameGrabber::adoptDemuxer(InputFormatPtr demuxer) {
    if (demuxer == nullptr || mDemuxer != nullptr || mOpenStatus != OK) return;
    mAdopted = std::move(demuxer);
}

void FrameGrabber::park() { GrabActivity::forget(this); }

bool FrameGrabber::cancelled() const { return mCancel != nullptr && mCancel->load(std::memory_order_relaxed); }

status_t FrameGrabber::open_(int* ffmpegError) {
    mDecoder.reset();
    mDemuxer.reset();
    resetDecodeState();
    int err = 0;
    if (mAdopted != nullptr) {
        mDemuxer = std::move(mAdopted);
    } else {
        mStats.opens++;
        err = mSource->openDemuxer(&mDemuxer, mCancel);
    }
    if (err < 0) {
        *ffmpegError = err;
        ALOGW("cannot open the source as media: %s", avError(err).c_str());
        if (err == AVERROR_EXIT) return TIMED_OUT;
        mOpenStatus = NO_INIT;
        mOpenError = err;
        return NO_INIT;
    }
    AVFormatContext* ctx = mDemuxer.get();
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        *ffmpegError = index < 0 ? index : AVERROR_DECODER_NOT_FOUND;
        ALOGW("no video stream to decode: %s", avError(*ffmpegError).c_str());
        mDemuxer.reset();
        mOpenStatus = NAME_NOT_FOUND;
        mOpenError = *ffmpegError;
        return NAME_NOT_FOUND;
    }
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        ctx->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = ctx->streams[index];
    CodecContextPtr decoder;
    PacketPtr packet = makePacket();
    if (packet == nullptr) {
        *ffmpegError = AVERROR(ENOMEM);
        mDemuxer.reset();
        return NO_MEMORY;
    }
    err = openDecoder(stream, codec, mWantedThreads, &decoder);
    if (err == AVERROR(ENOMEM) && decoder == nullptr) {
        *ffmpegError = err;
        mDemuxer.reset();
        return NO_MEMORY;
    }
    if (err < 0) {
        *ffmpegError = err;
        ALOGW("cannot open the %s decoder: %s", codec->name, avError(err).c_str());
        mDemuxer.reset();
        if (err == AVERROR(ENOMEM)) return NO_MEMORY;
        mOpenStatus = NAME_NOT_FOUND;
        mOpenError = err;
        return NAME_NOT_FOUND;
    }
    mDecoder = std::move(decoder);
    mDecoderThreads = mWantedThreads;
    mCodec = codec;
    mPacket = std::move(packet);
    mVideoIndex = index;
    mTimeBase = stream->time_base;
    mTimeline = sourceStart(ctx);
    mStartTs = mTimeline.ticksAt(0, mTimeBase);
    mFirstTs = stream->start_time;
    mShown = displayTransform(stream);
    // Decoders that can leave out a frame no other refers to, and say so
    // by the bitstream alone (B-frames, non-reference pictures).
    mSkipsNonReference = codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC ||
                         codec->id == AV_CODEC_ID_MPEG2VIDEO || codec->id == AV_CODEC_ID_MPEG1VIDEO;
    // A fresh demuxer reads from the first packet on.
    mPositioned = true;
    mAtStart = true;
    return OK;
}

int FrameGrabber::openDecoder(const AVStream* stream, const AVCodec* codec, int threads,
                              CodecContextPtr* out) const {
    out->reset(avcodec_alloc_context3(codec));
    if (*out == nullptr) return AVERROR(ENOMEM);
    AVCodecContext* decoder = out->get();
    int err = avcodec_parameters_to_context(decoder, stream->codecpar);
    if (err < 0) return err;
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    decoder->max_pixels = mSource->maxFramePixels();
    mPictures.attach(decoder);
    return avcodec_open2(decoder, codec, nullptr);
}

// Called where decoding starts again anyway (before a seek): a decoder of
// the other thread count replaces the current one. Pixels do not depend on
// it; only speed and memory do.
void FrameGrabber::adaptThreads() {
    if (mDecoder == nullptr || mCodec == nullptr || mDecoderThreads == mWantedThreads) return;
    CodecContextPtr decoder;
    const int err = openDecoder(mDemuxer->streams[mVideoIndex], mCodec, mWantedThreads, &decoder);
    if (err < 0) {
        ALOGV("keeping the decoder of %d threads: %s", mDecoderThreads, avError(err).c_str());
        return;
    }
    mDecoder = std::move(decoder);
    mDecoderThreads = mWantedThreads;
    mStats.decoderReopens++;
}

void FrameGrabber::resetDecodeState() {
    if (mDecoder != nullptr) avcodec_flush_buffers(mDecoder.get());
    if (mPacket != nullptr) av_packet_unref(mPacket.get());
    mPacketPending = false;
    mReadAhead.clear();
    mReadAheadBytes = 0;
    mSkipBefore = AV_NOPTS_VALUE;
    mCurrent.reset();
    mAhead.reset();
    mInputEnded = false;
    mDrained = false;
    mPositioned = false;
    mAtStart = false;
    mLastTs = AV_NOPTS_VALUE;
}

int FrameGrabber::seekTo(int64_t targetTs, int64_t* seekTarget) {
    adaptThreads();
    resetDecodeState();
    mStats.seeks++;
    *seekTarget = targetTs;
    // Demuxers aim a backward seek at the last keyframe shown at or before
    // the target (MP4 corrects its decoding-time index for that); one that
    // lands later is sent further back by the caller.
    const int err = av_seek_frame(mDemuxer.get(), mVideoIndex, targetTs, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        ALOGV("seek failed (%s); starting again from the beginning", avError(err).c_str());
        return rewind();
    }
    mPositioned = true;
    return 0;
}

// The index's entry for the last keyframe shown at or before targetTs.
// Demuxers index by decoding time (MP4, MPEG-TS) or by presentation time
// (Matroska). By decoding time, a keyframe whose entry lies just before the
// target may still be shown after it, so when the entry lies within the
// reorder delay seen on keyframes, the entry before it is taken: at worst
// a few more frames are decoded than needed.
bool FrameGrabber::keyframeEntryFor(int64_t targetTs, int64_t* entryTs) const {
    AVStream* stream = mDemuxer->streams[mVideoIndex];
    int index = av_index_search_timestamp(stream, targetTs, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(stream, index) : nullptr;
    if (entry == nullptr) return false;
    if (entry->timestamp > targetTs - mKeyReorder && entry->timestamp > INT64_MIN + 1) {
        index = av_index_search_timestamp(stream, entry->timestamp - 1, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* before = index >= 0 ? avformat_index_get_entry(stream, index) : nullptr;
        if (before != nullptr) entry = before;
    }
    *entryTs = entry->timestamp;
    return true;
}

// The previous seek to *seekTarget landed after the target: go back one
// keyframe (by the index when the stream has one, else by a growing step),
// and to the very beginning after kSeekAttempts tries.
int FrameGrabber::seekEarlier(int64_t* seekTarget, int attempt) {
    // From the start nothing earlier is left: a source that still gives no
    // frame at or before the target is damaged, not a reason to go round.
    if (attempt > kSeekAttempts + 1) return AVERROR_INVALIDDATA;
    if (attempt > kSeekAttempts) return rewind();
    const AVStream* stream = mDemuxer->streams[mVideoIndex];
    int64_t target = *seekTarget;
    const int index = av_index_search_timestamp(const_cast<AVStream*>(stream), target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(const_cast<AVStream*>(stream), index) : nullptr;
    if (entry != nullptr && entry->timestamp <= target) {
        target = entry->timestamp - 1;
    } else {
        target -= av_rescale_q(int64_t(500) << (attempt - 1), kMsBase, mTimeBase);
    }
    if (target < mStartTs) return rewind();
    return seekTo(target, seekTarget);
}

int FrameGrabber::rewind() {
    int err = 0;
    const status_t status = open_(&err);
    if (status != OK) return err < 0 ? err : AVERROR(EIO);
    return 0;
}

bool FrameGrabber::canContinueTo(int64_t targetTs) const {
    if (!mPositioned || mCurrent == nullptr || targetTs < mCurrent->pts) return false;
    if (mDrained) return true;
    if (mAhead != nullptr && targetTs < mAhead->pts) return true;
    int64_t entryTs = AV_NOPTS_VALUE;
    if (keyframeEntryFor(targetTs, &entryTs)) {
        // No keyframe to jump to between where the decoder stands and the target.
        return entryTs <= mCurrent->pts;
    }
    return targetTs - mCurrent->pts <= av_rescale_q(kForwardLimitMs, kMsBase, mTimeBase);
}

int FrameGrabber::nextFrame(AVFrame* frame) {
    int stalls = 0;
    for (;;) {
        if (cancelled()) return AVERROR_EXIT;
        if (++stalls > kMaxDecodeErrors) return AVERROR_INVALIDDATA;
        int err = avcodec_receive_frame(mDecoder.get(), frame);
        if (err == 0) {
            mStats.decodedFrames++;
            int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE) ts = frame->pts;
            if (ts == AV_NOPTS_VALUE) ts = mLastTs != AV_NOPTS_VALUE ? mLastTs : mStartTs;
            frame->pts = ts;
            mLastTs = ts;
            if (frame->key_frame && mCurrent == nullptr && mGrabTargetTs != AV_NOPTS_VALUE && ts > mGrabTargetTs &&
                !isFirstFrame(frame)) {
                mStats.keyframesPastTarget++;
            }
            return 0;
        }
        if (err == AVERROR_EOF) {
            mDrained = true;
            return AVERROR_EOF;
        }
        if (err != AVERROR(EAGAIN)) continue;  // a frame that could not be decoded
        if (mInputEnded) {
            mDrained = true;
            return AVERROR_EOF;
        }
        if (!mPacketPending && !mReadAhead.empty()) {
            av_packet_move_ref(mPacket.get(), mReadAhead.front().get());
            mReadAhead.pop_front();
            mReadAheadBytes -= size_t(std::max(0, mPacket->size));
        } else if (!mPacketPending) {
            err = av_read_frame(mDemuxer.get(), mPacket.get());
            if (err == AVERROR(EAGAIN)) continue;
            if (err < 0) {
                // The end, or nothing readable from here on: what the
                // decoder holds is the rest of the stream.
                if (err != AVERROR_EOF) ALOGV("demuxing stopped: %s", avError(err).c_str());
                if (err == AVERROR_EXIT) return err;
                mInputEnded = true;
                // Starts draining; fails only when already draining, and
                // either way receive_frame ends with AVERROR_EOF.
                const int flushed = avcodec_send_packet(mDecoder.get(), nullptr);
                if (flushed < 0 && flushed != AVERROR_EOF) {
                    ALOGV("decoder refused the end of input: %s", avError(flushed).c_str());
                }
                continue;
            }
            if (mPacket->stream_index != mVideoIndex) {
                av_packet_unref(mPacket.get());
                continue;
            }
            learnFromPacket(mPacket.get());
        }
        // The decoder skips the frame when it is one no other refers to.
        const bool unneeded = mSkipBefore != AV_NOPTS_VALUE && mPacket->pts != AV_NOPTS_VALUE &&
                              mPacket->pts < mSkipBefore;
        mDecoder->skip_frame = unneeded ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        err = avcodec_send_packet(mDecoder.get(), mPacket.get());
        if (err == AVERROR(EAGAIN)) {
            mPacketPending = true;  // sent again once a frame has been taken
            continue;
        }
        mPacketPending = false;
        av_packet_unref(mPacket.get());
        if (err == AVERROR(ENOMEM)) return err;
        if (err >= 0) stalls = 0;  // a corrupt packet is skipped, within kMaxDecodeErrors
    }
}

// Whether nothing is shown before `frame`: decoding started at the
// beginning, or the frame is the stream's first (its video may begin after
// the source's start, where no seek can go further back).
bool FrameGrabber::isFirstFrame(const AVFrame* frame) const {
    return mAtStart || (mFirstTs != AV_NOPTS_VALUE && frame->pts <= mFirstTs);
}

void FrameGrabber::learnFromPacket(const AVPacket* packet) {
    const bool timed = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    if ((packet->flags & AV_PKT_FLAG_KEY) && timed && packet->pts > packet->dts) {
        const int64_t limit = av_rescale_q(kForwardLimitMs, kMsBase, mTimeBase);
        mKeyReorder = std::min(limit, std::max(mKeyReorder, packet->pts - packet->dts));
    }
}

// Decodes on to the last frame at or before targetTs and leaves it in
// mCurrent (or, when the target lies before the stream's first frame, that
// first frame in mAhead); *answer points at it.
int FrameGrabber::positionExact(int64_t targetTs, const AVFrame** answer) {
    int64_t seekTarget = targetTs;
    int attempt = 0;
    int err = 0;
    if (!canContinueTo(targetTs)) {
        err = seekTo(targetTs, &seekTarget);
        if (err >= 0) err = planExactDecode(targetTs);
        // A demuxer that seeks by decoding time lands on a keyframe shown
        // after the target when that keyframe's leading pictures come
        // before it on screen (open groups of pictures): the packets say
        // so before anything is decoded, and the keyframe before is the
        // one whose decode leads to the target.
        while (err >= 0 && landedAfter(targetTs)) {
            err = seekEarlier(&seekTarget, ++attempt);
            if (err >= 0) err = planExactDecode(targetTs);
        }
    } else {
        err = planExactDecode(targetTs);
    }
    if (err < 0) return err;
    auto goEarlier = [&]() {
        int e = seekEarlier(&seekTarget, ++attempt);
        if (e >= 0) e = planExactDecode(targetTs);
        return e;
    };
    for (;;) {
        if (mAhead != nullptr) {
            if (mAhead->pts > targetTs) {
                if (mCurrent != nullptr) break;
                if (isFirstFrame(mAhead.get())) {
                    *answer = mAhead.get();
                    return 0;
                }
                // The seek landed after the target.
                err = goEarlier();
                if (err < 0) return err;
                continue;
            }
            mCurrent = std::move(mAhead);
        }
        if (mDrained) {
            if (mCurrent != nullptr) break;
            if (mAtStart) return AVERROR_INVALIDDATA;  // no frame in the whole stream
            // The seek landed where no frame can be decoded up to the end.
            err = goEarlier();
            if (err < 0) return err;
            continue;
        }
        FramePtr frame = makeFrame();
        if (frame == nullptr) return AVERROR(ENOMEM);
        err = nextFrame(frame.get());
        if (err == AVERROR_EOF) continue;
        if (err < 0) return err;
        mAhead = std::move(frame);
    }
    *answer = mCurrent.get();
    return 0;
}

// Reads video packets on into mReadAhead until one decoded after targetTs
// (dts > targetTs: every packet after it is shown later still) or the end.
// Returns 1 when it got there, 0 when the bounds on what may be held
// stopped it first, or a negative error.
int FrameGrabber::readAheadPast(int64_t targetTs) {
    auto past = [targetTs](const AVPacket* p) {
        const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        return dts != AV_NOPTS_VALUE && dts > targetTs;
    };
    if (!mReadAhead.empty() && past(mReadAhead.back().get())) return 1;
    while (mReadAhead.size() < kMaxReadAhead && mReadAheadBytes < kMaxReadAheadBytes) {
        if (cancelled()) return AVERROR_EXIT;
        PacketPtr packet = makePacket();
        if (packet == nullptr) return AVERROR(ENOMEM);
        const int err = av_read_frame(mDemuxer.get(), packet.get());
        if (err == AVERROR(EAGAIN)) continue;
        if (err == AVERROR_EXIT) return err;
        if (err < 0) return 1;  // the decoding loop meets the end again
        if (packet->stream_index != mVideoIndex) continue;
        learnFromPacket(packet.get());
        mReadAheadBytes += size_t(std::max(0, packet->size));
        const bool reached = past(packet.get());
        mReadAhead.push_back(std::move(packet));
        if (reached) return 1;
    }
    return 0;
}

// Whether the packets read ahead since a seek begin with a keyframe shown
// after targetTs while a frame before it exists: no frame at or before the
// target can then come out of them.
bool FrameGrabber::landedAfter(int64_t targetTs) const {
    if (mAtStart || mReadAhead.empty()) return false;
    const AVPacket* first = mReadAhead.front().get();
    if (!(first->flags & AV_PKT_FLAG_KEY) || first->pts == AV_NOPTS_VALUE || first->pts <= targetTs) return false;
    // The stream's first frame is what shows before it.
    if (mFirstTs != AV_NOPTS_VALUE && first->pts <= mFirstTs) return false;
    return true;
}

// Reads ahead past targetTs so that the frame to show is known before it is
// decoded: the one with the latest pts at or before the target among the
// packets read (or a later one still inside the decoder). Frames shown
// before it are never needed again, by this grab or a later one (an earlier
// time seeks), so those that no other frame refers to need not be decoded.
int FrameGrabber::planExactDecode(int64_t targetTs) {
    const int err = readAheadPast(targetTs);
    if (err < 0 || !mSkipsNonReference) return err < 0 ? err : 0;
    int64_t shown = AV_NOPTS_VALUE;
    for (const PacketPtr& p : mReadAhead) {
        // A packet without a presentation time could be any frame.
        if (p->pts == AV_NOPTS_VALUE) return 0;
        if (p->pts <= targetTs && (shown == AV_NOPTS_VALUE || p->pts > shown)) shown = p->pts;
    }
    if (shown != AV_NOPTS_VALUE && (mSkipBefore == AV_NOPTS_VALUE || shown > mSkipBefore)) mSkipBefore = shown;
    return 0;
}

// Reads video packets from where the seek landed up to the first decoded
// after targetTs and keeps the last keyframe shown at or before it (or,
// when the target lies before the stream's first frame, that first
// keyframe). Only keyframes are kept: nothing else is decoded in this mode,
// so the read is bounded by the source, not by memory. Returns 1 with
// *key set, 0 when the seek landed after the target, or a negative error.
int FrameGrabber::findKeyframePacket(int64_t targetTs, PacketPtr* key) {
    key->reset();
    bool sawKey = false;
    for (;;) {
        if (cancelled()) return AVERROR_EXIT;
        PacketPtr packet = makePacket();
        if (packet == nullptr) return AVERROR(ENOMEM);
        const int err = av_read_frame(mDemuxer.get(), packet.get());
        if (err == AVERROR(EAGAIN)) continue;
        if (err == AVERROR_EXIT) return err;
        if (err < 0) break;  // the end: the last keyframe read is the one
        if (packet->stream_index != mVideoIndex) continue;
        learnFromPacket(packet.get());
        const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->flags & AV_PKT_FLAG_KEY) {
            const bool firstOfStream = mAtStart || (mFirstTs != AV_NOPTS_VALUE && pts <= mFirstTs);
            if (pts != AV_NOPTS_VALUE && pts <= targetTs && (dts == AV_NOPTS_VALUE || dts <= targetTs)) {
                *key = std::move(packet);
            } else if (!sawKey && *key == nullptr && !firstOfStream) {
                return 0;  // the first keyframe after the seek is shown after the target
            } else if (*key == nullptr) {
                *key = std::move(packet);  // nothing is shown before it
                return 1;
            }
            sawKey = true;
            if (*key != nullptr && dts != AV_NOPTS_VALUE && dts > targetTs) break;
            continue;
        }
        if (dts != AV_NOPTS_VALUE && dts > targetTs && (sawKey || *key != nullptr)) break;
    }
    return *key != nullptr ? 1 : 0;
}

// Decodes the keyframe at or before targetTs, and that picture alone: its
// leading pictures (in an open group, shown before it but decoded after)
// and everything else are never sent to the decoder. The decoder is
// drained by it, so the next grab seeks.
int FrameGrabber::positionKeyframe(int64_t targetTs, FramePtr* key) {
    int64_t seekTarget = targetTs;
    int err = seekTo(targetTs, &seekTarget);
    if (err < 0) return err;
    PacketPtr packet;
    for (int attempt = 1;; attempt++) {
        err = findKeyframePacket(targetTs, &packet);
        if (err < 0) return err;
        if (err == 1) break;
        if (mAtStart) {
            // No packet of the stream says it is a keyframe: the frame on
            // screen is the best there is.
            const AVFrame* shown = nullptr;
            err = rewind();
            if (err >= 0) err = positionExact(targetTs, &shown);
            if (err < 0) return err;
            key->reset(av_frame_clone(shown));
            return *key != nullptr ? 0 : AVERROR(ENOMEM);
        }
        err = seekEarlier(&seekTarget, attempt);
        if (err < 0) return err;
    }
    mPositioned = false;
    mDecoder->skip_frame = AVDISCARD_DEFAULT;
    err = avcodec_send_packet(mDecoder.get(), packet.get());
    if (err < 0) return err;
    err = avcodec_send_packet(mDecoder.get(), nullptr);
    if (err < 0 && err != AVERROR_EOF) return err;
    mInputEnded = true;
    FramePtr frame = makeFrame();
    if (frame == nullptr) return AVERROR(ENOMEM);
    err = nextFrame(frame.get());
    if (err == AVERROR_EOF) return AVERROR_INVALIDDATA;  // the keyframe does not decode
    if (err < 0) return err;
    *key = std::move(frame);
    return 0;
}

bool FrameGrabber::reusable() const {
    return mOpenStatus == OK && !mFailed && mDemuxer != nullptr && mDecoder != nullptr;
}

size_t FrameGrabber::memoryBytes() const {
    size_t bytes = mReadAheadBytes;
    for (const PooledHeap& pooled : mPool) bytes += pooled.heap->getSize();
    bytes += mConverter.bufferBytes();
    if (mDecoder != nullptr && mDecoder->pix_fmt != AV_PIX_FMT_NONE) {
        const int picture = av_image_get_buffer_size(mDecoder->pix_fmt, std::max(mDecoder->coded_width, 1),
                                                     std::max(mDecoder->coded_height, 1), 32);
        const int pictures = std::max(mDecoder->refs, 1) + mDecoder->has_b_frames + mDecoderThreads + 1;
        if (picture > 0) bytes += size_t(picture) * size_t(pictures);
    }
    return bytes;
}

bool FrameGrabber::PooledHeap::free() const {
    // The frame's holders said they let go (ordered after their last read),
    // and nothing else holds the heap: no peer keeps it mapped.
    return !inUse->load(std::memory_order_acquire) && heap->getStrongCount() == 1;
}

FrameGrabber::PooledHeap FrameGrabber::heapFor(size_t size) {
    for (const PooledHeap& pooled : mPool) {
        if (pooled.free() && pooled.heap->getSize() >= size && pooled.heap->getSize() / 2 < size) return pooled;
    }
    PooledHeap fresh;
    // Its pages taken beforehand, where the reserve had one ready.
    fresh.heap = FrameHeapReserve::shared().take(size);
    if (fresh.heap == nullptr) return PooledHeap();
    fresh.inUse = std::make_shared<std::atomic<bool>>(false);
    mStats.heapsAllocated++;
    if (mPool.size() < kPoolSize) {
        mPool.push_back(fresh);
    } else {
        // Replace a heap nobody holds (of the wrong size, or it would have
        // been reused); when clients hold them all, this one stays outside.
        for (PooledHeap& pooled : mPool) {
            if (pooled.free()) {
                pooled = fresh;
                break;
            }
        }
    }
    return fresh;
}

status_t FrameGrabber::render(const AVFrame* frame, int maxSide, sp<IMemory>* out, int* ffmpegError) {
    int shownWidth = 0;
    int shownHeight = 0;
    RgbaConverter::shownSize(frame->width, frame->height, mShown, maxSide, &shownWidth, &shownHeight);
    const size_t stride = size_t(shownWidth) * 4;
    const size_t size = kCaptureFrameHeaderSize + stride * size_t(shownHeight);
    const PooledHeap pooled = heapFor(size);
    const sp<MemoryHeapBase>& heap = pooled.heap;
    if (heap == nullptr) {
        *ffmpegError = AVERROR(ENOMEM);
        return NO_MEMORY;
    }
    uint8_t* base = static_cast<uint8_t*>(heap->getBase());
    const status_t err = mConverter.convert(frame, mShown, shownWidth, shownHeight,
                                            base + kCaptureFrameHeaderSize, stride, ffmpegError);
    if (err != OK) return err;
    const int64_t ptsUs = mTimeline.usAfterStart(frame->pts, mTimeBase);
    writeCaptureFrameHeader(base, uint32_t(shownWidth), uint32_t(shownHeight), uint32_t(stride), ptsUs);
    *out = new PooledFrame(heap, size, pooled.inUse);
    return OK;
}

status_t FrameGrabber::grab(int64_t timeMs, int mode, int maxSide, sp<IMemory>* out, int* ffmpegError) {
    int ignored = 0;
    if (ffmpegError == nullptr) ffmpegError = &ignored;
    *ffmpegError = 0;
    if (out == nullptr) return BAD_VALUE;
    *out = nullptr;
    if (timeMs < 0 || (mode != CAPTURE_FRAME_MODE_EXACT && mode != CAPTURE_FRAME_MODE_KEYFRAME) ||
        maxSide < 0 || maxSide > kCaptureMaxFrameSide) {
        return BAD_VALUE;
    }
    if (mOpenStatus != OK) {
        *ffmpegError = mOpenError;
        return mOpenStatus;
    }
    const GrabUnderWay underWay(this);
    mWantedThreads = mForcedThreads > 0 ? mForcedThreads : threadsFor(underWay.busy(), usableCores());
    mStats.lastWantedThreads = mWantedThreads;
    if (mDemuxer == nullptr) {
        const status_t status = open_(ffmpegError);
        if (status != OK) return status;
    }
    // The frame on screen at timeMs is the last whose pts is at or before
    // start + timeMs, exactly: one rounding down, in the stream's ticks.
    const int64_t targetTs = mTimeline.ticksAt(std::min(timeMs, kMaxTimeMs), mTimeBase);
    mGrabTargetTs = targetTs;

    int err;
    const AVFrame* answer = nullptr;
    FramePtr key;
    if (mode == CAPTURE_FRAME_MODE_EXACT) {
        err = positionExact(targetTs, &answer);
    } else {
        err = positionKeyframe(targetTs, &key);
        answer = key.get();
    }
    if (err < 0) {
        // Whatever the decoder holds now is no place to go on from.
        mPositioned = false;
        mFailed = true;
        *ffmpegError = err;
        if (mOpenStatus != OK) return mOpenStatus;  // a reopen failed
        ALOGW("no frame at %lld ms: %s", (long long)timeMs, avError(err).c_str());
        return statusForDecodeError(err);
    }
    return render(answer, maxSide, out, ffmpegError);
}

}  // namespace android
