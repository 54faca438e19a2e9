/*
 * Plays a source in an SDL window through a remote capture, and cuts clips from it on request.
 * Binder callbacks record events and wake the main thread, whose loop takes keys, draws the newest
 * frame, polls the position and advances a running clip; state such as position, pause and marks
 * is changed on that thread. A clip has a second remote capture and its own output file, so its
 * failure is noted and playback continues. Service requests are bracketed by a guard deadline, and
 * teardown runs in a fixed order. Without SDL2 a stub that reports a usage error is built instead.
 */
#include "PlayCommand.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "CaptureEvents.h"
#include "CaptureWindow.h"
#include "MediaInfoFormat.h"
#include "OutputFile.h"
#include "PlayControls.h"
#include "PreviewFrames.h"
#include "RunGuard.h"
#include "ServiceLink.h"
#include "ServiceWaits.h"
#include "UniqueFd.h"

#if MC_HAVE_SDL2
#include "PreviewWindow.h"
#endif

namespace android {
namespace tool {

namespace {

// Returns the code it was given, so that a caller can report and leave in one statement. After an
// interrupt nothing is printed, but the code is still returned.
ExitCode fail(ExitCode code, const std::string& message) {
    if (!RunGuard::interrupted()) fprintf(stderr, "mediacapture: %s\n", message.c_str());
    return code;
}

}  // namespace

#if !MC_HAVE_SDL2

// Stays in step with the stub below: a build that answers false here has a runPlay() that can do
// nothing but fail.
bool playAvailable() { return false; }

ExitCode runPlay(const Options& /*options*/, const PlaySource& /*source*/, bool /*quietService*/,
                 RunGuard& /*guard*/) {
    return fail(kExitUsage, "play is not in this build of the tool: it needs SDL2 (Debian's libsdl2-dev) "
                            "when it is built");
}

#else

bool playAvailable() { return true; }

namespace {

// The loop wakes at least this often to keep its deadlines.
const int kTickMs = 100;
// How often the position is asked while playing.
const int kPositionPollMs = 200;
// A stream that shows no picture this long after it is ready gets a note.
const int kNoPictureNoteMs = 5000;

// The loop's wake-up, set once the window exists; events that come before
// have nobody to wake (the main thread then waits on the events itself).
class WakeHook {
public:
    // Passing nullptr detaches the loop. Because the lock is also held during a wake, set()
    // returns only after a call in progress has finished, so what the old function refers to may
    // be destroyed afterwards.
    void set(std::function<void()> fn) {
        std::lock_guard<std::mutex> l(mLock);
        mFn = std::move(fn);
    }
    // Runs the function with the lock held, so the function must not call set() on this hook: the
    // mutex is not recursive. With nothing set the wake is simply dropped.
    void operator()() {
        std::lock_guard<std::mutex> l(mLock);
        if (mFn) mFn();
    }

private:
    std::mutex mLock;
    std::function<void()> mFn;
};

// CaptureEvents that also count the end of the stream and wake the loop.
class PlayEvents : public CaptureEvents {
public:
    explicit PlayEvents(std::shared_ptr<WakeHook> wake) : mWake(std::move(wake)) {}
    // Order matters: the base class records the event and the end is counted before the wake, so a
    // loop woken by this call finds both when it looks.
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override {
        CaptureEvents::notify(msg, ext1, ext2, obj);
        if (msg == CAPTURE_MSG_INFO && ext1 == CAPTURE_INFO_END_OF_STREAM) mEnds++;
        (*mWake)();
    }
    // A running count, not a flag: the loop compares it with the value it saw last, so an end
    // reached again after a seek is noticed too.
    uint64_t ends() const { return mEnds; }

private:
    const std::shared_ptr<WakeHook> mWake;
    // Atomic because notify() raises it on the thread that delivers the event while the loop reads
    // it on the main thread.
    std::atomic<uint64_t> mEnds{0};
};

ErrorOutcome ok() { return {kExitOk, ""}; }

// One remote capture of the source: the one that plays, or one that makes
// a clip.
class Remote {
public:
    Remote(RunGuard& guard, std::string file) : mGuard(guard), mFile(std::move(file)) {}
    ~Remote() { close(); }

