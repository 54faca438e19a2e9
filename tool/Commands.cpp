#include "Commands.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "CaptureEvents.h"
#include "CaptureWindow.h"
#include "MediaInfoFormat.h"
#include "OutputFile.h"
#include "ContactSheet.h"
#include "JpegWriter.h"
#include "PlayCommand.h"
#include "PngWriter.h"
#include "Progress.h"
#include "RunGuard.h"
#include "ServiceWaits.h"
#include "ServiceLink.h"
#include "TextRenderer.h"
#include "UniqueFd.h"

namespace android {
namespace tool {

namespace {

// Decoding up to a frame (the other bounds are in ServiceWaits.h).
const int kFrameTimeoutMs = 60000;
// As CommandLine's bound on the times of one run.
const int32_t kMaxFramesPerRun = 10000;

// Returns `code` unchanged so that callers can report and leave in one statement. After an
// interruption the message is dropped, but the code still goes back.
ExitCode fail(ExitCode code, const std::string& message) {
    if (!RunGuard::interrupted()) fprintf(stderr, "mediacapture: %s\n", message.c_str());
    return code;
}

// The opened source and the byte range to capture. offset and length are set only when openSource
// succeeds, and length is then a real byte count, no longer -1 for "to the end".
struct Source {
    UniqueFd fd;
    struct stat st {};
    int64_t offset = 0;
    int64_t length = 0;
};

ExitCode openSource(const Options& o, Source* src) {
    const std::string& path = o.file;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then checked on the open descriptor,
    // so the file examined is the file read.
    src->fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!src->fd.ok()) return fail(kExitFile, printable(path) + ": " + strerror(errno));
    if (fstat(src->fd.get(), &src->st) != 0) return fail(kExitFile, printable(path) + ": " + strerror(errno));
    if (S_ISDIR(src->st.st_mode)) return fail(kExitFile, printable(path) + ": is a directory");
    if (!S_ISREG(src->st.st_mode)) return fail(kExitFile, printable(path) + ": is not a regular file");
    // Non-blocking mode served only the open. The flag belongs to the open file description, which
    // the duplicate made in openAndPrepare shares, so it is cleared here for both.
    const int flags = fcntl(src->fd.get(), F_GETFL);
    if (flags >= 0) fcntl(src->fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    const int64_t size = src->st.st_size;
    if (size == 0) return fail(kExitMedia, printable(path) + ": is empty, not media");
    // Past this check size - o.offset is at least 1, which the length computed below relies on.
    if (o.offset >= size) {
        return fail(kExitMedia, "--offset " + std::to_string(o.offset) + " lies at or past the end of " +
                                        printable(path) + " (" + std::to_string(size) + " bytes)");
    }
    // Reading one byte brings out an I/O error now, as a file error with its errno text, before an
    // output is opened or the service is contacted.
    char byte;
    if (pread(src->fd.get(), &byte, 1, o.offset) < 0) {
        return fail(kExitFile, printable(path) + ": " + strerror(errno));
    }
    src->offset = o.offset;
    // The length is compared with the bytes left, not added to the offset, so a huge value cannot
    // overflow. With size 1000 and offset 200, a length of -1 or 900 becomes 800, and 300 stays
    // 300.
    src->length = (o.length < 0 || o.length > size - o.offset) ? size - o.offset : o.length;
    return kExitOk;
}

// The run's MediaCapture and what it has heard.
class Session {
public:
    Session(RunGuard& guard, std::string file) : mGuard(guard), mFile(std::move(file)) {}
    // Covers the early returns. close() does nothing once the capture is gone, so runClip may call
    // it earlier itself.
    ~Session() { close(); }

    // With noCaptureIsQuiet, a service that makes no capture for this
    // client returns kExitService silently, and noCapture() says so.
    ExitCode openAndPrepare(const Source& src, bool noCaptureIsQuiet = false);
    bool noCapture() const { return mNoCapture; }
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

