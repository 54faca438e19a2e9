// Event handling: the service's events move the state and reach the
// listener.
#include "MediaCaptureInternal.h"

namespace android {

void MediaCapture::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    MC_LOGV("MediaCapture(%p)::message received msg=%d, ext1=%d ext2 = %d", this, msg, ext1, ext2);

    switch (msg) {
        case CAPTURE_MSG_NOTICE_0:
        case CAPTURE_MSG_NOTICE_6:
        case CAPTURE_MSG_NOTICE_10:
            break;
        case CAPTURE_MSG_PREPARED:
            mCurrentState = CAPTURE_STATE_PREPARED;
            break;
        case CAPTURE_MSG_STREAM_READY:
            mStreamStatus = STREAM_READY;
            // exchange(): a capture deferred by startCapture starts exactly once,
            // whichever of this report and the end of startCapture's own stream
            // start comes first.
            if (mPendingCapture.exchange(false)) {
                sp<IMediaCapture> capture = remoteCapture();
                if (capture != nullptr) {
                    if (capture->startCapture() != OK) {
                        mCurrentState = CAPTURE_STATE_ERROR;
                    } else {
                        mCaptureStatus = CAPTURE_RUNNING;
                    }
                }
            }
            break;
        case CAPTURE_MSG_CAPTURE_COMPLETE:
            mCaptureStatus = CAPTURE_COMPLETE;
            break;
        case CAPTURE_MSG_ERROR:
            MC_LOGE("error (%d)", ext1);
            mCurrentState = CAPTURE_STATE_ERROR;
            break;
        case CAPTURE_MSG_INFO:
            MC_LOGV("info (%d)", ext1);
            break;
        default:
            MC_LOGV("unrecognized message: (%d, %d)", msg, ext1);
            break;
    }

    deliver(msg, ext1, ext2, obj);
}

bool MediaCapture::onThisThread(const std::atomic<std::thread::id>& owner) const {
    return owner.load() == std::this_thread::get_id();
}

void MediaCapture::deliver(int msg, int ext1, int ext2, const Parcel* obj) {
    sp<MediaCaptureListener> target = listener();
    if (target == nullptr) return;

    // On a thread inside a request (a service in this process reporting from
    // inside its call) or inside a listener call of this object, calling the
    // listener here would take mLock or mNotifyLock a second time on this
    // thread. Keep the event for the end of that call.
    if (onThisThread(mLockOwner) || onThisThread(mNotifyOwner)) {
        auto event = std::make_unique<DeferredEvent>();
        event->listener = target;
        event->msg = msg;
        event->ext1 = ext1;
        event->ext2 = ext2;
        if (obj != nullptr) {
            event->obj = std::make_unique<Parcel>();
            event->obj->appendFrom(obj, 0, obj->dataSize());
            event->obj->setDataPosition(obj->dataPosition());
        }
        Mutex::Autolock _r(mRefLock);
        mDeferredEvents.push_back(std::move(event));
        return;
    }

    Mutex::Autolock _n(mNotifyLock);
    mNotifyOwner.store(std::this_thread::get_id());
    MC_LOGV("callback application");
    target->notify(msg, ext1, ext2, obj);
    MC_LOGV("back from callback");
    deliverDeferred_l();
    mNotifyOwner.store(std::thread::id());
}

void MediaCapture::deliverDeferred_l() {
    for (;;) {
        std::unique_ptr<DeferredEvent> event;
        {
            Mutex::Autolock _r(mRefLock);
            if (mDeferredEvents.empty()) return;
            event = std::move(mDeferredEvents.front());
            mDeferredEvents.erase(mDeferredEvents.begin());
        }
        MC_LOGV("callback application");
        event->listener->notify(event->msg, event->ext1, event->ext2, event->obj.get());
        MC_LOGV("back from callback");
    }
}

void MediaCapture::onRequestDone() {
    // Inside a listener call, the delivery that made it drains the queue.
    if (onThisThread(mNotifyOwner)) return;
    {
        Mutex::Autolock _r(mRefLock);
        if (mDeferredEvents.empty()) return;
    }
    Mutex::Autolock _n(mNotifyLock);
    mNotifyOwner.store(std::this_thread::get_id());
    deliverDeferred_l();
    mNotifyOwner.store(std::thread::id());
}

} // namespace android
