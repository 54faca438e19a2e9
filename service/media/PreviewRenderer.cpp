#define LOG_TAG "PreviewRenderer"

#include "PreviewRenderer.h"

#include <algorithm>

#include <log/log.h>

namespace android {

namespace {

// Frames the decoder may refuse in a row before the stream counts as
// undecodable for the preview.
constexpr int kMaxDecodeErrors = 256;
// Seeks further back, when a seek lands after the target, before starting
// again from the beginning.
constexpr int kSeekAttempts = 6;
// How far ahead of the decoder the clock may jump (a seek, or a decoder
// that fell behind) before the preview seeks rather than decoding on, when
// the index shows a keyframe in between.
constexpr int64_t kJumpMs = 1000;
// While playing behind the clock, a frame shown this many frame intervals
// (and at least kSkipMarginMs) before the clock's position is taken to be
// no longer the one to show: when no other frame refers to it, it is not
// decoded at all.
constexpr int kSkipMarginFrames = 3;
constexpr int64_t kSkipMarginMs = 100;
constexpr AVRational kMsBase = {1, 1000};

int decoderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores, 1u, 4u));
}

}  // namespace

PreviewRenderer::PreviewRenderer(const sp<MediaSource>& source, MediaSource::CancelFlag cancel,
                                 int64_t durationMs)
    : mSource(source), mCancel(std::move(cancel)), mDurationMs(durationMs) {}

PreviewRenderer::~PreviewRenderer() {
    std::shared_ptr<PreviewOutput> output;
    {
        Mutex::Autolock _l(mLock);
        mQuit = true;
        mQuitting = true;
        mCond.broadcast();
    }
    if (mThread.joinable()) mThread.join();
    {
        Mutex::Autolock _l(mLock);
        output = std::move(mOutput);
        ALOGV("played: %llu frames decoded, %llu handed over, %llu late, %llu seeks",
              (unsigned long long)mStats.decoded, (unsigned long long)mStats.presented,
              (unsigned long long)mStats.late, (unsigned long long)mStats.seeks);
    }
    // `output` leaves the queue here, outside the lock.
}

void PreviewRenderer::setClock(const Clock& clock, bool seeked) {
    Mutex::Autolock _l(mLock);
    mClock = clock;
    mShowOnce = seeked && !clock.running;
    mClockChanges++;
    // Once the clock stands, a frame that came due before is not drawn late.
    if (!clock.running && mOutput != nullptr) mOutput->dropPending();
    mCond.broadcast();
}

void PreviewRenderer::setSurface(const sp<IGraphicBufferProducer>& producer) {
    Mutex::Autolock _l(mLock);
    mProducer = producer;
    mProducerChanges++;
    if (!mThread.joinable() && producer != nullptr) mThread = std::thread([this] { run(); });
    mCond.broadcast();
}

void PreviewRenderer::disconnect() {
    Mutex::Autolock _l(mLock);
    mClock.running = false;
    mShowOnce = false;
    mClockChanges++;
    mDisconnectWanted = true;
    mCond.broadcast();
}

PreviewRenderer::Stats PreviewRenderer::stats() const {
    Mutex::Autolock _l(mLock);
    return mStats;
}

int64_t PreviewRenderer::targetTs(const Clock& clock, nsecs_t now) const {
    // As the capture reads its own clock: whole ms since the base.
    int64_t ms = clock.baseMs + (clock.running ? (now - clock.sinceNs) / 1000000 : 0);
    if (mDurationMs >= 0) ms = std::min(ms, mDurationMs);
    return mTimeline.ticksAt(std::max<int64_t>(0, ms), mTimeBase);
}

nsecs_t PreviewRenderer::dueAt(const Clock& clock, int64_t pts) const {
    const int64_t us = mTimeline.usAfterStart(pts, mTimeBase);
    const int64_t ms = (us + 999) / 1000;  // the first ms whose target reaches it
    return clock.sinceNs + nsecs_t(ms - clock.baseMs) * 1000000;
}

