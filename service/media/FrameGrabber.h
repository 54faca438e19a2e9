// FrameGrabber: the video frame on screen at a given time of a source, as
// displayed (turned and mirrored as its display matrix says), in RGBA, in shared memory laid out as
// MediaCaptureTypes.h describes.
//
// One per remote capture, owned by it (or, between captures of the same
// bytes, by WarmSources). Not thread-safe: one thread at a time (the
// capture serialises its grabs). It shares nothing with other grabbers but
// the immutable MediaSource and a process-wide count of the grabbers busy
// now (a short lock at the start and end of each grab), which decides
// whether its decoder uses frame threads or one thread; grabs of
// different captures run in parallel.
//
// It keeps its demuxer and decoder open between grabs: a grab at a later
// time in the same group of pictures decodes on from where the previous one
// stopped instead of seeking back to the keyframe. Frame memory comes from a
// small pool of heaps, and a heap is written again only once no client
// holds it, or the frame that was handed out from it, any longer.
#ifndef ANDROID_MEDIA_FRAME_GRABBER_H
#define ANDROID_MEDIA_FRAME_GRABBER_H

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include <binder/IMemory.h>
#include <binder/MemoryHeapBase.h>
#include <utils/Errors.h>
#include <utils/StrongPointer.h>

#include "DisplayRotation.h"
#include "FFmpegPtr.h"
#include "MediaSource.h"
#include "PicturePool.h"
#include "RgbaConverter.h"
#include "SourceTimeline.h"

namespace android {

class FrameGrabber {
public:
    // Takes a strong reference to `source`. With `cancel`, a grab under way
    // gives up once it is set (the flag is shared with the source's other
    // users, e.g. the whole capture's reset).
    explicit FrameGrabber(const sp<MediaSource>& source, MediaSource::CancelFlag cancel = nullptr);
    ~FrameGrabber();
    FrameGrabber(const FrameGrabber&) = delete;
    FrameGrabber& operator=(const FrameGrabber&) = delete;

    // The frame at `timeMs` (relative to the start of the source):
    //  - CAPTURE_FRAME_MODE_EXACT: the last frame whose presentation time is
    //    at or before timeMs, decoded exactly; the first frame when timeMs
    //    lies before it; the last frame at or after the end.
    //  - CAPTURE_FRAME_MODE_KEYFRAME: the keyframe at or before timeMs,
//    decoded alone (nothing else is sent to the decoder).
    // Scaled down so that its larger side is at most `maxSide` (aspect kept;
    // 0 keeps the source size); never scaled up, and converted without any
    // scaling when the size stays. *out is a MemoryBase over a heap of the
    // pool (the header's presentation time is the chosen frame's, in µs
    // from the start); the caller may hand it to a client.
    //   OK              *out holds the frame.
    //   BAD_VALUE       timeMs negative, an unknown mode, or maxSide outside
    //                   0..kCaptureMaxFrameSide; *out null.
    //   NO_INIT         the source could not be opened as media;
    //                   *ffmpegError holds why.
    //   NAME_NOT_FOUND  no video stream, or none that can be decoded.
    //   UNKNOWN_ERROR   the stream yielded no frame that could be decoded
    //                   or converted (*ffmpegError, when FFmpeg said why).
    //   NO_MEMORY       out of memory for the frame.
    //   TIMED_OUT       cancelled by the flag given to the constructor.
    // *ffmpegError (may be null) is set to FFmpeg's error code, 0 when none.
    status_t grab(int64_t timeMs, int mode, int maxSide, sp<IMemory>* out, int* ffmpegError);

    // What the grabber has done so far, for tests and benchmarks.
    struct Stats {
        int opens = 0;           // demuxers opened (the first unless adopted, and after a failed seek)
        int seeks = 0;           // seeks of the demuxer
        int decodedFrames = 0;   // frames the decoder produced
        int heapsAllocated = 0;  // shared heaps made
        int decoderReopens = 0;  // decoders replaced by one of another thread count
        // Keyframes decoded while looking for an earlier frame: a grab
        // that started from a keyframe shown after its target.
        int keyframesPastTarget = 0;
        int lastWantedThreads = 0;  // decoder threads the last grab asked for
    };
    Stats stats() const { return mStats; }

    // How many decoder threads a grab uses while `grabsUnderWay` grabbers
    // of the process (itself included) grab, or grabbed within the last
    // second, on `cores` cores: frame threads (up to 4) while they do not
    // outnumber the cores, else one.
    static int threadsFor(int grabsUnderWay, int cores);
    // Fixes the decoder's threads for later grabs (0, the default: by
    // threadsFor). The decoder is replaced only where a grab seeks anyway;
    // the pixels are the same on any number of threads.
    void setDecoderThreads(int threads) { mForcedThreads = std::max(0, threads); }
    // Takes over `demuxer` for its first open instead of opening one: a
    // demuxer over the same source, opened with the same cancel flag, whose
    // stream information was read and that was never read from or seeked
    // since (as MediaSource::openDemuxer leaves one). Null is ignored; a
    // grabber that has opened already closes it.
    void adoptDemuxer(InputFormatPtr demuxer);
    // Its owner has let go of it (it waits, kept, for another): until its
    // next grab it no longer counts among the grabbers lately busy, so the
    // grabs of others are not held to one thread by grabbers nobody uses.
    void park();

