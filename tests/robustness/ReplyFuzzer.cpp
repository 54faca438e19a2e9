/*
 * Plays a lying peer behind a proxy: a request is recognised by its interface token and answered
 * with random fragments or with the layout its proxy reads, filled with doubtful values. LiarKit
 * first builds the honest and lying objects, and the fuzzers draw on them by reference through
 * ReplyMaterials. A transaction may resize the shared file, then may send the client an event, and
 * only then writes the reply, may damage it and picks the status to return. The state that changes
 * between calls is the call counter, the death switch and the client, which mLock guards.
 */
#include "ReplyFuzzer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include <binder/MemoryBase.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

#include "StormDoubles.h"

namespace android {
namespace robustness {

namespace {

constexpr uint64_t kPage = 4096;

// The page borders sit around the kit's real heaps, which are two and three pages long: 8192 just
// fits the former, 8193 is one byte too many. The remaining 15 percent are raw 64-bit values.
// Callers narrow the result to size_t where they need to.
uint64_t sizeEdge(Rng& rng) {
    static const uint64_t kEdges[] = {0, 1, kPage - 1, kPage, 2 * kPage - 1, 2 * kPage,
                                      2 * kPage + 1, 3 * kPage, uint64_t(64) << 20,
                                      (uint64_t(64) << 20) + kPage, SIZE_MAX, SSIZE_MAX,
                                      uint64_t(1) << 63};
    if (rng.percent(85)) return kEdges[rng.below(sizeof(kEdges) / sizeof(kEdges[0]))];
    return rng.next();
}

// Zero fills three of the ten entries, so about a quarter of the draws (0.85 * 3 / 10) are a plain
// 0 and the lie is left to the size, flags or descriptor. UINT64_MAX turns into -1 once a caller
// casts it to a signed 64-bit type.
uint64_t offsetEdge(Rng& rng) {
    static const uint64_t kEdges[] = {0, 0, 0, 1, kPage, 2 * kPage, 3 * kPage,
                                      uint64_t(64) << 20, INT64_MAX, UINT64_MAX};
    if (rng.percent(85)) return kEdges[rng.below(sizeof(kEdges) / sizeof(kEdges[0]))];
    return rng.next();
}

// Comes to 40 percent no flags, 30 percent read-only (half of the other 60) and 30 percent
// arbitrary bits.
uint32_t flagsEdge(Rng& rng) {
    if (rng.percent(40)) return 0;
    if (rng.percent(50)) return IMemoryHeap::READ_ONLY;
    return static_cast<uint32_t>(rng.next());
}

}  // namespace

// Duplicates the descriptor, so the caller's may be closed on its own schedule. A negative fd, or
// one that fcntl cannot duplicate, leaves -1. Size, flags and offset are not compared with the
// file, which is the point of the class.
LyingHeap::LyingHeap(int fd, size_t size, uint32_t flags, off_t offset)
    : mFd(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1),
      mSize(size),
      mFlags(flags),
      mOffset(offset) {}

LiarKit::LiarKit(int liarProcess, const FdKit& fds, LeakTracker* tracker) {
    mPeerHeap = new MemoryHeapBase(kPeerHeapSize, 0, "liar-heap");
    uint8_t* bytes = static_cast<uint8_t*>(mPeerHeap->getBase());
    // A pattern that repeats only every 256 bytes (byte 0 is 1, byte 1 is 14, byte 20 is 261 - 256
    // = 5), so that a comparison through a proxy's mapping notices wrong or shifted bytes. Nothing
    // is filled when the heap has no base.
    for (size_t i = 0; bytes != nullptr && i < kPeerHeapSize; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    sp<IBinder> readOnlyHeap = new MemoryHeapBase(4096, IMemoryHeap::READ_ONLY, "liar-ro-heap");
    sp<MemoryHeapBase> hostHeap = new MemoryHeapBase(3 * 4096, 0, "host-heap");
    sp<IBinder> peerFrame = new MemoryBase(mPeerHeap, kPeerFrameOffset, kPeerFrameSize);
    // Starts at 8192 and claims 8192 bytes, so it ends at 16384, one page past its 12288-byte
    // heap. The frame on the next line covers the same heap exactly.
    sp<IBinder> hostLie = new MemoryBase(hostHeap, 2 * 4096, 2 * 4096);
    sp<IBinder> hostFrame = new MemoryBase(hostHeap, 0, 3 * 4096);
    mHonest = new StormCapture(interface_cast<IMemory>(peerFrame));
    mProducer = new StormProducer();
    const std::pair<sp<IBinder>, const char*> objects[] = {
            {mPeerHeap, "the liar's heap"}, {readOnlyHeap, "the liar's read-only heap"},
            {hostHeap, "this process's heap"}, {peerFrame, "the liar's frame"},
            {hostLie, "a lying frame of this process"}, {hostFrame, "a frame of this process"},
            {mHonest, "the honest capture"}, {mProducer, "the producer"}};
    // The kept references hold the local objects alive for as long as the kit; this process's heap
    // and frames are otherwise named in the materials only through what handOver returns.
    for (const auto& object : objects) {
        tracker->track(object.first, object.second);
        mKept.push_back(object.first);
    }

    ReplyMaterials& m = mMaterials;
    m.tracker = tracker;
    m.any.openFds = fds.open();
    // A heap's own descriptor, which maps for real.
    m.any.openFds.push_back(mPeerHeap->getHeapID());
    m.any.closedFds = fds.closed();
    m.shrinkable = fds.unsealed();
    m.shrinkableSize = FdKit::kUnsealedSize;
    // The closure copies the raw tracker pointer, so the tracker must outlive every use of these
    // materials.
    m.any.makeLocal = [tracker]() {
        sp<IBinder> token = new Token();
        tracker->track(token, "a token in a reply");
        return token;
    };
    // Objects of the liar's process go in as they are, those of this process through handOver,
    // since the liar must hold them as its own process sees them. The order counts: any.binders
    // below takes the last heap and the last memory, which have to be the handed-over ones.
    m.heaps = {mPeerHeap, readOnlyHeap, handOver(0, liarProcess, hostHeap)};
    m.memories = {peerFrame, handOver(0, liarProcess, hostLie),
                  handOver(0, liarProcess, hostFrame)};
    m.captures = {mHonest};
    m.any.binders = {mPeerHeap, peerFrame, mHonest, m.heaps.back(), m.memories.back()};
    m.any.strings = {IMediaCapture::descriptor, IMemory::descriptor, IMemoryHeap::descriptor};
}

// Dereferences `m` at once and keeps a reference, so it must not be null; `answered` may be.
ReplyFuzzer::ReplyFuzzer(uint64_t stream, const ReplyMaterials* m,
                         std::atomic<uint64_t>* answered)
    : mStream(stream), mM(*m), mAnswered(answered) {}

void ReplyFuzzer::setClient(const sp<IBinder>& client) {
    // Declared before the lock and so destroyed after it is released: if this was the last
    // reference to the previous client, its teardown runs without mLock held.
    sp<IBinder> old;
    std::lock_guard<std::mutex> lock(mLock);
    old = mClient;
    mClient = client;
}

// Half the time one of the kit's heaps, else a new LyingHeap whose only strong reference is the
// one returned.
sp<IBinder> ReplyFuzzer::heapBinder(Rng& rng) {
    if (rng.percent(50) && !mM.heaps.empty()) return rng.pick(mM.heaps);
    // A fresh liar with any descriptor of the kit, or none.
    const int fd = rng.percent(90) ? rng.pick(mM.any.openFds) : -1;
    sp<IBinder> heap = new LyingHeap(fd, static_cast<size_t>(sizeEdge(rng)), flagsEdge(rng),
                                     static_cast<off_t>(offsetEdge(rng)));
    mM.tracker->track(heap, "a lying heap");
    return heap;
}

sp<IBinder> ReplyFuzzer::memoryBinder(Rng& rng) {
    // Of eight equal cases, one each gives null, the liar and an arbitrary binder, two give a kit
    // memory, and the remaining three build a new piece.
    switch (rng.below(8)) {
        case 0: return nullptr;
        // Whoever then asks this memory for its heap calls back into onTransact with the IMemory
        // token and gets another random answer.
        case 1: return this;  // the liar itself, as a piece of memory
        case 2: return rng.pick(mM.any.binders);
        case 3: case 4: return rng.pick(mM.memories);
        default: {
            // A piece of some heap at an offset and size that may not fit.
            static const ssize_t kOffsets[] = {-1, 0, 1, 4096, 8191, 12288, SSIZE_MAX,
                                               -SSIZE_MAX - 1};
            const ssize_t offset =
                    rng.percent(80) ? kOffsets[rng.below(sizeof(kOffsets) / sizeof(kOffsets[0]))]
                                    : static_cast<ssize_t>(rng.next());
            // Heap and piece are drawn independently, so some pieces fit: offset 8191 with size 1
            // is the last byte of a two-page heap, while size 4095 there runs past the end. Offset
            // 12288 is already outside a three-page heap.
            const sp<IMemoryHeap> heap = interface_cast<IMemoryHeap>(heapBinder(rng));
            sp<IBinder> memory = new MemoryBase(heap, offset, static_cast<size_t>(sizeEdge(rng)));
            mM.tracker->track(memory, "a lying piece of memory");
            return memory;
        }
    }
}

void ReplyFuzzer::writeAnswer(Rng& rng, const String16& token, uint32_t code,
                              const Parcel& data, Parcel* reply) {
    // Mostly OK, because a proxy that sees an error may never look at the fields behind the
    // status.
    const int32_t status = rng.percent(80) ? OK : rng.int32();
    if (token == IMediaCapture::descriptor) {
        // Here the value precedes the status, whereas a capture frame follows it.
        if (code == kGetCurrentPosition) {
            reply->writeInt32(rng.int32());
            reply->writeInt32(status);
        } else if (code == kGetCaptureFrame) {
            reply->writeInt32(status);
            if (rng.percent(90)) reply->writeStrongBinder(memoryBinder(rng));
        } else {
            reply->writeInt32(status);
        }
    } else if (token == IMediaCaptureService::descriptor) {
        switch (rng.below(6)) {
            case 0: reply->writeStrongBinder(this); break;
            case 1: reply->writeStrongBinder(rng.pick(mM.captures)); break;
            case 2: {  // the client the request carried, sent back
                // Relies on onTransact having left the position just after the token; this read
                // steps over the int32 ahead of the client binder.
                data.readInt32();
                reply->writeStrongBinder(data.readStrongBinder());
                break;
            }
            case 3: reply->writeStrongBinder(memoryBinder(rng)); break;
            case 4: reply->writeStrongBinder(nullptr); break;
            default: reply->writeStrongBinder(rng.pick(mM.any.binders)); break;
        }
    } else if (token == IMemory::descriptor) {
        // Each field is dropped on its own, so a missing one shifts those after it: without the
        // binder, the offset stands where the binder is expected. All three are present in about
        // 73 percent of replies (0.9 cubed).
        if (rng.percent(90)) {
            reply->writeStrongBinder(rng.percent(85) ? heapBinder(rng) : sp<IBinder>(this));
        }
        if (rng.percent(90)) reply->writeInt64(static_cast<int64_t>(offsetEdge(rng)));
        if (rng.percent(90)) reply->writeUint64(sizeEdge(rng));
    } else if (token == IMemoryHeap::descriptor) {
        // The shrinkable file gets a share of its own, so that proxies map it often enough for a
        // later truncation to matter.
        const int fd = (mM.shrinkable >= 0 && rng.percent(25)) ? mM.shrinkable
                                                               : rng.pick(mM.any.openFds);
        struct stat st;
        if (rng.percent(40) && fstat(fd, &st) == 0) {
            // Plausible: the whole file, as an honest heap would report it.
            reply->writeFileDescriptor(fd, false);
            // True only at the moment of the fstat: a later transaction may truncate the
            // shrinkable file beneath a mapping made from this reply.
            reply->writeUint64(static_cast<uint64_t>(st.st_size));
            reply->writeUint32(rng.percent(70) ? 0 : IMemoryHeap::READ_ONLY);
            reply->writeUint64(0);
        } else {
            // Passing false leaves the descriptor with its owner, so releasing the reply does not
            // close it.
            if (rng.percent(92)) reply->writeFileDescriptor(fd, false);
            if (rng.percent(92)) reply->writeUint64(sizeEdge(rng));
            if (rng.percent(92)) reply->writeUint32(flagsEdge(rng));
            if (rng.percent(92)) reply->writeUint64(offsetEdge(rng));
        }
    }
    // Extra data behind a complete layout, which a proxy should never need to read.
    if (rng.percent(20)) writeFragments(rng, mM.any, reply, 3);
}

void ReplyFuzzer::interrupt(Rng& rng, int32_t likely) {
    sp<IBinder> client;
    {
        // Copies the client and lets go of the lock before calling out. A synchronous event may
        // lead back into this liar, where a disconnect takes mLock again and would deadlock; the
        // copy also keeps the client alive if another thread drops it meanwhile.
        std::lock_guard<std::mutex> lock(mLock);
        client = mClient;
    }
    if (client == nullptr) return;
    static const int32_t kEvents[] = {CAPTURE_MSG_NOTICE_0, CAPTURE_MSG_PREPARED,
                                      CAPTURE_MSG_STREAM_READY, CAPTURE_MSG_NOTICE_6,
                                      CAPTURE_MSG_CAPTURE_COMPLETE, CAPTURE_MSG_NOTICE_10,
                                      CAPTURE_MSG_ERROR, CAPTURE_MSG_INFO};
    Parcel event, ignored;
    if (rng.percent(95)) {
        event.writeInterfaceToken(IMediaCaptureClient::descriptor);
    } else {
        writeRandomToken(rng, IMediaCaptureClient::descriptor, mM.any, &event);
    }
    int32_t msg = rng.percent(90) ? kEvents[rng.below(sizeof(kEvents) / sizeof(kEvents[0]))]
                                  : rng.int32();
    // A likely event replaces the random choice in 60 percent of cases; -1 means the request has
    // none.
    if (likely >= 0 && rng.percent(60)) msg = likely;
    event.writeInt32(msg);
    event.writeInt32(rng.int32());
    event.writeInt32(rng.int32());
    writeFragments(rng, mM.any, &event, 3);
    // Synchronous, it arrives on the thread of the call being answered.
    const uint32_t flags = rng.percent(50) ? 0 : IBinder::FLAG_ONEWAY;
    // The result is ignored: a client that refuses the event or has died does not change the
    // answer in progress.
    client->transact(IBinder::FIRST_CALL_TRANSACTION, event, &ignored, flags);
}

status_t ReplyFuzzer::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                 uint32_t /*flags*/) {
    // The atomic counter gives concurrent calls different numbers, and the generator is local, so
    // they share no random state. The same stream and call number seed the same draws.
    Rng rng(Rng::seedFor(mStream, mCalls++));
    if (mAnswered != nullptr) ++*mAnswered;
    // Done before the answer is written, so an fstat in writeAnswer sees the new size. Truncation
    // acts on the file itself, hence on mappings made from earlier replies, and on every liar that
    // shares these materials.
    if (mM.shrinkable >= 0 && rng.percent(40)) {
        const off_t size = rng.percent(50) ? 0 : static_cast<off_t>(mM.shrinkableSize);
        EXPECT_EQ(0, ftruncate(mM.shrinkable, size));
    }
    static const String16* const kTokens[] = {&IMediaCapture::descriptor,
                                              &IMediaCaptureService::descriptor,
                                              &IMemory::descriptor, &IMemoryHeap::descriptor};
    String16 token;
    // A request with no known token, such as an empty Parcel, leaves `token` empty and gets random
    // fragments below.
    for (const String16* candidate : kTokens) {
        if (hasToken(data, *candidate)) {
            token = *candidate;
            data.enforceInterface(token);  // leaves the position after the token
            break;
        }
    }
    // The event a service would send in answer to this request, if any: the
    // liar sends it more often than not, so that the client's state moves on.
    int32_t likely = -1;
    if (token == IMediaCapture::descriptor) {
        // Comes before the interruption below, which then finds no client, so a disconnect is not
        // itself answered with an event.
        if (code == kDisconnect) setClient(nullptr);
        if (code == kPrepare) likely = CAPTURE_MSG_PREPARED;
        if (code == kStart) likely = CAPTURE_MSG_STREAM_READY;
        if (code == kStartCapture) likely = CAPTURE_MSG_CAPTURE_COMPLETE;
    }
    // Runs before the reply is written, while the proxy's caller is still waiting for it.
    if (rng.percent(likely >= 0 ? 70 : 30)) interrupt(rng, likely);

    if (rng.percent(20) || token.size() == 0) {
        writeFragments(rng, mM.any, reply, 8);
    } else {
        writeAnswer(rng, token, code, data, reply);
    }
    // Last, so that a cut can fall in any field written above, including the trailing fragments.
    finishParcel(rng, reply);
    if (rng.percent(85)) return OK;
    static const status_t kErrors[] = {UNKNOWN_TRANSACTION, BAD_VALUE, PERMISSION_DENIED,
                                       DEAD_OBJECT, NO_MEMORY, NOT_ENOUGH_DATA};
    const status_t status = rng.percent(80)
                                    ? kErrors[rng.below(sizeof(kErrors) / sizeof(kErrors[0]))]
                                    : rng.int32();
    // Checked here rather than in the table because the random int32 could also be DEAD_OBJECT.
    return (status == DEAD_OBJECT && !mClaimsDeath) ? UNKNOWN_ERROR : status;
}

}  // namespace robustness
}  // namespace android
