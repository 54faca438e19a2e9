// PngWriter: a frame from the capture service as a PNG image, encoded into
// memory with zlib, its strips of rows compressed on threads of their own
// (joined before it returns). Pure function of its input; any thread.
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
// a zlib failure. maxThreads bounds the threads that compress (this one
// included); 0 lets the encoder choose (up to 8, as the machine has). The
// file is the same whatever the number.
bool encodePng(const CaptureFrame& frame, std::vector<uint8_t>* out, std::string* error, unsigned maxThreads = 0);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PNG_WRITER_H
