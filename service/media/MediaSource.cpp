#define LOG_TAG "MediaSource"

#include "MediaSource.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <log/log.h>

namespace android {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// A demuxer's view of the source: its own read position over the shared,
// immutable range. Owned by the demuxer's AVIOContext.
class RangeReader : public CustomIoOpaque {
public:
    RangeReader(sp<const MediaSource> source, MediaSource::CancelFlag cancel)
        : mSource(std::move(source)), mCancel(std::move(cancel)) {}

    bool cancelled() const { return mCancel != nullptr && mCancel->load(std::memory_order_relaxed); }

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<RangeReader*>(opaque);
        if (self->cancelled()) return AVERROR_EXIT;
        if (size <= 0) return 0;
        const ssize_t n = self->mSource->readAt(self->mPosition, buffer, size_t(size));
        if (n < 0) return AVERROR(int(-n));
        if (n == 0) return AVERROR_EOF;
        self->mPosition += n;
        return int(n);
    }

    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<RangeReader*>(opaque);
        const int64_t length = self->mSource->length();
        int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE: return length;
            case SEEK_SET: base = 0; break;
            case SEEK_CUR: base = self->mPosition; break;
            case SEEK_END: base = length; break;
            default: return AVERROR(EINVAL);
        }
        if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0) {
            return AVERROR(EINVAL);
        }
        // A position past the end is allowed; reads there give end of file.
        self->mPosition = base + offset;
        return self->mPosition;
    }

    static int interrupt(void* opaque) { return static_cast<RangeReader*>(opaque)->cancelled() ? 1 : 0; }

private:
    const sp<const MediaSource> mSource;
    const MediaSource::CancelFlag mCancel;
    int64_t mPosition = 0;
};

// Every nested open (playlist entries, external references, image sequences)
// is refused: a source is its byte range and nothing else the service can reach.
int refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

}  // namespace

MediaSource::MediaSource(int fd, int64_t offset, int64_t length, int64_t maxFramePixels)
    : mFd(fd), mOffset(offset), mLength(length), mMaxFramePixels(maxFramePixels) {}

MediaSource::~MediaSource() { ::close(mFd); }

status_t MediaSource::create(int fd, int64_t offset, int64_t length, sp<MediaSource>* out,
                             int64_t maxFramePixels) {
    if (out == nullptr) {
        if (fd >= 0) ::close(fd);
        return BAD_VALUE;
    }
    *out = nullptr;
    if (fd < 0) return BAD_VALUE;
    auto refuse = [fd](const char* why) {
        ALOGW("source refused: %s", why);
        ::close(fd);
        return BAD_VALUE;
    };
    if (offset < 0) return refuse("negative offset");
    if (length < 1) return refuse("length below 1");
    if (offset > std::numeric_limits<int64_t>::max() - length) return refuse("offset + length overflows");
    if (maxFramePixels < 1) return refuse("no frame size allowed");
    struct stat st = {};
    if (::fstat(fd, &st) != 0) return refuse("descriptor not open");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return refuse("descriptor not readable");
    // A descriptor opened with O_PATH passes the checks above but cannot be read.
    char probe = 0;
    if (::pread(fd, &probe, 0, offset) < 0) return refuse("descriptor not readable");
    if (offset >= st.st_size) return refuse("offset at or past the end of the file");
    if (length > st.st_size - offset) length = st.st_size - offset;
    *out = new MediaSource(fd, offset, length, maxFramePixels);
    return OK;
}

ssize_t MediaSource::readAt(int64_t position, void* buffer, size_t size) const {
    if (position < 0) return -EINVAL;
    if (position >= mLength) return 0;
    const uint64_t left = uint64_t(mLength - position);
    if (size > left) size = size_t(left);
    for (;;) {
        const ssize_t n = ::pread(mFd, buffer, size, off_t(mOffset + position));
        if (n >= 0) return n;
        if (errno != EINTR) return -errno;
    }
}

int MediaSource::openDemuxer(InputFormatPtr* out, const CancelFlag& cancel) const {
    if (out == nullptr) return AVERROR(EINVAL);
    out->reset();
    auto reader = std::make_unique<RangeReader>(sp<const MediaSource>(this), cancel);
    RangeReader* readerPtr = reader.get();
    CustomIoPtr io = allocCustomIo(std::move(reader), kIoBufferSize, false, &RangeReader::read,
                                   nullptr, &RangeReader::seek);
    if (io == nullptr) return AVERROR(ENOMEM);

    AVFormatContext* ctx = avformat_alloc_context();
    if (ctx == nullptr) return AVERROR(ENOMEM);
    ctx->pb = io.get();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->probesize = kProbeSize;
    ctx->max_analyze_duration = kAnalyzeDurationUs;
    ctx->interrupt_callback.callback = &RangeReader::interrupt;
    ctx->interrupt_callback.opaque = readerPtr;
    ctx->io_open = &refuseNestedOpen;
    // Demuxers that open their entries in a context of their own (concat)
    // bypass io_open but inherit the protocol list: allow no protocol.
    ctx->protocol_whitelist = av_strdup("none");
    if (ctx->protocol_whitelist == nullptr) {
        avformat_free_context(ctx);
        return AVERROR(ENOMEM);
    }
    // On failure avformat_open_input frees ctx but leaves the custom pb,
    // which `io` still owns.
    int err = avformat_open_input(&ctx, "", nullptr, nullptr);
    if (err < 0) return err;
    io.release();  // now freed with the context by InputFormatDeleter
    InputFormatPtr demuxer(ctx);
    // The decoders that reading the stream information opens get the same
    // bound on picture size as every other decoder over the source.
    const unsigned streams = ctx->nb_streams;
    AVDictionary** options = streams > 0 ? static_cast<AVDictionary**>(av_calloc(streams, sizeof(AVDictionary*)))
                                         : nullptr;
    if (streams > 0 && options == nullptr) return AVERROR(ENOMEM);
    for (unsigned i = 0; i < streams; i++) av_dict_set_int(&options[i], "max_pixels", mMaxFramePixels, 0);
    err = avformat_find_stream_info(ctx, options);
    for (unsigned i = 0; i < streams; i++) av_dict_free(&options[i]);
    av_freep(&options);
    if (err < 0) return err;
    *out = std::move(demuxer);
    return 0;
}

}  // namespace android
