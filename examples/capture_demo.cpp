// capture_demo: MediaCapture driving a capture end to end, on the host's
// loopback binder. A simulated service process publishes a small capture
// service under "media.mediacapture" that answers every request and reports
// what a real one would (prepared, stream ready, capture complete). This
// process creates a MediaCapture, sets a source and an output, prepares,
// starts a capture before the stream runs (it starts when the service
// reports the stream ready), grabs a frame, stops, and finally sees the
// service's process die.
//
// Prints one line per step. Exits 0 when every step gave what was expected,
// 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>

#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

using namespace android;

namespace {

int gFailures = 0;

void step(bool ok, const char* what, const std::string& detail = "") {
    printf("%-4s %-30s %s\n", ok ? "ok" : "FAIL", what, detail.c_str());
    fflush(stdout);
    if (!ok) ++gFailures;
}

// The service's remote capture: records nothing, answers OK, and reports
// progress through the client the way a capture service does.
class DemoCapture : public BnMediaCapture {
public:
    explicit DemoCapture(const sp<IMediaCaptureClient>& client) : mClient(client) {}

    void disconnect() override { mClient.clear(); }
    status_t setDataSource(int fd, int64_t, int64_t) override { return keep(fd); }
    status_t setOutputFile(int fd) override { return keep(fd); }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>&) override { return OK; }
    status_t setStartEndTime(int, int) override { return OK; }
    status_t setCaptureRange(int, int) override { return OK; }
    status_t setParameter(int, int) override { return OK; }
    status_t prepare() override { return report(CAPTURE_MSG_PREPARED); }
    status_t start() override { return report(CAPTURE_MSG_STREAM_READY); }
    status_t startCapture() override { return report(CAPTURE_MSG_CAPTURE_COMPLETE); }
    status_t pause() override { return OK; }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int) override { return OK; }
    status_t getCurrentPosition(int* msec) override {
        *msec = 1000;
        return OK;
    }
    sp<IMemory> getCaptureFrame(int msec) override {
        sp<MemoryHeapBase> heap = new MemoryHeapBase(4096);
        if (heap->getBase() == nullptr) return nullptr;
        snprintf(static_cast<char*>(heap->getBase()), 64, "frame at %d ms", msec);
        return new MemoryBase(heap, 0, 64);
    }

private:
    ~DemoCapture() override {
        for (int fd : mFds) close(fd);
    }
    status_t keep(int fd) {
        if (fd < 0) return BAD_VALUE;
        mFds.push_back(fd);  // the stub's duplicate is ours
        return OK;
    }
    // One-way: the event reaches the client on its binder thread, after
    // this request has returned.
    status_t report(int msg) {
        if (mClient != nullptr) mClient->notify(msg, 0, 0, nullptr);
        return OK;
    }

    sp<IMediaCaptureClient> mClient;
    std::deque<int> mFds;
};

class DemoService : public BnMediaCaptureService {
public:
    sp<IMediaCapture> createMediaCapture(pid_t pid, const sp<IMediaCaptureClient>& client) override {
        printf("     service: remote capture for pid %d\n", pid);
        return new DemoCapture(client);
    }
};

// Keeps the events it receives so that the demo can wait for each.
class Events : public MediaCaptureListener {
public:
    void notify(int msg, int ext1, int ext2, const Parcel*) override {
        Mutex::Autolock _l(mLock);
        printf("     listener: msg=%d ext1=%d ext2=%d\n", msg, ext1, ext2);
        mEvents.push_back(msg);
        mChanged.broadcast();
    }
    // True once `msg` has arrived (within a few seconds).
    bool waitFor(int msg) {
        Mutex::Autolock _l(mLock);
        for (int i = 0; i < 50; ++i) {
            for (int seen : mEvents) {
                if (seen == msg) return true;
            }
            mChanged.waitRelative(mLock, 100 * 1000 * 1000);
        }
        return false;
    }

private:
    Mutex mLock;
    Condition mChanged;
    std::deque<int> mEvents;
};

}  // namespace

int main() {
    // Both sides of the demo run in this process, on the loopback.
    ProcessState::initWithDriver(LoopbackDriver::create());
    sp<LoopbackDriver> driver = LoopbackDriver::get();
    const int serviceProcess = driver->createProcess("demo-capture-service");
    driver->runAs(serviceProcess, [] {
        defaultServiceManager()->addService(String16("media.mediacapture"), new DemoService());
    });

    sp<MediaCapture> capture = new MediaCapture();
    sp<Events> events = new Events();
    capture->setListener(events);

    char path[] = "/tmp/capture-demo-XXXXXX";
    const int source = mkstemp(path);
    unlink(path);
    const char media[] = "a few bytes of media";
    step(source >= 0 && write(source, media, sizeof(media)) == (ssize_t)sizeof(media),
         "source file made");
    step(capture->setDataSource(source, 0, 1 << 20) == OK, "setDataSource",
         "length clamped to the file");
    step(capture->setOutputFile(source) == OK, "setOutputFile");
    close(source);  // the service has its own duplicates

    step(capture->prepare() == OK, "prepare");
    step(events->waitFor(CAPTURE_MSG_PREPARED), "prepared event");
    step(capture->setStartEndTime(0, 3000) == OK, "setStartEndTime", "0 to 3000");
    step(capture->startCapture() == OK, "startCapture", "stream started, capture deferred");
    step(events->waitFor(CAPTURE_MSG_STREAM_READY), "stream ready event",
         "the deferred capture starts");
    step(events->waitFor(CAPTURE_MSG_CAPTURE_COMPLETE), "capture complete event");

    int position = -1;
    step(capture->getCurrentPosition(&position) == OK && position == 1000, "getCurrentPosition",
         std::to_string(position));
    sp<IMemory> frame = capture->getCaptureFrame(1000);
    const char* pixels = frame != nullptr ? static_cast<const char*>(frame->pointer()) : nullptr;
    step(pixels != nullptr && strcmp(pixels, "frame at 1000 ms") == 0, "getCaptureFrame",
         pixels != nullptr ? std::string("\"") + pixels + "\"" : "null");
    frame.clear();
    step(capture->stop() == OK, "stop");

    driver->killProcess(serviceProcess);
    step(events->waitFor(CAPTURE_MSG_ERROR), "service death reported");
    driver->waitIdle();

    capture.clear();
    printf("%s\n", gFailures == 0 ? "all steps passed" : "some steps FAILED");
    return gFailures == 0 ? 0 : 1;
}
