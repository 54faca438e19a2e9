// MediaSource: a byte range of a file descriptor that holds media, and the
// demuxers opened over it. Every read is a positional read inside the range,
// so the descriptor's own file offset (shared with whoever sent it) never
// moves, and no byte outside the range is ever read.
//
// Owned through strong pointers: a remote capture holds one, and every
// demuxer opened from it holds another for as long as the demuxer lives.
// Immutable after create(), so any number of threads may open and use
// demuxers over one source at once (each demuxer itself is used by one
// thread at a time).
#ifndef ANDROID_MEDIA_MEDIA_SOURCE_H
#define ANDROID_MEDIA_MEDIA_SOURCE_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include "FFmpegPtr.h"

namespace android {

class MediaSource : public virtual RefBase {
public:
    // Set to true to make an open, or a read of a demuxer that was opened
    // with it, give up with AVERROR_EXIT (reset() of a capture, say).
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // Bounds on what a demuxer reads to learn the streams, so that an open
    // over any input ends after a bounded amount of work.
    static constexpr int64_t kProbeSize = 5 * 1000 * 1000;          // bytes
    static constexpr int64_t kAnalyzeDurationUs = 5 * 1000 * 1000;  // µs
    // The largest picture (width x height) a decoder of this source may
    // make: a file that claims more cannot make the service allocate it.
    static constexpr int64_t kMaxFramePixels = int64_t(8192) * 8192;

    // Makes a source over [offset, offset + length) of `fd`. Takes over
    // `fd` in every case: on failure it is closed before returning.
    // A range that runs past the end of a regular file is cut at the end
    // (callers commonly pass a huge length to mean "to the end"); the file
    // must hold at least one byte at `offset`.
    //   OK         *out holds the source.
    //   BAD_VALUE  fd negative, not open, not readable, or not a regular
    //              file (a pipe or socket cannot be read positionally);
    //              offset negative; length below 1; offset + length
    //              overflows; offset at or past the end of the file; or
    //              maxFramePixels below 1.
    // `maxFramePixels` bounds every decoder over the source (a fuzzer, say,
    // sets it lower than the default).
    static status_t create(int fd, int64_t offset, int64_t length, sp<MediaSource>* out,
                           int64_t maxFramePixels = kMaxFramePixels);

    // Opens a demuxer over the range and reads the stream information
    // (avformat_find_stream_info), bounded by kProbeSize and
    // kAnalyzeDurationUs, its decoders by maxFramePixels(). The demuxer may open no other file or URL: a
    // playlist or a reference to an external file fails instead. With
    // `cancel`, the open and every later read of this demuxer stop with
    // AVERROR_EXIT once it is set.
    // Returns 0 with *out set, or a negative FFmpeg error (e.g.
    // AVERROR_INVALIDDATA for bytes that are not media) with *out reset.
    int openDemuxer(InputFormatPtr* out, const CancelFlag& cancel = nullptr) const;

    // Reads up to `size` bytes at `position` (relative to the range's start)
    // without moving the descriptor's offset. Returns the count read, 0 at
    // or past the end of the range, or -errno.
    ssize_t readAt(int64_t position, void* buffer, size_t size) const;

    int64_t offset() const { return mOffset; }
    int64_t length() const { return mLength; }
    // To be set as max_pixels of every decoder opened over the source.
    int64_t maxFramePixels() const { return mMaxFramePixels; }

protected:
    ~MediaSource() override;

private:
    MediaSource(int fd, int64_t offset, int64_t length, int64_t maxFramePixels);
    MediaSource(const MediaSource&) = delete;
    MediaSource& operator=(const MediaSource&) = delete;

    // Constant after construction.
    const int mFd;  // owned, closed by the destructor
    const int64_t mOffset;
    const int64_t mLength;
    const int64_t mMaxFramePixels;
};

}  // namespace android

#endif  // ANDROID_MEDIA_MEDIA_SOURCE_H
