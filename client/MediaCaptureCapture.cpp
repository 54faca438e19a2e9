// Capture control: the window and range, parameters, frames, and starting
// and stopping a capture.
#include "MediaCaptureInternal.h"

namespace android {

status_t MediaCapture::setStartEndTime(int startTime, int endTime) {
    MC_LOGV("MediaCapture(%p)::setStartEndTime(startTime : %d, endTime : %d)", this, startTime,
            endTime);
    if (startTime < 0 || endTime < 0) {
        MC_LOGE("MediaCapture(%p)::setStartEndTime() startTime or endTime < 0 ", this);
        return CAPTURE_BAD_VALUE;
    }
    if (mCaptureStatus == CAPTURE_RUNNING) return OK;

    RequestLock _l(*this);
    if (mMediaCapture != nullptr) {
        mStartTime = startTime;
        mEndTime = endTime;
        mMediaCapture->setStartEndTime(startTime, endTime);
    }
    return OK;
}

status_t MediaCapture::setCaptureRange(int startTime, int endTime) {
    MC_LOGV("MediaCapture(%p)::setCaptureRange(startTime : %d, endTime : %d)", this, startTime,
            endTime);
    const int32_t windowStart = mStartTime;
    const int32_t windowEnd = mEndTime;
    if (startTime == windowStart && endTime == windowEnd) return OK;
    if (startTime < 0 || endTime < 0 || startTime < windowStart || endTime > windowEnd) {
        MC_LOGE("MediaCapture(%p)::setCaptureRange() invalid time input", this);
        return CAPTURE_BAD_VALUE;
    }
    if (mCaptureStatus == CAPTURE_RUNNING) return CAPTURE_UNKNOWN_ERROR;

    RequestLock _l(*this);
    if (mMediaCapture != nullptr) mMediaCapture->setCaptureRange(startTime, endTime);
    return OK;
}

status_t MediaCapture::setParameter(int key, int value) {
    MC_LOGV("MediaCapture(%p)::setParameter() (status : %d)", this, mCurrentState.load());
    if (key < 0) {
        MC_LOGE("MediaCapture(%p)::setParameter() key < 0 ", this);
        return CAPTURE_BAD_VALUE;
    }
    RequestLock _l(*this);
    if (mMediaCapture != nullptr) mMediaCapture->setParameter(key, value);
    return OK;
}

sp<IMemory> MediaCapture::getCaptureFrame(int msec) {
    return getCaptureFrame(msec, nullptr);
}

sp<IMemory> MediaCapture::getCaptureFrame(int msec, status_t* status) {
    MC_LOGV("MediaCapture(%p)::getCaptureFrame(msec:%d) (status : %d)", this, msec,
            mCurrentState.load());
    RequestLock _l(*this);
    sp<IMemory> frame;
    status_t result = CAPTURE_INVALID_OPERATION;
    if (mMediaCapture != nullptr && mCurrentState == CAPTURE_STATE_STARTED) {
        result = mMediaCapture->captureFrame(msec, &frame);
    }
    if (status != nullptr) *status = result;
    return frame;
}

status_t MediaCapture::startCapture() {
    MC_LOGV("MediaCapture(%p)::startCapture() (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    if ((mCaptureStatus & (CAPTURE_RUNNING | CAPTURE_COMPLETE)) != 0) return OK;
    if (mMediaCapture == nullptr) return OK;

    const int32_t state = mCurrentState;
    if (state == CAPTURE_STATE_PREPARED) {
        // Start the stream and leave the capture to the stream-ready report.
        // The deferral is armed before the call, because that report may be
        // handled while the call is still in progress; it is withdrawn again
        // if the stream does not start.
        const int32_t streamBefore = mStreamStatus.exchange(STREAM_STARTING);
        mPendingCapture = true;
        if (mMediaCapture->start() != OK) {
            mCurrentState = CAPTURE_STATE_ERROR;
            mPendingCapture = false;
            int32_t starting = STREAM_STARTING;
            mStreamStatus.compare_exchange_strong(starting, streamBefore);
            return CAPTURE_INVALID_OPERATION;
        }
        mCurrentState = CAPTURE_STATE_STARTED;
        return OK;
    }
    if (state == CAPTURE_STATE_STARTED || state == CAPTURE_STATE_PAUSED) {
        if (mStreamStatus != STREAM_READY) return CAPTURE_INVALID_OPERATION;
        int32_t before = mCaptureStatus;
        const status_t err = mMediaCapture->startCapture();
        if (err != OK) {
            mCurrentState = CAPTURE_STATE_ERROR;
        } else {
            // Only from the value it held before the call: a service that
            // finishes a short window reports the capture complete before
            // its reply is read, and that report must not be undone.
            mCaptureStatus.compare_exchange_strong(before, CAPTURE_RUNNING);
        }
        return err;
    }
    return OK;
}

status_t MediaCapture::stopCapture() {
    MC_LOGV("MediaCapture(%p)::stopCapture() (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    if (mCaptureStatus == CAPTURE_COMPLETE) return OK;
    if (mMediaCapture == nullptr || mCaptureStatus != CAPTURE_RUNNING) {
        return CAPTURE_INVALID_OPERATION;
    }
    const status_t err = mMediaCapture->stopCapture();
    if (err != OK) {
        mCurrentState = CAPTURE_STATE_ERROR;
    } else {
        mCaptureStatus = CAPTURE_IDLE;
    }
    return err;
}

} // namespace android
