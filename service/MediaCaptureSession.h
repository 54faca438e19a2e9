// MediaCaptureSession: one remote capture of the capture service, made for
// one client by MediaCaptureService::createMediaCapture. It holds the
// client's source, output and surface, runs a playback clock over the
// source in milliseconds, probes the source, grabs frames and writes clips,
// and reports to the client through its IMediaCaptureClient.
//
// Ownership: strong references are held only by those who use it as a
// capture: the client (through its proxy, which the transport counts as
// a reference to the session) and calls under way. The service's table and
// the session's own threads hold weak references, and the session has a
// weak lifetime: its memory stays while a thread of it still runs. It is
// released by disconnect, reset, the client's death, or the last strong
// reference going (a client that dropped its proxy without disconnecting):
// that ends its work, joins its threads and lets go of everything it holds.
//
// Threads: requests arrive on binder threads, any number at once. mLock
// guards the state and is held only for short steps, never across
// decoding, muxing or a call to the client. Three threads of its own: a
// worker (probing, the stream check after a start, the end-of-stream
// notice), while a clip is written a capture thread, and a sender that
// hands the events to the client one at a time, in the order they were
// made, so that no other thread ever waits on a client that does not read
// them. Once it has a surface, its PreviewRenderer plays the source into it
// on threads of the renderer's own; the session only tells it the clock
// and the surface. Frame grabs run on the requesting binder thread with the grabber
// taken out of the session for the length of the grab.
//
// Limits: a client holds at most kMaxLiveFrames frames of one session at
// once; at most kMaxQueuedEvents events wait for it (progress reports that
// wait are merged as far as the promised step allows), and one that it has
// not taken within kEventGiveUpMs of the session's release is given up on.
#ifndef ANDROID_SERVICE_MEDIA_CAPTURE_SESSION_H
#define ANDROID_SERVICE_MEDIA_CAPTURE_SESSION_H

#include <sys/types.h>

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "MediaSource.h"
#include "WarmSources.h"

namespace android {

class ClipWriter;
class FrameGrabber;
class PreviewRenderer;

class MediaCaptureSession : public BnMediaCapture {
public:
    // Called once, when the session has released everything, with no lock
    // of the session held; the service drops it from its table. `session`
    // only names the entry: it may have no strong reference left, and must
    // not be given one.
    class Owner : public virtual RefBase {
    public:
        virtual void onSessionReleased(const MediaCaptureSession* session) = 0;
    };

    // Events go to `client` (may be null: then nowhere). `uid` is the
    // creator's, which may call it besides the service's own user and root.
    MediaCaptureSession(const wp<Owner>& owner, const sp<IMediaCaptureClient>& client, uid_t uid);

    // --- IMediaCapture -----------------------------------------------------
    // Statuses beyond OK: INVALID_OPERATION (not in this state, or released),
    // BAD_VALUE (an argument refused). Each says what else it may return.

    // Releases the session (as release()).
    void disconnect() override;
    // Takes over fd (closed on refusal). BAD_VALUE for a negative offset, a
    // length below 1, or a descriptor MediaSource refuses; INVALID_OPERATION
    // while preparing or capturing.
    status_t setDataSource(int fd, int64_t offset, int64_t length) override;
    // Takes over fd. BAD_VALUE for one that is not open for writing (or
    // appends); the previous output stays then.
    status_t setOutputFile(int fd) override;
    // The surface the preview draws into while the clock runs (see
    // PreviewRenderer); null detaches it. The previous one is disconnected.
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) override;
    // The capture window [start, end) in ms. BAD_VALUE for a negative time
    // or start >= end (a later startCapture then fails too).
    status_t setStartEndTime(int startTime, int endTime) override;
    // Narrows the window to [start, end). BAD_VALUE as above.
    status_t setCaptureRange(int startTime, int endTime) override;
    // capture_param_key and its values; BAD_VALUE for any other.
    status_t setParameter(int key, int value) override;
    // Starts writing the window to the output on the capture thread:
    // progress info events, then CAPTURE_MSG_CAPTURE_COMPLETE, or an error
    // event. A refusal is both a status and an error event (so that a
    // client that deferred the call learns why): NO_INIT without an output
    // (CAPTURE_ERROR_OUTPUT), BAD_VALUE for a window outside the source
    // (CAPTURE_ERROR_OUT_OF_RANGE); INVALID_OPERATION before prepared or
    // while a capture runs.
    status_t startCapture() override;
    // Probes on the worker; returns at once. CAPTURE_MSG_PREPARED with the
    // media description, or CAPTURE_MSG_ERROR.
    status_t prepare() override;
    status_t start() override;
    status_t pause() override;
    // Ends a capture in progress (finished first) and rewinds the clock.
    status_t stop() override;
    // Releases the session; OK.
    status_t reset() override;
    // Ends a capture in progress early; returns once its file is finished.
    status_t stopCapture() override;
    // BAD_VALUE for a negative time; past the end goes to the end.
    status_t seekTo(int msec) override;
    status_t getCurrentPosition(int* msec) override;
    // Null for a negative time, before prepared, or when nothing decodes.
    sp<IMemory> getCaptureFrame(int msec) override;
    // The same with the reason: BAD_VALUE for a negative time,
    // INVALID_OPERATION before prepared, NO_MEMORY while the client holds
    // kMaxLiveFrames frames of this session (or out of memory), else
    // FrameGrabber::grab's status. A frame counts as held until the client
    // has let go of both the IMemory and its heap.
    status_t captureFrame(int msec, sp<IMemory>* frame) override;

