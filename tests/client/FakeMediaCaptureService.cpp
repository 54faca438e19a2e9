/*
 * Plays the media capture service for tests: it records each request and answers it as scripted.
 * createMediaCapture() gives the client a Remote and keeps the newest one; a Remote turns each
 * operation into a Call and passes it to enter(), which records it, runs a hook, blocks if told to
 * and picks the status. Events travel the other way, from sendEvent() to the client that the
 * newest Remote holds. mLock guards the script, the record and the counters, and each Remote has
 * its own lock for its client. Hooks run, and client references are let go, outside these locks
 * because both can call back into the fake.
 */
#include "FakeMediaCaptureService.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <binder/IPCThreadState.h>
#include <binder/LoopbackDriver.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <gui/IGraphicBufferProducer.h>
#include <utils/String8.h>

namespace android {
namespace test {

const char* opName(Op op) {
    switch (op) {
        case Op::Create: return "createMediaCapture";
        case Op::Disconnect: return "disconnect";
        case Op::SetDataSource: return "setDataSource";
        case Op::SetOutputFile: return "setOutputFile";
        case Op::SetVideoSurfaceTexture: return "setVideoSurfaceTexture";
        case Op::SetStartEndTime: return "setStartEndTime";
        case Op::SetCaptureRange: return "setCaptureRange";
        case Op::SetParameter: return "setParameter";
        case Op::StartCapture: return "startCapture";
        case Op::Prepare: return "prepare";
        case Op::Start: return "start";
        case Op::Pause: return "pause";
        case Op::Stop: return "stop";
        case Op::Reset: return "reset";
        case Op::StopCapture: return "stopCapture";
        case Op::SeekTo: return "seekTo";
        case Op::GetCurrentPosition: return "getCurrentPosition";
        case Op::GetCaptureFrame: return "getCaptureFrame";
    }
    return "?";
}

namespace {

// The thread is the one that builds the Call, so a test can tell on which thread a request
// arrived.
Call makeCall(Op op) {
    Call call;
    call.op = op;
    call.text = std::string(opName(op)) + "()";
    call.thread = std::this_thread::get_id();
    return call;
}

// Replaces the text of the plain form: SeekTo with 1500 gives a = 1500 and "seekTo(1500)".
Call makeCall(Op op, int64_t a) {
    Call call = makeCall(op);
    call.a = a;
    call.text = std::string(opName(op)) + "(" + std::to_string(a) + ")";
    return call;
}

Call makeCall(Op op, int64_t a, int64_t b) {
    Call call = makeCall(op);
    call.a = a;
    call.b = b;
    call.text = std::string(opName(op)) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
    return call;
}

// What the service learns of a descriptor it was given; it owns it and
// closes it, as the stub's contract says.
void describeAndClose(int fd, Call* call) {
    // The number is only a record once this function returns, since the descriptor is closed by
    // then. A negative one is recorded and nothing else is done.
    call->fd = fd;
    if (fd < 0) return;
    const int fdFlags = fcntl(fd, F_GETFD);
    // A failed fcntl() returns -1, which has every bit set, so without the first test it would
    // read as close-on-exec.
    call->closeOnExec = fdFlags != -1 && (fdFlags & FD_CLOEXEC) != 0;
    struct stat sb;
    if (fstat(fd, &sb) == 0) {
        call->inode = sb.st_ino;
        call->fileSize = sb.st_size;
    }
    close(fd);
}

}  // namespace

// One client's remote capture: each operation goes to the service's
// script. It holds the service weakly, since a client may keep it after the
// service has gone; then it answers 0 and records nothing.
class FakeMediaCaptureService::Remote : public BnMediaCapture {
public:
    Remote(const wp<FakeMediaCaptureService>& service, const sp<IMediaCaptureClient>& client)
        : mService(service), mClient(client) {}

    // Hands out a strong reference, so the client stays alive for the caller even if dropClient()
    // runs meanwhile.
    sp<IMediaCaptureClient> client() const {
        std::lock_guard<std::mutex> lock(mClientLock);
        return mClient;
    }

    void dropClient() {
        sp<IMediaCaptureClient> dropped;
        {
            std::lock_guard<std::mutex> lock(mClientLock);
            dropped = std::move(mClient);
            mClient.clear();
        }
        // Outside the lock: this may be the client object's last reference,
        // and its destructor calls back into this remote capture.
        dropped.clear();
    }

