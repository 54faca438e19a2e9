#define LOG_TAG "mediacaptured"

#include "MediaCaptureSession.h"

#include <unistd.h>

#include <algorithm>

#include <binder/IPCThreadState.h>
#include <binder/MemoryBase.h>
#include <binder/Parcel.h>
#include <log/log.h>
#include <media/MediaCapture.h>

#include "ClipOutput.h"
#include "ClipWriter.h"
#include "FrameGrabber.h"
#include "MediaProber.h"
#include "PreviewRenderer.h"
#include "StreamCheck.h"

namespace android {

namespace {

// Wraps a descriptor so that its last holder closes it. Storing -1 through the pointer hands the
// descriptor on: the deleter then frees only the int.
std::shared_ptr<int> ownFd(int fd) {
    return std::shared_ptr<int>(new int(fd), [](int* p) {
        if (*p >= 0) close(*p);
        delete p;
    });
}

// The largest step between two progress reports that clients are promised.
constexpr int kCaptureProgressStep = 50;

bool isProgress(int msg, int ext1) {
    return msg == CAPTURE_MSG_INFO && ext1 == CAPTURE_INFO_PROGRESS;
}

// Leaves t not joinable in each case, which callers rely on: destroying or assigning over a
// joinable std::thread terminates the process.
void joinUnlessSelf(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id()) {
        // A client in this process called back from inside our own event:
        // the thread ends on its own once the call returns.
        t.detach();
    } else {
        t.join();
    }
}

} // namespace

// How many frames of a session its client holds. Each frame handed out
// takes one, and gives it back when the client has let go of it.
class MediaCaptureSession::FrameQuota {
public:
    explicit FrameQuota(int limit) : mLimit(limit) {}

    // Takes one; while all are held, waits up to `graceMs` for one to come
    // back (a client's release of a frame may still be on its way when it
    // asks for the next). False when none came.
    bool take(int graceMs) {
        Mutex::Autolock _l(mLock);
        const nsecs_t deadline = systemTime() + nsecs_t(graceMs) * 1000000;
        while (mHeld >= mLimit) {
            const nsecs_t left = deadline - systemTime();
            if (left <= 0) return false;
            mCond.waitRelative(mLock, left);
        }
        mHeld++;
        return true;
    }
    void give() {
        Mutex::Autolock _l(mLock);
        mHeld--;
        mCond.broadcast();
    }

private:
    const int mLimit;
    Mutex mLock;
    Condition mCond;
    int mHeld GUARDED_BY(mLock) = 0;
};

// The heap of one frame handed out: it stands for the grabber's heap
// (same descriptor, size and mapping) and lives while the client holds the
// frame or its heap, keeping the grabber's frame, so that the pool does not
// write over it meanwhile. Its end gives the quota back.
class MediaCaptureSession::HandedOutHeap : public BnMemoryHeap {
public:
    HandedOutHeap(const sp<IMemory>& frame, std::shared_ptr<FrameQuota> quota)
        : mFrame(frame), mHeap(frame->getMemory()), mQuota(std::move(quota)) {}

    int getHeapID() const override { return mHeap->getHeapID(); }
    void* getBase() const override { return mHeap->getBase(); }
    size_t getSize() const override { return mHeap->getSize(); }
    uint32_t getFlags() const override { return mHeap->getFlags(); }
    off_t getOffset() const override { return mHeap->getOffset(); }

protected:
    ~HandedOutHeap() override { mQuota->give(); }

private:
    const sp<IMemory> mFrame;
    const sp<IMemoryHeap> mHeap;
    const std::shared_ptr<FrameQuota> mQuota;
};

namespace {

// How long a request for a frame past the limit waits for the client's
// release of an earlier one to arrive.
constexpr int kFrameGraceMs = 250;

// Positions of a source whose stream check passed, remembered at most.
constexpr size_t kMaxDecodesFrom = 16;

// How long the stream check of a start waits for a grab, which makes it
// needless when it gives a frame. A client that grabs after its start asks
// within a round trip; one that only starts hears of a stream that does not
// decode this much later.
constexpr int kCheckWaitMs = 200;

} // namespace

MediaCaptureSession::MediaCaptureSession(const wp<Owner>& owner,
                                         const sp<IMediaCaptureClient>& client, uid_t uid)
    : mOwner(owner), mCreatorUid(uid), mClient(client),
      mFrames(std::make_shared<FrameQuota>(kMaxLiveFrames)) {
    // The threads hold the session weakly; with a weak lifetime that keeps
    // its memory (not its work) for as long as one of them runs.
    extendObjectLifetime(OBJECT_LIFETIME_WEAK);
}

