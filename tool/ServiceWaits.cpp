#include "ServiceWaits.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace android {
namespace tool {

int progressTimeoutMs() {
    const char* text = getenv("MEDIACAPTURE_STALL_MS");
    if (text == nullptr || *text == '\0' || strlen(text) > 7) return kProgressTimeoutMs;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kProgressTimeoutMs;
        value = value * 10 + (*p - '0');
    }
    return value >= 100 && value <= 3600000 ? value : kProgressTimeoutMs;
}

bool fitsWebM(const CaptureStreamInfo& s) {
    const std::string codec = s.codec.c_str();
    switch (s.type) {
        case CAPTURE_STREAM_VIDEO: return codec == "vp8" || codec == "vp9" || codec == "av1";
        case CAPTURE_STREAM_AUDIO: return codec == "vorbis" || codec == "opus";
        case CAPTURE_STREAM_SUBTITLE: return codec == "webvtt";
        default: return true;
    }
}

}  // namespace tool
}  // namespace android
