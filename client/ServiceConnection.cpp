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
            // getService waits a few seconds for the name and then answers
            // null: the wait that this loop, with its warning on every pass,
            // is built on. The platform's newer releases mark it deprecated
            // in favour of waitForService, which waits without a limit and
            // would leave no pass to warn on; so the call stays, and only its
            // deprecation is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            binder = sm->getService(String16(kServiceName));
#pragma GCC diagnostic pop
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

// The process keeps the service's proxy for as long as the service manager
// knows it, so a link left behind would outlive this object: a notifier and
// a link per object ever made, each told of the service's death.
void MediaCapture::unlinkFromService() {
    sp<IBinder> binder;
    sp<DeathNotifier> notifier;
    {
        Mutex::Autolock _s(mServiceLock);
        if (mMediaCaptureService == nullptr || mDeathNotifier == nullptr) return;
        binder = IInterface::asBinder(mMediaCaptureService);
        notifier = mDeathNotifier;
    }
    // A service in this process was never linked (a local binder refuses);
    // nor is a dead one, whose notice has gone out: either refuses this too.
    binder->unlinkToDeath(notifier);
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
