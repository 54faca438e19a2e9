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
    const ExitCode code = runCommand(parsed.options, quiet, guard);
    guard.finish();
    fflush(stdout);
    fflush(stderr);
    // Binder threads may still be running: end without static destructors.
    _exit(code);
}