    // The hook and any blocking for Disconnect happen inside enter(), while the client is still
    // held. The client is dropped even when the service has gone.
    void disconnect() override {
        sp<FakeMediaCaptureService> service = mService.promote();
        if (service != nullptr) service->enter(makeCall(Op::Disconnect));
        // As a real service: the client is let go once it has disconnected.
        dropClient();
    }
    status_t setDataSource(int fd, int64_t offset, int64_t length) override {
        Call call = makeCall(Op::SetDataSource, offset, length);
        // Done before run(), so the descriptor is closed even when the service has gone, and
        // before a hook runs or the call blocks.
        describeAndClose(fd, &call);
        return run(std::move(call));
    }
    status_t setOutputFile(int fd) override {
        Call call = makeCall(Op::SetOutputFile);
        describeAndClose(fd, &call);
        return run(std::move(call));
    }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& producer) override {
        Call call = makeCall(Op::SetVideoSurfaceTexture);
        call.nonNullBinder = producer != nullptr;
        // The descriptor comes from the producer's own process, so it shows
        // that the client's object arrived.
        const std::string what =
                producer == nullptr
                        ? "null"
                        : String8(IInterface::asBinder(producer)->getInterfaceDescriptor())
                                  .c_str();
        // `what` is already a copy, which it has to be: the String8 behind the pointer lived only
        // to the end of the statement above.
        call.text = std::string(opName(Op::SetVideoSurfaceTexture)) + "(" + what + ")";
        return run(std::move(call));
    }
    status_t setStartEndTime(int startTime, int endTime) override {
        return run(makeCall(Op::SetStartEndTime, startTime, endTime));
    }
    status_t setCaptureRange(int startTime, int endTime) override {
        return run(makeCall(Op::SetCaptureRange, startTime, endTime));
    }
    status_t setParameter(int key, int value) override {
        return run(makeCall(Op::SetParameter, key, value));
    }
    status_t startCapture() override { return run(makeCall(Op::StartCapture)); }
    status_t prepare() override { return run(makeCall(Op::Prepare)); }
    status_t start() override { return run(makeCall(Op::Start)); }
    status_t pause() override { return run(makeCall(Op::Pause)); }
    status_t stop() override { return run(makeCall(Op::Stop)); }
    status_t reset() override { return run(makeCall(Op::Reset)); }
    status_t stopCapture() override { return run(makeCall(Op::StopCapture)); }
    status_t seekTo(int msec) override { return run(makeCall(Op::SeekTo, msec)); }
    // Without a service it answers OK and leaves `*msec` untouched. Otherwise the position is
    // filled in whatever the status is.
    status_t getCurrentPosition(int* msec) override {
        sp<FakeMediaCaptureService> service = mService.promote();
        if (service == nullptr) return OK;
        const status_t status = service->enter(makeCall(Op::GetCurrentPosition));
        if (msec != nullptr) {
            // enter() has let go of mLock by now. The position is read after it, so a value set by
            // a hook or during a block is the one returned.
            std::lock_guard<std::mutex> lock(service->mLock);
            *msec = service->mPosition;
        }
        return status;
    }
    sp<IMemory> getCaptureFrame(int msec) override {
        sp<FakeMediaCaptureService> service = mService.promote();
        if (service == nullptr) return nullptr;
        // A null frame is the only way to report a scripted error here, as the call has no status
        // of its own.
        if (service->enter(makeCall(Op::GetCaptureFrame, msec)) != OK) return nullptr;
        return service->mFrame;
    }

private:
    // The promoted reference keeps the service alive for the whole call, including the time it is
    // blocked.
    status_t run(Call call) {
        sp<FakeMediaCaptureService> service = mService.promote();
        if (service == nullptr) return OK;
        return service->enter(std::move(call));
    }

