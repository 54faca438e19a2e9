// Where formatted lines go: the live LogCaptures and stderr, both under one
// process-wide lock so captures and stderr see the same order and lines of
// concurrent threads never interleave. Any thread may call it.
#ifndef MC_PLATFORM_LOG_LOG_SINK_H
#define MC_PLATFORM_LOG_LOG_SINK_H

#include <string>

namespace android {
namespace log_internal {

// Hands message (without prefix) to every capture of tag and, when text is
// not empty, writes text to stderr with a single write(2) where the kernel
// allows it. Returns the number of bytes written or a negative errno.
int emit(int priority, const std::string& tag, const std::string& message, const std::string& text);

}  // namespace log_internal
}  // namespace android

#endif  // MC_PLATFORM_LOG_LOG_SINK_H
