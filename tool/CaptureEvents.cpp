/*
 * Folds each incoming event into one report guarded by a mutex, and lets a thread sleep until a
 * condition on that report holds or a deadline passes. Events arriving through notify update the
 * report and broadcast, which makes waitUntil test its predicate again. Both waitUntil and
 * snapshot return copies, so callers read them without the lock.
 */
#include "CaptureEvents.h"

#include "RunGuard.h"

namespace android {
namespace tool {

void CaptureEvents::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    // Read the description before taking the lock: nothing here calls out.
    CaptureMediaInfo info;
    const bool haveInfo = msg == CAPTURE_MSG_PREPARED && obj != nullptr && obj->dataSize() > 0 &&
                          info.readFromParcel(*obj) == OK;

    Mutex::Autolock _l(mLock);
    mReport.events++;
    switch (msg) {
        case CAPTURE_MSG_PREPARED:
            mReport.prepared = true;
            if (haveInfo) {
                mReport.haveInfo = true;
                mReport.info = info;
            }
            break;
        case CAPTURE_MSG_STREAM_READY:
            mReport.streamReady = true;
            break;
        case CAPTURE_MSG_CAPTURE_COMPLETE:
            mReport.complete = true;
            mReport.shownFromMs = ext1;
            mReport.shownToMs = ext2;
            break;
        case CAPTURE_MSG_ERROR:
            // Later errors still count as events but leave the first one's codes in place.
            if (!mReport.error) {
                mReport.error = true;
                mReport.errorExt1 = ext1;
                mReport.errorExt2 = ext2;
            }
            break;
        case CAPTURE_MSG_INFO:
            if (ext1 == CAPTURE_INFO_PROGRESS) mReport.progress = ext2;
            break;
        default:
            break;
    }
    mChanged.broadcast();
}

CaptureReport CaptureEvents::waitUntil(const std::function<bool(const CaptureReport&)>& done, int timeoutMs,
                                       bool* timedOut) {
    const long long deadline = monotonicMs() + timeoutMs;
    Mutex::Autolock _l(mLock);
    for (;;) {
        // Tested before the clock, so a condition that already holds succeeds even with a zero
        // timeout. The predicate runs under mLock and must not call back into this object.
        if (done(mReport)) {
            *timedOut = false;
            return mReport;
        }
        const long long left = deadline - monotonicMs();
        if (left <= 0) {
            *timedOut = true;
            return mReport;
        }
        // Takes nanoseconds: 250 ms left becomes 250,000,000. The result can be ignored because
        // the loop checks both condition and deadline again.
        mChanged.waitRelative(mLock, left * 1000000LL);
    }
}

CaptureReport CaptureEvents::snapshot() {
    Mutex::Autolock _l(mLock);
    return mReport;
}

}  // namespace tool
}  // namespace android
