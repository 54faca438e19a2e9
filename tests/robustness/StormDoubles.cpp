#include "StormDoubles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace android {
namespace robustness {

namespace {

// Whether `fd` is a descriptor that fstat accepts; closes it either way,
// since the stub handed this implementation a copy of its own.
bool takeFd(int fd) {
    if (fd < 0) return false;
    struct stat st;
    // The result is taken before the close, after which fstat would fail on the number.
    const bool ok = fstat(fd, &st) == 0;
    close(fd);
    return ok;
}

}  // namespace

// --- StormCapture ----------------------------------------------------------------

void StormCapture::disconnect() { ++mCalls; }

status_t StormCapture::setDataSource(int fd, int64_t offset, int64_t length) {
    ++mCalls;
    return Answers::source(takeFd(fd), offset, length);
}

status_t StormCapture::setOutputFile(int fd) {
    ++mCalls;
    // With a zero range the answer is 1 for a descriptor fstat accepts and 2 for any other.
    return Answers::source(takeFd(fd), 0, 0);
}

status_t StormCapture::setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) {
    ++mCalls;
    return Answers::surface(bufferProducer != nullptr);
}

status_t StormCapture::setStartEndTime(int startTime, int endTime) {
    ++mCalls;
    // Only the first value is multiplied by 31, so swapped arguments show: 1, 2 mixes in 31 ^ 2 =
    // 29, but 2, 1 mixes in 62 ^ 1 = 63.
    return Answers::pair(kSetStartEndTime, startTime, endTime);
}

status_t StormCapture::setCaptureRange(int startTime, int endTime) {
    ++mCalls;
    return Answers::pair(kSetCaptureRange, startTime, endTime);
}

status_t StormCapture::setParameter(int key, int value) {
    ++mCalls;
    return Answers::pair(kSetParameter, key, value);
}

status_t StormCapture::startCapture() { ++mCalls; return Answers::plain(kStartCapture); }
status_t StormCapture::prepare() { ++mCalls; return Answers::plain(kPrepare); }
status_t StormCapture::start() { ++mCalls; return Answers::plain(kStart); }
// The wire codes put stop (11) before pause (12), so pause answers -112 and stop -111.
status_t StormCapture::pause() { ++mCalls; return Answers::plain(kPause); }
status_t StormCapture::stop() { ++mCalls; return Answers::plain(kStop); }
status_t StormCapture::reset() { ++mCalls; return Answers::plain(kReset); }
status_t StormCapture::stopCapture() { ++mCalls; return Answers::plain(kStopCapture); }

status_t StormCapture::seekTo(int msec) {
    ++mCalls;
    return Answers::pair(kSeekTo, msec, 0);
}

status_t StormCapture::getCurrentPosition(int* msec) {
    ++mCalls;
    if (msec != nullptr) *msec = Answers::kPosition;
    return Answers::kPositionStatus;
}

sp<IMemory> StormCapture::getCaptureFrame(int msec) {
    ++mCalls;
    // Negative positions follow the same rule: -4 gets the frame, while -3 % 2 is -1 and gets
    // null.
    return (msec % 2 == 0) ? mFrame : nullptr;
}

// --- StormService ------------------------------------------------------------------

sp<IMediaCapture> StormService::createMediaCapture(pid_t pid,
                                                   const sp<IMediaCaptureClient>& client) {
    if (pid < 0) return nullptr;
    sp<StormCapture> capture = new StormCapture(mFrame);
    if (mTracker != nullptr) mTracker->track(capture, "a capture made by the service");
    ++mCreated;
    // Pid 0 counts as even, so its client is notified too; the event carries the pid as ext1.
    if (client != nullptr && pid % 2 == 0) client->notify(CAPTURE_MSG_INFO, pid, 0, nullptr);
    return capture;
}

// --- CountingListener --------------------------------------------------------------

void CountingListener::setCapture(const wp<MediaCapture>& capture) {
    std::lock_guard<std::mutex> lock(mLock);
    mCapture = capture;
}

CountingListener::Last CountingListener::last() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLast;
}

void CountingListener::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    Last last;
    last.msg = msg;
    last.ext1 = ext1;
    last.ext2 = ext2;
    if (obj == nullptr && msg == CAPTURE_MSG_ERROR && ext1 == CAPTURE_ERROR_SERVER_DIED) {
        mHeardDeath = true;
    }
    if (obj != nullptr) {
        // Reading moves the position even of a const Parcel, so it is put back for whoever reads
        // next. A failed read leaves firstValue at -1.
        const size_t start = obj->dataPosition();
        int32_t value = 0;
        if (obj->readInt32(&value) == OK) last.firstValue = value;
        obj->setDataPosition(start);
    }
    // Copied under the lock but used after it is released: mLock is not recursive, and an event
    // delivered during the request below would need it.
    wp<MediaCapture> capture;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mLast = last;
        capture = mCapture;
    }
    // The atomic increment gives each event its own number, so just one thread sees 16, 32 and so
    // on.
    if (++mCount % 16 == 0) {
        // The test holds the object for the whole storm, so this reference
        // is never the last one.
        sp<MediaCapture> strong = capture.promote();
        int position = 0;
        if (strong != nullptr) strong->getCurrentPosition(&position);
    }
}

}  // namespace robustness
}  // namespace android
