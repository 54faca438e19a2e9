// Private to the client object: its log helpers and the scoped lock that
// every request holds.
#ifndef ANDROID_MEDIA_CAPTURE_INTERNAL_H
#define ANDROID_MEDIA_CAPTURE_INTERNAL_H

#include <memory>
#include <thread>
#include <vector>

#include <log/log.h>
#include <media/MediaCapture.h>

#define MC_TAG "MediaCapture"
#define MC_LOGV(...) __android_log_print(ANDROID_LOG_VERBOSE, MC_TAG, __VA_ARGS__)
#define MC_LOGW(...) __android_log_print(ANDROID_LOG_WARN, MC_TAG, __VA_ARGS__)
#define MC_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, MC_TAG, __VA_ARGS__)

// As in MediaCapture.h: nothing where <utils/Mutex.h> left a name undefined,
// for the declarations of this header only.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY
#define MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_SCOPED_CAPABILITY
#endif
#ifndef ACQUIRE
#define ACQUIRE(...)
#define MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_ACQUIRE
#endif
#ifndef RELEASE
#define RELEASE(...)
#define MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_RELEASE
#endif

namespace android {

// Holds mLock for one request and marks the thread as being inside it, so
// that an event arriving on this thread meanwhile is queued rather than
// handed to the listener here (the listener may make requests, and mLock
// is not recursive). Events so queued are delivered once mLock is released.
class SCOPED_CAPABILITY MediaCapture::RequestLock {
public:
    explicit RequestLock(MediaCapture& capture) ACQUIRE(capture.mLock) : mCapture(capture) {
        mCapture.mLock.lock();
        mCapture.mLockOwner.store(std::this_thread::get_id());
    }
    ~RequestLock() RELEASE() {
        mCapture.mLockOwner.store(std::thread::id());
        mCapture.mLock.unlock();
        mCapture.onRequestDone();
    }

private:
    RequestLock(const RequestLock&) = delete;
    RequestLock& operator=(const RequestLock&) = delete;

    MediaCapture& mCapture;
};

// An event kept for delivery after the request it arrived in.
struct MediaCapture::DeferredEvent {
    // A copy of the event, for `listener`.
    static std::unique_ptr<DeferredEvent> keep(const sp<MediaCaptureListener>& listener, int msg,
                                               int ext1, int ext2, const Parcel* obj);
    // Hands it to its listener between the two delivery lines. The caller
    // holds mNotifyLock.
    void deliver() const;

    sp<MediaCaptureListener> listener;
    int msg;
    int ext1;
    int ext2;
    std::unique_ptr<Parcel> obj;  // a copy; null when the event came without one
};

// One event while it is handled on one thread. An event that arrives on
// that thread meanwhile (a service in this process reporting from inside
// the deferred capture's call) waits in `held`, so that the listener hears
// of the events in the order they were sent. Only its own thread touches
// `held`.
struct MediaCapture::EventFrame {
    std::thread::id thread;
    std::vector<std::unique_ptr<DeferredEvent>> held;
};

} // namespace android

#ifdef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_SCOPED_CAPABILITY
#undef SCOPED_CAPABILITY
#undef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_SCOPED_CAPABILITY
#endif
#ifdef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_ACQUIRE
#undef ACQUIRE
#undef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_ACQUIRE
#endif
#ifdef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_RELEASE
#undef RELEASE
#undef MC_MEDIA_CAPTURE_INTERNAL_H_DEFINED_RELEASE
#endif

#endif // ANDROID_MEDIA_CAPTURE_INTERNAL_H
