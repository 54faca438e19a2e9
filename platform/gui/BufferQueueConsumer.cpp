// Implements the consumer end of the queue: frames are taken with acquireBuffer and their slots
// handed back with releaseBuffer, while the setters store limits and defaults that the producer
// end reads from the shared core. That state is touched under the core's mutex. Work that lets go
// of buffers or calls listeners is collected in a Deferred and run after the mutex is released.
// consumerDisconnect abandons the queue, after which acquireBuffer and consumerConnect return
// NO_INIT.
#define LOG_TAG "BufferQueueConsumer"

#include <gui/BufferQueueConsumer.h>

#include <log/log.h>

namespace android {

IGraphicBufferConsumer::~IGraphicBufferConsumer() = default;

BufferQueueConsumer::BufferQueueConsumer(const sp<BufferQueueCore>& core) : mCore(core) {}
BufferQueueConsumer::~BufferQueueConsumer() = default;

status_t BufferQueueConsumer::acquireBuffer(BufferItem* outBuffer, nsecs_t presentWhen,
                                            uint64_t maxFrameNumber) {
    (void)maxFrameNumber;
    if (outBuffer == nullptr) return BAD_VALUE;
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mIsAbandoned) return NO_INIT;
        // The limit is checked before the queue, so a consumer at its limit gets INVALID_OPERATION
        // even when no frame is waiting.
        if (mCore->countLocked(BufferSlot::ACQUIRED) >= mCore->mMaxAcquiredBufferCount) {
            return INVALID_OPERATION;
        }
        if (mCore->mQueue.empty()) return NO_BUFFER_AVAILABLE;
        if (presentWhen != 0) {
            // Skips a frame whose successor is already due, and leaves at least one. With
            // timestamps 10, 20 and 30 and a presentWhen of 25, frame 10 is dropped because 20 is
            // due, then 20 is returned because 30 is not. A presentWhen of 0 takes the oldest
            // frame without skipping.
            while (mCore->mQueue.size() > 1 && mCore->mQueue[1].mTimestamp <= presentWhen) {
                BufferItem dropped = std::move(mCore->mQueue.front());
                mCore->mQueue.pop_front();
                mCore->mDroppedFrames++;
                // The slot keeps its buffer for reuse; what goes to deferred below is the queue
                // item's own reference.
                mCore->freeSlotLocked(dropped.mSlot, false, &deferred);
                deferred.buffers.push_back(std::move(dropped.mGraphicBuffer));
                if (mCore->mProducerNeedsReleaseNotify) deferred.releasedToProducer++;
            }
        }
        BufferItem item = std::move(mCore->mQueue.front());
        mCore->mQueue.pop_front();
        mCore->mSlots[item.mSlot].mBufferState = BufferSlot::ACQUIRED;
        item.mAcquireCalled = true;
        *outBuffer = std::move(item);
        // Only skipped frames free a slot here. The acquired one stays in use, so without a skip
        // there is no dequeuer to wake.
        if (deferred.releasedToProducer > 0) {
            deferred.producer = mCore->mConnectedProducerListener;
            mCore->mDequeueCondition.broadcast();
        }
    }
    deferred.run();
    return OK;
}

status_t BufferQueueConsumer::releaseBuffer(int slot, uint64_t frameNumber,
                                            const sp<Fence>& releaseFence) {
    if (releaseFence == nullptr || !mCore->validSlot(slot)) return BAD_VALUE;
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        BufferSlot& s = mCore->mSlots[slot];
        if (s.mBufferState != BufferSlot::ACQUIRED) {
            ALOGW("releaseBuffer: slot %d is %s, not acquired", slot,
                  BufferSlot::bufferStateName(s.mBufferState));
            return BAD_VALUE;
        }
        // The slot may hold another frame than the one the caller means, and that frame must stay
        // acquired.
        if (s.mFrameNumber != frameNumber) return STALE_BUFFER_SLOT;
        // freeAllBuffersLocked marks slots that were still acquired when it ran. Their buffer
        // leaves the slot now, and the producer gets no release callback for it.
        const bool drop = s.mNeedsCleanupOnRelease || mCore->mIsAbandoned;
        mCore->freeSlotLocked(slot, drop, &deferred);
        mCore->mDequeueCondition.broadcast();
        if (!drop && mCore->mProducerNeedsReleaseNotify) {
            deferred.producer = mCore->mConnectedProducerListener;
            deferred.releasedToProducer = 1;
        }
    }
    deferred.run();
    return OK;
}