status_t PreviewRenderer::open() {
    mDecoder.reset();
    mDemuxer.reset();
    mCurrent.reset();
    mAhead.reset();
    mInputEnded = false;
    mDrained = false;
    mLastTs = AV_NOPTS_VALUE;
    mSkipBefore = AV_NOPTS_VALUE;
    int err = mSource->openDemuxer(&mDemuxer, mCancel);
    if (err < 0) {
        ALOGW("cannot open the source: %s", avError(err).c_str());
        return UNKNOWN_ERROR;
    }
    AVFormatContext* ctx = mDemuxer.get();
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        ALOGI("no video stream to show");
        mDemuxer.reset();
        return NAME_NOT_FOUND;
    }
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        ctx->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = ctx->streams[index];
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    PacketPtr packet = makePacket();
    if (decoder == nullptr || packet == nullptr) {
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
        ALOGW("cannot open the %s decoder: %s", codec->name, avError(err).c_str());
        mDemuxer.reset();
        return UNKNOWN_ERROR;
    }
    mDecoder = std::move(decoder);
    mPacket = std::move(packet);
    mVideoIndex = index;
    mTimeBase = stream->time_base;
    mTimeline = sourceStart(ctx);
    mFirstTs = stream->start_time;
    mShown = displayTransform(stream);
    // Without a known frame rate no frame is left undecoded.
    const AVRational rate = av_guess_frame_rate(ctx, const_cast<AVStream*>(stream), nullptr);
    mSkipMargin = 0;
    if (rate.num > 0 && rate.den > 0) {
        const int64_t marginUs =
                std::max<int64_t>(kSkipMarginMs * 1000, int64_t(kSkipMarginFrames) * 1000000 * rate.den / rate.num);
        mSkipMargin = av_rescale_q(marginUs, AVRational{1, 1000000}, mTimeBase);
    }
    return OK;
}

PreviewRenderer::Step PreviewRenderer::decodeNext(FramePtr* out) {
    out->reset();
    FramePtr frame = makeFrame();
    if (frame == nullptr) return Step::Error;
    int errors = 0;
    for (;;) {
        if (mQuitting.load(std::memory_order_relaxed) ||
            (mCancel != nullptr && mCancel->load(std::memory_order_relaxed))) {
            return Step::Error;
        }
        if (mDrained) return Step::End;
        int err = avcodec_receive_frame(mDecoder.get(), frame.get());
        if (err == 0) {
            mWork.decoded++;
            int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE) ts = frame->pts;
            if (ts == AV_NOPTS_VALUE) ts = mLastTs != AV_NOPTS_VALUE ? mLastTs : 0;
            frame->pts = ts;
            mLastTs = ts;
            *out = std::move(frame);
            return Step::Frame;
        }
        if (err == AVERROR_EOF || (err == AVERROR(EAGAIN) && mInputEnded)) {
            mDrained = true;
            return Step::End;
        }
        if (err != AVERROR(EAGAIN)) {
            if (++errors > kMaxDecodeErrors) return Step::Error;
            continue;  // a frame that could not be decoded
        }
        err = av_read_frame(mDemuxer.get(), mPacket.get());
        if (err == AVERROR(EAGAIN)) continue;
        if (err < 0) {
            if (err == AVERROR_EXIT) return Step::Error;
            // The end, or nothing readable from here on: drain the decoder.
            mInputEnded = true;
            avcodec_send_packet(mDecoder.get(), nullptr);
            continue;
        }
        if (mPacket->stream_index == mVideoIndex) {
            const bool late = mSkipBefore != AV_NOPTS_VALUE && mPacket->pts != AV_NOPTS_VALUE &&
                              mPacket->pts < mSkipBefore;
            mDecoder->skip_frame = late ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
            err = avcodec_send_packet(mDecoder.get(), mPacket.get());
            if (err < 0 && err != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) {
                av_packet_unref(mPacket.get());
                return Step::Error;
            }
        }
        av_packet_unref(mPacket.get());
    }
}