    // Whether the grabber may serve another owner of the same bytes: its
    // media are open and no grab failed or was cancelled (which may leave
    // the demuxer's reads in an error state).
    bool reusable() const;
    // An estimate of the memory it holds: its heaps, the packets read
    // ahead, and the decoder's pictures (references, reordering and frames
    // in flight on its threads, at the stream's coded size).
    size_t memoryBytes() const;

    // Heaps kept for reuse at most.
    static constexpr size_t kPoolSize = 3;

private:
    status_t open_(int* ffmpegError);
    int openDecoder(const AVStream* stream, const AVCodec* codec, int threads, CodecContextPtr* out) const;
    void adaptThreads();
    bool landedAfter(int64_t targetTs) const;
    int findKeyframePacket(int64_t targetTs, PacketPtr* key);
    void resetDecodeState();
    int seekTo(int64_t targetTs, int64_t* seekTarget);
    int seekEarlier(int64_t* seekTarget, int attempt);
    int rewind();
    bool canContinueTo(int64_t targetTs) const;
    bool keyframeEntryFor(int64_t targetTs, int64_t* entryTs) const;
    void learnFromPacket(const AVPacket* packet);
    bool isFirstFrame(const AVFrame* frame) const;
    int nextFrame(AVFrame* frame);
    int positionExact(int64_t targetTs, const AVFrame** answer);
    int readAheadPast(int64_t targetTs);
    int planExactDecode(int64_t targetTs);
    int positionKeyframe(int64_t targetTs, FramePtr* key);
    status_t render(const AVFrame* frame, int maxSide, sp<IMemory>* out, int* ffmpegError);
    struct PooledHeap {
        sp<MemoryHeapBase> heap;
        // Set while a frame made over the heap is held by anyone.
        std::shared_ptr<std::atomic<bool>> inUse;
        bool free() const;
    };
    PooledHeap heapFor(size_t size);
    bool cancelled() const;

    // Constant after construction.
    const sp<MediaSource> mSource;
    const MediaSource::CancelFlag mCancel;

    // Where its decoders' pictures come from; outlives them.
    const PicturePool::User mPictures;

    // The open media (after the first successful open).
    InputFormatPtr mAdopted;  // for the first open, when given
    InputFormatPtr mDemuxer;
    CodecContextPtr mDecoder;
    const AVCodec* mCodec = nullptr;
    int mDecoderThreads = 0;  // of mDecoder
    int mWantedThreads = 1;   // for the grab under way
    int mForcedThreads = 0;   // setDecoderThreads
    PacketPtr mPacket;
    int mVideoIndex = -1;
    AVRational mTimeBase = {0, 1};
    SourceTimeline mTimeline;  // where the source's time 0 lies
    int64_t mStartTs = 0;  // the source's start in the stream's time base, rounded down
    int64_t mFirstTs = AV_NOPTS_VALUE;  // the video stream's own start
    DisplayTransform mShown;  // the turn and mirror the display matrix asks for
    bool mSkipsNonReference = false;  // the decoder can leave out unneeded frames
    int mOpenError = 0;    // a failure that no retry will mend
    // How much later than decoded the stream's keyframes have been shown.
    int64_t mKeyReorder = 0;
    status_t mOpenStatus = OK;
    bool mFailed = false;  // a grab failed or was cancelled

    // Where the decoder stands.
    bool mPositioned = false;    // decoding runs on from a known point
    bool mAtStart = false;       // that point is the start of the stream
    bool mInputEnded = false;    // the demuxer is done and the decoder was flushed
    bool mDrained = false;       // the decoder gave its last frame
    bool mPacketPending = false; // mPacket holds a packet the decoder refused for now
    std::deque<PacketPtr> mReadAhead;  // video packets read, to be decoded before the demuxer's next
    size_t mReadAheadBytes = 0;
    // Frames shown before this pts need not be decoded when nothing refers
    // to them (AV_NOPTS_VALUE: every frame is decoded).
    int64_t mSkipBefore = AV_NOPTS_VALUE;
    FramePtr mCurrent;           // the last frame at or before the last target
    FramePtr mAhead;             // a frame decoded past the last target, not yet shown
    int64_t mLastTs = AV_NOPTS_VALUE;  // for frames without a timestamp
    int64_t mGrabTargetTs = AV_NOPTS_VALUE;  // of the grab under way

    // Conversion to RGBA, kept between grabs.
    RgbaConverter mConverter;
    std::vector<PooledHeap> mPool;

    Stats mStats;
};

}  // namespace android

#endif  // ANDROID_MEDIA_FRAME_GRABBER_H