    // Connects, hands over the source and asks for preparation.
    ErrorOutcome open(const PlaySource& src, const std::shared_ptr<WakeHook>& wake) {
        // The events object exists before the capture and is set as listener before any request,
        // so that an error raised by the first request is already recorded for explain().
        events = new PlayEvents(wake);
        mGuard.armWatching(kRequestTimeoutMs, "connecting to it");
        capture = new MediaCapture();
        capture->setListener(events);
        mGuard.disarm();
        // MediaCapture closes the descriptor on one of its errors: a duplicate.
        UniqueFd dup(fcntl(src.fd, F_DUPFD_CLOEXEC, 0));
        if (!dup.ok()) return {kExitFile, std::string("cannot duplicate the source: ") + strerror(errno)};
        mGuard.arm(kRequestTimeoutMs, "opening the source");
        const status_t err = capture->setDataSource(dup.get(), src.offset, src.length);
        mGuard.disarm();
        // On this error MediaCapture has already closed the descriptor. Releasing it keeps the
        // UniqueFd from closing the same number again, which by then could belong to another file.
        if (err == CAPTURE_UNKNOWN_ERROR) {
            (void)dup.release();
            return explain({kExitService, "the capture service made no capture for this client"});
        }
        if (err != OK) return explain(outcomeForStatus(err, "opening the source", kExitMedia));
        mGuard.arm(kRequestTimeoutMs, "preparing the source");
        // OK means only that preparation was accepted. Its end arrives as an event, which the
        // caller looks for as `prepared` in the report, under a deadline of its own.
        const status_t perr = capture->prepare();
        mGuard.disarm();
        if (perr != OK) return explain(outcomeForStatus(perr, "preparing the source", kExitMedia));
        return ok();
    }

    // The error event that explains a refused request, if one comes soon.
    ErrorOutcome explain(const ErrorOutcome& fallback) {
        bool timedOut = false;
        const CaptureReport r =
                events->waitUntil([](const CaptureReport& s) { return s.error; }, kExplainMs, &timedOut);
        return r.error ? fromReport(r) : fallback;
    }

    ErrorOutcome fromReport(const CaptureReport& report) const {
        ErrorOutcome outcome = outcomeForErrorEvent(report.errorExt1, report.errorExt2);
        // Only faults of the media name the file; a service fault would read as if this file were
        // to blame. The name passes through printable() because it ends up on a terminal.
        if (outcome.code == kExitMedia) outcome.message = printable(mFile) + ": " + outcome.message;
        return outcome;
    }

    // May be called repeatedly: the first call clears `capture` and later ones return at once,
    // which lets the destructor follow an explicit close. `events` is kept, so its report can
    // still be read afterwards.
    void close() {
        if (capture == nullptr) return;
        // A service that already missed a deadline gets a separate closing time limit and no
        // description for the guard, since the stall is what the user is told about.
        if (mStalled) {
            mGuard.arm(kCloseAfterStallMs, nullptr);
        } else {
            mGuard.arm(kRequestTimeoutMs, "closing the capture");
        }
        capture->stop();
        capture->disconnect();
        capture->setListener(nullptr);
        capture.clear();
        // Dropping the last reference only queues the release in this thread's binder buffer.
        // Flushing sends it now, rather than with whatever transaction this thread happens to make
        // next.
        IPCThreadState::self()->flushCommands();
        mGuard.disarm();
    }
    void markStalled() { mStalled = true; }

    sp<MediaCapture> capture;
    sp<PlayEvents> events;

private:
    RunGuard& mGuard;
    const std::string mFile;
    // Set before close() by whoever gave up waiting; it changes nothing but the deadline used
    // there.
    bool mStalled = false;
};

const char* containerTitle(ClipContainer c) {
    switch (c) {
        case ClipContainer::Mp4: return "MP4";
        case ClipContainer::Matroska: return "Matroska";
        case ClipContainer::WebM: return "WebM";
    }
    // Reached only for a value outside the enumerators. Without a default case the compiler can
    // still warn when a container is added and not named here.
    return "the container";
}

// A capture of [from, to) made by a remote capture of its own, so that the
// one playing goes on undisturbed. Advanced by the loop, never waited on.
class ClipJob {
public:
    // The steps run strictly in this order. Each is left on an event (prepared, stream ready,
    // complete), and an error or a passed deadline ends the job from any of them.
    enum class Step { Preparing, Starting, Capturing };

    ClipJob(RunGuard& guard, const std::string& file) : mGuard(guard), mRemote(guard, file) {}
    ~ClipJob() { abandon(); }

