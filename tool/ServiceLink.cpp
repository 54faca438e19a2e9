#include "ServiceLink.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <binder/IServiceManager.h>

#include "RunGuard.h"
#include "ServiceProcess.h"

extern char** environ;

namespace android {
namespace tool {

namespace {

const char kServiceName[] = "media.mediacapture";
// A started service publishes itself well within this.
const int kPublishTimeoutMs = 10000;
// The probe for a running service gives up after this (a service that
// accepts but never answers counts as none).
const int kProbeTimeoutMs = 3000;

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool published() {
    return defaultServiceManager()->checkService(String16(kServiceName)) != nullptr;
}

std::string directoryInUse() {
    const char* dir = getenv("BINDER_SERVICE_DIR");
    return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string("the default directory");
}

// Whether a service is published where this process would look, asked from
// a forked child so that this process has not yet used binder (and can
// still be pointed at a directory of its own). The process has no other
// thread yet, so the child may do anything.
bool runningServiceFound() {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        _exit(published() ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0;; waited += 2) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        if (waited >= kProbeTimeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        sleepMs(2);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ServiceLink::~ServiceLink() {
    if (mGuard != nullptr) mGuard->setService(nullptr, nullptr);
    if (mChild != nullptr) mChild->stop(2000);
    if (mDir != nullptr) mDir->remove();
}

ExitCode ServiceLink::connect(ServiceMode mode, bool quietService, RunGuard& guard,
                              std::unique_ptr<ServiceLink>* out, std::string* error) {
    std::unique_ptr<ServiceLink> link(new ServiceLink());
    link->mGuard = &guard;
    switch (mode) {
        case ServiceMode::Existing:
            if (!published()) {
                *error = "no capture service is running (nothing publishes " + std::string(kServiceName) +
                         " in " + directoryInUse() + ")";
                return kExitService;
            }
            break;
        case ServiceMode::Auto:
            if (runningServiceFound()) break;
            [[fallthrough]];
        case ServiceMode::Embedded: {
            const ExitCode code = link->startEmbedded(quietService, guard, error);
            if (code != kExitOk) return code;
            break;
        }
    }
    *out = std::move(link);
    return kExitOk;
}

ExitCode ServiceLink::startEmbedded(bool quiet, RunGuard& guard, std::string* error) {
    const std::string program = findServiceExecutable(getenv("MEDIACAPTURED"), selfExecutable(), getenv("PATH"), error);
    if (program.empty()) return kExitService;
    mDir = PrivateDir::create(getenv("TMPDIR"), error);
    if (mDir == nullptr) return kExitService;
    // For this process too: binder has not been used yet and reads it on
    // first use.
    setenv("BINDER_SERVICE_DIR", mDir->path().c_str(), 1);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    mChild = ChildProcess::spawn(program, {program}, env, quiet, error);
    if (mChild == nullptr) return kExitService;
    guard.setService(mChild.get(), mDir.get());

    const long long deadline = monotonicMs() + kPublishTimeoutMs;
    for (;;) {
        if (published()) return kExitOk;
        std::string how;
        if (mChild->hasExited(&how)) {
            *error = program + " " + how + " before publishing the service" +
                     (quiet ? " (set ANDROID_LOG_TAGS='*:w' to see its log)" : "");
            return kExitService;
        }
        if (monotonicMs() > deadline) {
            *error = program + " did not publish the service within " + std::to_string(kPublishTimeoutMs / 1000) +
                     " s";
            return kExitService;
        }
        sleepMs(5);
    }
}

}  // namespace tool
}  // namespace android