bool PreviewRenderer::advance(int64_t target, bool skipLate) {
    mSkipBefore = skipLate && mSkipMargin > 0 ? target - mSkipMargin : AV_NOPTS_VALUE;
    while (mAhead != nullptr && mAhead->pts <= target) {
        if (mCurrent != nullptr && !mCurrentShown) mWork.late++;
        mCurrent = std::move(mAhead);
        mCurrentShown = mAheadHanded;
        mAheadHanded = false;
        if (decodeNext(&mAhead) == Step::Error) return false;
    }
    return true;
}

bool PreviewRenderer::reposition(int64_t target) {
    mWork.seeks++;
    int64_t seekTs = target;
    for (int attempt = 0;; attempt++) {
        avcodec_flush_buffers(mDecoder.get());
        mCurrent.reset();
        mAhead.reset();
        mAheadHanded = false;
        mInputEnded = false;
        mDrained = false;
        mLastTs = AV_NOPTS_VALUE;
        const bool fromStart = attempt > kSeekAttempts || seekTs < mTimeline.ticksAt(0, mTimeBase);
        if (fromStart) {
            // Decoding from the very beginning always reaches the target.
            if (open() != OK) return false;
        } else if (av_seek_frame(mDemuxer.get(), mVideoIndex, seekTs, AVSEEK_FLAG_BACKWARD) < 0) {
            seekTs = INT64_MIN;  // from the start on the next round
            continue;
        }
        // Every frame up to the target is decoded: the frame shown must be
        // exactly the one a grab gives.
        mSkipBefore = AV_NOPTS_VALUE;
        const Step step = decodeNext(&mAhead);
        if (step == Step::Error) return false;
        const bool first = fromStart || (mAhead != nullptr && mFirstTs != AV_NOPTS_VALUE &&
                                         mAhead->pts <= mFirstTs);
        if (first || (mAhead != nullptr && mAhead->pts <= target)) break;
        // Landed after the target, or where nothing decodes: further back.
        seekTs -= av_rescale_q(int64_t(500) << attempt, kMsBase, mTimeBase);
    }
    if (!advance(target, false)) return false;
    if (mCurrent == nullptr) {
        // The target lies before the first frame: that frame is shown.
        mCurrent = std::move(mAhead);
        if (decodeNext(&mAhead) == Step::Error) return false;
    }
    mCurrentShown = false;
    return true;
}