MediaCaptureSession::~MediaCaptureSession() {
    // Reached through the last weak reference, after the last strong one
    // released the session: nothing is left to do. A session that never had
    // a strong reference still lets go of what it was given.
    releaseAll(false);
}

void MediaCaptureSession::onLastStrongRef(const void* /*id*/) {
    releaseAll(true);
}

sp<IBinder> MediaCaptureSession::clientBinder() const {
    Mutex::Autolock _l(mLock);
    return mClient != nullptr ? IInterface::asBinder(mClient) : nullptr;
}

status_t MediaCaptureSession::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                         uint32_t flags) {
    const uid_t caller = IPCThreadState::self()->getCallingUid();
    // Checked on each transaction before it is dispatched: root, the service's own user and the
    // user the session was made for may call.
    if (caller != 0 && caller != getuid() && caller != mCreatorUid) {
        ALOGE("session: refused a request from uid %d", int(caller));
        return PERMISSION_DENIED;
    }
    return BnMediaCapture::onTransact(code, data, reply, flags);
}

void MediaCaptureSession::notifyClient(int msg, int ext1, int ext2, const Parcel* obj) {
    std::shared_ptr<Parcel> copy;
    if (obj != nullptr) {
        copy = std::make_shared<Parcel>();
        copy->appendFrom(obj, 0, obj->dataSize());
        copy->setDataPosition(0);
    }
    Mutex::Autolock _l(mLock);
    if (mState == State::Released || mClient == nullptr) return;
    int previousProgress = -1;
    if (isProgress(msg, ext1)) {
        // A client that is behind gets fewer reports, still no further
        // apart than the step promised to it.
        if (!mEvents.empty() && isProgress(mEvents.back().msg, mEvents.back().ext1)) {
            Event& last = mEvents.back();
            if (ext2 >= last.ext2 && last.previousProgress >= 0 &&
                ext2 - last.previousProgress <= kCaptureProgressStep) {
                last.ext2 = ext2;
                return;
            }
            previousProgress = last.ext2;
        }
        // The capture thread never waits for the client: one that is this
        // far behind misses a report.
        if (mEvents.size() >= kMaxQueuedEvents) return;
    } else if (mSender.get_id() != std::this_thread::get_id()) {
        // The sender itself (a client in this process requesting from
        // inside an event) cannot wait for room it would have to make.
        while (mEvents.size() >= kMaxQueuedEvents && mState != State::Released) {
            mCond.wait(mLock);
        }
        if (mState == State::Released) return;
    }
    mEvents.push_back(Event{msg, ext1, ext2, std::move(copy), previousProgress});
    if (!mSender.joinable()) {
        const wp<MediaCaptureSession> keep(this);
        mSender = std::thread([this, keep] { senderLoop(); });
    }
    mCond.broadcast();
}

void MediaCaptureSession::senderLoop() {
    Mutex::Autolock _l(mLock);
    while (mState != State::Released) {
        if (mEvents.empty()) {
            mCond.wait(mLock);
            continue;
        }
        const Event event = std::move(mEvents.front());
        mEvents.pop_front();
        const sp<IMediaCaptureClient> client = mClient;
        mSending = true;
        mCond.broadcast();  // room for one more
        mLock.unlock();
        if (client != nullptr) client->notify(event.msg, event.ext1, event.ext2, event.obj.get());
        mLock.lock();
        mSending = false;
        mCond.broadcast();
    }
}

void MediaCaptureSession::finishSender(std::thread& sender) {
    if (!sender.joinable()) return;
    if (sender.get_id() == std::this_thread::get_id()) {
        sender.detach();  // released from inside an event: it ends once the call returns
        return;
    }
    bool stuck;
    {
        Mutex::Autolock _l(mLock);
        const nsecs_t deadline = systemTime() + nsecs_t(kEventGiveUpMs) * 1000000;
        while (mSending) {
            const nsecs_t left = deadline - systemTime();
            if (left <= 0) break;
            mCond.waitRelative(mLock, left);
        }
        stuck = mSending;
    }
    if (!stuck) {
        sender.join();
        return;
    }
    // It holds the session weakly and the client strongly; it ends when the
    // transport gives up on the client, or with the process.
    ALOGW("session %p: the client has not taken an event for %d ms; giving up on it", this,
          kEventGiveUpMs);
    sender.detach();
}

// --- source, output, surface -------------------------------------------------

