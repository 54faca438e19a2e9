// ExitCodes: the tool's exit statuses, and the one place where what the
// capture service reports (error events, request statuses) becomes an exit
// status and a message. Pure functions; any thread.
#ifndef MEDIACAPTURE_TOOL_EXIT_CODES_H
#define MEDIACAPTURE_TOOL_EXIT_CODES_H

#include <stdint.h>

#include <string>

namespace android {
namespace tool {

enum ExitCode {
    kExitOk = 0,
    kExitUsage = 2,        // a bad command line, a negative time, --from not before --to
    kExitFile = 3,         // the source is missing or cannot be read
    kExitMedia = 4,        // not media, unsupported, or a wrong --offset
    kExitRange = 5,        // a time or window outside the source
    kExitOutput = 6,       // the output cannot be written
    kExitService = 7,      // no service, or it failed or died
    kExitInterrupted = 130,
};

// An error event (CAPTURE_MSG_ERROR) from the service or, for
// CAPTURE_ERROR_SERVER_DIED, from the client library.
struct ErrorOutcome {
    ExitCode code;
    std::string message;  // without the "mediacapture: " prefix
};
ErrorOutcome outcomeForErrorEvent(int32_t ext1, int32_t ext2);

// The media library's error code carried in ext2, readable: the text the
// library itself gives for it (strerror for errno values), a number for a
// code it does not name, or empty for 0.
std::string describeMediaError(int32_t code);

// A request that returned `status` with no error event to explain it:
// what went wrong while doing `what` ("preparing", "starting the clip").
// A refusal of the request's arguments (BAD_VALUE) exits with `refused`;
// a dead or failing service with kExitService.
ErrorOutcome outcomeForStatus(int32_t status, const std::string& what, ExitCode refused);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_EXIT_CODES_H
