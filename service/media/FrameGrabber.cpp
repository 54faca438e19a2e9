#define LOG_TAG "FrameGrabber"

#include "FrameGrabber.h"

#include <math.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <binder/MemoryBase.h>
#include <log/log.h>
#include <media/MediaCaptureTypes.h>

#include "DisplayRotation.h"
#include "RgbaConverter.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries do not name it
#endif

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

int decoderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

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

FrameGrabber::FrameGrabber(const sp<MediaSource>& source, MediaSource::CancelFlag cancel)
    : mSource(source), mCancel(std::move(cancel)) {}

FrameGrabber::~FrameGrabber() = default;

bool FrameGrabber::cancelled() const { return mCancel != nullptr && mCancel->load(std::memory_order_relaxed); }

status_t FrameGrabber::open_(int* ffmpegError) {
    mDecoder.reset();
    mDemuxer.reset();
    resetDecodeState();
    mStats.opens++;
    int err = mSource->openDemuxer(&mDemuxer, mCancel);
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
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    PacketPtr packet = makePacket();
    if (decoder == nullptr || packet == nullptr) {
        *ffmpegError = AVERROR(ENOMEM);
        mDemuxer.reset();
        return NO_MEMORY;
    }
    err = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (err >= 0) {
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = decoderThreads();
        decoder->max_pixels = mSource->maxFramePixels();
        err = avcodec_open2(decoder.get(), codec, nullptr);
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
    if (!canContinueTo(targetTs)) {
        const int err = seekTo(targetTs, &seekTarget);
        if (err < 0) return err;
    }
    int err = planExactDecode(targetTs);
    if (err < 0) return err;
    int attempt = 0;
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

// Reads ahead past targetTs and drops the packets before the last keyframe
// shown at or before it, so that decoding starts there. A container's index
// may send a seek a whole group of pictures early (ASF's does); this makes
// the keyframe the one the packets say, not the index. Returns what
// readAheadPast does: 1 when the first keyframe decoded is the one sought.
int FrameGrabber::readAheadToKeyframe(int64_t targetTs) {
    const int reached = readAheadPast(targetTs);
    if (reached < 0) return reached;
    size_t lastKey = 0;
    for (size_t i = 0; i < mReadAhead.size(); i++) {
        const AVPacket* p = mReadAhead[i].get();
        const int64_t dts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
        const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        if ((p->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE && pts <= targetTs &&
            (dts == AV_NOPTS_VALUE || dts <= targetTs)) {
            lastKey = i;
        }
    }
    for (size_t i = 0; i < lastKey; i++) mReadAheadBytes -= size_t(std::max(0, mReadAhead[i]->size));
    if (lastKey > 0) {
        mReadAhead.erase(mReadAhead.begin(), mReadAhead.begin() + ptrdiff_t(lastKey));
        mAtStart = false;  // frames before the keyframe are skipped
    }
    return reached;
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

// Seeks to the keyframe at or before targetTs and decodes it. Once the
// packets up to the target were read ahead, the first keyframe out is the
// one; otherwise (read-ahead bounded) it decodes on and keeps the last
// keyframe before the target. A seek that landed after the target goes
// further back. The decoder is left as positionExact would leave it, so an
// exact grab can follow on.
int FrameGrabber::positionKeyframe(int64_t targetTs, FramePtr* key) {
    int64_t seekTarget = targetTs;
    int err = seekTo(targetTs, &seekTarget);
    if (err >= 0) err = readAheadToKeyframe(targetTs);
    if (err < 0) return err;
    bool landedExactly = err == 1;
    int attempt = 0;
    auto goEarlier = [&]() {
        int e = seekEarlier(&seekTarget, ++attempt);
        if (e >= 0) e = readAheadToKeyframe(targetTs);
        if (e >= 0) landedExactly = e == 1;
        return e;
    };
    FramePtr first;  // the first frame after the seek, if no frame says it is a keyframe
    key->reset();
    for (;;) {
        FramePtr frame = makeFrame();
        if (frame == nullptr) return AVERROR(ENOMEM);
        err = nextFrame(frame.get());
        if (err == AVERROR_EOF) {
            if (*key != nullptr || first != nullptr || mCurrent != nullptr || mAtStart) break;
            err = goEarlier();
            if (err < 0) return err;
            continue;
        }
        if (err < 0) return err;
        if (frame->pts > targetTs) {
            if (*key != nullptr || first != nullptr) {
                mAhead = std::move(frame);
                break;
            }
            if (isFirstFrame(frame.get())) {
                mAhead = std::move(frame);
                key->reset(av_frame_clone(mAhead.get()));
                return *key != nullptr ? 0 : AVERROR(ENOMEM);
            }
            err = goEarlier();
            if (err < 0) return err;
            continue;
        }
        const bool isKey = frame->key_frame != 0;
        if (first == nullptr && !isKey) first.reset(av_frame_clone(frame.get()));
        if (isKey) key->reset(av_frame_clone(frame.get()));
        mCurrent = std::move(frame);
        if (isKey && landedExactly) break;
    }
    if (*key == nullptr) *key = std::move(first);
    if (*key == nullptr && mCurrent != nullptr) key->reset(av_frame_clone(mCurrent.get()));
    if (*key == nullptr) return mDrained ? AVERROR_INVALIDDATA : AVERROR(ENOMEM);
    return 0;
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
    fresh.heap = new MemoryHeapBase(size, 0, "capture-frame");
    fresh.inUse = std::make_shared<std::atomic<bool>>(false);
    if (fresh.heap->getBase() == nullptr) return PooledHeap();
    mStats.heapsAllocated++;
    // Every page of a new heap is written by the conversion: taking them in
    // one call costs a third less than a fault on each (some 10 ms for a
    // 4096x2160 frame). Older kernels refuse, and the faults happen then.
    (void)madvise(fresh.heap->getBase(), fresh.heap->getSize(), MADV_POPULATE_WRITE);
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
    if (mDemuxer == nullptr) {
        const status_t status = open_(ffmpegError);
        if (status != OK) return status;
    }
    // The frame on screen at timeMs is the last whose pts is at or before
    // start + timeMs, exactly: one rounding down, in the stream's ticks.
    const int64_t targetTs = mTimeline.ticksAt(std::min(timeMs, kMaxTimeMs), mTimeBase);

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
        *ffmpegError = err;
        if (mOpenStatus != OK) return mOpenStatus;  // a reopen failed
        ALOGW("no frame at %lld ms: %s", (long long)timeMs, avError(err).c_str());
        return statusForDecodeError(err);
    }
    return render(answer, maxSide, out, ffmpegError);
}

}  // namespace android
