// MediaCaptureTypes: what the reference capture service and the
// applications that use it agree on beyond the binder contract itself: the
// keys and values of setParameter, the layout of a frame that
// getCaptureFrame returns, the values carried by error and info events, and
// the media description that travels with the prepared event.
//
// Plain values and small inline helpers with no state: any thread may use
// them. The helpers never trust what they read: a frame or a description
// from a peer is checked before anything in it is used.
#ifndef ANDROID_MEDIA_CAPTURE_TYPES_H
#define ANDROID_MEDIA_CAPTURE_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

// setParameter(key, value). An unknown key, or a value outside the listed
// ones, is refused with BAD_VALUE and changes nothing.
enum capture_param_key {
    CAPTURE_PARAM_FRAME_MODE = 1,      // a capture_frame_mode
    CAPTURE_PARAM_MAX_FRAME_SIDE = 2,  // largest side of a frame in pixels, 0..16384; 0 keeps the source size
    CAPTURE_PARAM_OUTPUT_FORMAT = 3,   // a capture_output_format
};

enum capture_frame_mode {
    CAPTURE_FRAME_MODE_EXACT = 0,     // the frame on screen at the time asked (the default)
    CAPTURE_FRAME_MODE_KEYFRAME = 1,  // the keyframe at or before that time: fast, not exact
};

enum capture_output_format {
    CAPTURE_OUTPUT_FORMAT_AUTO = 0,      // the source's own container where it can be written, else MP4
    CAPTURE_OUTPUT_FORMAT_MP4 = 1,       // MP4, starting exactly at the window's start (edit list)
    CAPTURE_OUTPUT_FORMAT_MATROSKA = 2,  // Matroska (WebM when every stream fits it); starts at the keyframe
};

constexpr int32_t kCaptureMaxFrameSide = 16384;

// ext1 of CAPTURE_MSG_ERROR (100) from the service; ext2 then carries the
// media library's own error code, or 0. CAPTURE_ERROR_SERVER_DIED (100) is
// the client's own, for the death of the service.
enum capture_error {
    CAPTURE_ERROR_NOT_MEDIA = 1,     // the source is not media, or cannot be read
    CAPTURE_ERROR_UNSUPPORTED = 2,   // a codec or container that cannot be handled
    CAPTURE_ERROR_OUTPUT = 3,        // the output could not be written
    CAPTURE_ERROR_OUT_OF_RANGE = 4,  // the capture window lies outside the source
    CAPTURE_ERROR_INTERNAL = 5,      // anything else
    // The clip's output container cannot hold a stream of the source as it
    // is; ext2 is that stream's index in the media description (-1 when
    // unknown). Another container may hold it.
    CAPTURE_ERROR_CONTAINER = 6,
};

// CAPTURE_MSG_CAPTURE_COMPLETE (7) from the service: ext1 and ext2 are the
// stretch of the source (in ms from its start) that the clip shows, which
// may begin before the window asked for (at a keyframe, in a container
// without edit lists) and end before its end (at the source's end). A
// service that does not say sends 0 and 0.

// ext1 of CAPTURE_MSG_INFO (200).
enum capture_info {
    CAPTURE_INFO_PROGRESS = 1,       // ext2: per mille of the capture window written, at least every 5 %
    CAPTURE_INFO_END_OF_STREAM = 2,  // ext2: the position in ms where playback reached the end
};

// A frame from getCaptureFrame: a header of kCaptureFrameHeaderSize bytes,
// little-endian, then `height` rows of `stride` bytes of RGBA pixels.
//   offset  0  uint32 header size (32)
//           4  uint32 width
//           8  uint32 height
//          12  uint32 stride in bytes
//          16  uint32 format, the bytes 'R' 'G' 'B' 'A'
//          20  uint32 reserved, 0
//          24  int64  presentation time of the frame in microseconds
constexpr uint32_t kCaptureFrameHeaderSize = 32;
constexpr uint32_t kCaptureFrameFormatRGBA =
        uint32_t('R') | uint32_t('G') << 8 | uint32_t('B') << 16 | uint32_t('A') << 24;

