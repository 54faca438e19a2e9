/*
 * Pairs each custom I/O context with its teardown and gives error codes a text. A context from
 * allocCustomIo reaches freeCustomIo through CustomIoPtr or, once it is a format context's pb,
 * through the two format deleters, which tell it by AVFMT_FLAG_CUSTOM_IO.
 */
#include "FFmpegPtr.h"

#include <stdio.h>

namespace android {

void freeCustomIo(AVIOContext* io) {
    if (io == nullptr) return;
    delete static_cast<CustomIoOpaque*>(io->opaque);
    io->opaque = nullptr;
    // avio_context_free releases only the struct, so the buffer must go first.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

CustomIoPtr allocCustomIo(std::unique_ptr<CustomIoOpaque> opaque, int bufferSize, bool writable,
                          int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),
                          int64_t (*seek)(void*, int64_t, int)) {
    if (opaque == nullptr || bufferSize <= 0) return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(size_t(bufferSize)));
    if (buffer == nullptr) return nullptr;
    // Passes get(), not release(), so that a failure here still leaves the state to the
    // unique_ptr.
    AVIOContext* io = avio_alloc_context(buffer, bufferSize, writable ? 1 : 0, opaque.get(), read,
                                         write, seek);
    if (io == nullptr) {
        av_free(buffer);
        return nullptr;
    }
    opaque.release();  // now the context's, freed by freeCustomIo
    return CustomIoPtr(io);
}

void InputFormatDeleter::operator()(AVFormatContext* ctx) const {
    if (ctx == nullptr) return;
    // Taken before closing, which frees ctx and nulls the pointer.
    AVIOContext* io = (ctx->flags & AVFMT_FLAG_CUSTOM_IO) ? ctx->pb : nullptr;
    // With custom I/O, avformat_close_input leaves pb alone.
    avformat_close_input(&ctx);
    freeCustomIo(io);
}

void OutputFormatDeleter::operator()(AVFormatContext* ctx) const {
    if (ctx == nullptr) return;
    if (ctx->flags & AVFMT_FLAG_CUSTOM_IO) {
        freeCustomIo(ctx->pb);
        ctx->pb = nullptr;
    } else if (ctx->oformat != nullptr && !(ctx->oformat->flags & AVFMT_NOFILE)) {
        avio_closep(&ctx->pb);
    }
    avformat_free_context(ctx);
}

std::string avError(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // A negative return means FFmpeg has no description, so the number itself is given: -5000
    // becomes "FFmpeg error -5000".
    if (av_strerror(err, buf, sizeof(buf)) < 0) {
        snprintf(buf, sizeof(buf), "FFmpeg error %d", err);
    }
    return buf;
}

}  // namespace android
