#include "Commands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "CaptureEvents.h"
#include "CaptureWindow.h"
#include "MediaInfoFormat.h"
#include "OutputFile.h"
#include "PlayCommand.h"
#include "PngWriter.h"
#include "Progress.h"
#include "RunGuard.h"
#include "ServiceLink.h"
#include "UniqueFd.h"

namespace android {
namespace tool {

namespace {

// Bounds of each wait on the service.
const int kPrepareTimeoutMs = 30000;
const int kStreamTimeoutMs = 30000;
const int kRequestTimeoutMs = 30000;   // one synchronous request
const int kFrameTimeoutMs = 60000;     // decoding up to a frame
const int kProgressTimeoutMs = 60000;  // a clip with no progress for this long has stalled
// After a refused request, how long an error event explaining it may take.
const int kExplainMs = 500;
// Closing a capture on a service already found not answering: the failure
// has been reported, so this wait is short and ends the run silently.
const int kCloseAfterStallMs = 1000;

// How long a clip may go without a progress event: MEDIACAPTURE_STALL_MS
// when it holds a whole number from 100 to 3600000, else the default. Slow
// storage may want more; a script that would rather fail fast, less.
int progressTimeoutMs() {
    const char* text = getenv("MEDIACAPTURE_STALL_MS");
    if (text == nullptr || *text == '\0' || strlen(text) > 7) return kProgressTimeoutMs;
    int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return kProgressTimeoutMs;
        value = value * 10 + (*p - '0');
    }
    return value >= 100 && value <= 3600000 ? value : kProgressTimeoutMs;
}

ExitCode fail(ExitCode code, const std::string& message) {
    if (!RunGuard::interrupted()) fprintf(stderr, "mediacapture: %s\n", message.c_str());
    return code;
}

struct Source {
    UniqueFd fd;
    struct stat st {};
    int64_t offset = 0;
    int64_t length = 0;
};

ExitCode openSource(const Options& o, Source* src) {
    const std::string& path = o.file;
    src->fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!src->fd.ok()) return fail(kExitFile, printable(path) + ": " + strerror(errno));
    if (fstat(src->fd.get(), &src->st) != 0) return fail(kExitFile, printable(path) + ": " + strerror(errno));
    if (S_ISDIR(src->st.st_mode)) return fail(kExitFile, printable(path) + ": is a directory");
    if (!S_ISREG(src->st.st_mode)) return fail(kExitFile, printable(path) + ": is not a regular file");
    const int flags = fcntl(src->fd.get(), F_GETFL);
    if (flags >= 0) fcntl(src->fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    const int64_t size = src->st.st_size;
    if (size == 0) return fail(kExitMedia, printable(path) + ": is empty, not media");
    if (o.offset >= size) {
        return fail(kExitMedia, "--offset " + std::to_string(o.offset) + " lies at or past the end of " +
                                        printable(path) + " (" + std::to_string(size) + " bytes)");
    }
    char byte;
    if (pread(src->fd.get(), &byte, 1, o.offset) < 0) {
        return fail(kExitFile, printable(path) + ": " + strerror(errno));
    }
    src->offset = o.offset;
    src->length = (o.length < 0 || o.length > size - o.offset) ? size - o.offset : o.length;
    return kExitOk;
}

// The run's MediaCapture and what it has heard.
class Session {
public:
    Session(RunGuard& guard, std::string file) : mGuard(guard), mFile(std::move(file)) {}
    ~Session() { close(); }

    ExitCode openAndPrepare(const Source& src);
    // Starts the stream; with waitUntilReady, until the service reports it
    // ready (which a capture needs, a frame does not).
    ExitCode startStream(bool waitUntilReady);
    // A request that did not succeed: the error event that explains it if
    // one comes soon, else `fallback`.
    ExitCode explain(const ErrorOutcome& fallback);
    ExitCode fromReport(const CaptureReport& report);
    void close();
    // The service has stopped answering (reported already): close() then
    // waits only briefly, and silently.
    void markStalled() { mStalled = true; }
    RunGuard& guard() { return mGuard; }

