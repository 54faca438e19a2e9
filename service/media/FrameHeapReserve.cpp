#define LOG_TAG "FrameHeapReserve"

#include "FrameHeapReserve.h"

#include <sys/mman.h>
#include <unistd.h>

#include <log/log.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older C libraries do not name it
#endif

namespace android {

FrameHeapReserve& FrameHeapReserve::shared() {
    // Never destroyed: grabbers may take heaps while the process exits.
    static FrameHeapReserve* const reserve = new FrameHeapReserve(kMaxBytes, kIdleMs);
    return *reserve;
}

FrameHeapReserve::FrameHeapReserve(size_t maxBytes, int idleMs)
    : mMaxBytes(maxBytes), mIdleNs(nsecs_t(idleMs) * 1000000), mPageSize(size_t(sysconf(_SC_PAGESIZE))) {}

FrameHeapReserve::~FrameHeapReserve() {
    sp<MemoryHeapBase> ready;
    {
        Mutex::Autolock _l(mLock);
        mQuit = true;
        mCond.broadcast();
        // The maker is detached: its loop's end is what is waited for.
        while (mMaking) mCond.wait(mLock);
        ready = std::move(mReady);
    }
}

sp<MemoryHeapBase> FrameHeapReserve::make(size_t size) {
    sp<MemoryHeapBase> heap = new MemoryHeapBase(size, 0, "capture-frame");
    if (heap->getBase() == nullptr) return nullptr;
    // Every page of a new heap is written by the conversion: taking them in
    // one call costs a third less than a fault on each (some 10 ms for a
    // 4096x2160 frame). Older kernels refuse, and the faults happen then.
    (void)madvise(heap->getBase(), heap->getSize(), MADV_POPULATE_WRITE);
    return heap;
}

sp<MemoryHeapBase> FrameHeapReserve::take(size_t size) {
    if (size == 0 || size > SIZE_MAX - mPageSize) return nullptr;
    const size_t rounded = (size + mPageSize - 1) / mPageSize * mPageSize;
    sp<MemoryHeapBase> heap;
    sp<MemoryHeapBase> stale;
    {
        Mutex::Autolock _l(mLock);
        mStats.takes++;
        mLastTake = systemTime();
        if (mReady != nullptr && mReady->getSize() == rounded) {
            heap = std::move(mReady);
            mStats.ready++;
        }
        if (rounded <= mMaxBytes && !mQuit) {
            if (mReady != nullptr && mReady->getSize() != rounded) stale = std::move(mReady);
            mWanted = rounded;
            if (!mMaking) {
                // Detached: the shared reserve lives as long as the
                // process, so nobody could join it; a reserve that goes
                // waits for the loop's end instead.
                mMaking = true;
                std::thread([this] { makerLoop(); }).detach();
            }
            mCond.broadcast();
        }
        mStats.readyBytes = mReady != nullptr ? mReady->getSize() : 0;
    }
    if (heap == nullptr) heap = make(size);
    return heap;  // `stale` goes here, outside the lock
}

void FrameHeapReserve::makerLoop() {
    Mutex::Autolock _l(mLock);
    while (!mQuit) {
        if (mWanted != 0 && mReady == nullptr) {
            const size_t size = mWanted;
            mLock.unlock();
            sp<MemoryHeapBase> heap = make(size);
            mLock.lock();
            if (heap != nullptr && !mQuit && mWanted == size && mReady == nullptr) {
                mReady = std::move(heap);
                mStats.made++;
                mStats.readyBytes = mReady->getSize();
            }
            if (heap != nullptr) {
                // Not wanted any more: let go of outside the lock.
                mLock.unlock();
                heap.clear();
                mLock.lock();
            }
            continue;
        }
        if (mReady == nullptr) break;  // nothing to make or keep
        const nsecs_t left = mLastTake + mIdleNs - systemTime();
        if (left <= 0) {
            sp<MemoryHeapBase> idle = std::move(mReady);
            mWanted = 0;
            mStats.readyBytes = 0;
            ALOGV("let go of the heap kept ready");
            mLock.unlock();
            idle.clear();
            mLock.lock();
            continue;
        }
        mCond.waitRelative(mLock, left);
    }
    mMaking = false;
    mCond.broadcast();  // a destructor may be waiting for this
}

FrameHeapReserve::Stats FrameHeapReserve::stats() const {
    Mutex::Autolock _l(mLock);
    return mStats;
}

}  // namespace android
