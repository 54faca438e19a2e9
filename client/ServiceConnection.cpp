// Finding the capture service, and the notice of its death.
#include <unistd.h>

#include <binder/IServiceManager.h>

#include "MediaCaptureInternal.h"

namespace android {

namespace {
const char kServiceName[] = "media.mediacapture";
const useconds_t kServiceWaitUs = 500000;
} // namespace

const sp<IMediaCaptureService>& MediaCapture::getMediaCaptureService(
        const wp<MediaCapture>& capture) {
    Mutex::Autolock _s(mServiceLock);
    if (mMediaCaptureService == nullptr) {
        sp<IServiceManager> sm = defaultServiceManager();
        sp<IBinder> binder;
        for (;;) {
            binder = sm->getService(String16(kServiceName));
            if (binder != nullptr) break;
            MC_LOGW("MediaCaptureService not published, waiting...");
            usleep(kServiceWaitUs);
        }
        if (mDeathNotifier == nullptr) mDeathNotifier = new DeathNotifier(capture);
        binder->linkToDeath(mDeathNotifier);
        mMediaCaptureService = interface_cast<IMediaCaptureService>(binder);
    }
    if (mMediaCaptureService == nullptr) MC_LOGE("no MediaCaptureService!?");
    return mMediaCaptureService;
}

void MediaCapture::died() {
    MC_LOGE("MediaCapture(%p)::died", this);
    notify(CAPTURE_MSG_ERROR, CAPTURE_ERROR_SERVER_DIED, UNKNOWN_ERROR, nullptr);
}

MediaCapture::DeathNotifier::DeathNotifier(const wp<MediaCapture>& capture) : mCapture(capture) {}

MediaCapture::DeathNotifier::~DeathNotifier() {}

void MediaCapture::DeathNotifier::binderDied(const wp<IBinder>& /*who*/) {
    MC_LOGE("binderDied");
    sp<MediaCapture> capture = mCapture.promote();
    if (capture != nullptr) {
        capture->died();
    } else {
        MC_LOGE("binderDied - notifier null");
    }
}

} // namespace android
