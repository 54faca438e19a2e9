/*
 * Times a client's open, stream start and frame grabs against a media service reached over binder.
 * Calls go out on the bench's thread, while events come back through BenchListener, whose sticky
 * flags and condition variable let open() and start() block on them. open() must come first, since
 * start() and grab() work on the capture it makes. close() undoes whatever part of open() got
 * done, so it serves the destructor and a repeated open() too.
 */
#include "BenchClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <binder/IPCThreadState.h>
#include <binder/IMemory.h>
#include <binder/ProcessState.h>
#include <media/MediaCaptureTypes.h>

#include "BenchCommand.h"

namespace mediabench {

using namespace android;

// Records the events the bench waits for.
class BenchListener : public MediaCaptureListener {
public:
    void notify(int msg, int ext1, int ext2, const Parcel*) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (msg == CAPTURE_MSG_PREPARED) mPrepared = true;
        if (msg == CAPTURE_MSG_STREAM_READY) mStreamReady = true;
        // Only the first error is kept, so a later one can't replace the codes that waitFor()
        // reports.
        if (msg == CAPTURE_MSG_ERROR && !mError) {
            mError = true;
            mExt1 = ext1;
            mExt2 = ext2;
        }
        mChanged.notify_all();
    }

    // Waits up to 20 s for the prepared (or stream-ready) event; false on
    // an error event or the time running out, with *why.
    bool waitFor(bool streamReady, std::string* why) {
        std::unique_lock<std::mutex> lock(mLock);
        // The predicate is tested before sleeping, so an event that came before this call still
        // counts; the flags are never reset.
        const bool done = mChanged.wait_for(lock, std::chrono::seconds(20), [&] {
            return mError || (streamReady ? mStreamReady : mPrepared);
        });
        // An error outranks the awaited event, even when both have arrived.
        if (mError) {
            *why = "error event " + std::to_string(mExt1) + "/" + std::to_string(mExt2);
            return false;
        }
        if (!done) *why = "no event within 20 s";
        return done;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mPrepared = false;
    bool mStreamReady = false;
    bool mError = false;
    int mExt1 = 0;
    int mExt2 = 0;
};

BenchClient::BenchClient() = default;

BenchClient::~BenchClient() { close(); }

double BenchClient::open(const std::string& path, std::string* why) {
    close();
    ProcessState::self()->startThreadPool();
    mFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (mFd < 0 || fstat(mFd, &st) != 0) {
        *why = "cannot open " + path;
        return -1;
    }
    const double start = nowMs();
    mListener = new BenchListener();
    mCapture = new MediaCapture();
    // Set before prepare(), so that the prepared event can't arrive with no listener in place.
    mCapture->setListener(mListener);
    if (mCapture->setDataSource(mFd, 0, (long long)st.st_size) != OK) {
        *why = "setDataSource failed";
        return -1;
    }
    if (mCapture->prepare() != OK) {
        *why = "prepare failed";
        return -1;
    }
    if (!mListener->waitFor(false, why)) return -1;
    return nowMs() - start;
}

bool BenchClient::start(int frameMode, std::string* why, bool wait) {
    if (mCapture == nullptr) {
        *why = "not open";
        return false;
    }
    if (mCapture->setParameter(CAPTURE_PARAM_FRAME_MODE, frameMode) != OK) {
        *why = "setParameter(frame mode) failed";
        return false;
    }
    if (mCapture->start() != OK) {
        *why = "start failed";
        return false;
    }
    // Without `wait`, true only means that the start call was accepted.
    return !wait || mListener->waitFor(true, why);
}

double BenchClient::grab(int ms) {
    const double start = nowMs();
    sp<IMemory> frame = mCapture->getCaptureFrame(ms);
    // Taken before parsing, so checking the frame adds nothing to the figure.
    const double elapsed = nowMs() - start;
    CaptureFrame parsed;
    if (frame == nullptr || !parseCaptureFrame(frame->pointer(), frame->size(), &parsed)) return -1;
    return elapsed;
}

void BenchClient::close() {
    if (mCapture != nullptr) {
        mCapture->stop();
        mCapture->disconnect();
        mCapture->setListener(nullptr);
        mCapture.clear();
        // Dropping the reference may leave binder commands queued on this thread; flushing sends
        // them now instead of with some later call.
        IPCThreadState::self()->flushCommands();
    }
    mListener.clear();
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

}  // namespace mediabench
