// PngWriter: a frame from the capture service as a PNG image, encoded by
// libpng into memory. Pure function of its input; any thread.
#ifndef MEDIACAPTURE_TOOL_PNG_WRITER_H
#define MEDIACAPTURE_TOOL_PNG_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include <media/MediaCaptureTypes.h>

namespace android {
namespace tool {

// Encodes `frame` (a parsed, checked CaptureFrame). A frame whose pixels
// are all opaque is written as RGB, otherwise as RGBA. False with *error on
// a libpng failure.
bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PNG_WRITER_H