    // The output is opened before the service is asked for anything, so a bad name costs no remote
    // capture. On failure the job may be left half built; the caller destroys it, and abandon()
    // then removes the temporary.
    ErrorOutcome begin(const PlaySource& src, const std::shared_ptr<WakeHook>& wake, const std::string& name,
                       int32_t fromMs, int32_t toMs) {
        mName = name;
        mFromMs = fromMs;
        mToMs = toMs;
        mContainer = captureContainer(name);
        std::string error;
        mOutput = OutputFile::open(name, &src.st, &error);
        if (mOutput == nullptr) return {kExitOutput, "cannot write " + printable(error)};
        // From here the guard knows the temporary and can have it discarded on an interrupt. Each
        // path that ends the job must take the pointer back before mOutput is freed.
        mGuard.setOutput(mOutput.get());
        const ErrorOutcome opened = mRemote.open(src, wake);
        if (opened.code != kExitOk) return opened;
        mStep = Step::Preparing;
        mDeadline = monotonicMs() + kPrepareTimeoutMs;
        return ok();
    }

    // Advances the capture. True once it has ended: *outcome then says
    // how (kExitOk: written, *line the line for stdout).
    bool step(long long now, ErrorOutcome* outcome, std::string* note, std::string* line) {
        const CaptureReport r = mRemote.events->snapshot();
        // Looked at before the step, so an error wins over a completion or a readiness recorded in
        // the same report.
        if (r.error) {
            // The container was chosen by the file name, so the message proposes another name,
            // except when it already is Matroska. A .webm gives "WebM cannot hold a stream of this
            // source (copied as it is); write .mkv instead".
            if (r.errorExt1 == CAPTURE_ERROR_CONTAINER) {
                *outcome = {kExitMedia, std::string(containerTitle(mContainer)) +
                                                " cannot hold a stream of this source (copied as it is)" +
                                                (mContainer != ClipContainer::Matroska ? "; write .mkv instead" : "")};
            } else {
                *outcome = mRemote.fromReport(r);
            }
            return failed();
        }
        switch (mStep) {
            case Step::Preparing:
                if (r.prepared) {
                    *outcome = startStream();
                    if (outcome->code != kExitOk) return failed();
                    mStep = Step::Starting;
                    mDeadline = now + kStreamTimeoutMs;
                    *note = "capture starting";
                } else if (now > mDeadline) {
                    return stalled(outcome, "the capture service did not finish preparing the capture within 30 s");
                }
                return false;
            case Step::Starting:
                if (r.streamReady) {
                    mGuard.arm(kRequestTimeoutMs, "starting the capture");
                    const status_t err = mRemote.capture->startCapture();
                    mGuard.disarm();
                    if (err != OK) {
                        *outcome = mRemote.explain(outcomeForStatus(err, "starting the capture", kExitRange));
                        return failed();
                    }
                    mStep = Step::Capturing;
                    // `r` was taken before startCapture(), so events that came during that call
                    // already differ from mSeen and count as a sign of life in the next pass.
                    mSeen = r.events;
                    mStallMs = progressTimeoutMs();
                    mDeadline = now + mStallMs;
                    *note = "capturing 0 %";
                } else if (now > mDeadline) {
                    return stalled(outcome, "the capture's stream did not become ready within 30 s");
                }
                return false;
            case Step::Capturing:
                if (r.complete) {
                    *outcome = finish(r, line);
                    if (outcome->code == kExitOk) *note = "wrote " + printable(mName);
                    return true;
                }
                // Any new event restarts the stall deadline, not just one that carries progress. A
                // slow capture may therefore run for as long as it likes, provided the service
                // keeps reporting.
                if (r.events != mSeen) {
                    mSeen = r.events;
                    mDeadline = now + mStallMs;
                    // Integer division drops the last digit: a progress of 437 shows as "capturing
                    // 43 %". A negative value means no progress is known yet, and the note stays
                    // as it was.
                    if (r.progress >= 0) *note = "capturing " + std::to_string(r.progress / 10) + " %";
                } else if (now > mDeadline) {
                    return stalled(outcome, "the capture made no progress for " + std::to_string(mStallMs) +
                                                    " ms; the capture service stopped answering");
                }
                return false;
        }
        return false;
    }