status_t MediaCaptureSession::setDataSource(int fd, int64_t offset, int64_t length) {
    std::shared_ptr<int> owned = ownFd(fd);
    std::unique_ptr<PreviewRenderer> oldPreview;  // joined after the lock is released
    if (offset < 0 || length < 1 || fd < 0) {
        ALOGE("setDataSource: refused range (offset %lld, length %lld)", (long long)offset,
              (long long)length);
        return BAD_VALUE;
    }
    Mutex::Autolock _l(mLock);
    if (mState == State::Released || mState == State::Preparing || mCapturing) {
        return INVALID_OPERATION;
    }
    const int mine = *owned;
    *owned = -1;  // MediaSource::create takes it over whatever it answers
    WarmSources::Key key;
    const bool keyed = WarmSources::keyOf(mine, offset, length, &key);
    sp<MediaSource> source;
    const status_t err = MediaSource::create(mine, offset, length, &source);
    if (err != OK) {
        ALOGE("setDataSource: the descriptor cannot be read as a source (%d)", err);
        return BAD_VALUE;
    }
    oldPreview = std::move(mPreview);
    key.length = source->length();  // as cut at the end of the file
    dropSource_l();
    WarmSources::Entry warm;
    if (keyed && WarmSources::shared().take(key, &warm)) {
        // The same bytes as a source a session let go of: its descriptor,
        // grabber and description serve on (the new descriptor closes with
        // `source`, outside the lock).
        ALOGI("session %p: source taken over warm", this);
        mSource = warm.source;
        mCancel = warm.cancel;
        mGrabber = std::move(warm.grabber);
        mWarmDescribed = warm.described;
        mWarmInfo = warm.info;
        mDecodesFrom = std::move(warm.decodesFrom);
        mSpare = std::move(warm.spare);
        mClipped = warm.clips;
    } else {
        mSource = source;
        mCancel = std::make_shared<std::atomic<bool>>(false);
        mWarmDescribed = false;
        mDecodesFrom.clear();
        mClipped = false;
    }
    mKeyed = keyed;
    mKey = key;
    mState = State::Initialized;
    return OK;
}

status_t MediaCaptureSession::setOutputFile(int fd) {
    std::shared_ptr<int> owned = ownFd(fd);
    if (ClipOutput::check(fd, nullptr) != OK) {
        ALOGE("setOutputFile: the descriptor is not open for writing");
        return BAD_VALUE;
    }
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    // A running capture holds its own share of the former descriptor and goes on writing there;
    // the new one counts from the next startCapture.
    mOutputFd = owned;
    return OK;
}

status_t MediaCaptureSession::setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& producer) {
    sp<IGraphicBufferProducer> old;
    {
        Mutex::Autolock _l(mLock);
        if (mState == State::Released) return INVALID_OPERATION;
        old = mSurface;
        mSurface = producer;
        if (mPreview != nullptr) {
            mPreview->setSurface(producer);
        } else {
            updatePreview_l(false);
        }
    }
    return OK;  // `old` goes here, outside the lock
}

// --- window and parameters ---------------------------------------------------

status_t MediaCaptureSession::setStartEndTime(int startTime, int endTime) {
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    mWindowSet = true;
    // A new window discards an earlier setCaptureRange, so the range has to be set after the
    // window.
    mRangeSet = false;
    mWindowStart = startTime;
    mWindowEnd = endTime;
    // A bad window is remembered: setStartEndTime(5000, 2000) answers BAD_VALUE and also makes
    // startCapture refuse until a valid window replaces it. A bad range in setCaptureRange changes
    // nothing.
    mWindowBad = startTime < 0 || endTime < 0 || startTime >= endTime;
    return mWindowBad ? BAD_VALUE : OK;
}

status_t MediaCaptureSession::setCaptureRange(int startTime, int endTime) {
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    if (startTime < 0 || endTime < 0 || startTime >= endTime) return BAD_VALUE;
    mRangeSet = true;
    mRangeStart = startTime;
    mRangeEnd = endTime;
    return OK;
}

status_t MediaCaptureSession::setParameter(int key, int value) {
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    // A break means refused and leads to the shared log line and BAD_VALUE. Accepted values are
    // read when a capture or grab begins, so one already running keeps its settings.
    switch (key) {
        case CAPTURE_PARAM_FRAME_MODE:
            if (value != CAPTURE_FRAME_MODE_EXACT && value != CAPTURE_FRAME_MODE_KEYFRAME) break;
            mFrameMode = value;
            return OK;
        case CAPTURE_PARAM_MAX_FRAME_SIDE:
            if (value < 0 || value > kCaptureMaxFrameSide) break;
            mMaxSide = value;
            return OK;
        case CAPTURE_PARAM_OUTPUT_FORMAT:
            if (value < CAPTURE_OUTPUT_FORMAT_AUTO || value > CAPTURE_OUTPUT_FORMAT_MATROSKA) break;
            mOutputFormat = value;
            return OK;
        default:
            break;
    }
    ALOGE("setParameter: refused key %d value %d", key, value);
    return BAD_VALUE;
}

