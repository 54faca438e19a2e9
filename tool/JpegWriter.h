// JpegWriter: a frame from the capture service as a baseline JPEG, encoded
// into memory with libjpeg-turbo (4:2:0 chroma, as cameras and players
// expect). JPEG has no transparency: a frame with some is laid over black,
// as a player shows it. Pure function of its input; any thread, each call
// with an encoder of its own.
#ifndef MEDIACAPTURE_TOOL_JPEG_WRITER_H
#define MEDIACAPTURE_TOOL_JPEG_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include <media/MediaCaptureTypes.h>

namespace android {
namespace tool {

// Encodes `frame` (a parsed, checked CaptureFrame) at `quality` (1..100).
// False with *error when it is not a frame or the encoder fails.
bool encodeJpeg(const CaptureFrame& frame, int quality, std::vector<uint8_t>* out, std::string* error);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_JPEG_WRITER_H
