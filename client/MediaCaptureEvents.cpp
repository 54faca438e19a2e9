// Event handling: the service's events move the state and reach the
// listener.
#include <algorithm>

#include "MediaCaptureInternal.h"

namespace android {

std::unique_ptr<MediaCapture::DeferredEvent> MediaCapture::DeferredEvent::keep(
        const sp<MediaCaptureListener>& listener, int msg, int ext1, int ext2, const Parcel* obj) {
    auto event = std::make_unique<DeferredEvent>();
    event->listener = listener;
    event->msg = msg;
    event->ext1 = ext1;
    event->ext2 = ext2;
    if (obj != nullptr) {
        event->obj = std::make_unique<Parcel>();
        event->obj->appendFrom(obj, 0, obj->dataSize());
        event->obj->setDataPosition(obj->dataPosition());
    }
    return event;
}

void MediaCapture::DeferredEvent::deliver() const {
    MC_LOGV("callback application");
    listener->notify(msg, ext1, ext2, obj.get());
    MC_LOGV("back from callback");
}

void MediaCapture::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    MC_LOGV("MediaCapture(%p)::message received msg=%d, ext1=%d ext2 = %d", this, msg, ext1, ext2);

    EventFrame frame;
    frame.thread = std::this_thread::get_id();
    EventFrame* const parent = enterEvent(&frame);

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
                    int32_t before = mCaptureStatus;
                    if (capture->startCapture() != OK) {
                        mCurrentState = CAPTURE_STATE_ERROR;
                    } else {
                        // Only from the value it held before the call: a
                        // capture-complete report handled during the call
                        // (a short window) must not be undone.
                        mCaptureStatus.compare_exchange_strong(before, CAPTURE_RUNNING);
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

    leaveEvent(&frame);
    deliver(msg, ext1, ext2, obj, parent, frame);
}

MediaCapture::EventFrame* MediaCapture::enterEvent(EventFrame* frame) {
    Mutex::Autolock _r(mRefLock);
    EventFrame* parent = nullptr;
    for (auto it = mEventFrames.rbegin(); it != mEventFrames.rend(); ++it) {
        if ((*it)->thread == frame->thread) {
            parent = *it;
            break;
        }
    }
    mEventFrames.push_back(frame);
    return parent;
}

void MediaCapture::leaveEvent(EventFrame* frame) {
    Mutex::Autolock _r(mRefLock);
    auto it = std::find(mEventFrames.begin(), mEventFrames.end(), frame);
    if (it != mEventFrames.end()) mEventFrames.erase(it);
}

bool MediaCapture::inEventOnThisThread() const {
    const std::thread::id self = std::this_thread::get_id();
    Mutex::Autolock _r(mRefLock);
    return std::any_of(mEventFrames.begin(), mEventFrames.end(),
                       [self](const EventFrame* frame) { return frame->thread == self; });
}

bool MediaCapture::onThisThread(const std::atomic<std::thread::id>& owner) const {
    return owner.load() == std::this_thread::get_id();
}

void MediaCapture::deliver(int msg, int ext1, int ext2, const Parcel* obj, EventFrame* parent,
                           EventFrame& frame) {
    sp<MediaCaptureListener> target = listener();

    // Inside the handling of an earlier event on this thread, that event has
    // not reached the listener yet: this one follows it. On a thread inside
    // a request (a service in this process reporting from inside its call)
    // or inside a listener call of this object, calling the listener here
    // would take mLock or mNotifyLock a second time on this thread: keep
    // the events for the end of that call.
    if (parent != nullptr || onThisThread(mLockOwner) || onThisThread(mNotifyOwner)) {
        std::vector<std::unique_ptr<DeferredEvent>> events;
        if (target != nullptr) events.push_back(DeferredEvent::keep(target, msg, ext1, ext2, obj));
        for (auto& held : frame.held) events.push_back(std::move(held));
        if (events.empty()) return;
        if (parent != nullptr) {
            for (auto& event : events) parent->held.push_back(std::move(event));
            return;
        }
        Mutex::Autolock _r(mRefLock);
        for (auto& event : events) mDeferredEvents.push_back(std::move(event));
        return;
    }
    if (target == nullptr && frame.held.empty()) {
        Mutex::Autolock _r(mRefLock);
        if (mDeferredEvents.empty()) return;
    }

    Mutex::Autolock _n(mNotifyLock);
    mNotifyOwner.store(std::this_thread::get_id());
    if (target != nullptr) {
        MC_LOGV("callback application");
        target->notify(msg, ext1, ext2, obj);
        MC_LOGV("back from callback");
    }
    for (const auto& held : frame.held) held->deliver();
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
        event->deliver();
    }
}

void MediaCapture::onRequestDone() {
    // Inside a listener call, or inside the handling of an event, the
    // delivery that follows drains the queue.
    if (onThisThread(mNotifyOwner) || inEventOnThisThread()) return;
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
