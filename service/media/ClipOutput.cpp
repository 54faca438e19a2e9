#define LOG_TAG "mediacaptured"

#include "ClipOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <log/log.h>

namespace android {

namespace {
// Large writes let the page cache keep the file in large folios, which
// cost less to fill, to write back and to free again than 4 KiB pages.
constexpr int kBufferSize = 1024 * 1024;
// How much is written between two starts of writeback.
constexpr int64_t kWritebackStep = 4 * 1024 * 1024;
}

status_t ClipOutput::check(int fd, bool* seekable) {
    if (fd < 0) return BAD_VALUE;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return BAD_VALUE;
    const int mode = flags & O_ACCMODE;
    if (mode != O_WRONLY && mode != O_RDWR) return BAD_VALUE;
    // On Linux, pwrite on an O_APPEND descriptor appends whatever offset it is given, so going
    // back to rewrite earlier bytes would fail.
    if ((flags & O_APPEND) != 0) return BAD_VALUE;
    if (seekable != nullptr) *seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    return OK;
}

ClipOutput::ClipOutput(int fd) : mFd(fd) {}

ClipOutput::~ClipOutput() {
    if (mContext != nullptr) {
        // Freed through the context, as FFmpeg may have replaced the buffer that open() allocated;
        // avio_context_free leaves it alone.
        av_freep(&mContext->buffer);
        avio_context_free(&mContext);
    }
}

status_t ClipOutput::open() {
    const status_t err = check(mFd, &mSeekable);
    if (err != OK) return err;
    struct stat st;
    mRegular = fstat(mFd, &st) == 0 && S_ISREG(st.st_mode);
    mWriteback = mRegular && mSeekable;
    mBase = mSeekable ? lseek(mFd, 0, SEEK_CUR) : 0;
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (buffer == nullptr) return NO_MEMORY;
    mContext = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &ClipOutput::writePacket,
                                  mSeekable ? &ClipOutput::seek : nullptr);
    if (mContext == nullptr) {
        av_free(buffer);
        return NO_MEMORY;
    }
    mContext->seekable = mSeekable ? AVIO_SEEKABLE_NORMAL : 0;
    return OK;
}

int ClipOutput::writePacket(void* opaque, uint8_t* buf, int size) {
    ClipOutput* self = static_cast<ClipOutput*>(opaque);
    if (self->mWriteError != 0) return self->mWriteError;
    self->record(self->mPos, buf, size);
    int done = 0;
    while (done < size) {
        const ssize_t n = self->mSeekable
                                  ? pwrite(self->mFd, buf + done, size_t(size - done),
                                           self->mBase + self->mPos)
                                  : write(self->mFd, buf + done, size_t(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            self->mWriteError = AVERROR(n < 0 ? errno : ENOSPC);
            ALOGE("output: write failed (%s)", strerror(n < 0 ? errno : ENOSPC));
            return self->mWriteError;
        }
        done += int(n);
        self->mPos += n;
        if (self->mPos > self->mSize) self->mSize = self->mPos;
    }
    self->startWriteback();
    return size;
}

int64_t ClipOutput::seek(void* opaque, int64_t offset, int whence) {
    ClipOutput* self = static_cast<ClipOutput*>(opaque);
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return self->mSize;
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = self->mPos + offset; break;
        case SEEK_END: target = self->mSize + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    // No system call is needed, since pwrite takes its offset from mPos.
    self->mPos = target;
    return target;
}

void ClipOutput::startWriteback() {
    // A file left to the kernel's flusher is written out all at once when
    // it is closed or renamed over another (ext4 forces that), and whoever
    // frees blocks on the same disk then waits behind it. Starting as we
    // go spreads the writing over the capture. Only started, never waited
    // for; a file system that does not take it is left alone from then on.
    if (!mWriteback || mSize - mWrittenBack < kWritebackStep) return;
    if (sync_file_range(mFd, mBase + mWrittenBack, mSize - mWrittenBack, SYNC_FILE_RANGE_WRITE) != 0) {
        mWriteback = false;
        return;
    }
    mWrittenBack = mSize;
}

void ClipOutput::finish(bool keep) {
    if (!mSeekable || !mRegular) return;
    // With mBase 100 and mSize 5000, the file is cut at 5100, or at 100 when not kept, so earlier
    // content survives.
    const int64_t end = mBase + (keep ? mSize : 0);
    if (ftruncate(mFd, end) != 0) ALOGW("output: could not cut the file at its end (%s)", strerror(errno));
}

void ClipOutput::recordFrom(int64_t pos) {
    mRecordFrom = pos;
    mRecorded.clear();
}

void ClipOutput::record(int64_t pos, const uint8_t* buf, int size) {
    if (mRecordFrom < 0 || pos + size <= mRecordFrom) return;
    // Recording from 1000, a 300-byte packet at 900 loses its first 100 bytes and the other 200
    // land at index 0.
    if (pos < mRecordFrom) {
        buf += mRecordFrom - pos;
        size -= int(mRecordFrom - pos);
        pos = mRecordFrom;
    }
    const size_t at = size_t(pos - mRecordFrom);
    if (mRecorded.size() < at + size_t(size)) mRecorded.resize(at + size_t(size));
    memcpy(mRecorded.data() + at, buf, size_t(size));
}

bool ClipOutput::writeAt(int64_t pos, const void* data, int size) {
    // Patches never extend the output, and bytes still in the context's buffer do not count in
    // mSize yet. The recorded copy is not updated.
    if (!mSeekable || pos < 0 || size < 0 || pos + size > mSize) return false;
    return pwrite(mFd, data, size_t(size), mBase + pos) == size;
}

} // namespace android