    // Ends it without a file (the player quits).
    void abandon() {
        // The remote capture goes first, so that the service has been told to stop before the file
        // it writes to is discarded. The guard then forgets the pointer before the object is
        // freed. A second call finds nothing left to do.
        mRemote.close();
        if (mOutput != nullptr) {
            mGuard.setOutput(nullptr);
            mOutput->discard();
            mOutput.reset();
        }
    }

private:
    ErrorOutcome startStream() {
        std::string error;
        // Empties the temporary before its descriptor is handed over, so the service starts
        // writing at offset 0 of an empty file.
        if (!mOutput->beginWrite(&error)) return {kExitOutput, "cannot write " + printable(error)};
        mGuard.arm(kRequestTimeoutMs, "setting up the capture");
        // WebM is requested as Matroska as well; what sets it apart in this code is the codec
        // check in startClip() and the wording of messages.
        mRemote.capture->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, mContainer == ClipContainer::Mp4
                                                                           ? CAPTURE_OUTPUT_FORMAT_MP4
                                                                           : CAPTURE_OUTPUT_FORMAT_MATROSKA);
        mRemote.capture->setOutputFile(mOutput->fd());
        // The range and the output must be set before start(): the stream that becomes ready is
        // the one startCapture() then records from.
        mRemote.capture->setStartEndTime(mFromMs, mToMs);
        const status_t err = mRemote.capture->start();
        mGuard.disarm();
        if (err != OK) return mRemote.explain(outcomeForStatus(err, "starting the capture's stream", kExitMedia));
        return ok();
    }

    ErrorOutcome finish(const CaptureReport& r, std::string* line) {
        // Closing comes before the size is read and the file renamed, so that the service has been
        // told to stop and disconnect by then.
        mRemote.close();
        const long long size = mOutput->size();
        std::string error;
        ErrorOutcome outcome = ok();
        // Covers both an empty file and -1 from a failed fstat(). Neither is committed, so an
        // existing file of that name stays.
        if (size <= 0) {
            outcome = {kExitService, "the capture service reported the capture complete but wrote nothing"};
        } else if (!mOutput->commit(&error)) {
            outcome = {kExitOutput, "cannot write " + printable(error)};
        }
        // Given back only after commit(), so the temporary remains known to the guard up to the
        // rename. The discard() below removes the file when commit() was not tried, and does
        // nothing after a failed commit(), which has cleaned up itself.
        mGuard.setOutput(nullptr);
        if (outcome.code != kExitOk) mOutput->discard();
        mOutput.reset();
        if (outcome.code != kExitOk) return outcome;

        std::string stretch = std::to_string(mFromMs) + " to " + std::to_string(mToMs) + " ms";
        // The stretch the service reports replaces the one asked for when it is plausible. Asked
        // for 5000 to 8000 and told 4200 to 8000, a Matroska clip is reported as "4200 to 8000 ms
        // (from the keyframe before 5000 ms)"; an MP4 gets the numbers without the remark.
        if (r.shownToMs > r.shownFromMs && r.shownFromMs >= 0) {
            stretch = std::to_string(r.shownFromMs) + " to " + std::to_string(r.shownToMs) + " ms";
            if (r.shownFromMs < mFromMs && mContainer != ClipContainer::Mp4) {
                stretch += " (from the keyframe before " + std::to_string(mFromMs) + " ms)";
            }
        }
        *line = mName + ": " + stretch + ", " + std::to_string(size) + " bytes\n";
        return outcome;
    }

    // Marks the stall before failed(), because failed() closes the remote capture and the mark
    // decides which deadline that close gets.
    bool stalled(ErrorOutcome* outcome, const std::string& why) {
        mRemote.markStalled();
        *outcome = {kExitService, why};
        return failed();
    }

    // Ends it for a failure already in *outcome: no file. True: ended.
    bool failed() {
        abandon();
        return true;
    }

    RunGuard& mGuard;
    Remote mRemote;
    std::unique_ptr<OutputFile> mOutput;
    std::string mName;
    ClipContainer mContainer = ClipContainer::Mp4;
    int32_t mFromMs = 0;
    int32_t mToMs = 0;
    Step mStep = Step::Preparing;
    // Belongs to the current step and is set anew on each change of step; while capturing it also
    // moves with each new event.
    long long mDeadline = 0;
    // The event count at the last look, compared with the report's to tell whether the service is
    // still alive.
    uint64_t mSeen = 0;
    int mStallMs = kProgressTimeoutMs;
};

// "clips/a.mp4" gives "a.mp4", a path without a slash is returned whole, and one that ends in a
// slash gives an empty name.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Player {
public:
    Player(const Options& o, const PlaySource& src, RunGuard& guard)
        : mOptions(o), mSource(src), mGuard(guard), mPlay(guard, o.file), mWake(std::make_shared<WakeHook>()),
          mName(printable(baseName(o.file))) {}
    ~Player() { shutDown(); }

    ExitCode run();

private:
    ExitCode prepare();
    ExitCode openWindow();
    ExitCode loop();
    // A key; kExitOk, or the code that ends the run.
    ExitCode onAction(PlayAction action);
    ExitCode seek(int32_t targetMs);
    ExitCode setPaused(bool pause);
    ExitCode pollPosition();
    void startClip();
    void stepClip(long long now);
    void note(const std::string& message);
    void shutDown();

