// MediaInfoFormat: how `mediacapture info` prints a media description, as
// text for people or as one JSON object, and the escaping that keeps names
// received from the service from breaking either. Pure functions; any
// thread.
#ifndef MEDIACAPTURE_TOOL_MEDIA_INFO_FORMAT_H
#define MEDIACAPTURE_TOOL_MEDIA_INFO_FORMAT_H

#include <string>

#include <media/MediaCaptureTypes.h>

namespace android {
namespace tool {

// `text` as a JSON string literal, quotes included. Bytes that are not
// valid UTF-8 become U+FFFD, control characters \u escapes (or \n, \t ...).
std::string jsonString(const std::string& text);

// `text` safe to print on a terminal: valid UTF-8 kept, control characters
// and invalid bytes replaced by '?'.
std::string printable(const std::string& text);

// A frame rate num/den as a decimal with at most three places, trailing
// zeros dropped ("25", "29.97"); empty when either is not positive.
std::string formatRate(int32_t num, int32_t den);

// One JSON object and a newline: file, duration_ms (null when unknown),
// truncated, format, streams[] with index, type, codec, and width, height,
// fps, rotation, mirrored for video, sample_rate and channels for audio.
std::string formatInfoJson(const std::string& file, const CaptureMediaInfo& info);

// Lines for people: file, container, duration (and a note when the file is
// cut short), one line per stream.
std::string formatInfoText(const std::string& file, const CaptureMediaInfo& info);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_MEDIA_INFO_FORMAT_H
