// Lets the CPU read the frames of a buffer queue. A lock call reserves a place, acquires a frame,
// maps it for reading and records it in mAcquiredBuffers; unlockBuffer() finds that record again
// and gives the slot back to the queue. Recorded buffers and pending locks together stay within
// mMaxLockedBuffers, and mMutex guards both.
#define LOG_TAG "CpuConsumer"

#include <gui/CpuConsumer.h>

#include <log/log.h>

namespace android {

CpuConsumer::CpuConsumer(const sp<IGraphicBufferConsumer>& bq, size_t maxLockedBuffers,
                         bool controlledByApp)
    : ConsumerBase(bq, controlledByApp), mMaxLockedBuffers(maxLockedBuffers) {
    // Out-of-range limits are not passed to the queue. With a limit of 0, each later lock attempt
    // ends in NOT_ENOUGH_DATA.
    if (bq != nullptr && maxLockedBuffers >= 1 &&
        maxLockedBuffers < static_cast<size_t>(BufferQueueDefs::NUM_BUFFER_SLOTS)) {
        bq->setMaxAcquiredBufferCount(static_cast<int>(maxLockedBuffers));
        bq->setConsumerUsageBits(GRALLOC_USAGE_SW_READ_OFTEN);
    }
}

CpuConsumer::~CpuConsumer() = default;

status_t CpuConsumer::lockNextBuffer(LockedBuffer* nativeBuffer) {
    return lock(nativeBuffer, 0);
}

status_t CpuConsumer::lockNewestBuffer(LockedBuffer* nativeBuffer) {
    // The largest possible present time goes to acquireBuffer() here, where lockNextBuffer()
    // passes 0.
    return lock(nativeBuffer, INT64_MAX);
}

status_t CpuConsumer::lock(LockedBuffer* nativeBuffer, nsecs_t presentWhen) {
    if (nativeBuffer == nullptr) return BAD_VALUE;
    // The queue may call the producer's listener (a one-way call to its
    // process) from inside acquire and release, so neither runs under
    // mMutex: a place is reserved first and filled afterwards.
    {
        Mutex::Autolock lock(mMutex);
        if (mAbandoned) return NO_INIT;
        // Counting reservations stops two threads from sharing the last place: with a limit of 2,
        // one recorded buffer and one pending lock, a further caller is refused.
        if (mAcquiredBuffers.size() + mPendingLocks >= mMaxLockedBuffers) return NOT_ENOUGH_DATA;
        mPendingLocks++;
    }
    // Gives the reservation back; each failing return after this point must call it once, or the
    // place is lost for good.
    auto done = [this] {
        Mutex::Autolock lock(mMutex);
        mPendingLocks--;
    };
    BufferItem item;
    const status_t acquired = mConsumer->acquireBuffer(&item, presentWhen);
    if (acquired != OK) {
        done();
        // An empty queue becomes BAD_VALUE, and too many acquired buffers becomes NOT_ENOUGH_DATA,
        // the same answer as the local limit above.
        if (acquired == IGraphicBufferConsumer::NO_BUFFER_AVAILABLE) return BAD_VALUE;
        if (acquired == INVALID_OPERATION) return NOT_ENOUGH_DATA;
        return acquired;
    }

    void* pointer = nullptr;
    const sp<GraphicBuffer>& buffer = item.mGraphicBuffer;
    if (buffer == nullptr || buffer->lock(GRALLOC_USAGE_SW_READ_OFTEN, &pointer) != OK) {
        ALOGE("cannot read the buffer of slot %d", item.mSlot);
        // The frame is already acquired, so it must go back to the queue before the error is
        // returned.
        mConsumer->releaseBuffer(item.mSlot, item.mFrameNumber, Fence::NO_FENCE);
        done();
        return INVALID_OPERATION;
    }
    nativeBuffer->data = static_cast<uint8_t*>(pointer);
    nativeBuffer->width = buffer->getWidth();
    nativeBuffer->height = buffer->getHeight();
    nativeBuffer->format = buffer->getPixelFormat();
    nativeBuffer->stride = buffer->getStride();
    nativeBuffer->crop = item.mCrop;
    nativeBuffer->transform = item.mTransform;
    nativeBuffer->scalingMode = item.mScalingMode;
    nativeBuffer->timestamp = item.mTimestamp;
    nativeBuffer->dataSpace = item.mDataSpace;
    nativeBuffer->frameNumber = item.mFrameNumber;
    nativeBuffer->dataCb = nullptr;
    nativeBuffer->dataCr = nullptr;
    nativeBuffer->chromaStride = 0;
    nativeBuffer->chromaStep = 0;
    Mutex::Autolock lock(mMutex);
    // The reservation turns into a record under one lock, so the sum checked on entry never dips
    // in between.
    mPendingLocks--;
    mAcquiredBuffers.push_back({item.mSlot, item.mFrameNumber, buffer, pointer});
    return OK;
}

status_t CpuConsumer::unlockBuffer(const LockedBuffer& nativeBuffer) {
    AcquiredBuffer released{};
    {
        Mutex::Autolock lock(mMutex);
        auto it = mAcquiredBuffers.begin();
        for (; it != mAcquiredBuffers.end(); ++it) {
            // The frame number is compared as well because a slot's buffer can return at the same
            // address with a later frame.
            if (it->pointer == nativeBuffer.data && it->frameNumber == nativeBuffer.frameNumber) {
                break;
            }
        }
        if (it == mAcquiredBuffers.end()) return BAD_VALUE;
        // Removing the record under the lock means a second unlock of the same frame finds nothing
        // and gets BAD_VALUE.
        released = std::move(*it);
        mAcquiredBuffers.erase(it);
    }
    released.buffer->unlock();
    // An abandoned queue still takes its buffers back (and frees them).
    mConsumer->releaseBuffer(released.slot, released.frameNumber, Fence::NO_FENCE);
    // The last reference to the buffer may go here, unmapping it.
    released.buffer.clear();
    return OK;
}

} // namespace android
