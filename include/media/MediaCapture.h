// MediaCapture: the client object through which an application uses the
// media capture service. It finds the service, asks it for a remote capture
// of its own, guards every request with a state machine, forwards permitted
// requests to the remote capture, follows the events the service sends back
// and hands each one to the application's MediaCaptureListener.
//
// Ownership: made with new and held through sp<MediaCapture>. The service
// connection is made when the first strong reference is taken (that is, as
// soon as the creator wraps the new object in an sp), so that the reference
// the object lends the service can never be its last. The service also
// holds the object (as its event callback); it is destroyed when both have
// let it go. An application ends a capture with disconnect() (or a reset()
// that succeeds) before it drops its last reference: a service may keep its
// callback until the client disconnects, while the object keeps the remote
// capture, so a dropped object would keep itself and its remote capture
// alive across the two processes for good. The destructor withdraws the
// object's link to the service's death.
//
// Threads: requests may be made from any application thread; they are
// serialised by mLock, which is held across each request's remote call.
// Events and the notice of the service's death arrive on binder threads and
// never wait for mLock. The listener is called with mNotifyLock held, one
// call at a time per object, never on a thread that is inside a request of
// the same object (an event that a service in this process sends from inside
// a request is handed to the listener right after that request releases
// mLock); it may make requests from inside its callback. Events that arrive
// on one thread reach the listener in the order they arrived: one reported
// while an earlier event is still being handled on that thread (from inside
// the capture that the stream-ready report starts) follows that event.
#ifndef ANDROID_MEDIA_CAPTURE_H
#define ANDROID_MEDIA_CAPTURE_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IMemory.h>
#include <binder/Parcel.h>
#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <utils/Condition.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

// The thread-safety annotations below come with <utils/Mutex.h> on the
// platform releases that annotate Mutex; older ones have them only in
// libbase's <android-base/thread_annotations.h>, and their Mutex is no
// capability to annotate against. A name still undefined here is defined
// as nothing for this header's declarations and undefined again at its end,
// so that a <android-base/thread_annotations.h> included later defines its
// own without a clash, and one included earlier is used as it is.
#ifndef GUARDED_BY
#define GUARDED_BY(x)
#define MC_MEDIA_CAPTURE_H_DEFINED_GUARDED_BY
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...)
#define MC_MEDIA_CAPTURE_H_DEFINED_ACQUIRED_AFTER
#endif
#ifndef REQUIRES
#define REQUIRES(...)
#define MC_MEDIA_CAPTURE_H_DEFINED_REQUIRES
#endif

namespace android {

// mCurrentState. Every state but CAPTURE_STATE_ERROR is a distinct bit, so a
// test against a set of states is one AND with the OR of the set.
enum capture_state {
    CAPTURE_STATE_ERROR = 0,             // a request failed, or the service reported an error or died
    CAPTURE_STATE_IDLE = 1 << 0,         // nothing set up
    CAPTURE_STATE_INITIALIZED = 1 << 1,  // the source has been handed to the remote capture
    CAPTURE_STATE_PREPARING = 1 << 2,    // preparation requested, its end not yet reported
    CAPTURE_STATE_PREPARED = 1 << 3,     // the service reported preparation finished
    CAPTURE_STATE_STARTED = 1 << 4,      // playback started
    CAPTURE_STATE_PAUSED = 1 << 5,       // playback paused
    CAPTURE_STATE_STOPPED = 1 << 6,      // playback stopped
};

// mStreamStatus: how far the remote capture's stream has got.
enum stream_status {
    STREAM_IDLE = 0,      // no stream started since construction or the last stop/reset
    STREAM_STARTING = 1,  // a start succeeded; the stream is not reported ready yet
    STREAM_READY = 2,     // the service reported the stream ready
};

// mCaptureStatus: how far the remote capture's capture has got.
enum capture_status {
    CAPTURE_IDLE = 0,      // no capture running or finished
    CAPTURE_RUNNING = 1,   // the remote capture accepted startCapture
    CAPTURE_COMPLETE = 2,  // the service reported the capture finished
};

// Status codes of the client's own, besides 0 and the remote capture's.
enum {
    CAPTURE_INVALID_OPERATION = -4000,  // not allowed in this state, or no remote capture
    CAPTURE_BAD_VALUE = -4001,          // an argument was rejected
    CAPTURE_NOT_CONNECTED = -4004,      // no remote capture
    CAPTURE_UNKNOWN_ERROR = -4100,      // any other failure
};

// Event codes sent by the service (msg of notify).
enum media_capture_event_type {
    CAPTURE_MSG_NOTICE_0 = 0,
    CAPTURE_MSG_PREPARED = 1,
    CAPTURE_MSG_STREAM_READY = 5,
    CAPTURE_MSG_NOTICE_6 = 6,
    CAPTURE_MSG_CAPTURE_COMPLETE = 7,
    CAPTURE_MSG_NOTICE_10 = 10,
    CAPTURE_MSG_ERROR = 100,
    CAPTURE_MSG_INFO = 200,
};

// ext1 of the error event made when the service's process dies.
enum media_capture_error_type {
    CAPTURE_ERROR_SERVER_DIED = 100,
};

// The application's receiver of events. notify is called on a binder thread
// (or the thread that reported the service's death), with the object's
// mNotifyLock held, one call at a time per MediaCapture; obj may be null and
// is valid only during the call. It may make requests on the MediaCapture.
class MediaCaptureListener : public virtual RefBase {
public:
    virtual void notify(int msg, int ext1, int ext2, const Parcel* obj) = 0;
};

class MediaCapture : public BnMediaCaptureClient {
public:
    MediaCapture();
    ~MediaCapture() override;