    const wp<FakeMediaCaptureService> mService;
    mutable std::mutex mClientLock;
    sp<IMediaCaptureClient> mClient;
};

FakeMediaCaptureService::FakeMediaCaptureService(int process)
    : mProcess(process),
      mCreateMode(CreateMode::Normal),
      mPosition(0),
      mBlocking(false),
      mBlockOp(Op::Create),
      mBlockedNow(0),
      mInFlight(0),
      mMaxInFlight(0) {
    sp<MemoryHeapBase> heap = new MemoryHeapBase(4096, 0, "fake frame");
    if (heap->getBase() != nullptr) memcpy(heap->getBase(), kFrameText, sizeof(kFrameText));
    // The frame is a window at offset 0 that covers only the bytes of kFrameText, so its size is
    // that of the text and not the heap's 4096.
    mFrame = new MemoryBase(heap, 0, sizeof(kFrameText));
}

void FakeMediaCaptureService::setCreateMode(CreateMode mode) {
    std::lock_guard<std::mutex> lock(mLock);
    mCreateMode = mode;
}

// Holds for each later call of `op` until it is replaced or resetScript() runs. Since enter()
// looks it up last, it also reaches a call that is blocked now.
void FakeMediaCaptureService::setStatus(Op op, status_t status) {
    std::lock_guard<std::mutex> lock(mLock);
    mStatus[op] = status;
}

void FakeMediaCaptureService::setPosition(int position) {
    std::lock_guard<std::mutex> lock(mLock);
    mPosition = position;
}

// One operation blocks at a time; a second blockIn() replaces the first. Set it before the request
// starts, as a call that has passed the check in enter() is not held.
void FakeMediaCaptureService::blockIn(Op op) {
    std::lock_guard<std::mutex> lock(mLock);
    mBlocking = true;
    mBlockOp = op;
}

// True once a call of `op` is held inside enter(), false at kDeadline. The usual order is
// blockIn(), a request on another thread, waitBlocked(), the checks, then release().
bool FakeMediaCaptureService::waitBlocked(Op op) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kDeadline, [&] {
        return mBlocking && mBlockOp == op && mBlockedNow > 0;
    });
}

// Lets go of all the calls that are held, and later ones pass without blocking until the next
// blockIn().
void FakeMediaCaptureService::release() {
    std::lock_guard<std::mutex> lock(mLock);
    mBlocking = false;
    mChanged.notify_all();
}

void FakeMediaCaptureService::setHook(Op op, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mLock);
    mHooks[op] = std::move(hook);
}

// Clears what was scripted and frees blocked calls, but keeps the recorded calls and the in-flight
// counters, which are left to clearCalls().
void FakeMediaCaptureService::resetScript() {
    std::map<Op, std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCreateMode = CreateMode::Normal;
        mStatus.clear();
        hooks.swap(mHooks);
        mPosition = 0;
        mBlocking = false;
        mChanged.notify_all();
    }
    // A hook may hold references whose release calls back into the fake.
    hooks.clear();
}

std::vector<Call> FakeMediaCaptureService::calls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mCalls;
}

std::vector<std::string> FakeMediaCaptureService::callTexts() const {
    std::vector<std::string> texts;
    for (const Call& call : calls()) texts.push_back(call.text);
    return texts;
}

size_t FakeMediaCaptureService::count(Op op) const {
    std::lock_guard<std::mutex> lock(mLock);
    return std::count_if(mCalls.begin(), mCalls.end(),
                         [op](const Call& call) { return call.op == op; });
}

void FakeMediaCaptureService::clearCalls() {
    std::lock_guard<std::mutex> lock(mLock);
    mCalls.clear();
    // Restarts from the calls still running and not from zero: with two in flight, the new maximum
    // begins at 2.
    mMaxInFlight = mInFlight;
}

// Calls are counted when they enter, so a true result does not mean they have returned. `n` counts
// from the last clearCalls().
bool FakeMediaCaptureService::waitForCount(Op op, size_t n) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, kDeadline, [&] {
        return static_cast<size_t>(std::count_if(mCalls.begin(), mCalls.end(), [op](const Call& c) {
                   return c.op == op;
               })) >= n;
    });
}

int FakeMediaCaptureService::maxConcurrentCalls() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mMaxInFlight;
}

// Returns false when there is nobody to tell: no remote capture yet, or one whose client was
// dropped or was not kept.
bool FakeMediaCaptureService::sendEvent(int msg, int ext1, int ext2, const Parcel* obj) {
    const sp<IMediaCaptureClient> target = client();
    if (target == nullptr) return false;
    // On the loopback the event must leave from the service's simulated
    // process; in a process of its own the service's thread already is.
    const sp<LoopbackDriver> loopback = LoopbackDriver::get();
    if (loopback != nullptr) {
        // The strong reference in `target` keeps the client alive through the call, and no lock is
        // held, so the client may send requests from inside its notify().
        loopback->runAs(mProcess, [&] { target->notify(msg, ext1, ext2, obj); });
    } else {
        target->notify(msg, ext1, ext2, obj);
    }
    return true;
}