    sp<MediaCapture> capture;
    sp<CaptureEvents> events;
    CaptureReport prepared;

private:
    RunGuard& mGuard;
    const std::string mFile;  // the source's name, for messages
    bool mStalled = false;
};

ExitCode Session::fromReport(const CaptureReport& report) {
    const ErrorOutcome outcome = outcomeForErrorEvent(report.errorExt1, report.errorExt2);
    // What is wrong with the source is said of the source by name.
    if (outcome.code == kExitMedia && !mFile.empty()) return fail(outcome.code, printable(mFile) + ": " + outcome.message);
    return fail(outcome.code, outcome.message);
}

ExitCode Session::explain(const ErrorOutcome& fallback) {
    bool timedOut = false;
    const CaptureReport r = events->waitUntil([](const CaptureReport& s) { return s.error; }, kExplainMs, &timedOut);
    if (r.error) return fromReport(r);
    return fail(fallback.code, fallback.message);
}

ExitCode Session::openAndPrepare(const Source& src) {
    ProcessState::self()->startThreadPool();
    events = new CaptureEvents();
    mGuard.armWatching(kRequestTimeoutMs, "connecting to it");
    capture = new MediaCapture();
    capture->setListener(events);
    mGuard.disarm();

    // A duplicate: MediaCapture closes the descriptor it is given on one of
    // its errors, and the source's own must never be closed twice.
    UniqueFd dup(fcntl(src.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!dup.ok()) return fail(kExitFile, std::string("cannot duplicate the source: ") + strerror(errno));
    mGuard.arm(kRequestTimeoutMs, "opening the source");
    const status_t err = capture->setDataSource(dup.get(), src.offset, src.length);
    mGuard.disarm();
    if (err == CAPTURE_UNKNOWN_ERROR) {
        (void)dup.release();  // possibly closed by MediaCapture; a leak at worst
        return explain({kExitService, "the capture service made no capture for this client"});
    }
    if (err != OK) return explain(outcomeForStatus(err, "opening the source", kExitMedia));

    mGuard.arm(kRequestTimeoutMs, "preparing the source");
    const status_t perr = capture->prepare();
    mGuard.disarm();
    if (perr != OK) return explain(outcomeForStatus(perr, "preparing the source", kExitMedia));

    bool timedOut = false;
    prepared = events->waitUntil([](const CaptureReport& r) { return r.prepared || r.error; }, kPrepareTimeoutMs,
                                 &timedOut);
    if (prepared.error) return fromReport(prepared);
    if (timedOut) {
        markStalled();
        return fail(kExitService, "the capture service did not finish preparing within " +
                                          std::to_string(kPrepareTimeoutMs / 1000) + " s");
    }
    return kExitOk;
}

ExitCode Session::startStream(bool waitUntilReady) {
    mGuard.arm(kRequestTimeoutMs, "starting the stream");
    const status_t err = capture->start();
    mGuard.disarm();
    if (err != OK) return explain(outcomeForStatus(err, "starting the stream", kExitMedia));
    if (!waitUntilReady) return kExitOk;
    bool timedOut = false;
    const CaptureReport r = events->waitUntil([](const CaptureReport& s) { return s.streamReady || s.error; },
                                              kStreamTimeoutMs, &timedOut);
    if (r.error) return fromReport(r);
    if (timedOut) {
        markStalled();
        return fail(kExitService, "the stream did not become ready within " +
                                          std::to_string(kStreamTimeoutMs / 1000) + " s");
    }
    return kExitOk;
}

void Session::close() {
    if (capture == nullptr) return;
    if (mStalled) {
        mGuard.arm(kCloseAfterStallMs, nullptr);
    } else {
        mGuard.arm(kRequestTimeoutMs, "closing the capture");
    }
    capture->stop();
    capture->disconnect();
    capture->setListener(nullptr);
    capture.clear();
    IPCThreadState::self()->flushCommands();
    mGuard.disarm();
}

bool hasVideo(const CaptureMediaInfo& info) {
    for (const CaptureStreamInfo& s : info.streams) {
        if (s.type == CAPTURE_STREAM_VIDEO) return true;
    }
    return false;
}

// Codecs a WebM file may hold.
bool fitsWebM(const CaptureStreamInfo& s) {
    const std::string codec = s.codec.c_str();
    switch (s.type) {
        case CAPTURE_STREAM_VIDEO: return codec == "vp8" || codec == "vp9" || codec == "av1";
        case CAPTURE_STREAM_AUDIO: return codec == "vorbis" || codec == "opus";
        case CAPTURE_STREAM_SUBTITLE: return codec == "webvtt";
        default: return true;
    }
}

ExitCode writeStdout(const std::string& text) {
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        return fail(kExitOutput, std::string("cannot write to stdout: ") + strerror(errno));
    }
    return kExitOk;
}

std::string secondsText(long long ms) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld.%03lld s", ms / 1000, ms % 1000);
    return buf;
}

// --- the commands ---------------------------------------------------------------

ExitCode runInfo(const Options& o, Session& session) {
    const CaptureReport& r = session.prepared;
    if (!r.haveInfo) return fail(kExitService, "the capture service sent no media description");
    return writeStdout(o.json ? formatInfoJson(o.file, r.info) : formatInfoText(o.file, r.info));
}

ExitCode runFrame(const Options& o, Session& session, OutputFile& output) {
    const CaptureReport& r = session.prepared;
    if (r.haveInfo) {
        if (!hasVideo(r.info)) return fail(kExitMedia, printable(o.file) + " has no video stream");
        const WindowDecision d = decideFrameTime(o.atMs, r.info.durationMs);
        if (d.code != kExitOk) return fail(d.code, d.message);
    }
    session.capture->setParameter(CAPTURE_PARAM_FRAME_MODE,
                                  o.fast ? CAPTURE_FRAME_MODE_KEYFRAME : CAPTURE_FRAME_MODE_EXACT);
    session.capture->setParameter(CAPTURE_PARAM_MAX_FRAME_SIDE, o.maxSize);
    // A frame needs a started stream, not a ready one: waiting for the
    // ready report would only add the service's first decode to the run.
    ExitCode code = session.startStream(false);
    if (code != kExitOk) return code;

    RunGuard& guard = session.guard();
    guard.arm(kFrameTimeoutMs, "decoding the frame");
    status_t refusal = OK;
    sp<IMemory> memory = session.capture->getCaptureFrame(o.atMs, &refusal);
    guard.disarm();
    if (memory == nullptr) {
        std::string why = "the capture service gave no frame at " + std::to_string(o.atMs) + " ms";
        // The service bounds the frames a client holds at once and says
        // NO_MEMORY past it, or when it is out of memory itself.
        if (refusal == NO_MEMORY) why += ": the service has no memory to spare for another frame";
        return session.explain({kExitMedia, why});
    }
    // An error reported meanwhile (the stream failed, the service died)
    // outweighs the frame.
    const CaptureReport after = session.events->snapshot();
    if (after.error) return session.fromReport(after);
    CaptureFrame frame;
    if (!parseCaptureFrame(memory->pointer(), memory->size(), &frame)) {
        return fail(kExitService, "the capture service sent a malformed frame");
    }
    std::vector<uint8_t> png;
    std::string error;
    if (!encodePng(frame, &png, &error)) return fail(kExitOutput, "cannot encode the PNG: " + error);
    memory.clear();

    if (!output.beginWrite(&error) || !output.writeAll(png.data(), png.size(), &error) || !output.commit(&error)) {
        output.discard();
        return fail(kExitOutput, "cannot write " + printable(error));
    }
    const long long ptsMs = frame.ptsUs / 1000;
    return writeStdout(output.path() + ": " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                       ", the frame at " + secondsText(ptsMs) + "\n");
}

int terminalColumns() {
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

const char* containerTitle(ClipContainer c) {
    switch (c) {
        case ClipContainer::Mp4: return "MP4";
        case ClipContainer::Matroska: return "Matroska";
        case ClipContainer::WebM: return "WebM";
    }
    return "the container";
}

// The service's refusal of a stream the output's container cannot hold,
// said of that stream and the container, with a way out.
std::string containerRefusal(const Options& o, const CaptureReport& prepared, int32_t streamIndex) {
    std::string what = "a stream";
    if (prepared.haveInfo) {
        for (const CaptureStreamInfo& s : prepared.info.streams) {
            if (s.index != streamIndex) continue;
            what = "the " + std::string(captureStreamTypeName(s.type)) + " stream " + std::to_string(s.index) +
                   " (" + printable(s.codec.c_str()) + ")";
        }
    }
    std::string text = containerTitle(o.container) + std::string(" cannot hold ") + what +
                       " of this source (copied as it is)";
    if (o.container != ClipContainer::Matroska) text += "; write .mkv instead";
    return text;
}

ExitCode runClip(const Options& o, Session& session, OutputFile& output) {
    const CaptureReport& r = session.prepared;
    int32_t fromMs = o.fromMs;
    int32_t toMs = o.toMs;
    if (r.haveInfo) {
        const WindowDecision d = decideClipWindow(o.fromMs, o.toMs, r.info.durationMs);
        if (d.code != kExitOk) return fail(d.code, d.message);
        toMs = d.toMs;
        if (d.cut) {
            fprintf(stderr, "mediacapture: the window runs past the end of the source; cut at %d ms\n", toMs);
        }
        if (o.container == ClipContainer::WebM) {
            for (const CaptureStreamInfo& s : r.info.streams) {
                if (!fitsWebM(s)) {
                    return fail(kExitMedia, "WebM cannot hold the " + std::string(captureStreamTypeName(s.type)) +
                                                    " codec " + printable(s.codec.c_str()) +
                                                    " of this source (copied as it is); write .mkv instead");
                }
            }
        }
    }
    session.capture->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, o.container == ClipContainer::Mp4
                                                                       ? CAPTURE_OUTPUT_FORMAT_MP4
                                                                       : CAPTURE_OUTPUT_FORMAT_MATROSKA);
    std::string error;
    if (!output.beginWrite(&error)) return fail(kExitOutput, "cannot write " + printable(error));
    RunGuard& guard = session.guard();
    guard.arm(kRequestTimeoutMs, "setting up the clip");
    session.capture->setOutputFile(output.fd());
    session.capture->setStartEndTime(fromMs, toMs);
    guard.disarm();

    ExitCode code = session.startStream(true);
    if (code != kExitOk) return code;
    guard.arm(kRequestTimeoutMs, "starting the clip");
    const status_t err = session.capture->startCapture();
    guard.disarm();
    if (err != OK) return session.explain(outcomeForStatus(err, "starting the clip", kExitRange));

    const bool terminal = isatty(STDERR_FILENO) == 1;
    ProgressDisplay progress(STDERR_FILENO, terminal, colorAllowed(getenv("NO_COLOR"), getenv("TERM")),
                             terminal ? terminalColumns() : 80);
    const int stallMs = progressTimeoutMs();
    uint64_t seen = 0;
    CaptureReport shown;
    for (;;) {
        bool timedOut = false;
        const CaptureReport now = session.events->waitUntil(
                [seen](const CaptureReport& s) { return s.complete || s.error || s.events != seen; },
                stallMs, &timedOut);
        seen = now.events;
        if (now.error) {
            progress.finish(false);
            if (now.errorExt1 == CAPTURE_ERROR_CONTAINER) {
                return fail(kExitMedia, containerRefusal(o, r, now.errorExt2));
            }
            return session.fromReport(now);
        }
        if (now.complete) {
            shown = now;
            progress.finish(true);
            break;
        }
        if (timedOut) {
            progress.finish(false);
            session.markStalled();
            return fail(kExitService, "the clip made no progress for " + secondsText(stallMs) +
                                              "; the capture service stopped answering");
        }
        if (now.progress >= 0) progress.update(now.progress);
    }

    session.close();
    const long long size = output.size();
    if (size <= 0) {
        output.discard();
        return fail(kExitService, "the capture service reported the clip complete but wrote nothing");
    }
    if (!output.commit(&error)) return fail(kExitOutput, "cannot write " + printable(error));
    // FFmpeg's Matroska muxer writes no display matrix.
    if (r.haveInfo && o.container != ClipContainer::Mp4) {
        for (const CaptureStreamInfo& s : r.info.streams) {
            if (s.type != CAPTURE_STREAM_VIDEO || s.rotation == 0) continue;
            fprintf(stderr,
                    "mediacapture: %s cannot carry the source's rotation of %d degrees: the clip plays "
                    "unrotated; write .mp4 to keep it\n",
                    containerTitle(o.container), int(s.rotation));
            break;
        }
    }
    // The service may know an end the description did not give.
    if (shown.shownToMs > shown.shownFromMs && shown.shownToMs < toMs) {
        fprintf(stderr, "mediacapture: the window runs past the end of the source; cut at %d ms\n",
                int(shown.shownToMs));
        toMs = shown.shownToMs;
    }
    // What the clip shows, as the service says: a Matroska clip starts at
    // the keyframe before the window.
    std::string stretch = std::to_string(fromMs) + " to " + std::to_string(toMs) + " ms";
    if (shown.shownToMs > shown.shownFromMs && shown.shownFromMs >= 0) {
        stretch = std::to_string(shown.shownFromMs) + " to " + std::to_string(shown.shownToMs) + " ms";
        // MP4 starts at the frame on screen at --from (its tick, on a
        // coarse time base); Matroska at the keyframe before it.
        if (shown.shownFromMs < fromMs && o.container != ClipContainer::Mp4) {
            stretch += " (from the keyframe before " + std::to_string(fromMs) + " ms)";
        }
    }
    return writeStdout(output.path() + ": " + stretch + ", " + std::to_string(size) + " bytes\n");
}

}  // namespace