    // A frame costs the service a heap of its own for as long as the
    // client holds it (the grabber's pool is reused only for frames let
    // go), so the frames held at once are bounded.
    static constexpr int kMaxLiveFrames = 8;
    // Events waiting for the client; past it a progress report is dropped
    // and any other event waits for room.
    static constexpr size_t kMaxQueuedEvents = 64;
    // How long a release waits for the client to take an event under way
    // before it leaves the sender to it.
    static constexpr int kEventGiveUpMs = 2000;

    // Only the service's own user, root and the creator may call.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override;

    // Ends all work (a capture is finished first), joins the session's
    // threads, lets go of source, output, surface and client, and tells the
    // owner. Idempotent; any thread, the session's own ones included.
    void release();

    // The client's binder (for the owner's death link); null for none.
    sp<IBinder> clientBinder() const;

protected:
    ~MediaCaptureSession() override;
    // The last strong reference went: nobody can call the session any more,
    // so it releases itself (on the thread that let go).
    void onLastStrongRef(const void* id) override;

private:
    enum class State {
        Idle,         // no source
        Initialized,  // a source, not probed
        Preparing,    // probing on the worker
        Prepared,     // probed
        Started,      // the clock runs
        Paused,       // the clock stands
        Stopped,      // rewound; prepare again to play
        Error,        // probing failed
        Released,     // nothing more
    };
    struct Job {
        enum Kind { Probe, StreamCheck } kind;
        uint64_t generation;  // of the source it was queued for
        int64_t positionMs;
    };

    MediaCaptureSession(const MediaCaptureSession&) = delete;
    MediaCaptureSession& operator=(const MediaCaptureSession&) = delete;

    struct Event {
        int msg;
        int ext1;
        int ext2;
        std::shared_ptr<Parcel> obj;  // a copy of what was given, or null
        // Of a progress report: the report queued right before it, which
        // it may be merged with, or -1.
        int previousProgress;
    };
    class FrameQuota;
    class HandedOutHeap;

    void releaseAll(bool tellOwner);
    // Queues the event for the sender; with no lock held. Dropped once the
    // session is released.
    void notifyClient(int msg, int ext1, int ext2, const Parcel* obj = nullptr);
    void senderLoop();
    // The grab behind captureFrame, on the calling thread.
    status_t grabFrame(int msec, sp<IMemory>* out);
    // Joins the sender unless it is still inside a send after
    // kEventGiveUpMs; then it is left to finish on its own.
    void finishSender(std::thread& sender);
    void workerLoop();
    void runJob(const Job& job);
    // Decodes the first frame of the stream from `positionMs` and reports a
    // stream that does not decode; on the worker.
    void checkStream(uint64_t generation, int64_t positionMs);
    void captureLoop(uint64_t generation, std::shared_ptr<ClipWriter> writer,
                     std::shared_ptr<int> outputFd, int64_t startMs, int64_t endMs, int32_t format);

    bool hasMedia_l() const REQUIRES(mLock);
    int64_t positionMs_l() const REQUIRES(mLock);
    void queueJob_l(Job::Kind kind, int64_t positionMs) REQUIRES(mLock);
    // Lets go of the source and everything made from it; the caller joins
    // what it hands back.
    void dropSource_l() REQUIRES(mLock);
    // Ends a capture in progress (its file finished) and waits for it,
    // unless called on the session's own thread.
    void endCapture_l() REQUIRES(mLock);
    void waitForCapture_l() REQUIRES(mLock);
    bool onOwnThread_l() const REQUIRES(mLock);
    // Tells the preview the clock (making the preview when there is a
    // surface to draw into); `seeked` when the clock was moved.
    void updatePreview_l(bool seeked) REQUIRES(mLock);

    // Constant after construction.
    const wp<Owner> mOwner;
    const uid_t mCreatorUid;

