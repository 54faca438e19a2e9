// interfaces_demo: the capture contract end to end, on the host's loopback
// binder. A simulated service process publishes a tiny capture service
// under "media.mediacapture"; this process looks it up, asks it for a
// remote capture (passing a client for events), hands it a source file,
// prepares, starts, reads the position and grabs a frame, and receives the
// service's "prepared" event.
//
// Prints one line per step. Exits 0 when every step gave what was
// expected, 1 otherwise.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <binder/IMemory.h>
#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <utils/Mutex.h>

using namespace android;

namespace {

constexpr int kPreparedEvent = 1;  // the client's code for "preparation finished"
// Serves as the reported position, the number sent along with the prepared event and the one time
// that has a frame. The text of kFrameText and the event string expected in main spell out 1500
// themselves, so they must change with it.
constexpr int kPosition = 1500;
const char kSourceText[] = "demo media source";
const char kFrameText[] = "frame@1500";

int gFailures = 0;

// A failed step is counted and the demo goes on; main turns the count into the exit code. The
// counter needs no lock because only main calls this.
void step(bool ok, const char* what, const std::string& detail) {
    printf("%-4s %-28s %s\n", ok ? "ok" : "FAIL", what, detail.c_str());
    if (!ok) ++gFailures;
}

// Closes the descriptor it owns when it goes.
class Fd {
public:
    // A negative value means that nothing is owned, so a failed mkstemp or dup can be stored as it
    // is.
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() {
        if (mFd >= 0) close(mFd);
    }
    // Leaves -1 behind so that the descriptor is closed once, by the new owner. This is what lets
    // makeSourceFile return one by value.
    Fd(Fd&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return mFd; }
    // Closes the old descriptor before storing the new one, so `fd` must not be the one already
    // held. reset(-1) just closes.
    void reset(int fd) {
        if (mFd >= 0) close(mFd);
        mFd = fd;
    }

private:
    int mFd;
};

// --- the service process's side ------------------------------------------------

// A remote capture that plays nothing: it checks the source it is given,
// reports "prepared" to its client, and hands out one fixed frame.
class DemoCapture : public BnMediaCapture {
public:
    explicit DemoCapture(const sp<IMediaCaptureClient>& client) : mClient(client) {}

    // Once the source is gone, prepare answers INVALID_OPERATION until another is set.
    void disconnect() override {
        Mutex::Autolock lock(mLock);
        mSource.reset(-1);
    }
    status_t setDataSource(int fd, int64_t offset, int64_t length) override {
        Fd source(fd);  // ours, whatever happens
        struct stat st;
        // The range must lie within the file. With the 17 bytes that main writes, offset 0 and
        // length 17 pass (17 > 17 is false), while length 18 is refused.
        if (fstat(source.get(), &st) != 0 || offset < 0 || length <= 0 ||
            offset + length > st.st_size) {
            return BAD_VALUE;
        }
        Mutex::Autolock lock(mLock);
        // `source` closes its descriptor on return, so the one kept has to be a duplicate. An
        // earlier source is closed here.
        mSource.reset(dup(source.get()));
        return OK;
    }
    status_t setOutputFile(int fd) override {
        // Takes ownership only to close the descriptor on return; nothing is written to it.
        Fd output(fd);
        return OK;
    }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>&) override { return OK; }
    status_t setStartEndTime(int, int) override { return OK; }
    status_t setCaptureRange(int, int) override { return OK; }
    status_t setParameter(int, int) override { return OK; }
    status_t startCapture() override { return OK; }
    status_t prepare() override {
        sp<IMediaCaptureClient> client;
        {
            Mutex::Autolock lock(mLock);
            if (mSource.get() < 0) return INVALID_OPERATION;
            // Copied so that the notify below is made after mLock is released; a client that
            // called back into this capture would otherwise meet a lock already held.
            client = mClient;
        }
        if (client != nullptr) {
            Parcel extra;
            // One 32-bit integer, the four bytes that DemoClient::notify looks for.
            extra.writeInt32(kPosition);
            client->notify(kPreparedEvent, 0, 0, &extra);  // one-way: does not wait
        }
        return OK;
    }
    status_t start() override { return OK; }
    status_t pause() override { return OK; }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int) override { return OK; }
    status_t getCurrentPosition(int* msec) override {
        *msec = kPosition;
        return OK;
    }
    sp<IMemory> getCaptureFrame(int msec) override {
        // Only 1500 has a frame; another time gets null.
        if (msec != kPosition) return nullptr;
        const sp<MemoryHeapBase> heap = new MemoryHeapBase(sizeof(kFrameText), 0, "demo-frame");
        if (heap->getBase() == nullptr) return nullptr;
        memcpy(heap->getBase(), kFrameText, sizeof(kFrameText));
        // sizeof counts the terminator, so the frame is 11 bytes for 10 characters. The MemoryBase
        // holds a reference to the heap, which keeps the memory alive after this returns.
        return new MemoryBase(heap, 0, sizeof(kFrameText));
    }

