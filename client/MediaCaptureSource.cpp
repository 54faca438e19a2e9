// The source, the output file and the video surface.
#include <sys/stat.h>
#include <unistd.h>

#include "MediaCaptureInternal.h"

namespace android {

status_t MediaCapture::setDataSource(int fd, long long offset, long long length) {
    MC_LOGV("MediaCapture::setDataSource(fd : %d, offset : %lld,  length : %lld)", fd, offset,
            length);
    if (remoteCapture() == nullptr) {
        MC_LOGE("mMediaCapture is null");
        return CAPTURE_UNKNOWN_ERROR;
    }
    if (fd < 0) {
        MC_LOGE("MediaCapture(%p)::setDataSource (fd) -fd < 0 ", this);
        return CAPTURE_BAD_VALUE;
    }

    struct stat sb;
    const int ret = fstat(fd, &sb);
    if (ret != 0) {
        MC_LOGE("fstat(%d) failed: %d", fd, ret);
        return CAPTURE_UNKNOWN_ERROR;
    }
    const long long size = sb.st_size;
    if (offset >= size) {
        MC_LOGE("offset error");
        close(fd);
        return CAPTURE_UNKNOWN_ERROR;
    }
    // offset + length > size, without overflowing: when size - offset does not
    // fit, offset is so negative that no length can reach past the end.
    long long remaining;
    if (!__builtin_sub_overflow(size, offset, &remaining) && length > remaining) {
        length = remaining;
        MC_LOGV("calculated length = %lld", length);
    }

    RequestLock _l(*this);
    // A disconnect or reset on another thread may have let the remote capture
    // go since the test above.
    if (mMediaCapture == nullptr) {
        MC_LOGE("mMediaCapture is null");
        return CAPTURE_UNKNOWN_ERROR;
    }
    const status_t err = mMediaCapture->setDataSource(fd, offset, length);
    mCurrentState = CAPTURE_STATE_INITIALIZED;
    return err;
}

status_t MediaCapture::setOutputFile(int fd) {
    MC_LOGV("MediaCapture(%p)::setOutputFile(%d) (status : %d)", this, fd, mCurrentState.load());
    if (fd < 0) {
        MC_LOGE("MediaCapture(%p)::setOutputFile (fd) -fd < 0 ", this);
        return CAPTURE_BAD_VALUE;
    }
    RequestLock _l(*this);
    if (mMediaCapture != nullptr) mMediaCapture->setOutputFile(fd);
    return OK;
}

status_t MediaCapture::setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) {
    MC_LOGV("MediaCapture(%p)::setVideoSurfaceTexture (status : %d)", this, mCurrentState.load());
    RequestLock _l(*this);
    if (mMediaCapture == nullptr) {
        MC_LOGE("mediacapture is null");
        return CAPTURE_NOT_CONNECTED;
    }
    return mMediaCapture->setVideoSurfaceTexture(bufferProducer);
}

} // namespace android
