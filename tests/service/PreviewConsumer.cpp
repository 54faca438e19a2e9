/*
 * Builds a buffer queue in this process and keeps a pixel copy of each frame it manages to lock.
 * Queue callbacks update the counts and the frame list under mLock and signal mChanged; the
 * getters read the same state under that lock. waitUntil polls a caller's condition over it. In
 * hold mode the first locked buffer is kept, and later frames are only counted.
 */
#include "PreviewConsumer.h"

#include <string.h>

#include <gui/BufferQueue.h>

namespace android {
namespace test {

sp<PreviewConsumer> PreviewConsumer::make(uint32_t defaultWidth, uint32_t defaultHeight, bool hold) {
    sp<PreviewConsumer> c = new PreviewConsumer();
    sp<IGraphicBufferConsumer> consumer;
    BufferQueue::createBufferQueue(&c->mProducer, &consumer);
    c->mCpu = new CpuConsumer(consumer, 1);
    if (defaultWidth > 0 && defaultHeight > 0) c->mCpu->setDefaultBufferSize(defaultWidth, defaultHeight);
    c->mHold = hold;
    // Set last, so that a callback finds mCpu and mHold already in place.
    c->mCpu->setFrameAvailableListener(c);
    return c;
}

void PreviewConsumer::onFrameAvailable(const BufferItem& /*item*/) {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mAvailable++;
        if (mHolding) {
            mChanged.notify_all();
            return;
        }
    }
    CpuConsumer::LockedBuffer locked;
    if (mCpu->lockNextBuffer(&locked) != OK) return;
    PreviewFrame frame;
    frame.timestampNs = locked.timestamp;
    frame.width = locked.width;
    frame.height = locked.height;
    frame.pixels.resize(size_t(locked.width) * locked.height * 4);
    for (uint32_t y = 0; y < locked.height; y++) {
        // Stride counts pixels and may exceed the width: at width 356 and stride 384, row 2 is
        // read from byte 3072 and written at byte 2848.
        memcpy(frame.pixels.data() + size_t(y) * locked.width * 4,
               locked.data + size_t(y) * locked.stride * 4, size_t(locked.width) * 4);
    }
    std::lock_guard<std::mutex> lock(mLock);
    if (mHold) {
        mHolding = true;  // never unlocked
    } else {
        // Only after the copy, since locked.data is not valid once the buffer is unlocked.
        mCpu->unlockBuffer(locked);
    }
    mFrames.push_back(std::move(frame));
    mChanged.notify_all();
}

void PreviewConsumer::onFrameReplaced(const BufferItem& /*item*/) {
    std::lock_guard<std::mutex> lock(mLock);
    // A replacing frame counts in both: three plain arrivals and two replacements give 5
    // available, 2 replaced.
    mAvailable++;
    mReplaced++;
    mChanged.notify_all();
}

void PreviewConsumer::onDisconnect() {
    std::lock_guard<std::mutex> lock(mLock);
    mDisconnects++;
    mChanged.notify_all();
}

std::vector<PreviewFrame> PreviewConsumer::frames() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFrames;
}

size_t PreviewConsumer::frameCount() {
    std::lock_guard<std::mutex> lock(mLock);
    return mFrames.size();
}

int PreviewConsumer::available() {
    std::lock_guard<std::mutex> lock(mLock);
    return mAvailable;
}

int PreviewConsumer::replaced() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReplaced;
}

int PreviewConsumer::disconnects() {
    std::lock_guard<std::mutex> lock(mLock);
    return mDisconnects;
}

bool PreviewConsumer::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mLock);
    while (true) {
        // `done` usually calls frameCount() and the like, which take mLock themselves; holding it
        // here would deadlock.
        lock.unlock();
        const bool ok = done();
        lock.lock();
        if (ok) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            // One last look, for a change that came after the check above.
            return done();
        }
        // Woken by the consumer, and now and then for what `done` reads elsewhere.
        mChanged.wait_for(lock, std::chrono::milliseconds(20));
    }
}

}  // namespace test
}  // namespace android