    mutable Mutex mLock;
    Condition mCond;  // worker jobs, the clock, captures and grabs ending
    State mState GUARDED_BY(mLock) = State::Idle;
    sp<IMediaCaptureClient> mClient GUARDED_BY(mLock);
    sp<MediaSource> mSource GUARDED_BY(mLock);
    MediaSource::CancelFlag mCancel GUARDED_BY(mLock);  // of the current source
    uint64_t mGeneration GUARDED_BY(mLock) = 0;          // bumped with each source
    CaptureMediaInfo mInfo GUARDED_BY(mLock);
    std::shared_ptr<int> mOutputFd GUARDED_BY(mLock);  // closed with its last holder
    sp<IGraphicBufferProducer> mSurface GUARDED_BY(mLock);

    // The capture window and the range that narrows it, in ms.
    bool mWindowSet GUARDED_BY(mLock) = false;
    bool mWindowBad GUARDED_BY(mLock) = false;
    int32_t mWindowStart GUARDED_BY(mLock) = 0;
    int32_t mWindowEnd GUARDED_BY(mLock) = 0;
    bool mRangeSet GUARDED_BY(mLock) = false;
    int32_t mRangeStart GUARDED_BY(mLock) = 0;
    int32_t mRangeEnd GUARDED_BY(mLock) = 0;

    int32_t mFrameMode GUARDED_BY(mLock) = CAPTURE_FRAME_MODE_EXACT;
    int32_t mMaxSide GUARDED_BY(mLock) = 0;
    int32_t mOutputFormat GUARDED_BY(mLock) = CAPTURE_OUTPUT_FORMAT_AUTO;

    // The clock: mBaseMs, plus the time since mRunningSince while running.
    int64_t mBaseMs GUARDED_BY(mLock) = 0;
    bool mRunning GUARDED_BY(mLock) = false;
    nsecs_t mRunningSince GUARDED_BY(mLock) = 0;
    bool mEndReported GUARDED_BY(mLock) = false;

    std::thread mWorker GUARDED_BY(mLock);
    std::deque<Job> mJobs GUARDED_BY(mLock);
    bool mQuit GUARDED_BY(mLock) = false;

    // The stream check a start asked for, due at mCheckDueAt unless a grab
    // decodes a frame of the source first (a client that starts in order to
    // grab does so at once, and its grab is the proof).
    bool mCheckPending GUARDED_BY(mLock) = false;
    int64_t mCheckFromMs GUARDED_BY(mLock) = 0;
    nsecs_t mCheckDueAt GUARDED_BY(mLock) = 0;
    bool mGrabDecoded GUARDED_BY(mLock) = false;  // a grab of mSource gave a frame

    std::thread mCaptureThread GUARDED_BY(mLock);
    std::shared_ptr<ClipWriter> mWriter GUARDED_BY(mLock);  // while a capture runs
    bool mCapturing GUARDED_BY(mLock) = false;
    bool mCaptureStopped GUARDED_BY(mLock) = false;  // ended by stopCapture/stop

    // Plays the source into mSurface; made with the first surface once the
    // source is prepared, dropped with the source (its destructor joins
    // its thread, so it goes outside the lock).
    std::unique_ptr<PreviewRenderer> mPreview GUARDED_BY(mLock);

    // What a source's last session left warm (WarmSources), and what this
    // one leaves when it is released.
    bool mKeyed GUARDED_BY(mLock) = false;  // mKey names mSource's bytes
    WarmSources::Key mKey GUARDED_BY(mLock);
    bool mWarmDescribed GUARDED_BY(mLock) = false;  // mWarmInfo is the source's description
    CaptureMediaInfo mWarmInfo GUARDED_BY(mLock);
    std::vector<int64_t> mDecodesFrom GUARDED_BY(mLock);  // positions the stream check passed
    // A demuxer over mSource whose streams were found and that was never
    // read (the probe's, or one kept warm), for the next clip; and whether
    // this session wrote one.
    InputFormatPtr mSpare GUARDED_BY(mLock);
    bool mClipped GUARDED_BY(mLock) = false;

    std::unique_ptr<FrameGrabber> mGrabber GUARDED_BY(mLock);
    bool mGrabbing GUARDED_BY(mLock) = false;  // mGrabber is out, in use

    std::thread mSender GUARDED_BY(mLock);
    std::deque<Event> mEvents GUARDED_BY(mLock);
    bool mSending GUARDED_BY(mLock) = false;  // the sender is inside a call to the client

    // Shared with the frames handed out, which may outlive the session.
    const std::shared_ptr<FrameQuota> mFrames;
};

} // namespace android

#endif // ANDROID_SERVICE_MEDIA_CAPTURE_SESSION_H