private:
    // Guards mSource, which requests may reach from different binder threads. mClient is const and
    // is set before the object is shared.
    Mutex mLock;
    const sp<IMediaCaptureClient> mClient;
    Fd mSource;
};

class DemoService : public BnMediaCaptureService {
public:
    // Each request gets a capture of its own, tied to the client that came with it.
    sp<IMediaCapture> createMediaCapture(pid_t pid, const sp<IMediaCaptureClient>& client) override {
        printf("     service: capture requested by pid %d\n", static_cast<int>(pid));
        return new DemoCapture(client);
    }
};

// --- the client's side -----------------------------------------------------------------

// Remembers the last event; called on a binder thread of this process.
class DemoClient : public BnMediaCaptureClient {
public:
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override {
        Mutex::Autolock lock(mLock);
        // Counted as well as remembered, so that main can tell one event from several with the
        // same contents.
        ++mEvents;
        mMsg = msg;
        mExt1 = ext1;
        mExt2 = ext2;
        // Reads -1 when the event has no parcel or fewer than four bytes left in it, which cannot
        // be mistaken for the 1500 that is expected.
        mExtra = obj != nullptr && obj->dataAvail() >= 4 ? obj->readInt32() : -1;
    }
    // Takes the count and the text under one lock, so both describe the same moment. Before the
    // first event the count and all the fields are 0.
    std::string last(int* count) {
        Mutex::Autolock lock(mLock);
        *count = mEvents;
        return "msg=" + std::to_string(mMsg) + " ext1=" + std::to_string(mExt1) +
               " ext2=" + std::to_string(mExt2) + " extra=" + std::to_string(mExtra);
    }

private:
    Mutex mLock;
    int mEvents = 0;
    int mMsg = 0;
    int mExt1 = 0;
    int mExt2 = 0;
    int mExtra = 0;
};

// Returns an open file holding kSourceText, or an Fd of -1 if it could not be made or fully
// written. An unset or empty TMPDIR falls back to /tmp.
Fd makeSourceFile() {
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/interfaces-demo-XXXXXX";
    // mkstemp replaces the X's in place, so it needs the string's own writable buffer; the unlink
    // below then uses the real name.
    Fd fd(mkstemp(&path[0]));
    if (fd.get() >= 0) {
        // The name goes at once, but the file lasts as long as a descriptor to it is open,
        // including the service's duplicate. Nothing is left on disk however the demo ends.
        unlink(path.c_str());
        const ssize_t n = write(fd.get(), kSourceText, strlen(kSourceText));
        if (n != static_cast<ssize_t>(strlen(kSourceText))) fd.reset(-1);
    }
    return fd;
}

}  // namespace