// --- the worker --------------------------------------------------------------

bool MediaCaptureSession::hasMedia_l() const {
    return mState == State::Prepared || mState == State::Started || mState == State::Paused;
}

// The position is mBaseMs plus the time run since mRunningSince, capped at the duration. With
// mBaseMs 2000 and 1.5 s run it is 3500, or 3000 for a 3000 ms source. A negative duration sets no
// cap.
int64_t MediaCaptureSession::positionMs_l() const {
    int64_t pos = mBaseMs;
    if (mRunning) pos += (systemTime() - mRunningSince) / 1000000;
    if (mInfo.durationMs >= 0 && pos > mInfo.durationMs) pos = mInfo.durationMs;
    return pos;
}

void MediaCaptureSession::queueJob_l(Job::Kind kind, int64_t positionMs) {
    // The stamp lets runJob tell whether the source has changed since. The worker starts with the
    // first job and stays for later ones.
    mJobs.push_back(Job{kind, mGeneration, positionMs});
    if (!mWorker.joinable()) {
        mQuit = false;
        const wp<MediaCaptureSession> keep(this);
        mWorker = std::thread([this, keep] { workerLoop(); });
    }
    mCond.broadcast();
}

void MediaCaptureSession::workerLoop() {
    Mutex::Autolock _l(mLock);
    while (!mQuit) {
        if (!mJobs.empty()) {
            const Job job = mJobs.front();
            mJobs.pop_front();
            mLock.unlock();
            runJob(job);
            mLock.lock();
            continue;
        }
        nsecs_t sleepNs = -1;  // until woken
        if (mCheckPending) {
            if (mGrabDecoded) {
                mCheckPending = false;
                ALOGV("start: a grab decoded the stream; no check");
                continue;
            }
            // A grab under way decides it, and its end wakes the worker;
            // the check never competes with it for the cores.
            if (!mGrabbing) {
                const nsecs_t left = mCheckDueAt - systemTime();
                if (left <= 0) {
                    mCheckPending = false;
                    const uint64_t generation = mGeneration;
                    const int64_t from = mCheckFromMs;
                    mLock.unlock();
                    checkStream(generation, from);
                    mLock.lock();
                    continue;
                }
                sleepNs = left;
            }
        }
        // The end-of-stream notice, when the clock runs towards a known end.
        if (mRunning && !mEndReported && mInfo.durationMs >= 0) {
            const int64_t left = mInfo.durationMs - positionMs_l();
            if (left <= 0) {
                mEndReported = true;
                mBaseMs = mInfo.durationMs;
                mRunning = false;
                // The preview is not told: its clock stops at the end by
                // itself, and a preview still behind shows the frames up to
                // the last.
                const int position = int(mInfo.durationMs);
                mLock.unlock();
                notifyClient(CAPTURE_MSG_INFO, CAPTURE_INFO_END_OF_STREAM, position);
                mLock.lock();
                continue;
            }
            const nsecs_t endNs = left * 1000000;
            sleepNs = sleepNs < 0 ? endNs : std::min(sleepNs, endNs);
        }
        if (sleepNs < 0) {
            mCond.wait(mLock);
        } else {
            mCond.waitRelative(mLock, sleepNs);
        }
    }
}

