// PngRows: the per-row work of the PNG encoder beside deflate: a frame's
// RGBA row as RGB samples, the Paeth prediction of a row from the one
// above, and the checksum of the predicted rows. Pure functions on buffers
// the caller owns; any thread.
#ifndef MEDIACAPTURE_TOOL_PNG_ROWS_H
#define MEDIACAPTURE_TOOL_PNG_ROWS_H

#include <stddef.h>
#include <stdint.h>

namespace android {
namespace tool {

// Whether every one of `width` RGBA pixels has alpha 0xff.
bool rowOpaque(const uint8_t* rgba, uint32_t width);

// Bytes past the end of a packed row that packRgb may overwrite.
constexpr size_t kPackRgbSlack = 2;

// The RGB samples of `width` RGBA pixels.
// REQUIRES: `rgb` has room for width * 3 + kPackRgbSlack bytes.
void packRgb(const uint8_t* rgba, uint32_t width, uint8_t* rgb);

// Writes the Paeth residuals of `row` (`bytes` samples, bpp of them to a
// pixel) predicted from `above` (zeros above the first row) to
// out[0..bytes). `vector` chooses the SIMD code where the build has it;
// both give the same bytes, and the plain loop is kept for other targets
// and to measure against.
// REQUIRES: bytes is a multiple of bpp.
void paethRow(const uint8_t* row, const uint8_t* above, size_t bytes, int bpp, uint8_t* out, bool vector = true);

// zlib's adler32(adler, data, size), the checksum that ends the zlib
// stream, in SIMD code where the build has it.
uint32_t adler32Of(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PNG_ROWS_H