sp<FakeMediaCaptureService::Remote> FakeMediaCaptureService::latest() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mLatest;
}

// Takes the two locks one after the other, not nested: latest() has released mLock before the
// Remote locks its own.
sp<IMediaCaptureClient> FakeMediaCaptureService::client() const {
    const sp<Remote> remote = latest();
    return remote != nullptr ? remote->client() : nullptr;
}

// Only the client reference goes. The Remote stays the newest one and goes on recording requests.
void FakeMediaCaptureService::dropClient() {
    const sp<Remote> remote = latest();
    if (remote != nullptr) remote->dropClient();
}

sp<IMediaCapture> FakeMediaCaptureService::remoteCapture() const {
    return latest();
}

// A client that still holds the Remote can go on using it; only the fake's own reference is given
// up, so sendEvent() finds no target.
void FakeMediaCaptureService::forgetRemoteCapture() {
    sp<Remote> forgotten;
    {
        std::lock_guard<std::mutex> lock(mLock);
        forgotten = std::move(mLatest);
        mLatest.clear();
    }
    // Outside the lock: if nobody else holds it, its client goes with it.
    forgotten.clear();
}

sp<IMemory> FakeMediaCaptureService::frame() const {
    return mFrame;
}

sp<IMediaCapture> FakeMediaCaptureService::createMediaCapture(
        pid_t pid, const sp<IMediaCaptureClient>& client) {
    Call call = makeCall(Op::Create, pid);
    call.nonNullBinder = client != nullptr;
    // The pid stays in `a` but is left out of the text, so texts compare equal whichever process
    // calls.
    call.text = "createMediaCapture()";
    // The returned status is not used: the create mode, not setStatus(), decides the outcome of
    // this operation.
    enter(std::move(call));

    CreateMode mode;
    {
        std::lock_guard<std::mutex> lock(mLock);
        // Read after enter(), so a hook for Create can still change the mode for this very call.
        mode = mCreateMode;
    }
    // Leaves mLatest alone, so an earlier remote capture still receives events.
    if (mode == CreateMode::ReturnNull) return nullptr;
    // In a mode other than Normal the Remote starts without a client, and sendEvent() then returns
    // false.
    sp<Remote> remote = new Remote(wp<FakeMediaCaptureService>(this),
                                   mode == CreateMode::Normal ? client : nullptr);
    sp<Remote> replaced;
    {
        std::lock_guard<std::mutex> lock(mLock);
        replaced = std::move(mLatest);
        mLatest = remote;
    }
    // Let go outside the lock for the same reason as in forgetRemoteCapture(): it may be the last
    // reference, and its client goes with it.
    replaced.clear();
    return remote;
}

// The common path of the requests: record, run the hook, block, then choose the status. The hook
// and the block come before the status lookup, so both can change the answer.
status_t FakeMediaCaptureService::enter(Call call) {
    // Kept apart because `call` is moved into the record below.
    const Op op = call.op;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls.push_back(std::move(call));
        mInFlight++;
        // Blocked calls count as in flight: with one held and a second entering, mInFlight is 2,
        // and the maximum stays 2 after both have left.
        mMaxInFlight = std::max(mMaxInFlight, mInFlight);
        auto it = mHooks.find(op);
        if (it != mHooks.end()) hook = it->second;
        mChanged.notify_all();
    }
    // Runs a copy without the lock, so a hook may call setStatus(), blockIn() or sendEvent(). It
    // also runs before the blocking test, so a blockIn() made here already holds this call.
    if (hook) hook();

    std::unique_lock<std::mutex> lock(mLock);
    if (mBlocking && mBlockOp == op) {
        mBlockedNow++;
        // Wakes waitBlocked(), which needs mBlockedNow above zero. The count goes up under the
        // same lock, so the test cannot see it too early.
        mChanged.notify_all();
        // Bounded, so that a test that forgets to release still ends.
        mChanged.wait_for(lock, kDeadline, [&] { return !mBlocking || mBlockOp != op; });
        mBlockedNow--;
    }
    mInFlight--;
    // An operation without a scripted status answers OK.
    auto it = mStatus.find(op);
    return it != mStatus.end() ? it->second : OK;
}

}  // namespace test
}  // namespace android