void MediaCaptureSession::runJob(const Job& job) {
    sp<MediaSource> source;
    MediaSource::CancelFlag cancel;
    {
        Mutex::Autolock _l(mLock);
        if (job.generation != mGeneration || mSource == nullptr) return;
        source = mSource;
        cancel = mCancel;
    }
    if (job.kind == Job::Probe) {
        InputFormatPtr demuxer;
        CaptureMediaInfo info;
        ProbeFailure failure;
        bool ok = false;
        {
            Mutex::Autolock _l(mLock);
            if (job.generation == mGeneration && mWarmDescribed) {
                info = mWarmInfo;
                ok = true;
            }
        }
        const int err = ok ? 0 : source->openDemuxer(&demuxer, cancel);
        if (ok) {
            // Described by the session that left the source warm.
        } else if (err < 0) {
            failure.error = classifyOpenError(err);
            failure.ffmpegError = err;
        } else {
            ok = probeMedia(demuxer.get(), source->length(), &info, &failure);
        }
        // Probing reads packets only of a source cut short; otherwise the
        // demuxer is as a clip needs it, and the first clip takes it.
        if (!ok || info.truncated) demuxer.reset();
        {
            Mutex::Autolock _l(mLock);
            if (job.generation != mGeneration || mState != State::Preparing) return;
            if (ok) {
                if (demuxer != nullptr) mSpare = std::move(demuxer);
                mInfo = info;
                mState = State::Prepared;
                mBaseMs = 0;
                mRunning = false;
                mEndReported = false;
                updatePreview_l(false);  // a surface set already gets its first frame ready
            } else {
                mState = State::Error;
            }
        }
        if (ok) {
            Parcel parcel;
            info.writeToParcel(&parcel);
            notifyClient(CAPTURE_MSG_PREPARED, 0, 0, &parcel);
        } else {
            ALOGE("prepare: the source is not usable media (%d, %d)", failure.error,
                  failure.ffmpegError);
            notifyClient(CAPTURE_MSG_ERROR, failure.error, failure.ffmpegError);
        }
        return;
    }

    // The probe found the streams and their decoders, which is all a
    // stream copy needs: the stream is ready for a clip at once, and the
    // decode that follows only confirms that its frames decode (an error
    // event when they do not), off the clip's path. A frame grabbed meanwhile
    // confirms it as well, so the check waits for a grab a short while
    // first (in workerLoop) and is made only when none gave a frame.
    {
        Mutex::Autolock _l(mLock);
        if (job.generation != mGeneration || mState != State::Started) return;
        // Not again from where these bytes decoded before.
        const bool checked =
                std::find(mDecodesFrom.begin(), mDecodesFrom.end(), job.positionMs) != mDecodesFrom.end();
        if (!checked) {
            mCheckPending = true;
            mCheckFromMs = job.positionMs;
            mCheckDueAt = systemTime() + nsecs_t(kCheckWaitMs) * 1000000;
        }
    }
    notifyClient(CAPTURE_MSG_STREAM_READY, 0, 0);
}

void MediaCaptureSession::checkStream(uint64_t generation, int64_t positionMs) {
    sp<MediaSource> source;
    MediaSource::CancelFlag cancel;
    {
        Mutex::Autolock _l(mLock);
        if (generation != mGeneration || mSource == nullptr) return;
        // A pause keeps it due; a stop drops it.
        if (mState != State::Started && mState != State::Paused) return;
        source = mSource;
        cancel = mCancel;
    }
    ALOGV("start: checking that the stream decodes from %lld ms", (long long)positionMs);
    int ffmpegError = 0;
    const int32_t error = checkStreamDecodes(source, positionMs, cancel, &ffmpegError);
    {
        Mutex::Autolock _l(mLock);
        if (generation != mGeneration || (mState != State::Started && mState != State::Paused)) return;
        if (error == 0 && mDecodesFrom.size() < kMaxDecodesFrom) mDecodesFrom.push_back(positionMs);
    }
    if (error == 0) {
        ALOGV("start: the stream decodes from %lld ms", (long long)positionMs);
    } else {
        ALOGE("start: the stream does not decode (%d, %d)", error, ffmpegError);
        notifyClient(CAPTURE_MSG_ERROR, error, ffmpegError);
    }
}

// --- transport ---------------------------------------------------------------

status_t MediaCaptureSession::prepare() {
    Mutex::Autolock _l(mLock);
    if (mSource == nullptr ||
        (mState != State::Initialized && mState != State::Stopped && mState != State::Error)) {
        return INVALID_OPERATION;
    }
    mState = State::Preparing;
    // Only queues the probe; the outcome arrives later as CAPTURE_MSG_PREPARED or
    // CAPTURE_MSG_ERROR.
    queueJob_l(Job::Probe, 0);
    return OK;
}

status_t MediaCaptureSession::start() {
    Mutex::Autolock _l(mLock);
    if (mState == State::Started) return OK;
    if (mState != State::Prepared && mState != State::Paused) return INVALID_OPERATION;
    // Playing on from the end starts again from the beginning.
    if (mInfo.durationMs >= 0 && mBaseMs >= mInfo.durationMs) mBaseMs = 0;
    mState = State::Started;
    mRunning = true;
    mRunningSince = systemTime();
    mEndReported = false;
    updatePreview_l(false);
    queueJob_l(Job::StreamCheck, mBaseMs);
    return OK;
}

status_t MediaCaptureSession::pause() {
    Mutex::Autolock _l(mLock);
    if (mState == State::Paused) return OK;
    if (mState != State::Started) return INVALID_OPERATION;
    mBaseMs = positionMs_l();
    mRunning = false;
    mState = State::Paused;
    updatePreview_l(false);
    mCond.broadcast();
    return OK;
}

