// FFmpegPtr: move-only owners for the FFmpeg objects the service holds, so
// that no early return leaks a context, a packet or a frame, and the
// message for an FFmpeg error code.
//
// Plain unique_ptr types with deleters: owned by whoever holds them, used
// from one thread at a time like the objects they own.
#ifndef ANDROID_MEDIA_FFMPEG_PTR_H
#define ANDROID_MEDIA_FFMPEG_PTR_H

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace android {

// The state behind a custom AVIOContext (what its callbacks read or write).
// A context made by allocCustomIo owns its opaque and deletes it with the
// context, so the state lives exactly as long as the callbacks may run.
class CustomIoOpaque {
public:
    virtual ~CustomIoOpaque() = default;
};

// Frees a context made by allocCustomIo: its buffer (which FFmpeg may have
// replaced; the context's own field is what is freed), its opaque and the
// context itself. Does not flush: a muxer's trailer has done that.
void freeCustomIo(AVIOContext* io);

struct CustomIoDeleter {
    void operator()(AVIOContext* io) const { freeCustomIo(io); }
};
using CustomIoPtr = std::unique_ptr<AVIOContext, CustomIoDeleter>;

// A custom I/O context with a buffer of `bufferSize` bytes over `opaque`
// (taken over: deleted with the context, or at once on failure). `writable`
// and the callbacks as for avio_alloc_context. Null when out of memory.
CustomIoPtr allocCustomIo(std::unique_ptr<CustomIoOpaque> opaque, int bufferSize, bool writable,
                          int (*read)(void*, uint8_t*, int), int (*write)(void*, uint8_t*, int),
                          int64_t (*seek)(void*, int64_t, int));

// An opened demuxer. Closes the input; when the context carries
// AVFMT_FLAG_CUSTOM_IO its pb came from allocCustomIo and is freed after it.
struct InputFormatDeleter {
    void operator()(AVFormatContext* ctx) const;
};
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;

// A muxer context (avformat_alloc_output_context2). Its pb: with
// AVFMT_FLAG_CUSTOM_IO set, one from allocCustomIo, freed here; otherwise
// one opened with avio_open, closed here unless the format has no file.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* ctx) const;
};
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct SwsContextDeleter {
    void operator()(SwsContext* ctx) const { sws_freeContext(ctx); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

// Null when out of memory.
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }
inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }

// FFmpeg's message for an error code (av_strerror), e.g. "Invalid data
// found when processing input".
std::string avError(int err);

}  // namespace android

#endif  // ANDROID_MEDIA_FFMPEG_PTR_H