    // Null until openAndPrepare creates it and again after close(); `events` stays readable after
    // closing.
    sp<MediaCapture> capture;
    sp<CaptureEvents> events;
    // The report as it stood when preparing ended. It is not updated afterwards, so later errors
    // have to be looked for in `events`.
    CaptureReport prepared;

private:
    RunGuard& mGuard;
    const std::string mFile;  // the source's name, for messages
    bool mStalled = false;
    bool mNoCapture = false;
};

// Expects a report whose error flag is set; callers test that first.
ExitCode Session::fromReport(const CaptureReport& report) {
    const ErrorOutcome outcome = outcomeForErrorEvent(report.errorExt1, report.errorExt2);
    // What is wrong with the source is said of the source by name.
    if (outcome.code == kExitMedia && !mFile.empty()) return fail(outcome.code, printable(mFile) + ": " + outcome.message);
    return fail(outcome.code, outcome.message);
}

ExitCode Session::explain(const ErrorOutcome& fallback) {
    bool timedOut = false;
    // Only r.error decides: if the wait ends without an error event, the fallback made from the
    // call's own status is reported.
    const CaptureReport r = events->waitUntil([](const CaptureReport& s) { return s.error; }, kExplainMs, &timedOut);
    if (r.error) return fromReport(r);
    return fail(fallback.code, fallback.message);
}

ExitCode Session::openAndPrepare(const Source& src, bool noCaptureIsQuiet) {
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
        mNoCapture = true;
        if (noCaptureIsQuiet) return kExitService;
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

// With false it returns once start() is accepted. A stream that fails later is then the caller's
// to notice, as runFrame does with a fresh snapshot.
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
    // These calls can block on the service too, so they stay under the guard armed above.
    capture->stop();
    capture->disconnect();
    capture->setListener(nullptr);
    capture.clear();
    // Dropping the reference only queues the release in this thread's binder buffer. Flushing
    // sends it now, not at the thread's next transaction.
    IPCThreadState::self()->flushCommands();
    mGuard.disarm();
}

bool hasVideo(const CaptureMediaInfo& info) {
    for (const CaptureStreamInfo& s : info.streams) {
        if (s.type == CAPTURE_STREAM_VIDEO) return true;
    }
    return false;
}

ExitCode writeStdout(const std::string& text) {
    // The flush matters as much as the write: a full disk or a closed pipe may only show when the
    // buffer is emptied, and the run would otherwise end as a success.
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        return fail(kExitOutput, std::string("cannot write to stdout: ") + strerror(errno));
    }
    return kExitOk;
}

std::string secondsText(long long ms) {
    char buf[32];
    // The remainder is padded to three digits: 1500 gives "1.500 s" and 61005 gives "61.005 s".
    snprintf(buf, sizeof(buf), "%lld.%03lld s", ms / 1000, ms % 1000);
    return buf;
}

// --- the commands ---------------------------------------------------------------

ExitCode runInfo(const Options& o, Session& session) {
    // Preparing has already delivered the description, so no stream is started for this command.
    const CaptureReport& r = session.prepared;
    if (!r.haveInfo) return fail(kExitService, "the capture service sent no media description");
    return writeStdout(o.json ? formatInfoJson(o.file, r.info) : formatInfoText(o.file, r.info));
}

bool encodeImage(const CaptureFrame& frame, const Options& o, std::vector<uint8_t>* bytes, std::string* error) {
    if (o.image == ImageFormat::Jpeg) return encodeJpeg(frame, o.quality, bytes, error);
    return encodePng(frame, bytes, error);
}

const char* imageTitle(ImageFormat image) { return image == ImageFormat::Jpeg ? "JPEG" : "PNG"; }

// The name of frame `number` (from 1) of a run.
std::string frameOutputName(const Options& o, size_t number) {
    return o.outputPattern ? outputName(o.output, int64_t(number)) : o.output;
}

// Writes `bytes` to `output` and puts it in place.
ExitCode writeOutput(OutputFile& output, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!output.beginWrite(&error) || !output.writeAll(bytes.data(), bytes.size(), &error) || !output.commit(&error)) {
        output.discard();
        return fail(kExitOutput, "cannot write " + printable(error));
    }
    return kExitOk;
}

// One frame of a started stream at `atMs`, parsed into *frame (which
// points into *memory: keep it until the frame is used).
ExitCode grabFrame(Session& session, int32_t atMs, sp<IMemory>* memory, CaptureFrame* frame) {
    RunGuard& guard = session.guard();
    guard.arm(kFrameTimeoutMs, "decoding the frame");
    status_t refusal = OK;
    *memory = session.capture->getCaptureFrame(atMs, &refusal);
    guard.disarm();
    if (*memory == nullptr) {
        std::string why = "the capture service gave no frame at " + std::to_string(atMs) + " ms";
        // The service bounds the frames a client holds at once and says
        // NO_MEMORY past it, or when it is out of memory itself.
        if (refusal == NO_MEMORY) why += ": the service has no memory to spare for another frame";
        return session.explain({kExitMedia, why});
    }
    // An error reported meanwhile (the stream failed, the service died)
    // outweighs the frame.
    const CaptureReport after = session.events->snapshot();
    if (after.error) return session.fromReport(after);
    if (!parseCaptureFrame((*memory)->pointer(), (*memory)->size(), frame)) {
        return fail(kExitService, "the capture service sent a malformed frame");
    }
    return kExitOk;
}

// The stream of a frame run: the mode and size of its frames, started.
ExitCode startFrames(const Options& o, Session& session, int32_t maxSide) {
    session.capture->setParameter(CAPTURE_PARAM_FRAME_MODE,
                                  o.fast ? CAPTURE_FRAME_MODE_KEYFRAME : CAPTURE_FRAME_MODE_EXACT);
    session.capture->setParameter(CAPTURE_PARAM_MAX_FRAME_SIDE, maxSide);
    // A frame needs a started stream, not a ready one: waiting for the
    // ready report would only add the service's first decode to the run.
    return session.startStream(false);
}

// The frames of a run encoded and written on a thread of their own, in the
// order they were grabbed, while the service decodes the next: the two
// together take about as long as the slower alone. The main thread pushes;
// the writer's thread alone writes the files and the lines on stdout.
class FrameWriter {
public:
    FrameWriter(const Options& o, const Source& src, RunGuard& guard, std::unique_ptr<OutputFile>& first)
        : mOptions(o), mSource(src), mGuard(guard), mFirst(first), mThread([this] { run(); }) {}
    ~FrameWriter() { finish(); }

