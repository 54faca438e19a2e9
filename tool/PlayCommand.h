// PlayCommand: `mediacapture play`, the player: the video in a window as
// the capture service renders it into a buffer queue of the tool's, the
// keys of PlayControls.h, and captures of the marked window made by a
// second remote capture while the first one plays on.
//
// Runs on the main thread, once per process, and keeps it in one event
// loop until the user quits; binder threads (the service's events, the
// queue's frames) only wake that loop. In a build without SDL2 it says so
// and exits 2.
#ifndef MEDIACAPTURE_TOOL_PLAY_COMMAND_H
#define MEDIACAPTURE_TOOL_PLAY_COMMAND_H

#include <stdint.h>
#include <sys/stat.h>

#include "CommandLine.h"
#include "ExitCodes.h"

namespace android {
namespace tool {

class RunGuard;

// The source the command opened and checked. The caller keeps `fd`.
struct PlaySource {
    int fd = -1;
    struct stat st {};
    int64_t offset = 0;
    int64_t length = 0;
};

// Whether this build has the player.
bool playAvailable();

// quietService: see ServiceLink::connect.
ExitCode runPlay(const Options& options, const PlaySource& source, bool quietService, RunGuard& guard);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PLAY_COMMAND_H
