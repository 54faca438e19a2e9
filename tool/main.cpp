// mediacapture: the command-line tool. Parses the arguments, sets up the
// run's guard (signals, watchdog, clean-up) and runs one command.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "RunGuard.h"
#include "ServiceLink.h"

using namespace android::tool;

namespace {

int gExitCode = 0;

// Registered before binder is first used, so that exit() runs the
// transport's own handler first (it removes this process's socket and lock
// from the publication directory, which a lingering service shares with
// every later command) and then ends the process here, without the static
// destructors that binder threads still at work may be using.
void endWithoutDestructors() {
    fflush(stdout);
    fflush(stderr);
    _exit(gExitCode);
}

}  // namespace

int main(int argc, char** argv) {
    if (ServiceLink::isProbe(argc, argv)) {
        setenv("ANDROID_LOG_TAGS", "*:s", 0);
        _exit(ServiceLink::probeMain());
    }
    // Before any thread exists, so that every thread inherits the mask.
    RunGuard::blockSignals();

    std::vector<std::string> args(argv, argv + argc);
    const ParseResult parsed = parseCommandLine(args);
    switch (parsed.action) {
        case ParseResult::Help:
        case ParseResult::Version:
            fputs(parsed.text.c_str(), stdout);
            return fflush(stdout) == 0 ? kExitOk : kExitOutput;
        case ParseResult::Usage:
            fprintf(stderr, "mediacapture: %s\n", parsed.text.c_str());
            return kExitUsage;
        case ParseResult::Run:
            break;
    }

    // The platform log writes to stderr; unless someone asked for it, it
    // would mix with the tool's one-line messages. The same choice quiets a
    // service started for the run.
    const bool quiet = getenv("ANDROID_LOG_TAGS") == nullptr;
    if (quiet) setenv("ANDROID_LOG_TAGS", "*:s", 1);

    RunGuard& guard = RunGuard::instance();
    atexit(endWithoutDestructors);
    const ExitCode code = runCommand(parsed.options, quiet, guard);
    guard.finish();
    gExitCode = code;
    exit(code);
}