    // Lets the remote capture go (the remote disconnect is made without
    // mLock held), and with it the service lets this object go. The state
    // is left as it is. Call it when done with the object: see above.
    void disconnect();

    // Replaces the listener (null ends delivery). Always 0. A delivery in
    // progress goes on with the listener it began with.
    status_t setListener(const sp<MediaCaptureListener>& listener);

    // --- source, output and surface ------------------------------------------
    // Hands the source to the remote capture, the range clamped to the file;
    // enters CAPTURE_STATE_INITIALIZED. The caller keeps fd, except on the
    // offset error, where this call closes it; the remote capture gets a
    // duplicate of its own, also when the service lives in this process. Returns the remote status,
    // CAPTURE_UNKNOWN_ERROR (no remote capture, fstat failed, offset at or
    // past the end), CAPTURE_BAD_VALUE (negative fd).
    status_t setDataSource(int fd, long long offset, long long length);
    // The caller keeps fd. 0, or CAPTURE_BAD_VALUE for a negative fd.
    status_t setOutputFile(int fd);
    // The remote status, or CAPTURE_NOT_CONNECTED.
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer);

    // --- transport -----------------------------------------------------------
    // Each returns 0, the remote status, CAPTURE_INVALID_OPERATION (state or
    // no remote capture) or, for reset, CAPTURE_UNKNOWN_ERROR (no remote
    // capture).
    status_t prepare();
    status_t start();
    status_t pause();
    status_t stop();
    status_t reset();
    // The caller holds mLock.
    status_t reset_l() REQUIRES(mLock);
    // 0, or CAPTURE_INVALID_OPERATION (stream not ready, no remote capture,
    // or the remote capture refused).
    status_t seekTo(int msec);
    // The remote status; CAPTURE_INVALID_OPERATION without a remote capture;
    // CAPTURE_BAD_VALUE for a null msec (no remote call).
    status_t getCurrentPosition(int* msec);

    // --- capture -------------------------------------------------------------
    status_t setStartEndTime(int startTime, int endTime);
    status_t setCaptureRange(int startTime, int endTime);
    status_t setParameter(int key, int value);
    // The frame, or null (not started, no remote capture, refused).
    sp<IMemory> getCaptureFrame(int msec);
    // The same, with why there is none in *status (may be null): 0 with the
    // frame; CAPTURE_INVALID_OPERATION when not started or without a remote
    // capture (no remote call); else the remote capture's status, e.g.
    // NO_MEMORY when this client holds as many frames of the capture as
    // the service gives: let one go to get another.
    sp<IMemory> getCaptureFrame(int msec, status_t* status);
    status_t startCapture();
    status_t stopCapture();

    // --- events and the service ------------------------------------------------
    // IMediaCaptureClient: an event of the remote capture. Never waits for
    // mLock.
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;
    // The service's process died: reported as the error event.
    void died();
    // Finds the service (waiting until it is published), links the death
    // notifier and caches it. The reference stays valid while the object
    // lives; null when no service was found.
    const sp<IMediaCaptureService>& getMediaCaptureService(const wp<MediaCapture>& capture);

    // Receives the notice of the service's death; holds the MediaCapture
    // only weakly, so it never keeps it alive.
    class DeathNotifier : public IBinder::DeathRecipient {
    public:
        explicit DeathNotifier(const wp<MediaCapture>& capture);
        void binderDied(const wp<IBinder>& who) override;
        ~DeathNotifier() override;