struct CaptureFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    int64_t ptsUs = 0;
    // Points into the memory given to parseCaptureFrame; not owned.
    const uint8_t* pixels = nullptr;
};

namespace capture_detail {
inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
}  // namespace capture_detail

// Writes the header for a frame into the first kCaptureFrameHeaderSize
// bytes at `dst`.
inline void writeCaptureFrameHeader(void* dst, uint32_t width, uint32_t height, uint32_t stride,
                                    int64_t ptsUs) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    memset(p, 0, kCaptureFrameHeaderSize);
    capture_detail::storeLe32(p + 0, kCaptureFrameHeaderSize);
    capture_detail::storeLe32(p + 4, width);
    capture_detail::storeLe32(p + 8, height);
    capture_detail::storeLe32(p + 12, stride);
    capture_detail::storeLe32(p + 16, kCaptureFrameFormatRGBA);
    const uint64_t pts = uint64_t(ptsUs);
    capture_detail::storeLe32(p + 24, uint32_t(pts));
    capture_detail::storeLe32(p + 28, uint32_t(pts >> 32));
}

// Reads a frame of `size` bytes at `data` (IMemory::pointer() and size()).
// False, with *out untouched, unless the header is one this layout
// describes, the format is RGBA, each row holds its pixels, and every row
// lies inside the `size` bytes.
inline bool parseCaptureFrame(const void* data, size_t size, CaptureFrame* out) {
    if (data == nullptr || out == nullptr || size < kCaptureFrameHeaderSize) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const uint32_t headerSize = capture_detail::loadLe32(p + 0);
    const uint32_t width = capture_detail::loadLe32(p + 4);
    const uint32_t height = capture_detail::loadLe32(p + 8);
    const uint32_t stride = capture_detail::loadLe32(p + 12);
    if (headerSize < kCaptureFrameHeaderSize || headerSize > size) return false;
    if (capture_detail::loadLe32(p + 16) != kCaptureFrameFormatRGBA) return false;
    if (width == 0 || height == 0 || width > kCaptureMaxFrameSide || height > kCaptureMaxFrameSide) {
        return false;
    }
    if (uint64_t(stride) < uint64_t(width) * 4) return false;
    if (uint64_t(stride) * height > uint64_t(size - headerSize)) return false;
    const uint64_t pts =
            uint64_t(capture_detail::loadLe32(p + 24)) | uint64_t(capture_detail::loadLe32(p + 28)) << 32;
    out->width = width;
    out->height = height;
    out->stride = stride;
    out->ptsUs = int64_t(pts);
    out->pixels = p + headerSize;
    return true;
}

// The media description that the service sends as the Parcel of its
// CAPTURE_MSG_PREPARED event (an empty Parcel means none was sent):
//   int32    version (kCaptureMediaInfoVersion)
//   int64    duration in milliseconds from the source's start, -1 when
//            unknown
//   int32    flags: CAPTURE_MEDIA_TRUNCATED when the source is cut short
//            (its data ends before its index says; the duration is that
//            of the data there is)
//   String16 container format name
//   int32    number of streams, 0..kCaptureMaxStreams
//   per stream: int32 index, int32 type (capture_stream_type), String16
//   codec name, int32 width, int32 height, int32 frame rate numerator,
//   int32 frame rate denominator, int32 sample rate, int32 channels,
//   int32 rotation in degrees (0, 90, 180, 270: clockwise, as displayed),
//   int32 mirrored (1 when the picture is shown mirrored, left and right
//   swapped, before the rotation turns it; else 0).
// Values that do not apply to a stream's type are 0.
enum capture_stream_type {
    CAPTURE_STREAM_OTHER = 0,
    CAPTURE_STREAM_VIDEO = 1,
    CAPTURE_STREAM_AUDIO = 2,
    CAPTURE_STREAM_SUBTITLE = 3,
    CAPTURE_STREAM_DATA = 4,
    CAPTURE_STREAM_ATTACHMENT = 5,
};

constexpr int32_t kCaptureMediaInfoVersion = 2;
constexpr int32_t CAPTURE_MEDIA_TRUNCATED = 1;
constexpr int32_t kCaptureMaxStreams = 64;

