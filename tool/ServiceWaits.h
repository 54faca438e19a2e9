// ServiceWaits: how long the tool's commands wait on the service, and the
// container rules a clip is checked against before the service is asked.
// Shared by the one-shot commands and the player so that both bound the
// same waits alike. Constants and pure functions; any thread.
#ifndef MEDIACAPTURE_TOOL_SERVICE_WAITS_H
#define MEDIACAPTURE_TOOL_SERVICE_WAITS_H

#include <media/MediaCaptureTypes.h>

namespace android {
namespace tool {

// Bounds of each wait on the service.
constexpr int kPrepareTimeoutMs = 30000;
constexpr int kStreamTimeoutMs = 30000;
constexpr int kRequestTimeoutMs = 30000;   // one synchronous request
constexpr int kProgressTimeoutMs = 60000;  // a clip with no progress for this long has stalled
// After a refused request, how long an error event explaining it may take.
constexpr int kExplainMs = 500;
// Closing a capture on a service already found not answering: the failure
// has been reported, so this wait is short and ends the run silently.
constexpr int kCloseAfterStallMs = 1000;

// How long a clip may go without a progress event: MEDIACAPTURE_STALL_MS
// when it holds a whole number from 100 to 3600000, else the default. Slow
// storage may want more; a script that would rather fail fast, less.
int progressTimeoutMs();

// Whether a WebM file may hold the stream's codec.
bool fitsWebM(const CaptureStreamInfo& s);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_SERVICE_WAITS_H
