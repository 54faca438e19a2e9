// Helpers for the interface tests: a simulated peer process on the
// loopback that turns local objects into real remote binders, a binder
// that records what it is sent and answers with a scripted reply, fakes of
// the three interfaces that record their calls, and a field-by-field check
// of a Parcel's bytes and objects.
//
// Everything here is for the test thread, except what a fake records,
// which binder threads may add to at any time (guarded by each fake's own
// lock; read it after LoopbackDriver::waitIdle()).
#ifndef MC_TESTS_INTERFACE_TEST_SUPPORT_H
#define MC_TESTS_INTERFACE_TEST_SUPPORT_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <utils/Mutex.h>

namespace android {
namespace test {

// --- descriptors and files ---------------------------------------------------

// Owns one descriptor; closes it when it goes.
class TestFd {
public:
    TestFd() = default;
    explicit TestFd(int fd) : mFd(fd) {}
    ~TestFd();
    TestFd(TestFd&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    TestFd& operator=(TestFd&& other) noexcept;
    TestFd(const TestFd&) = delete;
    TestFd& operator=(const TestFd&) = delete;

    int get() const { return mFd; }

private:
    int mFd = -1;
};

// An unlinked temporary file holding `contents`.
TestFd makeTempFile(const std::string& contents = "media");
bool isOpen(int fd);
// Both descriptors are open and refer to the same file.
bool sameFile(int a, int b);

// --- the peer process ----------------------------------------------------------

// A simulated process on the loopback. Objects it exports reach the test
// (process 0) as BpBinders, exactly as a real service's objects would. The
// destructor waits for queued work and kills the process, which drops every
// reference the loopback holds on its objects.
class Peer {
public:
    explicit Peer(const char* name = "peer");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int id() const { return mId; }
    // Runs fn as a thread of this process.
    void run(const std::function<void()>& fn);
    // Publishes `local` from this process and returns this process's proxy
    // for it (a BpBinder); null, with a test failure, when that fails.
    sp<IBinder> exportBinder(const sp<IBinder>& local);
    void kill();

private:
    int mId;
    bool mKilled = false;
};

// --- telling which object a received binder refers to ----------------------

// A code that no interface here uses: an object made Probed counts it.
constexpr uint32_t kProbeCode = 0x00fffff0;

class ProbeCounter {
public:
    int probes() const { return mProbes.load(); }

protected:
    std::atomic<int> mProbes{0};
};

template <typename Base>
class Probed : public Base, public ProbeCounter {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override {
        if (code == kProbeCode) {
            ++mProbes;
            return OK;
        }
        return Base::onTransact(code, data, reply, flags);
    }
};

// True when a transaction sent through `binder` reaches `target`.
bool reaches(const sp<IBinder>& binder, const ProbeCounter& target);

class ProbeProducer : public Probed<BnGraphicBufferProducer> {};

// --- checking a Parcel ----------------------------------------------------------

// One value expected in a Parcel. Object fields (descriptors, binders) must
// sit at an entry of the Parcel's object table.
struct Field {
    enum Kind { kInt32, kInt64, kFd, kNullBinder, kBinder };
    explicit Field(Kind k) : kind(k) {}

    Kind kind;
    int64_t value = 0;                   // kInt32, kInt64
    int fd = -1;                         // kFd: a descriptor of the same file
    const ProbeCounter* target = nullptr;  // kBinder: the object it must reach
    // kBinder without a target: any non-null binder, checked by this.
    std::function<bool(const sp<IBinder>&)> check;
};

Field i32(int32_t value);
Field i64(int64_t value);
Field fdOf(int fd);
Field nullBinder();
Field binderTo(const ProbeCounter& target);
Field binderWhere(std::function<bool(const sp<IBinder>&)> check);

// From the Parcel's position: exactly `fields`, then nothing more, and no
// object entry besides those the fields name.
::testing::AssertionResult hasFields(const Parcel& parcel, const std::vector<Field>& fields);
// From the start: the interface token of `descriptor`, as written by a
// thread with the default strict-mode policy, then exactly `fields`.
::testing::AssertionResult isRequest(const Parcel& parcel, const String16& descriptor,
                                     const std::vector<Field>& fields);
// Same size, same bytes.
::testing::AssertionResult sameBytes(const Parcel& a, const Parcel& b);

// A String16 as ASCII, for messages.
std::string str(const String16& s);

// --- a recording binder ------------------------------------------------------------

// Records every transaction it receives (code, flags, a copy of the
// request including its objects, and the thread) and answers with the
// reply that the script writes. Its onTransact returns OK.
class RecordingBinder : public BBinder {
public:
    struct Transaction {
        uint32_t code = 0;
        uint32_t flags = 0;
        Parcel data;
        std::thread::id thread;
    };
    using Script = std::function<void(uint32_t code, Parcel* reply)>;