    // Hands frame `number` (from 1) over with the memory it points into.
    // Waits while kDepth frames wait already. False once the writer has
    // failed: the caller stops, and finish() says why.
    bool push(size_t number, sp<IMemory> memory, const CaptureFrame& frame) {
        std::unique_lock<std::mutex> l(mLock);
        mChanged.wait(l, [this] { return mQueue.size() < kDepth || mCode != kExitOk; });
        if (mCode != kExitOk) return false;
        mQueue.push_back({number, std::move(memory), frame});
        mChanged.notify_all();
        return true;
    }

    // Writes what was pushed, and ends the thread. kExitOk, or the code of
    // the first failure (reported on stderr already).
    ExitCode finish() {
        {
            std::lock_guard<std::mutex> _l(mLock);
            mClosed = true;
            mChanged.notify_all();
        }
        if (mThread.joinable()) mThread.join();
        return mCode;
    }

private:
    struct Item {
        size_t number;
        sp<IMemory> memory;
        CaptureFrame frame;
    };
    // A frame or two ahead keeps the service busy; the service bounds the
    // frames a client holds at once (8) well above what waits here.
    static constexpr size_t kDepth = 2;

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> l(mLock);
                mChanged.wait(l, [this] { return !mQueue.empty() || mClosed; });
                if (mQueue.empty()) return;
                item = std::move(mQueue.front());
                mQueue.pop_front();
                mChanged.notify_all();
            }
            const ExitCode code = write(item);
            if (code != kExitOk) {
                std::lock_guard<std::mutex> _l(mLock);
                mCode = code;
                mQueue.clear();
                mChanged.notify_all();
                return;
            }
        }
    }

    ExitCode write(Item& item) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!encodeImage(item.frame, mOptions, &bytes, &error)) {
            return fail(kExitOutput, std::string("cannot encode the ") + imageTitle(mOptions.image) + ": " + error);
        }
        const uint32_t width = item.frame.width, height = item.frame.height;
        const long long ptsMs = item.frame.ptsUs / 1000;
        // Back to the service before the file is written: it bounds the
        // frames a client holds.
        item.memory.clear();

        // The first file, made before the run, is still registered with the
        // guard until this scope replaces it.
        std::unique_ptr<OutputFile> output = std::move(mFirst);
        if (output == nullptr) {
            output = OutputFile::open(frameOutputName(mOptions, item.number), &mSource.st, &error);
            if (output == nullptr) return fail(kExitOutput, "cannot write " + printable(error));
        }
        RunGuard::OutputScope scope(mGuard, output.get());
        const ExitCode code = writeOutput(*output, bytes);
        if (code != kExitOk) return code;
        return writeStdout(output->path() + ": " + std::to_string(width) + "x" + std::to_string(height) +
                           ", the frame at " + secondsText(ptsMs) + "\n");
    }

    const Options& mOptions;
    const Source& mSource;
    RunGuard& mGuard;
    std::unique_ptr<OutputFile>& mFirst;  // taken by the writer's thread alone

    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<Item> mQueue;  // guarded by mLock
    bool mClosed = false;     // guarded by mLock
    ExitCode mCode = kExitOk; // guarded by mLock until the thread is joined

    std::thread mThread;  // last: started once the rest is ready
};