bool PreviewRenderer::shouldSeek(int64_t target) const {
    if (mCurrent == nullptr) return true;
    if (target < mCurrent->pts) return true;
    const int64_t reached = mAhead != nullptr ? mAhead->pts : mCurrent->pts;
    if (mAhead == nullptr || target - reached <= av_rescale_q(kJumpMs, kMsBase, mTimeBase)) return false;
    // Far behind: worth a seek when a keyframe lies between.
    AVStream* stream = mDemuxer->streams[mVideoIndex];
    const int index = av_index_search_timestamp(stream, target, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(stream, index) : nullptr;
    return entry == nullptr || entry->timestamp > reached;
}

bool PreviewRenderer::hand(PreviewOutput* output, const AVFrame* frame, nsecs_t dueAt) {
    FramePtr copy(av_frame_clone(frame));
    if (copy == nullptr) return false;
    const int64_t ns = mTimeline.usAfterStart(frame->pts, mTimeBase) * 1000;
    output->present(std::move(copy), mShown, ns, dueAt);
    mWork.presented++;
    return true;
}

void PreviewRenderer::run() {
    uint64_t producerSeen = 0;
    uint64_t prerolledAt = 0;
    uint64_t clockSeen = 0;
    Mutex::Autolock _l(mLock);
    while (!mQuit) {
        if (mProducerChanges != producerSeen) {
            producerSeen = mProducerChanges;
            std::shared_ptr<PreviewOutput> old = std::move(mOutput);
            const sp<IGraphicBufferProducer> producer = mProducer;
            mLock.unlock();
            old.reset();  // leaves its queue, waiting a bounded time
            std::shared_ptr<PreviewOutput> fresh;
            if (producer != nullptr) fresh = std::make_shared<PreviewOutput>(producer);
            mLock.lock();
            mOutput = std::move(fresh);
            mAheadHanded = false;  // the next frame goes to the new one
            continue;
        }
        if (mDisconnectWanted) {
            mDisconnectWanted = false;
            if (mOutput != nullptr) mOutput->disconnect();
            continue;
        }
        if (mOutput == nullptr || mOpenFailed) {
            mCond.wait(mLock);
            continue;
        }
        if (!mClock.running && !mShowOnce) {
            if (prerolledAt == mClockChanges) {
                mCond.wait(mLock);
                continue;
            }
            // While the clock stands, get the frame at its position decoded
            // and drawn (not queued), so that a start shows it at once.
            prerolledAt = mClockChanges;
            const Clock clock = mClock;
            mLock.unlock();
            if (mDecoder == nullptr && open() != OK) mOpenFailed = true;
            bool positioned = false;
            if (!mOpenFailed) {
                const int64_t target = targetTs(clock, systemTime());
                positioned = shouldSeek(target) && reposition(target);
            }
            mLock.lock();
            // Drawn now and queued at the start: a start costs no buffer
            // allocation or conversion.
            if (positioned && mCurrent != nullptr && mOutput != nullptr && prerolledAt == mClockChanges) {
                hand(mOutput.get(), mCurrent.get(), PreviewOutput::kNever);
            }
            mStats = mWork;
            continue;
        }
        const Clock clock = mClock;
        const bool once = mShowOnce;
        mShowOnce = false;
        const uint64_t changes = mClockChanges;
        if (changes != clockSeen) {
            // A pause or a seek took back what was handed over ahead.
            clockSeen = changes;
            mAheadHanded = false;
        }
        mLock.unlock();

        bool ok = true;
        if (mDecoder == nullptr) {
            ok = open() == OK;
            if (!ok) mOpenFailed = true;
        }
        if (ok) {
            const int64_t target = targetTs(clock, systemTime());
            ok = (once || shouldSeek(target)) ? reposition(target) : advance(target, true);
        }

        mLock.lock();
        mStats = mWork;
        if (mQuit) break;
        if (!ok) {
            // Reading failed (or was cancelled): start over at the next
            // change of the clock rather than spinning on the error.
            mCurrent.reset();
            mAhead.reset();
            const bool cancelled = mCancel != nullptr && mCancel->load(std::memory_order_relaxed);
            if (!mOpenFailed && !cancelled) ALOGW("decoding stopped; waiting for the clock to move");
            while (!mQuit && mClockChanges == changes && mProducerChanges == producerSeen) {
                mCond.wait(mLock);
            }
            continue;
        }
        // The clock changed meanwhile (a pause, a seek): what was decoded for
        // the old one is not drawn.
        if (mClockChanges != changes) continue;
        if (mCurrent != nullptr && (once || !mCurrentShown)) {
            mCurrentShown = hand(mOutput.get(), mCurrent.get(), 0);
        }
        mStats = mWork;
        if (!clock.running) continue;
        const int64_t aheadMs =
                mAhead != nullptr ? mTimeline.usAfterStart(mAhead->pts, mTimeBase) / 1000 : -1;
        if (mAhead == nullptr || (mDurationMs >= 0 && aheadMs > mDurationMs)) {
            // The end of the stream: the last frame stays.
            mCond.wait(mLock);
            continue;
        }
        // The next frame goes to the output now, to be drawn while it waits
        // for its time.
        const nsecs_t due = dueAt(clock, mAhead->pts);
        if (!mAheadHanded) mAheadHanded = hand(mOutput.get(), mAhead.get(), due);
        const nsecs_t wait = std::max<nsecs_t>(due - systemTime(), 1000000);
        mCond.waitRelative(mLock, wait);
    }
}

}  // namespace android
