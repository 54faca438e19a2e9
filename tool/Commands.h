// Commands: the things the tool does (info, frame, clip, sheet), each a run
// of MediaCapture requests against the capture service, from opening the
// source to the files or text it produces. Run on the main thread, once per
// process (a run of frames writes its files on a thread of its own, joined
// before it returns); messages go to stderr, data to stdout.
#ifndef MEDIACAPTURE_TOOL_COMMANDS_H
#define MEDIACAPTURE_TOOL_COMMANDS_H

#include "CommandLine.h"
#include "ExitCodes.h"

namespace android {
namespace tool {

class RunGuard;

// quietService: see ServiceLink::connect.
ExitCode runCommand(const Options& options, bool quietService, RunGuard& guard);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_COMMANDS_H
