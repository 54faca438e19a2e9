// The source, the output file and the video surface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MediaCaptureInternal.h"

namespace android {

namespace {

// The descriptor to hand `capture`, which owns what it is given. Through a
// proxy that is the caller's own: the transaction carries a duplicate to
// the service. A capture in this process is the service's object itself,
// reached by a plain call, so it gets a duplicate made here (close-on-exec,
// like every duplicate the platform makes), and the caller's descriptor is
// never the one it keeps or closes. A failed duplicate reads as -1, as the
// stub would hand on.
int descriptorFor(const sp<IMediaCapture>& capture, int fd) {
    if (IInterface::asBinder(capture)->localBinder() == nullptr) return fd;
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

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
    const status_t err =
            mMediaCapture->setDataSource(descriptorFor(mMediaCapture, fd), offset, length);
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
    if (mMediaCapture != nullptr) mMediaCapture->setOutputFile(descriptorFor(mMediaCapture, fd));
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
