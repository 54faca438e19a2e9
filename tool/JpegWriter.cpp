/*
 * Compresses one RGBA frame to JPEG bytes in memory. The frame is checked, flattened into a
 * temporary copy only if some pixel is not opaque, and then passed to TurboJPEG, whose buffer is
 * copied to the caller's vector and released. A failure at any step returns false with a text and
 * leaves the output empty.
 */
#include "JpegWriter.h"

#include <turbojpeg.h>

#include <algorithm>

namespace android {
namespace tool {

namespace {

// Stops at the first pixel that is not opaque; an opaque frame is read to its end. Rows are found
// by stride, which may exceed the width times 4.
bool hasTransparency(const CaptureFrame& frame) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.pixels + size_t(y) * frame.stride;
        for (uint32_t x = 0; x < frame.width; ++x) {
            if (row[x * 4 + 3] != 0xff) return true;
        }
    }
    return false;
}

struct Compressor {
    tjhandle handle = tjInitCompress();
    ~Compressor() {
        if (handle != nullptr) tjDestroy(handle);
    }
};

}  // namespace

bool encodeJpeg(const CaptureFrame& frame, int quality, std::vector<uint8_t>* out, std::string* error) {
    out->clear();
    // 65500 is libjpeg's largest dimension; it also keeps the casts to int below in range.
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4 ||
        frame.width > 65500 || frame.height > 65500) {
        *error = "not a frame JPEG can hold";
        return false;
    }
    const uint8_t* pixels = frame.pixels;
    uint32_t stride = frame.stride;
    std::vector<uint8_t> flattened;
    // An opaque frame is compressed straight from its own memory, with its own stride.
    if (hasTransparency(frame)) {
        // Straight alpha over black: each colour scaled by its coverage.
        stride = frame.width * 4;
        flattened.resize(size_t(stride) * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y) {
            const uint8_t* src = frame.pixels + size_t(y) * frame.stride;
            uint8_t* dst = flattened.data() + size_t(y) * stride;
            for (uint32_t x = 0; x < frame.width * 4; x += 4) {
                const unsigned a = src[x + 3];
                for (int c = 0; c < 3; ++c) dst[x + c] = uint8_t((src[x + c] * a + 127) / 255);
                dst[x + 3] = 0xff;
            }
        }
        pixels = flattened.data();
    }
    Compressor compressor;
    if (compressor.handle == nullptr) {
        *error = "cannot start the JPEG encoder";
        return false;
    }
    // Null with size 0 makes TurboJPEG allocate the buffer, which must go back through tjFree on
    // either path.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // TJPF_RGBX skips the fourth byte of each pixel, hence the flattening beforehand.
    const int err = tjCompress2(compressor.handle, pixels, int(frame.width), int(stride), int(frame.height),
                                TJPF_RGBX, &jpeg, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0);
    if (err != 0) {
        *error = tjGetErrorStr2(compressor.handle);
        if (jpeg != nullptr) tjFree(jpeg);
        return false;
    }
    out->assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return true;
}

}  // namespace tool
}  // namespace android