ExitCode runFrame(const Options& o, Session& session, std::unique_ptr<OutputFile>& first, const Source& src) {
    const CaptureReport& r = session.prepared;
    const int64_t durationMs = r.haveInfo ? r.info.durationMs : -1;
    if (r.haveInfo && !hasVideo(r.info)) return fail(kExitMedia, printable(o.file) + " has no video stream");
    const FrameTimes plan = decideFrameTimes(o.atTimes, o.everyMs, o.count, durationMs, kMaxFramesPerRun);
    if (plan.code != kExitOk) return fail(plan.code, plan.message);
    ExitCode code = startFrames(o, session, o.maxSize);
    if (code != kExitOk) return code;

    FrameWriter writer(o, src, session.guard(), first);
    for (size_t i = 0; i < plan.times.size(); ++i) {
        sp<IMemory> memory;
        CaptureFrame frame;
        code = grabFrame(session, plan.times[i], &memory, &frame);
        if (code != kExitOk) break;
        if (!writer.push(i + 1, std::move(memory), frame)) break;
    }
    // The frames grabbed before a failure are still written.
    const ExitCode written = writer.finish();
    return code != kExitOk ? code : written;
}

std::string sizeText(int64_t bytes) {
    char buf[48];
    if (bytes < 1024) {
        snprintf(buf, sizeof(buf), "%lld bytes", static_cast<long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        snprintf(buf, sizeof(buf), "%.1f KiB", double(bytes) / 1024);
    } else if (bytes < int64_t(1024) * 1024 * 1024) {
        snprintf(buf, sizeof(buf), "%.1f MiB", double(bytes) / (1024 * 1024));
    } else {
        snprintf(buf, sizeof(buf), "%.2f GiB", double(bytes) / (1024.0 * 1024 * 1024));
    }
    return buf;
}

std::string baseName(const std::string& path) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

ExitCode runSheet(const Options& o, Session& session, OutputFile& output, const Source& src) {
    const CaptureReport& r = session.prepared;
    if (!r.haveInfo) return fail(kExitService, "the capture service sent no media description");
    const CaptureStreamInfo* video = nullptr;
    for (const CaptureStreamInfo& s : r.info.streams) {
        if (s.type == CAPTURE_STREAM_VIDEO) {
            video = &s;
            break;
        }
    }
    if (video == nullptr) return fail(kExitMedia, printable(o.file) + " has no video stream");
    const int32_t cells = o.gridColumns * o.gridRows;
    const FrameTimes plan = decideFrameTimes({}, 0, cells, r.info.durationMs, cells);
    if (plan.code != kExitOk) return fail(plan.code, plan.message);

    // The picture as displayed: a quarter turn swaps its sides.
    const bool turned = video->rotation == 90 || video->rotation == 270;
    const int32_t shownWidth = turned ? video->height : video->width;
    const int32_t shownHeight = turned ? video->width : video->height;
    const SheetLayout layout = layoutSheet(o.sheetWidth, o.gridColumns, o.gridRows, shownWidth, shownHeight);

    std::string error;
    std::unique_ptr<TextRenderer> text = TextRenderer::open(TextRenderer::defaultFontPath(), &error);
    if (text == nullptr) fprintf(stderr, "mediacapture: the sheet has no writing: %s\n", error.c_str());
    ContactSheet sheet(layout, text.get());
    std::string details = "duration " + clockText(r.info.durationMs);
    if (shownWidth > 0 && shownHeight > 0) {
        details += ", " + std::to_string(shownWidth) + "x" + std::to_string(shownHeight);
    }
    details += ", " + sizeText(src.length);
    sheet.drawHeader(baseName(o.file), details);

    // The service scales each frame to fit its cell.
    ExitCode code = startFrames(o, session, std::max(layout.cellWidth, layout.cellHeight));
    if (code != kExitOk) return code;
    for (size_t i = 0; i < plan.times.size(); ++i) {
        sp<IMemory> memory;
        CaptureFrame frame;
        code = grabFrame(session, plan.times[i], &memory, &frame);
        if (code != kExitOk) return code;
        sheet.placeFrame(int32_t(i), frame, clockText(frame.ptsUs / 1000));
    }
    std::vector<uint8_t> bytes;
    if (!encodeImage(sheet.picture(), o, &bytes, &error)) {
        return fail(kExitOutput, std::string("cannot encode the ") + imageTitle(o.image) + ": " + error);
    }
    code = writeOutput(output, bytes);
    if (code != kExitOk) return code;
    return writeStdout(output.path() + ": " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                       ", " + std::to_string(plan.times.size()) + " frames from " + clockText(plan.times.front()) +
                       " to " + clockText(plan.times.back()) + "\n");
}

int terminalColumns() {
    struct winsize ws;
    // Asks stderr, where the progress is drawn, so redirecting stdout does not affect it. A
    // terminal reporting zero columns gets the fallback of 80.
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
    if (o.command == Command::Frame || o.command == Command::Clip || o.command == Command::Sheet) {
        // The first of a run of frames is made now, as any other output, so
        // that a place that cannot be written fails before the service is
        // asked anything.
        std::string error;
        output = OutputFile::open(o.command == Command::Frame ? frameOutputName(o, 1) : o.output, &src.st, &error);
        if (output == nullptr) return fail(kExitOutput, "cannot write " + printable(error));
    }
    // Unregistered on every way out, before `output` goes; a run that fails
    // leaves no file behind (OutputFile's destructor discards it).
    RunGuard::OutputScope outputScope(guard, output.get());

    std::unique_ptr<ServiceLink> link;
    std::string error;
    code = ServiceLink::connect(o.service, quietService, guard, &link, &error);
    if (code != kExitOk) return fail(code, error);

    for (bool retried = false;; retried = true) {
        Session session(guard, o.file);
        code = session.openAndPrepare(src, !retried && link->mayReplaceLeaving());
        if (code != kExitOk && session.noCapture() && !retried && link->mayReplaceLeaving()) {
            // The lingering service found was leaving at its idle time and
            // refused: the run goes on with a new one.
            code = link->replaceLeaving(&error);
            if (code != kExitOk) return fail(code, error);
            continue;
        }
        if (code == kExitOk) {
            switch (o.command) {
                case Command::Info: code = runInfo(o, session); break;
                case Command::Frame: code = runFrame(o, session, output, src); break;
                case Command::Clip: code = runClip(o, session, *output); break;
                case Command::Sheet: code = runSheet(o, session, *output, src); break;
                case Command::Play:
                case Command::None: break;
            }
        }
        break;
    }
    if (output != nullptr && code != kExitOk) output->discard();
    return code;
}

}  // namespace tool
}  // namespace android