ExitCode runCommand(const Options& o, bool quietService, RunGuard& guard) {
    // A build without the player says so before anything is opened.
    if (o.command == Command::Play && !playAvailable()) return runPlay(o, PlaySource(), quietService, guard);
    Source src;
    ExitCode code = openSource(o, &src);
    if (code != kExitOk) return code;
    if (o.command == Command::Play) {
        PlaySource play;
        play.fd = src.fd.get();
        play.st = src.st;
        play.offset = src.offset;
        play.length = src.length;
        return runPlay(o, play, quietService, guard);
    }

    std::unique_ptr<OutputFile> output;
    if (o.command == Command::Frame || o.command == Command::Clip) {
        std::string error;
        output = OutputFile::open(o.output, &src.st, &error);
        if (output == nullptr) return fail(kExitOutput, "cannot write " + printable(error));
    }
    // Unregistered on every way out, before `output` goes; a run that fails
    // leaves no file behind (OutputFile's destructor discards it).
    RunGuard::OutputScope outputScope(guard, output.get());

    std::unique_ptr<ServiceLink> link;
    std::string error;
    code = ServiceLink::connect(o.service, quietService, guard, &link, &error);
    if (code != kExitOk) return fail(code, error);

    {
        Session session(guard, o.file);
        code = session.openAndPrepare(src);
        if (code == kExitOk) {
            switch (o.command) {
                case Command::Info: code = runInfo(o, session); break;
                case Command::Frame: code = runFrame(o, session, *output); break;
                case Command::Clip: code = runClip(o, session, *output); break;
                case Command::Play:
                case Command::None: break;
            }
        }
    }
    if (output != nullptr && code != kExitOk) output->discard();
    return code;
}

}  // namespace tool
}  // namespace android
