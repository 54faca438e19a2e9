// FrameHeapReserve: a new frame heap kept ready for the next grabber that
// needs one. The first frame a capture grabs goes into a heap of its own,
// whose pages are all taken at once before the conversion writes them (some
// 5 ms for a 1920x1080 frame, on the grab's path); the reserve makes the
// next such heap beforehand, on a thread of its own, while no grab waits
// for it. It keeps one heap, of the size last asked for. That heap was never
// handed to anyone and holds nothing but the zeroes of fresh pages, so what
// one capture saw never reaches another.
//
// The heap is let go of once none was asked for within kIdleMs, so the
// service shrinks back after its captures end.
//
// One per process (shared()), never destroyed; tests may make their own.
// Any thread may call take(); its lock guards only the ready heap and what
// to make next, and is never held while a heap is made or let go of.
#ifndef ANDROID_MEDIA_FRAME_HEAP_RESERVE_H
#define ANDROID_MEDIA_FRAME_HEAP_RESERVE_H

#include <stddef.h>
#include <stdint.h>

#include <thread>

#include <binder/MemoryHeapBase.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/StrongPointer.h>
#include <utils/Timers.h>

namespace android {

class FrameHeapReserve {
public:
    // The ready heap goes once none was asked for within this long.
    static constexpr int kIdleMs = 3000;
    // Heaps larger than this (a 4096x4096 frame's) are not kept ready.
    static constexpr size_t kMaxBytes = size_t(64) << 20;

    static FrameHeapReserve& shared();

    FrameHeapReserve(size_t maxBytes, int idleMs);
    ~FrameHeapReserve();
    FrameHeapReserve(const FrameHeapReserve&) = delete;
    FrameHeapReserve& operator=(const FrameHeapReserve&) = delete;

    // A heap of `size` bytes (rounded up to whole pages) that nobody else
    // holds, its pages already taken: the ready one when it has that size,
    // else one made now. Another of the size is made in the background for
    // the next taker. The caller owns the heap; null when out of memory.
    sp<MemoryHeapBase> take(size_t size);

    struct Stats {
        int64_t takes = 0;
        int64_t ready = 0;  // takes served by the ready heap
        int64_t made = 0;   // heaps made in the background
        size_t readyBytes = 0;  // of the heap kept ready now, 0 for none
    };
    Stats stats() const;

    // A new heap of `size` bytes with its pages taken; null when out of memory.
    static sp<MemoryHeapBase> make(size_t size);

private:
    void makerLoop();

    // Constant after construction.
    const size_t mMaxBytes;
    const nsecs_t mIdleNs;
    const size_t mPageSize;

    mutable Mutex mLock;
    Condition mCond;
    sp<MemoryHeapBase> mReady GUARDED_BY(mLock);
    size_t mWanted GUARDED_BY(mLock) = 0;  // the size to keep ready, 0 for none
    nsecs_t mLastTake GUARDED_BY(mLock) = 0;
    Stats mStats GUARDED_BY(mLock);
    bool mMaking GUARDED_BY(mLock) = false;
    bool mQuit GUARDED_BY(mLock) = false;
};

}  // namespace android

#endif  // ANDROID_MEDIA_FRAME_HEAP_RESERVE_H
