// Test doubles that take whatever a peer sends: each closes the descriptors
// it is given at once, keeps no binder it is given, and answers every
// operation with a value computed from its arguments alone (see Answers),
// so that after a storm a well-formed request can be checked for the right
// answer.
//
// Held through sp; their operations run on whichever thread the transport
// picks, several at once, and touch only atomics and locks of their own.
#ifndef MC_TESTS_ROBUSTNESS_STORM_DOUBLES_H
#define MC_TESTS_ROBUSTNESS_STORM_DOUBLES_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include <binder/Binder.h>
#include <binder/IMemory.h>
#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

#include "StormHarness.h"

namespace android {
namespace robustness {

// IMediaCapture's wire codes, fixed by its contract.
enum CaptureCode : uint32_t {
    kDisconnect = 1,
    kSetDataSource,
    kSetOutputFile,
    kSetVideoSurfaceTexture,
    kSetStartEndTime,
    kSetCaptureRange,
    kSetParameter,
    kStartCapture,
    kPrepare,
    kStart,
    kStop,
    kPause,
    kReset,
    kStopCapture,
    kSeekTo,
    kGetCurrentPosition,
    kGetCaptureFrame,  // 17, the last
};

// What a StormCapture answers. Operations are numbered by their wire codes.
struct Answers {
    static constexpr int kPosition = 4321;
    static constexpr status_t kPositionStatus = 17;
    // An operation without arguments.
    static status_t plain(uint32_t code) { return -static_cast<status_t>(100 + code); }
    // An operation with two int arguments (seekTo passes 0 as the second).
    static status_t pair(uint32_t code, int a, int b) {
        return static_cast<status_t>(code * 1000003u ^ static_cast<uint32_t>(a) * 31u ^
                                     static_cast<uint32_t>(b));
    }
    // setDataSource / setOutputFile: whether a usable descriptor came, and
    // the range.
    static status_t source(bool fdOk, int64_t offset, int64_t length) {
        const uint64_t mixed =
                (static_cast<uint64_t>(offset) * 7u + static_cast<uint64_t>(length)) * 4u;
        return static_cast<status_t>(static_cast<uint32_t>(mixed + (fdOk ? 1u : 2u)));
    }
    static status_t surface(bool present) { return present ? 5 : 6; }
};

// A local object that accepts any transaction (BBinder's answers); the
// storm's payloads carry fresh ones.
class Token : public BBinder {};

class StormCapture : public BnMediaCapture {
public:
    // Takes a strong reference to `frame`, handed out for even positions.
    explicit StormCapture(const sp<IMemory>& frame) : mFrame(frame) {}

    uint64_t calls() const { return mCalls.load(); }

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
    const sp<IMemory> mFrame;
    std::atomic<uint64_t> mCalls{0};
};

// Makes a new StormCapture for every pid >= 0 (null for a negative one),
// registered with `tracker`; to a client of an even pid it first sends one
// event, one-way, whatever binder the client really is.
class StormService : public BnMediaCaptureService {
public:
    StormService(const sp<IMemory>& frame, LeakTracker* tracker)
        : mFrame(frame), mTracker(tracker) {}

    uint64_t created() const { return mCreated.load(); }

    sp<IMediaCapture> createMediaCapture(pid_t pid,
                                         const sp<IMediaCaptureClient>& client) override;

private:
    const sp<IMemory> mFrame;
    LeakTracker* const mTracker;
    std::atomic<uint64_t> mCreated{0};
};

class StormProducer : public BnGraphicBufferProducer {};

// Counts the events of a MediaCapture and keeps the last; on every 16th
// it makes a request of the object from inside the callback, as an
// application may.
class CountingListener : public MediaCaptureListener {
public:
    struct Last {
        int msg = 0;
        int ext1 = 0;
        int ext2 = 0;
        int32_t firstValue = -1;  // the obj's first int32, -1 when it had none
    };

    void setCapture(const wp<MediaCapture>& capture);
    uint64_t count() const { return mCount.load(); }
    Last last() const;
    // Whether the notice of the service's death arrived: the one error
    // event that comes without a Parcel (through the stub every event has
    // one).
    bool heardDeath() const { return mHeardDeath.load(); }

    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;

private:
    std::atomic<uint64_t> mCount{0};
    std::atomic<bool> mHeardDeath{false};
    mutable std::mutex mLock;
    Last mLast;
    wp<MediaCapture> mCapture;
};

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_STORM_DOUBLES_H
