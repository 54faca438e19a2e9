// MediaCaptureInspector: the tests' view of a MediaCapture's private state
// (the class is its friend). Reads and writes are whole and atomic, as the
// object's own; the pointers are read under the locks that guard them.
//
// Stateless; any thread may call it, on an object the caller holds.
#ifndef MC_TESTS_CLIENT_MEDIA_CAPTURE_INSPECTOR_H
#define MC_TESTS_CLIENT_MEDIA_CAPTURE_INSPECTOR_H

#include <media/MediaCapture.h>

namespace android {

class MediaCaptureInspector {
public:
    static int32_t state(const MediaCapture& c) { return c.mCurrentState.load(); }
    static int32_t streamStatus(const MediaCapture& c) { return c.mStreamStatus.load(); }
    static int32_t captureStatus(const MediaCapture& c) { return c.mCaptureStatus.load(); }
    static bool pendingCapture(const MediaCapture& c) { return c.mPendingCapture.load(); }
    static int32_t startTime(const MediaCapture& c) { return c.mStartTime.load(); }
    static int32_t endTime(const MediaCapture& c) { return c.mEndTime.load(); }
    static sp<IMediaCapture> remoteCapture(const MediaCapture& c) { return c.remoteCapture(); }
    static sp<MediaCaptureListener> listener(const MediaCapture& c) { return c.listener(); }
    static sp<IMediaCaptureService> service(MediaCapture& c) {
        Mutex::Autolock _s(c.mServiceLock);
        return c.mMediaCaptureService;
    }
    static sp<MediaCapture::DeathNotifier> deathNotifier(MediaCapture& c) {
        Mutex::Autolock _s(c.mServiceLock);
        return c.mDeathNotifier;
    }
    static bool rawCallbackSet(const MediaCapture& c) {
        return c.mNotifyCallback != nullptr || c.mNotifyCookie != nullptr;
    }

    static void setState(MediaCapture& c, int32_t value) { c.mCurrentState = value; }
    static void setStreamStatus(MediaCapture& c, int32_t value) { c.mStreamStatus = value; }
    static void setCaptureStatus(MediaCapture& c, int32_t value) { c.mCaptureStatus = value; }
    static void setPendingCapture(MediaCapture& c, bool value) { c.mPendingCapture = value; }
    static void setWindow(MediaCapture& c, int32_t start, int32_t end) {
        c.mStartTime = start;
        c.mEndTime = end;
    }
};

}  // namespace android

#endif  // MC_TESTS_CLIENT_MEDIA_CAPTURE_INSPECTOR_H
