// Construction, teardown, the listener and the remote capture pointer.
#include <unistd.h>

#include <binder/IPCThreadState.h>

#include "MediaCaptureInternal.h"

namespace android {

MediaCapture::MediaCapture()
    : mNotifyCallback(nullptr),
      mNotifyCookie(nullptr),
      mCurrentState(CAPTURE_STATE_IDLE),
      mStreamStatus(STREAM_IDLE),
      mCaptureStatus(CAPTURE_IDLE),
      mPendingCapture(false),
      mStartTime(0),
      mEndTime(0) {
    MC_LOGV("MediaCapture(%p)::constructor", this);
}

// The service connection lends the service a strong reference to this
// object for the length of createMediaCapture. Made from the constructor,
// that reference could be the object's first and only one, and dropping it
// would destroy the object before its creator ever held it; here the
// creator's reference already exists.
void MediaCapture::onFirstRef() {
    BnMediaCaptureClient::onFirstRef();

    const sp<IMediaCaptureService> service = getMediaCaptureService(wp<MediaCapture>(this));
    if (service == nullptr) return;

    sp<IMediaCapture> capture = service->createMediaCapture(getpid(), this);
    if (capture == nullptr) {
        MC_LOGE("couldn't create MediaCapture");
        return;
    }
    Mutex::Autolock _r(mRefLock);
    mMediaCapture = capture;
}

MediaCapture::~MediaCapture() {
    MC_LOGV("MediaCapture(%p)::destructor", this);
    disconnect();
    unlinkFromService();
    IPCThreadState::self()->flushCommands();
}

void MediaCapture::disconnect() {
    MC_LOGV("MediaCapture(%p)::disconnect", this);
    sp<IMediaCapture> capture;
    {
        Mutex::Autolock _l(mLock);
        capture = takeRemoteCapture_l();
    }
    if (capture != nullptr) capture->disconnect();
}

status_t MediaCapture::setListener(const sp<MediaCaptureListener>& listener) {
    MC_LOGV("MediaCapture(%p)::setListener", this);
    sp<MediaCaptureListener> old;
    {
        Mutex::Autolock _l(mLock);
        Mutex::Autolock _r(mRefLock);
        old = mListener;
        mListener = listener;
    }
    // The old listener may go with this reference: outside the locks.
    old.clear();
    return OK;
}

sp<IMediaCapture> MediaCapture::remoteCapture() const {
    Mutex::Autolock _r(mRefLock);
    return mMediaCapture;
}

sp<MediaCaptureListener> MediaCapture::listener() const {
    Mutex::Autolock _r(mRefLock);
    return mListener;
}

sp<IMediaCapture> MediaCapture::takeRemoteCapture_l() {
    Mutex::Autolock _r(mRefLock);
    sp<IMediaCapture> capture = mMediaCapture;
    mMediaCapture.clear();
    return capture;
}

} // namespace android