status_t MediaCaptureSession::stop() {
    Mutex::Autolock _l(mLock);
    if (mState == State::Stopped) return OK;
    if (!hasMedia_l()) return INVALID_OPERATION;
    endCapture_l();
    mBaseMs = 0;
    mRunning = false;
    mCheckPending = false;
    mState = State::Stopped;
    if (mPreview != nullptr) mPreview->disconnect();
    mCond.broadcast();
    return OK;
}

status_t MediaCaptureSession::seekTo(int msec) {
    if (msec < 0) return BAD_VALUE;
    Mutex::Autolock _l(mLock);
    if (!hasMedia_l()) return INVALID_OPERATION;
    int64_t target = msec;
    if (mInfo.durationMs >= 0 && target > mInfo.durationMs) target = mInfo.durationMs;
    mBaseMs = target;
    mRunningSince = systemTime();
    mEndReported = false;
    updatePreview_l(true);
    mCond.broadcast();
    return OK;
}

status_t MediaCaptureSession::getCurrentPosition(int* msec) {
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    if (msec != nullptr) *msec = hasMedia_l() ? int(positionMs_l()) : 0;
    return OK;
}

// Final, like disconnect and release: setDataSource, prepare and start are refused afterwards, so
// carrying on takes a new session.
status_t MediaCaptureSession::reset() {
    releaseAll(true);
    return OK;
}

void MediaCaptureSession::disconnect() {
    releaseAll(true);
}

void MediaCaptureSession::release() {
    releaseAll(true);
}

// --- capture -----------------------------------------------------------------

status_t MediaCaptureSession::startCapture() {
    // The thread of the last capture may still be sending its final event,
    // which takes mLock: it is joined with the lock released.
    std::thread previous;
    {
        Mutex::Autolock _l(mLock);
        if (!hasMedia_l() || mCapturing) return INVALID_OPERATION;
        previous = std::move(mCaptureThread);
    }
    joinUnlessSelf(previous);

    int32_t error = 0;
    status_t status = OK;
    {
        Mutex::Autolock _l(mLock);
        // Checked again because the lock was free during the join: another thread may have stopped
        // the session or begun a capture.
        if (!hasMedia_l() || mCapturing) return INVALID_OPERATION;
        // The clip is the overlap of window, range and source. Window 2000 to 9000, range 4000 to
        // 12000 and duration 8000 give 4000 to 8000; a start of 8500 would leave nothing and be
        // refused below.
        int64_t start = mWindowSet ? mWindowStart : 0;
        int64_t end = mWindowSet ? mWindowEnd : INT32_MAX;
        if (mRangeSet) {
            start = std::max<int64_t>(start, mRangeStart);
            end = std::min<int64_t>(end, mRangeEnd);
        }
        if (mInfo.durationMs >= 0 && end > mInfo.durationMs) end = mInfo.durationMs;
        if (mOutputFd == nullptr) {
            error = CAPTURE_ERROR_OUTPUT;
            status = NO_INIT;
        } else if (mWindowBad || start < 0 || start >= end) {
            error = CAPTURE_ERROR_OUT_OF_RANGE;
            status = BAD_VALUE;
        } else {
            // mCaptureThread must not be joinable when it is assigned below, or std::thread would
            // terminate the process.
            if (mCaptureThread.joinable()) {
                // Another startCapture got in between and its capture has
                // ended already; its thread is done but for its last event.
                previous = std::move(mCaptureThread);
            }
            mWriter = std::make_shared<ClipWriter>();
            mCapturing = true;
            mCaptureStopped = false;
            const wp<MediaCaptureSession> keep(this);
            mCaptureThread = std::thread([this, keep, generation = mGeneration, writer = mWriter,
                                          fd = mOutputFd, start, end,
                                          format = mOutputFormat] {
                captureLoop(generation, writer, fd, start, end, format);
            });
        }
    }
    joinUnlessSelf(previous);
    if (error == 0) return OK;
    ALOGE("startCapture: refused (%d)", error);
    // Sent after the locked block, since notifyClient takes mLock; the client gets this refusal
    // both as an event and as the return value.
    notifyClient(CAPTURE_MSG_ERROR, error, 0);
    return status;
}

