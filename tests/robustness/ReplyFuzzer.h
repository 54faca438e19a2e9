// ReplyFuzzer: a remote object that answers every transaction with a
// random reply, to stand behind any proxy as a lying peer. It reads the
// request's token to learn which proxy is asking, then writes either random
// fragments or the layout that proxy expects with lies in it: any status,
// frames that are other objects or pieces of memory that do not fit their
// heap, heaps whose descriptor, size, offset or flags do not hold,
// descriptors that cannot be sent, replies cut short or over the limit. Now
// and then it returns a status of its own, DEAD_OBJECT among them.
//
// Given a client, it also interrupts: while answering, it sends the client
// an event, synchronous (so it arrives on the thread of the call in
// progress) or one-way; it drops the client when told to disconnect.
//
// Made and held through sp in the peer's simulated process; any thread may
// call it, several at once. Each answer draws from a seed of its own.
#ifndef MC_TESTS_ROBUSTNESS_REPLY_FUZZER_H
#define MC_TESTS_ROBUSTNESS_REPLY_FUZZER_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <binder/Binder.h>
#include <binder/IMemory.h>
#include <binder/MemoryHeapBase.h>
#include <media/IMediaCaptureClient.h>

#include "RandomParcel.h"
#include "Rng.h"
#include "StormHarness.h"

namespace android {
namespace robustness {

// What the liar answers with, as its process sees it. The binders and
// descriptors stay the caller's and must outlive every liar.
struct ReplyMaterials {
    Materials any;                      // for random fragments; openFds must not be empty
    std::vector<sp<IBinder>> heaps;     // honest heaps, in the peer and elsewhere
    std::vector<sp<IBinder>> memories;  // pieces, honest and lying
    std::vector<sp<IBinder>> captures;  // well-behaved remote captures
    LeakTracker* tracker = nullptr;     // registers the objects the liar makes
    // A memfd without seals among any.openFds, which the liar shrinks to
    // nothing and grows back now and then, as a peer may do under whoever
    // mapped it; -1 for none.
    int shrinkable = -1;
    size_t shrinkableSize = 0;
};

// A heap that reports whatever it was made with; its descriptor is a copy
// of its own. Never mapped where it lives (getBase is null).
class LyingHeap : public BnMemoryHeap {
public:
    LyingHeap(int fd, size_t size, uint32_t flags, off_t offset);

    int getHeapID() const override { return mFd.get(); }
    void* getBase() const override { return nullptr; }
    size_t getSize() const override { return mSize; }
    uint32_t getFlags() const override { return mFlags; }
    off_t getOffset() const override { return mOffset; }

private:
    const ScopedFd mFd;
    const size_t mSize;
    const uint32_t mFlags;
    const off_t mOffset;
};

// The honest objects a liar mixes into its answers, and the materials that
// name them: heaps and pieces of the liar's process and of this one (those
// reach the liar as proxies and come home as themselves), a well-behaved
// capture, and every descriptor of `fds`. Made on the test thread; holds
// strong references to all of it. Every object is registered with
// `tracker`.
class LiarKit {
public:
    static constexpr size_t kPeerHeapSize = 2 * 4096;
    static constexpr ssize_t kPeerFrameOffset = 4096;
    static constexpr size_t kPeerFrameSize = 100;

    LiarKit(int liarProcess, const FdKit& fds, LeakTracker* tracker);

    const ReplyMaterials& materials() const { return mMaterials; }
    // The honest capture and heap, as the liar's process holds them.
    const sp<IBinder>& honestCapture() const { return mHonest; }
    const sp<MemoryHeapBase>& peerHeap() const { return mPeerHeap; }
    // A local producer, for requests that carry one.
    const sp<IBinder>& producer() const { return mProducer; }

private:
    sp<MemoryHeapBase> mPeerHeap;
    sp<IBinder> mHonest;
    sp<IBinder> mProducer;
    std::vector<sp<IBinder>> mKept;
    ReplyMaterials mMaterials;
};

class ReplyFuzzer : public BBinder {
public:
    // `m` must outlive the liar. `stream` seeds its answers; each answer
    // adds one to `answered` when given (it must outlive the liar).
    ReplyFuzzer(uint64_t stream, const ReplyMaterials* m,
                std::atomic<uint64_t>* answered = nullptr);

    // Interrupts each answer now and then with an event to `client` (takes a
    // strong reference, dropped on disconnect).
    void setClient(const sp<IBinder>& client);
    // Whether the liar may answer DEAD_OBJECT, which makes its proxy dead
    // for good without a death notice (by default it may).
    void setClaimsDeath(bool claims) { mClaimsDeath = claims; }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override;

private:
    sp<IBinder> heapBinder(Rng& rng);
    sp<IBinder> memoryBinder(Rng& rng);
    void writeAnswer(Rng& rng, const String16& token, uint32_t code, const Parcel& data,
                     Parcel* reply);
    // Sends the client one event: `likely` more often than not when it is
    // >= 0, else any.
    void interrupt(Rng& rng, int32_t likely);

    const uint64_t mStream;
    const ReplyMaterials& mM;
    std::atomic<uint64_t>* const mAnswered;
    std::atomic<bool> mClaimsDeath{true};
    std::atomic<uint64_t> mCalls{0};
    std::mutex mLock;
    sp<IBinder> mClient;  // guarded by mLock
};

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_REPLY_FUZZER_H