    void setScript(Script script);
    size_t count() const;
    // The i-th transaction; stays valid as long as this object.
    const Transaction& at(size_t i) const;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

private:
    mutable Mutex mLock;
    Script mScript GUARDED_BY(mLock);
    std::vector<std::unique_ptr<Transaction>> mTransactions GUARDED_BY(mLock);
};

// --- fakes of the three interfaces --------------------------------------------------

// A remote capture that records each call as text, e.g.
// "setDataSource(fd, 10, 20)" ("fd" for a valid descriptor, which the fake
// keeps; the number otherwise), and returns result() from every status
// operation.
class FakeCapture : public Probed<BnMediaCapture> {
public:
    void setResult(status_t result) { mResult = result; }
    // What getCurrentPosition stores; by default it leaves the position alone.
    void setPosition(int position);
    void setFrame(const sp<IMemory>& frame);

    std::vector<std::string> calls() const;
    // The descriptors the implementation was given, in order (-1 included).
    std::vector<int> fds() const;
    sp<IGraphicBufferProducer> producer() const;

    void disconnect() override;
    status_t setDataSource(int fd, int64_t offset, int64_t length) override;
    status_t setOutputFile(int fd) override;
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) override;
    status_t setStartEndTime(int startTime, int endTime) override;
    status_t setCaptureRange(int startTime, int endTime) override;
    status_t setParameter(int key, int value) override;
    status_t startCapture() override;
    status_t prepare() override;
    status_t start() override;
    status_t pause() override;
    status_t stop() override;
    status_t reset() override;
    status_t stopCapture() override;
    status_t seekTo(int msec) override;
    status_t getCurrentPosition(int* msec) override;
    sp<IMemory> getCaptureFrame(int msec) override;

private:
    status_t record(const std::string& call);
    std::string fdText(int fd);

    std::atomic<status_t> mResult{0};
    mutable Mutex mLock;
    std::vector<std::string> mCalls GUARDED_BY(mLock);
    std::vector<TestFd> mOwnedFds GUARDED_BY(mLock);
    std::vector<int> mFds GUARDED_BY(mLock);
    bool mSetsPosition GUARDED_BY(mLock) = false;
    int mPosition GUARDED_BY(mLock) = 0;
    sp<IMemory> mFrame GUARDED_BY(mLock);
    sp<IGraphicBufferProducer> mProducer GUARDED_BY(mLock);
};

// A client that records each event with a copy of its Parcel.
class FakeClient : public Probed<BnMediaCaptureClient> {
public:
    struct Event {
        int msg = 0;
        int ext1 = 0;
        int ext2 = 0;
        bool objNull = true;
        size_t objPosition = 0;  // obj's read position on entry
        Parcel obj;              // a copy of obj's data
        std::thread::id thread;
    };

    size_t count() const;
    const Event& at(size_t i) const;

    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;

private:
    mutable Mutex mLock;
    std::vector<std::unique_ptr<Event>> mEvents GUARDED_BY(mLock);
};

// A service that records each request and answers with result().
class FakeService : public Probed<BnMediaCaptureService> {
public:
    void setResult(const sp<IMediaCapture>& result);
    size_t count() const;
    pid_t lastPid() const;
    sp<IMediaCaptureClient> lastClient() const;

    sp<IMediaCapture> createMediaCapture(pid_t pid, const sp<IMediaCaptureClient>& client) override;

private:
    mutable Mutex mLock;
    sp<IMediaCapture> mResult GUARDED_BY(mLock);
    size_t mCount GUARDED_BY(mLock) = 0;
    pid_t mLastPid GUARDED_BY(mLock) = 0;
    sp<IMediaCaptureClient> mLastClient GUARDED_BY(mLock);
};

// A heap-backed frame holding `bytes`.
sp<IMemory> makeFrame(const std::string& bytes);
// The bytes a frame's memory holds, read in this process; "" when unmapped.
std::string frameBytes(const sp<IMemory>& frame);

// Waits until the loopback has delivered everything queued.
void waitIdle();

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_INTERFACE_TEST_SUPPORT_H