void MediaCaptureSession::captureLoop(uint64_t generation, std::shared_ptr<ClipWriter> writer,
                                      std::shared_ptr<int> outputFd, int64_t startMs,
                                      int64_t endMs, int32_t format) {
    sp<MediaSource> source;
    MediaSource::CancelFlag cancel;
    int64_t sourceMs = -1;
    InputFormatPtr demuxer;
    {
        Mutex::Autolock _l(mLock);
        if (generation == mGeneration) {
            source = mSource;
            cancel = mCancel;
            sourceMs = mInfo.durationMs;
            demuxer = std::move(mSpare);
            mClipped = true;
        }
    }
    ClipResult result;
    const int err = demuxer != nullptr ? 0
                    : source != nullptr ? source->openDemuxer(&demuxer, cancel)
                                        : AVERROR(EINVAL);
    if (err < 0) {
        result.error = source != nullptr ? classifyOpenError(err) : CAPTURE_ERROR_INTERNAL;
        result.ffmpegError = err;
    } else {
        ClipRequest request;
        request.startMs = startMs;
        request.endMs = endMs;
        request.outputFormat = format;
        request.sourceMs = sourceMs;
        int last = -1;
        result = writer->write(demuxer.get(), *outputFd, request, [this, &last](int perMille) {
            if (perMille == last) return;
            last = perMille;
            notifyClient(CAPTURE_MSG_INFO, CAPTURE_INFO_PROGRESS, perMille);
        });
    }
    demuxer.reset();
    bool stopped;
    {
        Mutex::Autolock _l(mLock);
        stopped = mCaptureStopped;
        mCapturing = false;
        mWriter.reset();
        mCond.broadcast();
    }
    if (result.error != 0 && !(stopped && result.cancelled)) {
        ALOGE("capture: failed (%d, %d)", result.error, result.ffmpegError);
        notifyClient(CAPTURE_MSG_ERROR, result.error, result.ffmpegError);
    } else if (!stopped) {
        notifyClient(CAPTURE_MSG_CAPTURE_COMPLETE, int(result.shownFromMs), int(result.shownToMs));
    }
}

void MediaCaptureSession::waitForCapture_l() {
    // On the session's own threads this returns with the capture possibly still running. Elsewhere
    // the wait gives up mLock, so callers must expect other calls to have run in between.
    if (onOwnThread_l()) return;  // called back from our own event: cannot wait for ourselves
    while (mCapturing) mCond.wait(mLock);
}

void MediaCaptureSession::updatePreview_l(bool seeked) {
    if (!hasMedia_l() || mSource == nullptr) return;
    if (mPreview == nullptr) {
        if (mSurface == nullptr) return;  // the clock plays alone
        mPreview = std::make_unique<PreviewRenderer>(mSource, mCancel, mInfo.durationMs);
        mPreview->setSurface(mSurface);
    }
    PreviewRenderer::Clock clock;
    clock.baseMs = mBaseMs;
    clock.running = mRunning;
    clock.sinceNs = mRunningSince;
    mPreview->setClock(clock, seeked);
}

bool MediaCaptureSession::onOwnThread_l() const {
    const std::thread::id self = std::this_thread::get_id();
    return mCaptureThread.get_id() == self || mWorker.get_id() == self;
}

status_t MediaCaptureSession::stopCapture() {
    Mutex::Autolock _l(mLock);
    if (mState == State::Released) return INVALID_OPERATION;
    endCapture_l();
    return OK;
}

void MediaCaptureSession::endCapture_l() {
    if (!mCapturing) return;
    mCaptureStopped = true;
    // mWriter is set whenever mCapturing is: startCapture sets both and captureLoop clears both
    // under mLock.
    mWriter->cancel();
    waitForCapture_l();
}

// --- frames ------------------------------------------------------------------

sp<IMemory> MediaCaptureSession::getCaptureFrame(int msec) {
    sp<IMemory> frame;
    captureFrame(msec, &frame);
    return frame;
}

status_t MediaCaptureSession::captureFrame(int msec, sp<IMemory>* out) {
    *out = nullptr;
    if (msec < 0) return BAD_VALUE;
    {
        Mutex::Autolock _l(mLock);
        if (!hasMedia_l()) return INVALID_OPERATION;
    }
    if (!mFrames->take(kFrameGraceMs)) {
        ALOGW("getCaptureFrame: refused, the client holds %d frames already", kMaxLiveFrames);
        return NO_MEMORY;
    }
    sp<IMemory> frame;
    const status_t err = grabFrame(msec, &frame);
    if (err != OK) {
        mFrames->give();
        return err;
    }
    ssize_t offset = 0;
    size_t size = 0;
    frame->getMemory(&offset, &size);
    *out = new MemoryBase(new HandedOutHeap(frame, mFrames), offset, size);
    return OK;
}