    const Options& mOptions;
    const PlaySource& mSource;
    RunGuard& mGuard;
    Remote mPlay;
    // Shared, because the event listeners and the frame callback keep copies that may outlive this
    // object; after shutDown() a late wake finds an empty hook.
    std::shared_ptr<WakeHook> mWake;
    const std::string mName;  // the file's name, for the title
    // The report as it stood when preparation ended. The window size, the clip's file name and the
    // WebM check are taken from it, not from later snapshots.
    CaptureReport mPrepared;
    PlayState mState;
    std::unique_ptr<PreviewWindow> mWindow;
    sp<PreviewFrames> mFrames;
    std::unique_ptr<ClipJob> mClip;
    bool mReady = false;
    // A seek asked before the stream was ready (--at, or a key), or -1.
    int32_t mPendingSeekMs = -1;
    bool mQuit = false;
    // The first failed clip, or failed write to stdout, sets it and later ones leave it alone. If
    // playback itself ends well this is the exit code, so a failed clip followed by a good one
    // still makes the run fail.
    ExitCode mFirstFailure = kExitOk;
    bool mFormatNoted = false;
};

ExitCode Player::run() {
    // Binder callbacks need threads of their own: without the pool the main thread would wait in
    // prepare() for events that nothing delivers.
    ProcessState::self()->startThreadPool();
    ExitCode code = prepare();
    if (code == kExitOk) code = openWindow();
    if (code == kExitOk) code = loop();
    // Shuts down on success and failure alike, before the code is returned. The destructor does it
    // again, which is harmless because each part is empty by then.
    shutDown();
    return code != kExitOk ? code : mFirstFailure;
}

ExitCode Player::prepare() {
    const ErrorOutcome opened = mPlay.open(mSource, mWake);
    if (opened.code != kExitOk) return fail(opened.code, opened.message);
    bool timedOut = false;
    // There is no window to wake yet, so this waits on the events directly. An error ends the wait
    // as well, and is tested before the timeout.
    mPrepared = mPlay.events->waitUntil([](const CaptureReport& r) { return r.prepared || r.error; },
                                        kPrepareTimeoutMs, &timedOut);
    if (mPrepared.error) {
        const ErrorOutcome o = mPlay.fromReport(mPrepared);
        return fail(o.code, o.message);
    }
    if (timedOut) {
        mPlay.markStalled();
        return fail(kExitService, "the capture service did not finish preparing within " +
                                          std::to_string(kPrepareTimeoutMs / 1000) + " s");
    }
    // Without media information the duration and frame rate keep their defaults, and neither the
    // video check nor the check of the --at time is made; a bad source then shows up as an error
    // later on.
    if (mPrepared.haveInfo) {
        const CaptureMediaInfo& info = mPrepared.info;
        mState.durationMs = info.durationMs;
        bool video = false;
        for (const CaptureStreamInfo& s : info.streams) {
            if (s.type != CAPTURE_STREAM_VIDEO) continue;
            video = true;
            mState.fpsNum = s.fpsNum;
            mState.fpsDen = s.fpsDen;
            break;
        }
        if (!video) return fail(kExitMedia, printable(mOptions.file) + " has no video stream");
        if (!mOptions.atTimes.empty()) {
            const WindowDecision d = decideFrameTime(mOptions.atTimes.front(), info.durationMs);
            if (d.code != kExitOk) return fail(d.code, d.message);
        }
    }
    // A time of 0 needs no seek. Any other is shown as the position at once, but must wait in
    // mPendingSeekMs until loop() sees the stream ready.
    if (!mOptions.atTimes.empty() && mOptions.atTimes.front() > 0) {
        mState.positionMs = mOptions.atTimes.front();
        mPendingSeekMs = mOptions.atTimes.front();
    }
    return kExitOk;
}

ExitCode Player::openWindow() {
    int32_t videoW = 0, videoH = 0, rotation = 0;
    // Uses the first video stream, the same one prepare() took the frame rate from. If none is
    // known, the zeros go on to initialWindowSize().
    for (const CaptureStreamInfo& s : mPrepared.info.streams) {
        if (s.type != CAPTURE_STREAM_VIDEO) continue;
        videoW = s.width;
        videoH = s.height;
        rotation = s.rotation;
        break;
    }
    int32_t screenW = 0, screenH = 0;
    if (mOptions.windowWidth == 0) PreviewWindow::usableScreenSize(&screenW, &screenH);
    int32_t w = 0, h = 0;
    initialWindowSize(mOptions.windowWidth, mOptions.windowHeight, videoW, videoH, rotation, screenW, screenH, &w,
                      &h);
    std::string error;
    mWindow = PreviewWindow::open(playTitle(mName, mState), w, h, &error);
    if (mWindow == nullptr) return fail(kExitUsage, "cannot open a window: " + error);
    // Connected before the frame queue exists and the stream starts, so that the first frame can
    // already wake the loop.
    mWake->set(mWindow->waker());

    status_t err = OK;
    std::shared_ptr<WakeHook> wake = mWake;
    // The callback captures the shared hook and not this object, so a frame that arrives during
    // teardown reaches valid memory.
    mFrames = PreviewFrames::create(uint32_t(w), uint32_t(h), [wake] { (*wake)(); }, &err);
    if (mFrames == nullptr) return fail(kExitService, "cannot make the buffer queue for the picture (" +
                                                              std::to_string(err) + ")");
    mGuard.arm(kRequestTimeoutMs, "handing over the window's surface");
    // The surface has to be in place before start(), which sets the stream going that renders into
    // it.
    err = mPlay.capture->setVideoSurfaceTexture(mFrames->producer());
    mGuard.disarm();
    if (err != OK) {
        const ErrorOutcome o = mPlay.explain(outcomeForStatus(err, "handing over the window's surface", kExitMedia));
        return fail(o.code, o.message);
    }
    mGuard.arm(kRequestTimeoutMs, "starting the stream");
    err = mPlay.capture->start();
    mGuard.disarm();
    if (err != OK) {
        const ErrorOutcome o = mPlay.explain(outcomeForStatus(err, "starting the stream", kExitMedia));
        return fail(o.code, o.message);
    }
    return kExitOk;
}

ExitCode Player::loop() {
    const long long readyDeadline = monotonicMs() + kStreamTimeoutMs;
    long long readyAt = 0;
    long long nextPoll = 0;
    bool noPictureNoted = false;
    uint64_t endsSeen = 0;
    while (!mQuit) {
        // Returns on a key, a wake from a callback or after kTickMs at the latest. The rest of the
        // pass runs whatever the cause, which keeps the deadlines below working when the service
        // is silent.
        const PreviewWindow::Event ev = mWindow->waitEvent(kTickMs);
        bool redraw = ev.type == PreviewWindow::Event::Redraw;
        if (ev.type == PreviewWindow::Event::Quit) break;
        if (ev.type == PreviewWindow::Event::Key) {
            const ExitCode code = onAction(actionForKey(ev.key, mState.paused));
            if (code != kExitOk) return code;
            if (mQuit) break;
        }

        // Only the newest frame is worth drawing; older ones were dropped.
        std::string error;
        // Starts as true because the callback runs only if there is a picture. A pass without a
        // new frame must not look like a failed drawing.
        bool shown = true;
        const status_t drawn = mFrames->drawNewest(
                [&](const PreviewPicture& picture) { shown = mWindow->show(picture, &error); });
        // Other statuses, such as those for no new frame, are passed over. A frame that cannot be
        // shown is reported once and playback continues.
        if (drawn == OK && shown) {
            mState.havePicture = true;
            redraw = true;
        } else if ((drawn == INVALID_OPERATION || !shown) && !mFormatNoted) {
            mFormatNoted = true;
            fprintf(stderr, "mediacapture: a frame could not be shown%s%s\n", error.empty() ? "" : ": ",
                    error.c_str());
        }

        const long long now = monotonicMs();
        const CaptureReport report = mPlay.events->snapshot();
        if (report.error) {
            const ErrorOutcome o = mPlay.fromReport(report);
            return fail(o.code, o.message);
        }
        if (!mReady) {
            if (report.streamReady) {
                mReady = true;
                readyAt = now;
                // What was asked before the stream could take it: the
                // pause first, so that the clock stands at the seek's time.
                if (mState.paused) {
                    const ExitCode code = setPaused(true);
                    if (code != kExitOk) return code;
                }
                // Comes after the pause because setPaused() polls the position and would overwrite
                // the target shown; seek() puts it back.
                if (mPendingSeekMs >= 0) {
                    const ExitCode code = seek(mPendingSeekMs);
                    if (code != kExitOk) return code;
                    mPendingSeekMs = -1;
                }
            } else if (now > readyDeadline) {
                mPlay.markStalled();
                return fail(kExitService, "the stream did not become ready within " +
                                                  std::to_string(kStreamTimeoutMs / 1000) + " s");
            }
        }
        // Several ends between two passes count as one. Clearing nextPoll makes the position be
        // asked in this same pass, so that the title shows where the stream stopped.
        if (mPlay.events->ends() != endsSeen) {
            endsSeen = mPlay.events->ends();
            mState.ended = true;
            nextPoll = 0;
        }
        // Paused streams are not polled, as the position was fetched when the pause took effect.
        // In a quiet loop that wakes every 100 ms, a poll falls on about every second pass.
        if (mReady && !mState.paused && now >= nextPoll) {
            const ExitCode code = pollPosition();
            if (code != kExitOk) return code;
            nextPoll = now + kPositionPollMs;
        }
        if (mReady && !mState.havePicture && !noPictureNoted && now - readyAt > kNoPictureNoteMs) {
            noPictureNoted = true;
            fprintf(stderr, "mediacapture: the capture service has sent no picture in %d s; the window stays "
                            "black until it does\n", kNoPictureNoteMs / 1000);
        }
        // Runs after the player's own checks, so an error in playback ends the run before the clip
        // is advanced again.
        if (mClip != nullptr) stepClip(now);

        mWindow->setTitle(playTitle(mName, mState));
        if (redraw) mWindow->present();
    }
    return kExitOk;
}

ExitCode Player::onAction(PlayAction action) {
    switch (action) {
        case PlayAction::None: return kExitOk;
        case PlayAction::Quit: mQuit = true; return kExitOk;
        case PlayAction::TogglePause:
            // A stream paused before it is ready is never reported ready:
            // until then the wish is only noted, and applied once it is.
            if (!mReady) {
                mState.paused = !mState.paused;
                return kExitOk;
            }
            return setPaused(!mState.paused);
        case PlayAction::MarkIn:
        case PlayAction::MarkOut: {
            // The mark goes where the picture is now, not where it was at the
            // last look.
            if (mReady && !mState.paused) {
                const ExitCode code = pollPosition();
                if (code != kExitOk) return code;
            }
            // Positions are 64-bit here while the marks are 32-bit, so one beyond INT32_MAX is
            // held at that value instead of wrapping to a negative mark.
            const int32_t at = int32_t(std::min<int64_t>(mState.positionMs, INT32_MAX));
            (action == PlayAction::MarkIn ? mState.inMs : mState.outMs) = at;
            return kExitOk;
        }
        case PlayAction::Capture:
            if (mClip != nullptr) {
                mState.captureNote = "a capture is under way";
            } else {
                startClip();
            }
            return kExitOk;
        default: {
            // A negative target means that the action moves nowhere, and it is ignored.
            const int32_t target = seekTarget(action, mState);
            if (target < 0) return kExitOk;
            if (!mReady) {
                // Seeking needs a ready stream: the last one asked waits.
                mPendingSeekMs = target;
                // The position moves with the wish, so the title shows it and seekTarget() is
                // handed it when the next key comes, though the stream has not moved yet.
                mState.positionMs = target;
                return kExitOk;
            }
            return seek(target);
        }
    }
}

// Playing on is start() again. mState changes only after the service has accepted, so a refused
// request never shows as done; the closing poll then puts the title at the place where the stream
// stands.
ExitCode Player::setPaused(bool pause) {
    const char* what = pause ? "pausing" : "playing on";
    mGuard.arm(kRequestTimeoutMs, what);
    const status_t err = pause ? mPlay.capture->pause() : mPlay.capture->start();
    mGuard.disarm();
    if (err != OK) {
        const ErrorOutcome o = mPlay.explain(outcomeForStatus(err, what, kExitService));
        return fail(o.code, o.message);
    }
    mState.paused = pause;
    if (!pause) mState.ended = false;
    return pollPosition();
}

ExitCode Player::seek(int32_t targetMs) {
    mGuard.arm(kRequestTimeoutMs, "seeking");
    const status_t err = mPlay.capture->seekTo(targetMs);
    mGuard.disarm();
    if (err != OK) {
        const ErrorOutcome o = mPlay.explain(outcomeForStatus(err, "seeking", kExitService));
        return fail(o.code, o.message);
    }
    // Taken as reached without asking: while paused no poll follows, so the target is what the
    // title and a mark will use. Clearing `ended` lets the next end count afresh.
    mState.positionMs = targetMs;
    mState.ended = false;
    return kExitOk;
}

// Asks the service synchronously. A refusal ends the whole run, since callers return the code;
// positionMs is written only on success.
ExitCode Player::pollPosition() {
    int ms = 0;
    mGuard.arm(kRequestTimeoutMs, "asking the position");
    const status_t err = mPlay.capture->getCurrentPosition(&ms);
    mGuard.disarm();
    if (err == OK) {
        mState.positionMs = ms;
        return kExitOk;
    }
    const ErrorOutcome o = mPlay.explain(outcomeForStatus(err, "asking the position", kExitService));
    return fail(o.code, o.message);
}

void Player::note(const std::string& message) {
    if (!RunGuard::interrupted()) fprintf(stderr, "mediacapture: %s\n", message.c_str());
}

void Player::startClip() {
    int32_t from = 0, to = 0;
    std::string why;
    // Marks that give no usable window are the user's to correct: the reason is shown, but the
    // exit code is not touched.
    if (!captureWindow(mState, &from, &to, &why)) {
        mState.captureNote = why;
        note(why);
        return;
    }
    // For failures of the clip alone: it records the first code and lets playback go on, whereas
    // fail() supplies a code that ends the run.
    auto failed = [this](const ErrorOutcome& o) {
        mState.captureNote = "capture failed";
        note(o.message);
        if (mFirstFailure == kExitOk) mFirstFailure = o.code;
    };
    const WindowDecision d = decideClipWindow(from, to, mState.durationMs);
    if (d.code != kExitOk) return failed({d.code, d.message});
    // The end may have been adjusted to the duration check's answer, and must be taken over before
    // the file name is built from it.
    to = d.toMs;
    const std::string name = captureFileName(mOptions.file, mPrepared.info.format.c_str(), from, to, mOptions.output);
    // Checked here, before an output file or a second remote capture exists, because streams are
    // copied and not re-encoded: one codec that does not fit rules out the container.
    if (captureContainer(name) == ClipContainer::WebM) {
        for (const CaptureStreamInfo& s : mPrepared.info.streams) {
            if (!fitsWebM(s)) {
                return failed({kExitMedia, "WebM cannot hold the " + std::string(captureStreamTypeName(s.type)) +
                                                   " codec " + printable(s.codec.c_str()) +
                                                   " of this source (copied as it is); write .mkv instead"});
            }
        }
    }
    mClip.reset(new ClipJob(mGuard, mOptions.file));
    const ErrorOutcome begun = mClip->begin(mSource, mWake, name, from, to);
    if (begun.code != kExitOk) {
        // Destroying the job closes its capture and removes its temporary; only then is the
        // failure noted. With mClip null again, the next capture key is accepted.
        mClip.reset();
        return failed(begun);
    }
    mState.captureNote = "capture of " + formatPlayTime(from) + " to " + formatPlayTime(to) + " starting";
}

void Player::stepClip(long long now) {
    ErrorOutcome outcome = ok();
    std::string line;
    // False means the clip is still going; step() has by then put any new wording straight into
    // the title's note.
    if (!mClip->step(now, &outcome, &mState.captureNote, &line)) return;
    mClip.reset();
    if (outcome.code != kExitOk) {
        mState.captureNote = "capture failed";
        note(outcome.message);
        if (mFirstFailure == kExitOk) mFirstFailure = outcome.code;
        return;
    }
    // The flush is part of the test because stdout may be buffered and a full disk or closed pipe
    // would show only there. The clip is already in place and stays; just the exit code reports
    // the lost line.
    if (fwrite(line.data(), 1, line.size(), stdout) != line.size() || fflush(stdout) != 0) {
        note(std::string("cannot write to stdout: ") + strerror(errno));
        if (mFirstFailure == kExitOk) mFirstFailure = kExitOutput;
    }
}

void Player::shutDown() {
    // The clip ends first, as it has a remote capture of its own and an output that the guard
    // still knows.
    mClip.reset();
    // The service stops rendering before the queue goes.
    mPlay.close();
    if (mFrames != nullptr) mFrames->abandon();
    // Must precede mWindow.reset(): the waker came from the window, and set() waits out a wake in
    // progress, so no callback can reach a destroyed window.
    mWake->set(nullptr);
    mFrames.clear();
    mWindow.reset();
}

}  // namespace

ExitCode runPlay(const Options& options, const PlaySource& source, bool quietService, RunGuard& guard) {
    // Declared before the player and so destroyed after it: the player's teardown still talks to
    // the service and needs the link.
    std::unique_ptr<ServiceLink> link;
    std::string error;
    const ExitCode code = ServiceLink::connect(options.service, quietService, guard, &link, &error);
    if (code != kExitOk) return fail(code, error);
    Player player(options, source, guard);
    return player.run();
}

#endif  // MC_HAVE_SDL2

}  // namespace tool
}  // namespace android
