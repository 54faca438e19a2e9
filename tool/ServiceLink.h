// ServiceLink: the tool's way to a capture service for one run. Depending
// on the mode it uses the one published as "media.mediacapture", or starts
// `mediacaptured` with a private publication directory and waits until the
// service is published there. A service so started is stopped, and its
// directory removed, when the link goes or (on a signal) by the RunGuard.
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

private:
    ServiceLink() = default;
    ExitCode startEmbedded(bool quiet, RunGuard& guard, std::string* error);

    RunGuard* mGuard = nullptr;
    std::unique_ptr<PrivateDir> mDir;
    std::unique_ptr<ChildProcess> mChild;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_SERVICE_LINK_H
