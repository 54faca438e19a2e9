// A client of mediacaptured that reads none of the events of its captures:
// it makes COUNT remote captures of SOURCE (OUTPUT.0, OUTPUT.1, ...),
// prepares each, starts every capture, and the moment the last start has
// returned it prints "capturing" and stops itself (SIGSTOP), so that every
// event of the captures piles up unread until it is continued or killed.
// It talks to the remote captures directly, without MediaCapture, whose
// capture would wait for an event first. The test that starts it owns it.
//
//   service_stalled_client SOURCE OUTPUT COUNT
// Exit status 1 (with a line on stderr) when a capture cannot start.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

using namespace android;

namespace {

class Events : public BnMediaCaptureClient {
public:
    void notify(int msg, int /*ext1*/, int /*ext2*/, const Parcel* /*obj*/) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (msg == CAPTURE_MSG_PREPARED) mPrepared++;
        if (msg == CAPTURE_MSG_ERROR) mError = true;
        mCond.notify_all();
    }
    // False on an error event or when they did not all come within 20 s.
    bool waitPrepared(int count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::seconds(20),
                              [&] { return mPrepared >= count || mError; }) &&
               !mError;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    int mPrepared = 0;
    bool mError = false;
};

int fail(const char* what) {
    fprintf(stderr, "service_stalled_client: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: service_stalled_client SOURCE OUTPUT COUNT");
    const int count = atoi(argv[3]);
    ProcessState::self()->startThreadPool();
    sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(
            defaultServiceManager()->checkService(String16("media.mediacapture")));
    if (service == nullptr) return fail("no service");
    sp<Events> events = new Events();
    std::vector<sp<IMediaCapture>> captures;
    for (int i = 0; i < count; i++) {
        sp<IMediaCapture> capture = service->createMediaCapture(getpid(), events);
        if (capture == nullptr) return fail("no remote capture");
        const int source = open(argv[1], O_RDONLY | O_CLOEXEC);
        const std::string path = std::string(argv[2]) + "." + std::to_string(i);
        const int output = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (source < 0 || output < 0) return fail("cannot open the files");
        if (capture->setDataSource(source, 0, 1LL << 40) != OK || capture->setOutputFile(output) != OK ||
            capture->setStartEndTime(0, 1 << 30) != OK || capture->prepare() != OK) {
            return fail("refused");
        }
        close(source);
        close(output);
        captures.push_back(capture);
    }
    if (!events->waitPrepared(count)) return fail("not prepared");
    for (const sp<IMediaCapture>& capture : captures) {
        if (capture->startCapture() != OK) return fail("the capture was refused");
    }
    printf("capturing\n");
    fflush(stdout);
    raise(SIGSTOP);
    return 0;
}
