#include "ServiceLink.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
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
const char kProbeArgument[] = "--probe-service";
// A started service publishes itself well within this.
const int kPublishTimeoutMs = 10000;
// The probe for a running service gives up after this (a service that
// accepts but never answers counts as none).
const int kProbeTimeoutMs = 3000;
// The lookup of a running service with --service existing.
const int kLookupTimeoutMs = 5000;
// How long a service started in auto mode stays after its last client.
const int kDefaultLingerSeconds = 30;
const int kMaxLingerSeconds = 604800;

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

// Whether this process has a single thread (a sanitizer's runtime may have
// started one of its own before main).
bool singleThreaded() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(tasks);
    return count == 1;
}

// Waits for the probe `pid`; true when it found a service.
bool probeAnswer(pid_t pid) {
    int status = 0;
    const long long deadline = monotonicMs() + kProbeTimeoutMs;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
        if (monotonicMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        sleepMs(1);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a service is published where this process would look, asked by
// another process so that this one has not yet used binder and can still
// be pointed at a directory of its own: a forked child while this process
// has one thread (the child may then do anything), else a copy of the tool
// run just for that (see probeMain). A probe that cannot run, or does not
// answer in time, counts as "none".
bool runningServiceFound() {
    if (singleThreaded()) {
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            _exit(ServiceLink::probeMain());
        }
        return probeAnswer(pid);
    }
    const std::string self = selfExecutable();
    if (self.empty()) return false;
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(kProbeArgument), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t reset;
    sigemptyset(&reset);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&reset, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return false;
    return probeAnswer(pid);
}

}  // namespace

int ServiceLink::lingerSeconds(const char* text) {
    if (text == nullptr || *text == '\0' || strlen(text) > 6) return kDefaultLingerSeconds;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kDefaultLingerSeconds;
        value = value * 10 + (*p - '0');
    }
    return value <= kMaxLingerSeconds ? value : kDefaultLingerSeconds;
}

bool ServiceLink::isProbe(int argc, char** argv) {
    return argc == 2 && strcmp(argv[1], kProbeArgument) == 0;
}

namespace {
int gProbeAnswer = 1;
}  // namespace

int ServiceLink::probeMain() {
    // Registered before binder starts, so that it runs after the
    // transport's own exit handler (which removes the probe's socket and
    // lock from the directory it shares with every later command) and ends
    // the probe there, with its answer and without static destructors.
    atexit([] { _exit(gProbeAnswer); });
    gProbeAnswer = published() ? 0 : 1;
    exit(gProbeAnswer);
}

ServiceLink::~ServiceLink() {
    if (mGuard != nullptr) {
        mGuard->setServiceGoneCheck(nullptr);
        mGuard->setService(nullptr, nullptr);
    }
    if (mChild != nullptr) mChild->stop(2000);
    if (mDir != nullptr) mDir->remove();
}

