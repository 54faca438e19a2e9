// FakeMediaCaptureService: a scripted capture service for the tests of the
// client object. It is the published IMediaCaptureService and makes a remote
// capture (an IMediaCapture stub of its own) for each client. Every call of
// either is recorded with its arguments in one list; a test sets the status
// each operation answers, can make an operation wait inside until it is
// released (a request in flight), can run a hook inside an operation, and
// sends events through the IMediaCaptureClient of the latest client.
//
// Ownership: made with new and held by the test through sp; publish it from
// the simulated process it was made for, so the binders it hands out belong
// to that process (or, in a service process of its own on a real transport,
// made with process 0 and published from there). Like a real service, each remote capture keeps its
// client until that client disconnects (or dropClient()), and that
// reference keeps the client object alive.
//
// Threads: every operation may be called from any thread, also while a
// scripted operation waits inside. Hooks run on the thread of the call,
// with no lock of the fake held, in the simulated process that serves it.
#ifndef MC_TESTS_CLIENT_FAKE_MEDIA_CAPTURE_SERVICE_H
#define MC_TESTS_CLIENT_FAKE_MEDIA_CAPTURE_SERVICE_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IMemory.h>
#include <binder/Parcel.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>

namespace android {
namespace test {

// The operations of the service and of its remote capture.
enum class Op {
    Create,  // IMediaCaptureService::createMediaCapture
    Disconnect,
    SetDataSource,
    SetOutputFile,
    SetVideoSurfaceTexture,
    SetStartEndTime,
    SetCaptureRange,
    SetParameter,
    StartCapture,
    Prepare,
    Start,
    Pause,
    Stop,
    Reset,
    StopCapture,
    SeekTo,
    GetCurrentPosition,
    GetCaptureFrame,
};

const char* opName(Op op);

// One recorded call. `text` names it with the arguments a test compares:
// "start()", "setDataSource(100, 400)", "setVideoSurfaceTexture(null)".
struct Call {
    Op op;
    std::string text;
    int64_t a = 0;  // first argument (pid, offset, startTime, key, position, msec)
    int64_t b = 0;  // second argument (length, endTime, value)
    // setDataSource / setOutputFile: what the descriptor the service got
    // refers to (0 when it got none) and that file's size.
    ino_t inode = 0;
    int64_t fileSize = -1;
    int fd = -1;               // the number it got
    bool closeOnExec = false;  // whether that descriptor was close-on-exec
    bool nonNullBinder = false;  // the producer or the client
    std::thread::id thread;
};

// Deadline of every bounded wait in the client tests. Far beyond anything a
// passing test needs: reaching it means a deadlock or a lost event.
constexpr std::chrono::seconds kDeadline{30};

class FakeMediaCaptureService : public BnMediaCaptureService {
public:
    enum class CreateMode {
        Normal,      // keep the client, return the remote capture
        ReturnNull,  // keep nothing, return null (the service refuses)
        DropClient,  // return the remote capture but let the client go at once
    };

    // `process`: the simulated process the service runs in; events are sent
    // from it.
    explicit FakeMediaCaptureService(int process);

    // --- script --------------------------------------------------------------
    void setCreateMode(CreateMode mode);
    // The status `op` answers from now on (0 by default). For GetCaptureFrame
    // a non-zero status makes it return no frame.
    void setStatus(Op op, status_t status);
    // The position getCurrentPosition reports.
    void setPosition(int position);
    // Calls of `op` wait inside, after their hook, until release().
    void blockIn(Op op);
    // Until a call of `op` waits inside; false at kDeadline.
    bool waitBlocked(Op op);
    void release();
    // Runs inside every call of `op`, after the call is recorded.
    void setHook(Op op, std::function<void()> hook);
    // Every script setting back to its default (the record stays).
    void resetScript();

    // --- record --------------------------------------------------------------
    std::vector<Call> calls() const;
    // The texts of the calls, in order, optionally leaving out Create.
    std::vector<std::string> callTexts() const;
    size_t count(Op op) const;
    void clearCalls();
    // Until `op` has been called `n` times; false at kDeadline.
    bool waitForCount(Op op, size_t n);
    // The most operations that were ever running inside the fake at once.
    int maxConcurrentCalls() const;

    // --- events and the client ---------------------------------------------
    // Sends one event through the client of the latest createMediaCapture, from
    // the service's process (one-way through the proxy when the client is in
    // another process; a direct call when it is in the same one). False when
    // the service holds no client.
    bool sendEvent(int msg, int ext1, int ext2, const Parcel* obj = nullptr);
    // The latest client, while its remote capture keeps it.
    sp<IMediaCaptureClient> client() const;
    // The latest remote capture lets its client go, as it does when the
    // client disconnects.
    void dropClient();

    // The remote capture made by the latest createMediaCapture (null before).
    sp<IMediaCapture> remoteCapture() const;
    // The service lets go of its latest remote capture, which then lives
    // only while its client holds it; client(), dropClient() and sendEvent()
    // no longer reach it.
    void forgetRemoteCapture();
    // The frame getCaptureFrame hands out; it holds kFrameText.
    sp<IMemory> frame() const;
    static constexpr const char kFrameText[] = "frame from the fake service";

    sp<IMediaCapture> createMediaCapture(pid_t pid,
                                         const sp<IMediaCaptureClient>& client) override;

private:
    class Remote;
    friend class Remote;

    // Records the call, runs the hook, waits while `op` is blocked and
    // returns the scripted status. REQUIRES: mLock not held.
    status_t enter(Call call);
    sp<Remote> latest() const;

    const int mProcess;
    sp<IMemory> mFrame;  // constant after construction

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    CreateMode mCreateMode;
    std::map<Op, status_t> mStatus;
    std::map<Op, std::function<void()>> mHooks;
    int mPosition;
    bool mBlocking;
    Op mBlockOp;
    int mBlockedNow;  // calls waiting inside
    std::vector<Call> mCalls;
    int mInFlight;
    int mMaxInFlight;
    sp<Remote> mLatest;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_CLIENT_FAKE_MEDIA_CAPTURE_SERVICE_H