    private:
        wp<MediaCapture> mCapture;
    };

protected:
    // Connects to the service: runs once, when the creator takes the first
    // strong reference.
    void onFirstRef() override;

private:
    friend class MediaCaptureInspector;  // tests read the state words
    class RequestLock;
    struct DeferredEvent;
    struct EventFrame;

    MediaCapture(const MediaCapture&) = delete;
    MediaCapture& operator=(const MediaCapture&) = delete;

    // The remote capture / listener, read safely without mLock.
    sp<IMediaCapture> remoteCapture() const;
    sp<MediaCaptureListener> listener() const;
    // Clears mMediaCapture and returns what it held.
    sp<IMediaCapture> takeRemoteCapture_l() REQUIRES(mLock);

    // Registers `frame` as the event being handled on this thread and
    // returns the one this thread was already handling (an event reported
    // from inside that one's deferred capture), or null.
    EventFrame* enterEvent(EventFrame* frame);
    void leaveEvent(EventFrame* frame);
    bool inEventOnThisThread() const;
    // Hands one event, then the events `frame` held back, to the listener.
    // Inside the handling of an earlier event on this thread (`parent`),
    // they join the events that one holds back; on a thread inside a
    // request or a listener call of this object, they are queued for the
    // end of that call.
    void deliver(int msg, int ext1, int ext2, const Parcel* obj, EventFrame* parent,
                 EventFrame& frame);
    // Delivers what deliver() queued; this thread holds mNotifyLock.
    void deliverDeferred_l() REQUIRES(mNotifyLock);
    // Called when a request releases mLock.
    void onRequestDone();
    // Withdraws the death link made by getMediaCaptureService.
    void unlinkFromService();
    bool onThisThread(const std::atomic<std::thread::id>& owner) const;

    sp<IMediaCapture> mMediaCapture;  // guarded by mLock for writes, mRefLock for lock-free reads
    Mutex mLock;
    Mutex mNotifyLock;
    Condition mSignal;
    sp<MediaCaptureListener> mListener;  // like mMediaCapture
    // Raw notification callback: no application can set it, so it stays
    // null and the listener is the only receiver of events.
    void (*mNotifyCallback)(void* cookie, int msg, int ext1, int ext2, const Parcel* obj);
    void* mNotifyCookie;

    // Shared with event handling, which writes them without mLock: each is
    // read and written whole; the last write wins.
    std::atomic<int32_t> mCurrentState;
    std::atomic<int32_t> mStreamStatus;
    std::atomic<int32_t> mCaptureStatus;
    std::atomic<bool> mPendingCapture;
    // Written with mLock held, read before it by setCaptureRange.
    std::atomic<int32_t> mStartTime;
    std::atomic<int32_t> mEndTime;

    sp<DeathNotifier> mDeathNotifier GUARDED_BY(mServiceLock);
    Mutex mServiceLock;
    sp<IMediaCaptureService> mMediaCaptureService GUARDED_BY(mServiceLock);

    // Guards only mMediaCapture and mListener against event handling; never
    // held across a remote call or a listener call. Taken after mLock.
    mutable Mutex mRefLock ACQUIRED_AFTER(mLock);
    // The threads inside a request (holding mLock) and inside a listener
    // call (holding mNotifyLock), so that an event arriving on such a
    // thread is not handed to the listener there.
    std::atomic<std::thread::id> mLockOwner;
    std::atomic<std::thread::id> mNotifyOwner;
    std::vector<std::unique_ptr<DeferredEvent>> mDeferredEvents GUARDED_BY(mRefLock);
    // The events being handled (effect and deferred capture, before their
    // delivery), innermost last; each frame lives on its handler's stack.
    std::vector<EventFrame*> mEventFrames GUARDED_BY(mRefLock);
};

} // namespace android

#ifdef MC_MEDIA_CAPTURE_H_DEFINED_GUARDED_BY
#undef GUARDED_BY
#undef MC_MEDIA_CAPTURE_H_DEFINED_GUARDED_BY
#endif
#ifdef MC_MEDIA_CAPTURE_H_DEFINED_ACQUIRED_AFTER
#undef ACQUIRED_AFTER
#undef MC_MEDIA_CAPTURE_H_DEFINED_ACQUIRED_AFTER
#endif
#ifdef MC_MEDIA_CAPTURE_H_DEFINED_REQUIRES
#undef REQUIRES
#undef MC_MEDIA_CAPTURE_H_DEFINED_REQUIRES
#endif

#endif // ANDROID_MEDIA_CAPTURE_H
