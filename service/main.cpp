// mediacaptured: the capture service. Publishes "media.mediacapture" with
// the binder transport between processes (the publication directory is
// BINDER_SERVICE_DIR, else the user's default) and serves its clients on
// the binder thread pool until SIGTERM or SIGINT, when it finishes every
// capture in progress (so each output file is complete), gives up on
// events its clients do not take within 2 s, removes its files from the
// publication directory and exits 0, within 5 s of the signal whatever its
// clients do. With --exit-when-idle SECONDS it also leaves that way by
// itself once it has had no session for that long (a service started on
// demand by the tool, kept warm for the next command).
#define LOG_TAG "mediacaptured"

#include <malloc.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log.h>

#include "MediaCaptureService.h"

extern "C" {
#include <libavutil/log.h>
}

#ifndef MC_VERSION
#define MC_VERSION "unknown"
#endif

using namespace android;

namespace {

const char kUsage[] =
        "usage: mediacaptured [--exit-when-idle SECONDS] [--help] [--version]\n"
        "\n"
        "The media capture service: publishes \"media.mediacapture\" and serves\n"
        "the clients that find it (applications of the mediacapture library and\n"
        "the mediacapture tool), each with a capture of its own. It runs until\n"
        "SIGTERM or SIGINT; captures in progress are finished first, and it\n"
        "is gone within 5 s.\n"
        "\n"
        "  --exit-when-idle SECONDS  also leave, in the same order, once no client\n"
        "                            has had a session for SECONDS (1 to 604800)\n"
        "\n"
        "Environment:\n"
        "  BINDER_SERVICE_DIR  the directory where services are published\n"
        "                      (default: $XDG_RUNTIME_DIR/binder, else /tmp/binder-UID)\n"
        "  ANDROID_LOG_TAGS    log levels per tag, e.g. 'mediacaptured:v *:w';\n"
        "                      FFmpeg's own messages have the tag ffmpeg (debug)\n"
        "\n"
        "Exit status: 0 after a signal, 1 when the service cannot be published,\n"
        "2 for a usage error.\n";

// FFmpeg's own messages go to the platform log under a tag of their own at
// debug priority, so none shows unless asked for (ANDROID_LOG_TAGS
// 'ffmpeg:d'): they can quote bits of the media they complain about.
void ffmpegLog(void* avcl, int level, const char* fmt, va_list args) {
    if (level > av_log_get_level()) return;
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(avcl, level, fmt, args, line, sizeof(line), &printPrefix);
    size_t n = strlen(line);
    while (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0) __android_log_print(ANDROID_LOG_DEBUG, "ffmpeg", "%s", line);
}

// The shutdown on a signal ends in exit(0) from whichever thread gets
// there first: the orderly one once every session is released, or the
// watchdog. exit() runs the transport's handler that removes this process's
// files from the publication directory.
constexpr int kShutdownGiveUpMs = 4500;
// A last resort for an exit() that does not end the process by then.
constexpr int kShutdownLastMs = 4900;
std::atomic<bool> gLeaving{false};

[[noreturn]] void leave() {
    if (gLeaving.exchange(true)) {
        // The other thread is leaving already.
        for (;;) pause();
    }
    fflush(nullptr);
    exit(0);
}

// Registered before the transport starts, so it runs after the transport's
// own handler has removed the files: the process ends there, without the
// destructors of statics made before, which threads still at work (a
// sender stuck on a client, the binder threads) may be using.
void endWithoutDestructors() {
    if (!gLeaving.load()) return;
    fflush(nullptr);
    _exit(0);
}

void watchShutdown() {
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownGiveUpMs));
    if (!gLeaving.load()) {
        ALOGW("mediacaptured: not finished %d ms after the signal; leaving anyway",
              kShutdownGiveUpMs);
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownLastMs - kShutdownGiveUpMs));
            _exit(0);
        }).detach();
        leave();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kShutdownLastMs - kShutdownGiveUpMs));
    _exit(0);
}

