// ServiceLink: the tool's way to a capture service for one run. Depending
// on the mode it uses the one published as "media.mediacapture", or starts
// `mediacaptured` and waits until the service is published.
//
// In auto mode with MEDIACAPTURE_LINGER above 0 (the default is 30) the
// service is started where the tool looks (BINDER_SERVICE_DIR, else the
// transport's default directory), detached, with `--exit-when-idle
// LINGER`: the next command finds it warm, and it leaves by itself once it
// has had no client for that long. Otherwise (embedded mode, or a linger of
// 0) it gets a private publication directory, and is stopped and its
// directory removed when the link goes or (on a signal) by the RunGuard.
//
// Made and used by the main thread.
#ifndef MEDIACAPTURE_TOOL_SERVICE_LINK_H
#define MEDIACAPTURE_TOOL_SERVICE_LINK_H

#include <memory>
#include <string>

#include "CommandLine.h"
#include "ExitCodes.h"

namespace android {
namespace tool {

class ChildProcess;
class PrivateDir;
class RunGuard;

class ServiceLink {
public:
    // Starts the guard's thread. Must run before anything in this process
    // uses binder: a service
    // started here is reached through BINDER_SERVICE_DIR, which binder reads
    // on first use. quietService: a started service's stdout and stderr go
    // to /dev/null. kExitOk with *out set, or kExitService with *error.
    static ExitCode connect(ServiceMode mode, bool quietService, RunGuard& guard,
                            std::unique_ptr<ServiceLink>* out, std::string* error);
    ~ServiceLink();

    // The tool run as a probe (`mediacapture --probe-service`, which the
    // tool runs itself): exit status 0 when a service is published where
    // this process looks, 1 otherwise.
    static bool isProbe(int argc, char** argv);
    static int probeMain();

    bool embedded() const { return mChild != nullptr; }

    // Whether the run uses a lingering service it found (auto mode): one
    // that may be leaving at the end of its idle time, and refuse this
    // run's session for that.
    bool mayReplaceLeaving() const { return mFoundLingering; }
    // For such a service that refused: waits (up to kLeaveWaitMs) for it to
    // be gone, then starts a lingering one as when none was found. Once
    // per run. kExitOk, or kExitService with *error.
    ExitCode replaceLeaving(std::string* error);
    static constexpr int kLeaveWaitMs = 6000;

    // MEDIACAPTURE_LINGER as seconds: a whole number from 0 to 604800, else
    // the default of 30.
    static int lingerSeconds(const char* text);

private:
    ServiceLink() = default;
    ExitCode startEmbedded(bool quiet, RunGuard& guard, std::string* error);
    ExitCode startLingering(int seconds, std::string* error);
    // Waits until a service is published, or mChild ends before that.
    ExitCode waitForPublication(const std::string& program, bool quiet, std::string* error);

    RunGuard* mGuard = nullptr;
    bool mFoundLingering = false;
    int mLinger = 0;  // seconds, in auto mode
    std::unique_ptr<PrivateDir> mDir;
    std::unique_ptr<ChildProcess> mChild;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_SERVICE_LINK_H
