// Transport control: prepare, start, pause, stop, reset, seek, position.
#include "MediaCaptureInternal.h"

namespace android {

namespace {
// True when the state shares a bit with `set`. Callers build the set by or-ing states together, so
// those states have to be distinct bits; a state of 0 is in no set.
bool inStates(int32_t state, int32_t set) {
    return (state & set) != 0;
}
} // namespace

// Accepts a source just set or a stopped capture. PREPARING is not in that set, so a second
// prepare is refused while the first is pending, and a refusal leaves the state as it was.
status_t MediaCapture::prepare() {
    MC_LOGV("MediaCapture(%p)::prepare (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    if (mMediaCapture != nullptr &&
        inStates(mCurrentState, CAPTURE_STATE_INITIALIZED | CAPTURE_STATE_STOPPED)) {
        // Set before the call and not after it: the prepared report may
        // arrive while the call is still in progress.
        mCurrentState = CAPTURE_STATE_PREPARING;
        return mMediaCapture->prepare();
    }
    MC_LOGE("prepareAsync called in state %d", mCurrentState.load());
    return CAPTURE_INVALID_OPERATION;
}

status_t MediaCapture::start() {
    MC_LOGV("MediaCapture(%p)::start (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    // Tested before the remote capture, so a repeated start succeeds without a second call to the
    // service.
    if (mCurrentState == CAPTURE_STATE_STARTED) return OK;
    if (mMediaCapture == nullptr ||
        !inStates(mCurrentState, CAPTURE_STATE_PREPARED | CAPTURE_STATE_PAUSED)) {
        return CAPTURE_INVALID_OPERATION;
    }
    const status_t err = mMediaCapture->start();
    if (err != OK) {
        // ERROR is in none of the sets tested in this file, so prepare, start, pause and stop
        // refuse from here until something else changes the state.
        mCurrentState = CAPTURE_STATE_ERROR;
        return err;
    }
    mCurrentState = CAPTURE_STATE_STARTED;
    // Only away from STREAM_IDLE: a stream-ready report handled during the
    // call, or a resume after a pause, keeps STREAM_READY.
    int32_t idle = STREAM_IDLE;
    // The expected value needs a variable of its own: when the status is not STREAM_IDLE, the
    // exchange writes the status it found into `idle`.
    mStreamStatus.compare_exchange_strong(idle, STREAM_STARTING);
    return OK;
}

// Leaves mStreamStatus alone, so a stream that was ready stays ready and seekTo still works while
// paused.
status_t MediaCapture::pause() {
    MC_LOGV("MediaCapture(%p)::pause (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    if (mCurrentState == CAPTURE_STATE_PAUSED) return OK;
    if (mMediaCapture == nullptr || !inStates(mCurrentState, CAPTURE_STATE_STARTED)) {
        return CAPTURE_INVALID_OPERATION;
    }
    const status_t err = mMediaCapture->pause();
    mCurrentState = (err == OK) ? CAPTURE_STATE_PAUSED : CAPTURE_STATE_ERROR;
    return err;
}

status_t MediaCapture::stop() {
    MC_LOGV("MediaCapture(%p)::stop (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    // Cleared ahead of the tests, so a repeated or refused stop drops the start and end times too.
    mStartTime = 0;
    mEndTime = 0;
    if (mCurrentState == CAPTURE_STATE_STOPPED) return OK;
    if (mMediaCapture == nullptr ||
        !inStates(mCurrentState,
                  CAPTURE_STATE_PREPARED | CAPTURE_STATE_STARTED | CAPTURE_STATE_PAUSED)) {
        return CAPTURE_INVALID_OPERATION;
    }
    const status_t err = mMediaCapture->stop();
    if (err != OK) {
        mCurrentState = CAPTURE_STATE_ERROR;
        return err;
    }
    mCurrentState = CAPTURE_STATE_STOPPED;
    // Back to idle so that the next start can move it to STREAM_STARTING; until the stream is
    // ready again, seekTo refuses. A stopped capture must go through prepare first, since start
    // does not accept STOPPED.
    mStreamStatus = STREAM_IDLE;
    mCaptureStatus = CAPTURE_IDLE;
    return OK;
}

status_t MediaCapture::reset() {
    MC_LOGV("MediaCapture(%p)::reset (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    return reset_l();
}

// The caller holds mLock, which is not recursive, so this must not take it again. IDLE is tested
// before the remote capture, so resetting an idle object is OK even without one.
status_t MediaCapture::reset_l() {
    mStartTime = 0;
    mEndTime = 0;
    if (mCurrentState == CAPTURE_STATE_IDLE) return OK;
    if (mMediaCapture == nullptr) return CAPTURE_UNKNOWN_ERROR;

    const status_t err = mMediaCapture->reset();
    if (err == OK) {
        mMediaCapture->disconnect();
        mCurrentState = CAPTURE_STATE_IDLE;
        mStreamStatus = STREAM_IDLE;
        mCaptureStatus = CAPTURE_IDLE;
    } else {
        mCurrentState = CAPTURE_STATE_ERROR;
    }
    // Done on failure as well as success, though only a successful reset disconnects first.
    takeRemoteCapture_l();
    return err;
}

// Depends on the stream being ready and not on mCurrentState. A failed seek puts the object in
// ERROR, and the service's own code is replaced by CAPTURE_INVALID_OPERATION, where start, pause
// and stop pass it on.
status_t MediaCapture::seekTo(int msec) {
    MC_LOGV("MediaCapture(%p)::seekTo(%d)", this, msec);
    RequestLock _l(*this);
    if (mMediaCapture == nullptr || mStreamStatus != STREAM_READY) {
        return CAPTURE_INVALID_OPERATION;
    }
    if (mMediaCapture->seekTo(msec) != OK) {
        mCurrentState = CAPTURE_STATE_ERROR;
        return CAPTURE_INVALID_OPERATION;
    }
    return OK;
}

// Needs a remote capture but no particular state. A failure goes back to the caller without
// changing mCurrentState.
status_t MediaCapture::getCurrentPosition(int* msec) {
    if (msec == nullptr) return CAPTURE_BAD_VALUE;
    RequestLock _l(*this);
    if (mMediaCapture == nullptr) return CAPTURE_INVALID_OPERATION;
    return mMediaCapture->getCurrentPosition(msec);
}

} // namespace android