int main() {
    // Every process of the demo is simulated inside this one.
    ProcessState::initWithDriver(LoopbackDriver::create());
    const sp<LoopbackDriver> loopback = LoopbackDriver::get();
    if (loopback == nullptr) {
        step(false, "loopback driver", "the binder driver is not the loopback");
        return 1;
    }

    // The service publishes itself from a process of its own.
    const int serviceProcess = loopback->createProcess("mediacapture-service");
    // Starts as an error, so the step below passes only if the lambda ran and stored OK.
    status_t added = UNKNOWN_ERROR;
    loopback->runAs(serviceProcess, [&] {
        added = defaultServiceManager()->addService(String16("media.mediacapture"),
                                                    new DemoService);
    });
    step(added == OK, "service published", statusToString(added));

    const sp<IBinder> binder = defaultServiceManager()->getService(String16("media.mediacapture"));
    const sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(binder);
    // A remote binder shows that calls go through a proxy and not straight to the service object.
    // With a null binder the service is null too, and the test stops before using it.
    step(service != nullptr && binder->remoteBinder() != nullptr, "service found",
         binder != nullptr ? "a remote binder" : "nothing under media.mediacapture");
    // The later steps all need the service, so there is no point in going on and counting
    // failures.
    if (service == nullptr) return 1;

    const sp<DemoClient> client = new DemoClient;
    const sp<IMediaCapture> capture = service->createMediaCapture(getpid(), client);
    step(capture != nullptr, "remote capture created", capture != nullptr ? "a proxy" : "null");
    if (capture == nullptr) return 1;

    const Fd source = makeSourceFile();
    const status_t sourceStatus =
            capture->setDataSource(source.get(), 0, static_cast<int64_t>(strlen(kSourceText)));
    // The call hands the service a duplicate, so `source` still owns its descriptor. F_GETFD fails
    // on a closed one; the answer is only printed and does not decide the step.
    step(source.get() >= 0 && sourceStatus == OK, "setDataSource",
         statusToString(sourceStatus) + ", our descriptor " +
                 (fcntl(source.get(), F_GETFD) != -1 ? "still open" : "closed"));

    const status_t prepared = capture->prepare();
    step(prepared == OK, "prepare", statusToString(prepared));
    const status_t started = capture->start();
    step(started == OK, "start", statusToString(started));

    // Differs from the expected 1500, so a call that returned OK without storing a position would
    // still fail the step.
    int position = -1;
    const status_t positionStatus = capture->getCurrentPosition(&position);
    step(positionStatus == OK && position == kPosition, "getCurrentPosition",
         statusToString(positionStatus) + ", position " + std::to_string(position));

    const sp<IMemory> frame = capture->getCaptureFrame(kPosition);
    // strnlen stops at the terminator and never goes past the frame's end, so the 11 bytes give
    // the 10 characters of kFrameText.
    const std::string frameText =
            frame != nullptr && frame->pointer() != nullptr
                    ? std::string(static_cast<const char*>(frame->pointer()),
                                  strnlen(static_cast<const char*>(frame->pointer()),
                                          frame->size()))
                    : std::string("(no frame)");
    step(frameText == kFrameText, "getCaptureFrame",
         "\"" + frameText + "\", " + std::to_string(frame != nullptr ? frame->size() : 0) +
                 " bytes");

    // prepare can return before its event has been handled, so reading the client without this
    // wait could find no event yet.
    loopback->waitIdle();  // the one-way event has been delivered
    int events = 0;
    const std::string event = client->last(&events);
    // Exactly one event must have come, and extra=1500 shows that the parcel's contents arrived
    // with it. The text must match the format built in DemoClient::last.
    step(events == 1 && event == "msg=1 ext1=0 ext2=0 extra=1500", "event received", event);

    capture->disconnect();
    // disconnect returns nothing to test, so this step only records that the call came back.
    step(true, "disconnect", "done");

    printf("%s\n", gFailures == 0 ? "all steps passed" : "some steps FAILED");
    return gFailures == 0 ? 0 : 1;
}