ExitCode ServiceLink::connect(ServiceMode mode, bool quietService, RunGuard& guard,
                              std::unique_ptr<ServiceLink>* out, std::string* error) {
    std::unique_ptr<ServiceLink> link(new ServiceLink());
    link->mGuard = &guard;
    // With a linger the run uses the default directory whatever it finds
    // there (the service it finds, or one it starts to linger), so it looks
    // for itself; without one it may yet need a directory of its own, so
    // another process looks. That probe may fork while this process has one
    // thread: the guard's thread comes after it, before anything that needs it.
    bool found = false;
    const int linger = mode == ServiceMode::Auto ? lingerSeconds(getenv("MEDIACAPTURE_LINGER")) : 0;
    if (mode == ServiceMode::Auto && linger == 0) found = runningServiceFound();
    guard.startThread();
    if (mode == ServiceMode::Auto && linger > 0) {
        guard.arm(kLookupTimeoutMs, "looking it up");
        found = published();
        guard.disarm();
    }
    switch (mode) {
        case ServiceMode::Existing: {
            // A publisher that accepts and never answers must not hold the
            // run: the lookup gives up on its own, and the watchdog bounds it
            // in case it does not.
            guard.arm(kLookupTimeoutMs, "looking it up");
            const bool there = published();
            guard.disarm();
            if (!there) {
                *error = "no capture service is running or answering (nothing that answers publishes " +
                         std::string(kServiceName) + " in " + directoryInUse() + ")";
                return kExitService;
            }
            break;
        }
        case ServiceMode::Auto: {
            link->mLinger = linger;
            link->mFoundLingering = found && linger > 0;
            if (found) break;
            if (linger == 0) {
                const ExitCode code = link->startEmbedded(quietService, guard, error);
                if (code != kExitOk) return code;
                break;
            }
            const ExitCode code = link->startLingering(linger, error);
            if (code != kExitOk) return code;
            break;
        }
        case ServiceMode::Embedded: {
            const ExitCode code = link->startEmbedded(quietService, guard, error);
            if (code != kExitOk) return code;
            break;
        }
    }
    // For the steps that would wait for a service to be published again
    // (the library's lookup does): one started for the run has gone when
    // it exits, a running one when its publication does.
    if (ChildProcess* child = link->mChild.get()) {
        guard.setServiceGoneCheck([child] { return child->hasExited(nullptr); });
    } else {
        guard.setServiceGoneCheck([] { return !published(); });
    }
    *out = std::move(link);
    return kExitOk;
}

ExitCode ServiceLink::replaceLeaving(std::string* error) {
    mFoundLingering = false;
    // A leaving service removes its publication within its shutdown bound
    // (5 s); a new one could not publish the name before that.
    const long long deadline = monotonicMs() + kLeaveWaitMs;
    while (published()) {
        if (monotonicMs() > deadline) {
            *error = "the capture service refused a session and did not leave";
            return kExitService;
        }
        sleepMs(5);
    }
    return startLingering(mLinger, error);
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
    return waitForPublication(program, quiet, error);
}

ExitCode ServiceLink::startLingering(int seconds, std::string* error) {
    const std::string program = findServiceExecutable(getenv("MEDIACAPTURED"), selfExecutable(), getenv("PATH"), error);
    if (program.empty()) return kExitService;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    // Not the run's: no signal of the run's stops it, and its output goes
    // nowhere whatever the run's does (it outlives the run's stderr).
    mChild = ChildProcess::spawn(program, {program, "--exit-when-idle", std::to_string(seconds)}, env, true, error,
                                 ChildProcess::kDetached);
    if (mChild == nullptr) return kExitService;
    const ExitCode code = waitForPublication(program, false, error);
    // Published: by this child, or by another tool's that got there first
    // (this one then exits, refused). Either way the service is not this
    // run's to stop. One that never published is.
    if (code == kExitOk) {
        mChild->release();
    } else {
        mChild->stop(2000);
    }
    mChild.reset();
    return code;
}

ExitCode ServiceLink::waitForPublication(const std::string& program, bool quiet, std::string* error) {
    const long long deadline = monotonicMs() + kPublishTimeoutMs;
    for (;;) {
        if (published()) return kExitOk;
        std::string how;
        if (mChild->hasExited(&how)) {
            // Another tool's service may have taken the name meanwhile.
            if (published()) return kExitOk;
            *error = program + " " + how + " before publishing the service" +
                     (quiet ? " (set ANDROID_LOG_TAGS='*:w' to see its log)" : "");
            return kExitService;
        }
        if (monotonicMs() > deadline) {
            *error = program + " did not publish the service within " + std::to_string(kPublishTimeoutMs / 1000) +
                     " s";
            return kExitService;
        }
        // The service takes tens of milliseconds to start; a finer poll
        // would only cost it CPU.
        sleepMs(2);
    }
}

}  // namespace tool
}  // namespace android
