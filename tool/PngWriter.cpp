#include "PngWriter.h"

#include <png.h>
#include <string.h>

namespace android {
namespace tool {

namespace {

struct PngSink {
    std::vector<uint8_t>* out;
    char message[256];
};

void writeToSink(png_structp png, png_bytep data, png_size_t length) {
    PngSink* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    // Outside the handler: png_error leaves by longjmp.
    if (!stored) png_error(png, "out of memory");
}

void flushSink(png_structp) {}

void onPngError(png_structp png, png_const_charp message) {
    PngSink* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    snprintf(sink->message, sizeof(sink->message), "%s", message != nullptr ? message : "failed");
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

bool allOpaque(const CaptureFrame& frame) {
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* row = frame.pixels + size_t(y) * frame.stride;
        for (uint32_t x = 0; x < frame.width; ++x) {
            if (row[x * 4 + 3] != 0xff) return false;
        }
    }
    return true;
}

// Everything between setjmp and a longjmp out of libpng is plain C data, so
// the jump skips no destructor.
bool encodeRows(png_structp png, png_infop info, const CaptureFrame& frame, bool opaque) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_set_IHDR(png, info, frame.width, frame.height, 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Paeth prediction on every row and zlib's fastest level: about 15 ms
    // for a 720p frame, at the size of the default settings (which try every
    // filter on every row and take twice as long).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    // RGB output from RGBA rows: libpng drops the filler byte after each pixel.
    if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < frame.height; ++y) {
        png_write_row(png, const_cast<png_bytep>(frame.pixels + size_t(y) * frame.stride));
    }
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error) {
    if (frame.pixels == nullptr || frame.width == 0 || frame.height == 0 || frame.stride < frame.width * 4) {
        *error = "not a frame";
        return false;
    }
    PngSink sink;
    sink.out = out;
    sink.message[0] = '\0';
    out->clear();
    out->reserve(size_t(frame.width) * frame.height * 2);

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onPngError, onPngWarning);
    if (png == nullptr) {
        *error = "libpng could not start";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "libpng could not start";
        return false;
    }
    png_set_write_fn(png, &sink, writeToSink, flushSink);
    const bool ok = encodeRows(png, info, frame, allOpaque(frame));
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        *error = std::string("libpng: ") + sink.message;
        out->clear();
    }
    return ok;
}

}  // namespace tool
}  // namespace android