inline const char* captureStreamTypeName(int32_t type) {
    switch (type) {
        case CAPTURE_STREAM_VIDEO: return "video";
        case CAPTURE_STREAM_AUDIO: return "audio";
        case CAPTURE_STREAM_SUBTITLE: return "subtitle";
        case CAPTURE_STREAM_DATA: return "data";
        case CAPTURE_STREAM_ATTACHMENT: return "attachment";
        default: return "unknown";
    }
}

struct CaptureStreamInfo {
    int32_t index = 0;
    int32_t type = CAPTURE_STREAM_OTHER;
    String8 codec;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fpsNum = 0;
    int32_t fpsDen = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int32_t rotation = 0;
    bool mirrored = false;
};

struct CaptureMediaInfo {
    int64_t durationMs = -1;
    bool truncated = false;
    String8 format;
    std::vector<CaptureStreamInfo> streams;

    // Appends the description to `parcel`. BAD_VALUE for more than
    // kCaptureMaxStreams streams (nothing written then).
    status_t writeToParcel(Parcel* parcel) const {
        if (parcel == nullptr || streams.size() > size_t(kCaptureMaxStreams)) return BAD_VALUE;
        parcel->writeInt32(kCaptureMediaInfoVersion);
        parcel->writeInt64(durationMs);
        parcel->writeInt32(truncated ? CAPTURE_MEDIA_TRUNCATED : 0);
        parcel->writeString16(String16(format));
        parcel->writeInt32(int32_t(streams.size()));
        for (const CaptureStreamInfo& s : streams) {
            parcel->writeInt32(s.index);
            parcel->writeInt32(s.type);
            parcel->writeString16(String16(s.codec));
            parcel->writeInt32(s.width);
            parcel->writeInt32(s.height);
            parcel->writeInt32(s.fpsNum);
            parcel->writeInt32(s.fpsDen);
            parcel->writeInt32(s.sampleRate);
            parcel->writeInt32(s.channels);
            parcel->writeInt32(s.rotation);
            parcel->writeInt32(s.mirrored ? 1 : 0);
        }
        return OK;
    }

    // Reads a description from `parcel` at its read position. OK, or
    // BAD_VALUE (with *this untouched) for anything short, of another
    // version, or out of bounds.
    status_t readFromParcel(const Parcel& parcel) {
        CaptureMediaInfo info;
        int32_t version = 0;
        int32_t count = 0;
        String16 format16;
        if (parcel.readInt32(&version) != OK || version != kCaptureMediaInfoVersion) return BAD_VALUE;
        int32_t flags = 0;
        if (parcel.readInt64(&info.durationMs) != OK || parcel.readInt32(&flags) != OK) return BAD_VALUE;
        info.truncated = (flags & CAPTURE_MEDIA_TRUNCATED) != 0;
        if (parcel.readString16(&format16) != OK) return BAD_VALUE;
        if (parcel.readInt32(&count) != OK || count < 0 || count > kCaptureMaxStreams) return BAD_VALUE;
        info.format = String8(format16);
        for (int32_t i = 0; i < count; i++) {
            CaptureStreamInfo s;
            String16 codec16;
            int32_t mirrored = 0;
            if (parcel.readInt32(&s.index) != OK || parcel.readInt32(&s.type) != OK ||
                parcel.readString16(&codec16) != OK || parcel.readInt32(&s.width) != OK ||
                parcel.readInt32(&s.height) != OK || parcel.readInt32(&s.fpsNum) != OK ||
                parcel.readInt32(&s.fpsDen) != OK || parcel.readInt32(&s.sampleRate) != OK ||
                parcel.readInt32(&s.channels) != OK || parcel.readInt32(&s.rotation) != OK ||
                parcel.readInt32(&mirrored) != OK) {
                return BAD_VALUE;
            }
            s.mirrored = mirrored != 0;
            s.codec = String8(codec16);
            info.streams.push_back(s);
        }
        *this = info;
        return OK;
    }
};

}  // namespace android

#endif  // ANDROID_MEDIA_CAPTURE_TYPES_H