status_t MediaCaptureSession::grabFrame(int msec, sp<IMemory>* out) {
    std::unique_ptr<FrameGrabber> grabber;
    int mode;
    int maxSide;
    uint64_t generation;
    {
        Mutex::Autolock _l(mLock);
        // One grab at a time uses the session's grabber (it keeps its
        // decoder between grabs); others wait for it, not for the lock.
        while (mGrabbing && hasMedia_l()) mCond.wait(mLock);
        if (!hasMedia_l() || mSource == nullptr) return INVALID_OPERATION;
        if (mGrabber == nullptr) {
            mGrabber = std::make_unique<FrameGrabber>(mSource, mCancel);
            // The probe's demuxer saves the first grab an open and a read
            // of the stream information, unless clips of these bytes were
            // written (the next clip copies from it then).
            if (!mClipped) mGrabber->adoptDemuxer(std::move(mSpare));
        }
        grabber = std::move(mGrabber);
        mGrabbing = true;
        mode = mFrameMode;
        maxSide = mMaxSide;
        generation = mGeneration;
    }
    int ffmpegError = 0;
    status_t err = grabber->grab(msec, mode, maxSide, out, &ffmpegError);
    if (err == OK && *out == nullptr) err = UNKNOWN_ERROR;
    if (err != OK) {
        ALOGE("getCaptureFrame: no frame at %d ms (%d, %d)", msec, err, ffmpegError);
        out->clear();
    }
    {
        Mutex::Autolock _l(mLock);
        mGrabbing = false;
        if (generation == mGeneration && mState != State::Released) {
            mGrabber = std::move(grabber);
            if (err == OK) mGrabDecoded = true;
        }
        mCond.broadcast();
    }
    return err;  // a grabber of an older source goes here, outside the lock
}

// --- release -----------------------------------------------------------------

void MediaCaptureSession::dropSource_l() {
    if (mCancel) *mCancel = true;
    mGeneration++;
    mJobs.clear();
    while (mGrabbing) mCond.wait(mLock);
    mGrabber.reset();
    mSource.clear();
    mKeyed = false;
    mWarmDescribed = false;
    mDecodesFrom.clear();
    mSpare.reset();
    mClipped = false;
    mCheckPending = false;
    mGrabDecoded = false;
    mInfo = CaptureMediaInfo();
    mBaseMs = 0;
    mRunning = false;
    mEndReported = false;
}

void MediaCaptureSession::releaseAll(bool tellOwner) {
    std::thread worker;
    std::thread capture;
    std::thread sender;
    std::deque<Event> dropped;
    sp<IMediaCaptureClient> client;
    sp<IGraphicBufferProducer> surface;
    sp<MediaSource> source;
    std::shared_ptr<int> output;
    std::unique_ptr<PreviewRenderer> preview;
    bool keep = false;
    WarmSources::Key key;
    WarmSources::Entry warm;
    {
        Mutex::Autolock _l(mLock);
        if (mState == State::Released) return;
        // A source that was described is kept warm for the next session
        // over the same bytes, with its grabber unless a grab failed.
        // (Stopped is reached only from a described source, and clients
        // commonly stop before they disconnect.)
        keep = mKeyed && mSource != nullptr && (hasMedia_l() || mState == State::Stopped);
        if (keep) {
            key = mKey;
            warm.described = true;
            warm.info = mInfo;
            warm.decodesFrom = mDecodesFrom;
            warm.clips = mClipped;
        }
        if (mCancel) *mCancel = true;
        mQuit = true;
        mCond.broadcast();
        endCapture_l();
        mState = State::Released;
        mCond.broadcast();  // the sender, and events waiting for room
        while (mGrabbing) mCond.wait(mLock);
        mGeneration++;
        mJobs.clear();
        if (keep) {
            warm.source = mSource;
            warm.cancel = mCancel;
            if (mGrabber != nullptr && mGrabber->reusable()) warm.grabber = std::move(mGrabber);
            warm.spare = std::move(mSpare);
        }
        mGrabber.reset();
        worker = std::move(mWorker);
        capture = std::move(mCaptureThread);
        sender = std::move(mSender);
        dropped.swap(mEvents);
        client = std::move(mClient);
        surface = std::move(mSurface);
        preview = std::move(mPreview);
        source = std::move(mSource);
        output = std::move(mOutputFd);
    }
    preview.reset();  // leaves the surface's queue
    joinUnlessSelf(capture);
    joinUnlessSelf(worker);
    // Nothing of this session reads the source any more: its next owner
    // may take it (put() clears the cancel flag set above).
    if (keep) WarmSources::shared().put(key, std::move(warm));
    finishSender(sender);
    if (!tellOwner) return;
    sp<Owner> owner = mOwner.promote();
    if (owner != nullptr) owner->onSessionReleased(this);
}

} // namespace android
