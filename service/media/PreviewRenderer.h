// PreviewRenderer: plays a remote capture's source into its surface at the
// pace of the capture's clock. It decodes the video stream on a thread of
// its own, with a demuxer and decoder of its own (so it never waits for,
// or holds up, a frame grab or a clip of the same capture), and hands each
// frame, one ahead of its time, to a PreviewOutput, which draws it as
// getCaptureFrame draws it and queues it when its time comes, with its
// presentation time: the frame's time from the source's start, in ns. A
// frame whose successor is due too by the time the decoder reaches it is
// dropped undrawn, so the picture keeps in step with the clock. While the
// clock stands the frame at its position is decoded and drawn ahead (not
// queued), so a start shows it at once. Video only: nothing is played as
// sound.
//
// Owned by its MediaCaptureSession, which tells it the clock and the
// surface; any thread may call it, and no call waits for decoding or for
// the consumer. The destructor ends the thread (a decode under way stops at
// the next packet) and lets go of the output.
#ifndef ANDROID_MEDIA_PREVIEW_RENDERER_H
#define ANDROID_MEDIA_PREVIEW_RENDERER_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

#include <gui/IGraphicBufferProducer.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "DisplayRotation.h"
#include "FFmpegPtr.h"
#include "MediaSource.h"
#include "PreviewOutput.h"
#include "SourceTimeline.h"

namespace android {

class PreviewRenderer {
public:
    // The capture's clock: at `sinceNs` (systemTime) it stood at `baseMs`,
    // and it has moved on with the time since when `running`.
    struct Clock {
        int64_t baseMs = 0;
        bool running = false;
        nsecs_t sinceNs = 0;
    };

    // Takes a strong reference to `source`. `durationMs` (-1: unknown) is
    // where the clock stops.
    PreviewRenderer(const sp<MediaSource>& source, MediaSource::CancelFlag cancel, int64_t durationMs);
    ~PreviewRenderer();
    PreviewRenderer(const PreviewRenderer&) = delete;
    PreviewRenderer& operator=(const PreviewRenderer&) = delete;

    // While the clock runs the frames are played as they come due; once it
    // stands nothing more is drawn and the last frame stays. `seeked`: the
    // clock was moved; while it stands, the frame at the new position is
    // drawn once.
    void setClock(const Clock& clock, bool seeked);
    // Draws into `producer` from the next frame on (null: into nothing);
    // the previous one is disconnected.
    void setSurface(const sp<IGraphicBufferProducer>& producer);
    // Leaves the surface's queue and stops drawing until the clock moves
    // again.
    void disconnect();

    struct Stats {
        uint64_t decoded = 0;    // frames decoded
        uint64_t presented = 0;  // handed to the output
        uint64_t late = 0;       // dropped undrawn to keep up with the clock
        uint64_t seeks = 0;      // repositionings of the decoder
    };
    Stats stats() const;

private:
    enum class Step { Frame, End, Error };

    void run();
    // The clock's position, in the stream's ticks, at `now`.
    int64_t targetTs(const Clock& clock, nsecs_t now) const;
    // When the clock reaches the frame at `pts` (systemTime).
    nsecs_t dueAt(const Clock& clock, int64_t pts) const;
    status_t open();
    Step decodeNext(FramePtr* out);
    // Seeks and decodes so that mCurrent is the frame at targetTs (the
    // first frame when it lies before it) and mAhead the one after.
    bool reposition(int64_t targetTs);
    // Decodes on until mAhead lies after targetTs; the frames passed over
    // are late. `skipLate`: frames well before the target that no other
    // refers to are not decoded.
    bool advance(int64_t targetTs, bool skipLate);
    bool shouldSeek(int64_t targetTs) const;
    // Hands `frame` to the output to be queued at `dueAt`; whether it went.
    bool hand(PreviewOutput* output, const AVFrame* frame, nsecs_t dueAt);

    // Constant after construction.
    const sp<MediaSource> mSource;
    const MediaSource::CancelFlag mCancel;
    const int64_t mDurationMs;

    mutable Mutex mLock;
    Condition mCond;
    Clock mClock GUARDED_BY(mLock);
    bool mShowOnce GUARDED_BY(mLock) = false;  // a seek while the clock stands
    uint64_t mClockChanges GUARDED_BY(mLock) = 0;
    sp<IGraphicBufferProducer> mProducer GUARDED_BY(mLock);
    uint64_t mProducerChanges GUARDED_BY(mLock) = 0;
    bool mDisconnectWanted GUARDED_BY(mLock) = false;
    bool mQuit GUARDED_BY(mLock) = false;
    Stats mStats GUARDED_BY(mLock);
    // The output, kept here so that a pause can take back a frame handed
    // over and not drawn yet; made and dropped by the thread.
    std::shared_ptr<PreviewOutput> mOutput GUARDED_BY(mLock);
    std::thread mThread;
    // mQuit for the decoding loop, read without the lock.
    std::atomic<bool> mQuitting{false};

    // The thread's own.
    InputFormatPtr mDemuxer;
    CodecContextPtr mDecoder;
    PacketPtr mPacket;
    int mVideoIndex = -1;
    AVRational mTimeBase = {0, 1};
    SourceTimeline mTimeline;
    int64_t mFirstTs = AV_NOPTS_VALUE;
    int64_t mLastTs = AV_NOPTS_VALUE;
    // Packets shown before this are left undecoded when nothing refers to
    // them (the decoder is behind the clock, or seeks towards a target).
    int64_t mSkipBefore = AV_NOPTS_VALUE;
    int64_t mSkipMargin = 0;  // in ticks; 0: nothing is skipped
    DisplayTransform mShown;
    bool mOpenFailed = false;
    bool mInputEnded = false;
    bool mDrained = false;
    FramePtr mCurrent;        // the frame at the last target
    bool mCurrentShown = false;  // handed to the output
    FramePtr mAhead;          // the next one, decoded, not yet due
    bool mAheadHanded = false;   // handed to the output ahead of its time
    Stats mWork;              // published to mStats under the lock
};

}  // namespace android

#endif  // ANDROID_MEDIA_PREVIEW_RENDERER_H