status_t BufferQueueConsumer::consumerConnect(const sp<IConsumerListener>& consumer,
                                              bool controlledByApp) {
    if (consumer == nullptr) return BAD_VALUE;
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    // The producer's connect returns NO_INIT until a listener has been set here.
    mCore->mConsumerListener = consumer;
    mCore->mConsumerControlledByApp = controlledByApp;
    return OK;
}

status_t BufferQueueConsumer::consumerDisconnect() {
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mConsumerListener == nullptr) return BAD_VALUE;
        // Set before the mutex is released, so that a producer woken by the broadcast in
        // disconnectProducerLocked finds it and returns NO_INIT.
        mCore->mIsAbandoned = true;
        // The consumer's own listener is not told: it is the one leaving.
        sp<IConsumerListener> listener = std::move(mCore->mConsumerListener);
        mCore->mConsumerListener.clear();
        mCore->disconnectProducerLocked(&deferred);
        // Keeps the reference alive until the mutex is released, so the listener is not destroyed
        // under the lock.
        deferred.consumer = std::move(listener);
        deferred.disconnected = false;
        deferred.buffersReleased = false;
    }
    deferred.run();
    return OK;
}

status_t BufferQueueConsumer::setDefaultBufferSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || width > GraphicBuffer::MAX_DIMENSION ||
        height > GraphicBuffer::MAX_DIMENSION) {
        return BAD_VALUE;
    }
    Mutex::Autolock lock(mCore->mMutex);
    mCore->mDefaultWidth = width;
    mCore->mDefaultHeight = height;
    return OK;
}

status_t BufferQueueConsumer::setDefaultBufferFormat(PixelFormat defaultFormat) {
    if (bytesPerPixel(defaultFormat) == 0) return BAD_VALUE;
    Mutex::Autolock lock(mCore->mMutex);
    mCore->mDefaultBufferFormat = defaultFormat;
    return OK;
}

status_t BufferQueueConsumer::setDefaultBufferDataSpace(android_dataspace defaultDataSpace) {
    Mutex::Autolock lock(mCore->mMutex);
    mCore->mDefaultBufferDataSpace = defaultDataSpace;
    return OK;
}

status_t BufferQueueConsumer::setMaxAcquiredBufferCount(int maxAcquiredBuffers) {
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    // All slots that can be in use at once must fit the slot array. Three acquired and two
    // dequeued in async mode need 3 + 2 + 1 = 6 slots.
    if (maxAcquiredBuffers < 1 ||
        maxAcquiredBuffers + mCore->mMaxDequeuedBufferCount + (mCore->mAsyncMode ? 1 : 0) >
                BufferQueueDefs::NUM_BUFFER_SLOTS) {
        return BAD_VALUE;
    }
    // The limit cannot change under a connected producer; set it before connect or after
    // disconnect.
    if (mCore->mConnectedApi != BufferQueueCore::NO_CONNECTED_API) return INVALID_OPERATION;
    mCore->mMaxAcquiredBufferCount = maxAcquiredBuffers;
    return OK;
}

status_t BufferQueueConsumer::setConsumerName(const String8& name) {
    Mutex::Autolock lock(mCore->mMutex);
    mCore->mConsumerName = name;
    return OK;
}

status_t BufferQueueConsumer::setConsumerUsageBits(uint64_t usage) {
    Mutex::Autolock lock(mCore->mMutex);
    // dequeueBuffer adds these bits to the producer's own, so a change takes effect at the next
    // dequeue and may force a reallocation there.
    mCore->mConsumerUsageBits = usage;
    return OK;
}

status_t BufferQueueConsumer::discardFreeBuffers() {
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mIsAbandoned) return NO_INIT;
        for (int i = 0; i < BufferQueueDefs::NUM_BUFFER_SLOTS; ++i) {
            // Slots in any other state keep their buffers. The number of free slots does not
            // change, so waiting dequeuers need no wake-up.
            if (mCore->mSlots[i].mBufferState == BufferSlot::FREE) {
                mCore->freeSlotLocked(i, true, &deferred);
            }
        }
    }
    deferred.run();
    return OK;
}

uint64_t BufferQueueConsumer::getDroppedFrameCount() const {
    Mutex::Autolock lock(mCore->mMutex);
    return mCore->mDroppedFrames;
}

} // namespace android
