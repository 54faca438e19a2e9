// PngWriter: a frame from the capture service as a PNG image, encoded into
// memory, its strips of rows predicted and deflated on threads of their own
// (joined before it returns). Pure function of its input; any thread.
#ifndef MEDIACAPTURE_TOOL_PNG_WRITER_H
#define MEDIACAPTURE_TOOL_PNG_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include <media/MediaCaptureTypes.h>

namespace android {
namespace tool {

// How encodePng works. The defaults are the tool's. Each row is Paeth
// predicted whatever the settings; the other choices reproduce the
// encoder's earlier way (zlib's fastest level over a plain loop), which the
// bench measures the tool against.
struct PngSettings {
    // Bounds the threads that compress (this one included); 0 lets the
    // encoder choose (one per core this process may run on, up to 8). The
    // file is the same whatever the number.
    unsigned maxThreads = 0;

    enum class Deflate {
        // Literals and runs only (matches with the byte before), by
        // RunLengthDeflater. Paeth residuals of video repeat in runs, not
        // at a distance, so this is smaller than zlib's level 1 on such
        // frames (as zlib's own Z_RLE is), and several times faster.
        RunLength,
        // zlib's level 1 with its hash chains.
        Fastest,
    };
    Deflate deflate = Deflate::RunLength;

    // The SIMD prediction where the build has one (the same bytes).
    bool vectorRows = true;
};

// Encodes `frame` (a parsed, checked CaptureFrame). A frame whose pixels
// are all opaque is written as RGB, otherwise as RGBA. False with *error
// when it is not a frame, or on a zlib failure (Fastest only).
bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error,
               const PngSettings& settings = PngSettings());

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PNG_WRITER_H
