// A client of mediacaptured that previews SOURCE into a buffer queue of its
// own: it prepares a remote capture, hands it the queue's producer, starts
// it, and prints "playing" once three frames have come. Then it goes on
// taking frames until it is stopped or killed by the test that started it.
//
//   service_preview_client SOURCE
// Exit status 1 (with a line on stderr) when the preview does not start.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <binder/ProcessState.h>
#include <media/MediaCapture.h>

#include "PreviewConsumer.h"

using namespace android;

namespace {

class Events : public MediaCaptureListener {
public:
    void notify(int msg, int /*ext1*/, int /*ext2*/, const Parcel* /*obj*/) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (msg == CAPTURE_MSG_PREPARED) mPrepared = true;
        if (msg == CAPTURE_MSG_ERROR) mError = true;
        mCond.notify_all();
    }
    bool waitPrepared() {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::seconds(20), [&] { return mPrepared || mError; }) &&
               !mError;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mPrepared = false;
    bool mError = false;
};

int fail(const char* what) {
    fprintf(stderr, "service_preview_client: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: service_preview_client SOURCE");
    ProcessState::self()->startThreadPool();
    sp<MediaCapture> capture = new MediaCapture();
    sp<Events> events = new Events();
    capture->setListener(events);
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open the source");
    if (capture->setDataSource(fd, 0, 1LL << 40) != OK) return fail("source refused");
    close(fd);
    if (capture->prepare() != OK || !events->waitPrepared()) return fail("not prepared");
    sp<test::PreviewConsumer> consumer = test::PreviewConsumer::make();
    if (capture->setVideoSurfaceTexture(consumer->producer()) != OK || capture->start() != OK) {
        return fail("not started");
    }
    if (!consumer->waitUntil([&] { return consumer->frameCount() >= 3; })) return fail("no frames");
    printf("playing\n");
    fflush(stdout);
    for (;;) pause();
}