// Counts from the start, so that a service nobody came to goes too. The
// service closes before it leaves, in one step with the test that no
// session is alive, and stays published, refusing, for kClosedGraceMs: a
// client that looked it up just before is refused its session (and a tool
// starts a new service) rather than finding the name gone half-way, and is
// never given a session that the leaving ends.
constexpr int kClosedGraceMs = 200;

void watchIdle(sp<MediaCaptureService> service, int idleSeconds) {
    using Clock = std::chrono::steady_clock;
    const auto idle = std::chrono::seconds(idleSeconds);
    auto lastBusy = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = Clock::now();
        if (service->sessionCount() > 0) {
            lastBusy = now;
            continue;
        }
        if (now - lastBusy >= idle && !gLeaving.load() && service->closeIfIdle()) {
            ALOGI("mediacaptured: no session for %d s; leaving", idleSeconds);
            std::this_thread::sleep_for(std::chrono::milliseconds(kClosedGraceMs));
            leave();
        }
    }
}

// A whole number of seconds from 1 to a week, or -1.
int parseIdleSeconds(const char* text) {
    if (text == nullptr || *text == '\0' || strlen(text) > 6) return -1;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
    }
    return value >= 1 && value <= 604800 ? value : -1;
}

} // namespace

int main(int argc, char** argv) {
    int idleSeconds = 0;  // 0: only a signal ends the service
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--exit-when-idle") == 0 || strncmp(argv[i], "--exit-when-idle=", 17) == 0) {
            const char* value = argv[i][16] == '=' ? argv[i] + 17 : (i + 1 < argc ? argv[++i] : nullptr);
            idleSeconds = parseIdleSeconds(value);
            if (idleSeconds < 0) {
                fprintf(stderr, "mediacaptured: --exit-when-idle takes whole seconds from 1 to 604800\n%s", kUsage);
                return 2;
            }
            continue;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("mediacaptured %s\n", MC_VERSION);
            return 0;
        }
        fprintf(stderr, "mediacaptured: unknown argument '%s'\n%s", argv[i], kUsage);
        return 2;
    }

    // Whatever descriptors the starter left open (a lock it holds, a pipe
    // it waits on for its end) are not ours to keep for the life of a
    // daemon.
    closefrom(STDERR_FILENO + 1);

    av_log_set_callback(&ffmpegLog);

    // Sessions come and go on many threads; with an allocator arena for
    // each, what a burst of clients freed stays scattered over all of them
    // and the service never shrinks back. A few arenas are enough for the
    // threads that allocate at once.
    mallopt(M_ARENA_MAX, 4);

    // Pictures, packets and frame heaps come and go with every session:
    // blocks of that size are mapped on their own and given back to the
    // system when freed. (By default the threshold rises to the largest
    // block freed, after which such blocks stay in the heap of whichever
    // thread freed them, and the service keeps the memory of its busiest
    // moment for good.)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);

    // The signals are taken by a thread of their own; every other thread
    // (the binder pool included, made after this) leaves them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away while we write to it must not end us.
    signal(SIGPIPE, SIG_IGN);
    atexit(endWithoutDestructors);

    sp<MediaCaptureService> service = new MediaCaptureService();
    const status_t err =
            defaultServiceManager()->addService(String16("media.mediacapture"), service);
    if (err != OK) {
        const char* why = err == ALREADY_EXISTS      ? "another live process already publishes it"
                          : err == PERMISSION_DENIED ? "the publication directory is refused (see the line above)"
                          : err == BAD_VALUE         ? "the publication directory is not usable (see the line above)"
                                                     : "the transport refused it";
        fprintf(stderr, "mediacaptured: cannot publish media.mediacapture: %s (%s)\n", why,
                statusToString(err).c_str());
        return 1;
    }
    ALOGI("mediacaptured %s: published media.mediacapture", MC_VERSION);

    std::thread([service, stopSignals] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        std::thread(watchShutdown).detach();
        ALOGI("mediacaptured: signal %d, finishing %zu session(s)", sig, service->sessionCount());
        service->releaseAll();
        ALOGI("mediacaptured: every session finished; leaving");
        leave();
    }).detach();

    if (idleSeconds > 0) std::thread(watchIdle, service, idleSeconds).detach();

    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
