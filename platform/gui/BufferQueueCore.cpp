// Holds the slot bookkeeping that both ends of the queue share, and the Deferred that carries work
// out of the locked section. Methods ending in Locked expect the caller to hold mMutex. Those that
// free slots move the references they drop into the Deferred, to be run once the mutex is
// released, so that buffer destructors and listener calls happen without the lock.
#define LOG_TAG "BufferQueueCore"

#include <gui/BufferQueueCore.h>

#include <log/log.h>

namespace android {

const char* BufferSlot::bufferStateName(BufferState state) {
    switch (state) {
        case FREE: return "FREE";
        case DEQUEUED: return "DEQUEUED";
        case QUEUED: return "QUEUED";
        case ACQUIRED: return "ACQUIRED";
    }
    return "?";
}

BufferQueueCore::BufferQueueCore() = default;
BufferQueueCore::~BufferQueueCore() = default;

void BufferQueueCore::Deferred::run() {
    if (unlinkFrom != nullptr && unlinkRecipient != nullptr) {
        unlinkFrom->unlinkToDeath(unlinkRecipient);
    }
    // What the queue let go of goes first, so that a listener told of a
    // disconnect finds the buffers already gone.
    buffers.clear();
    droppedListener.clear();
    if (consumer != nullptr) {
        if (frameReplaced) {
            consumer->onFrameReplaced(item);
        } else if (frameAvailable) {
            consumer->onFrameAvailable(item);
        }
        if (buffersReleased) consumer->onBuffersReleased();
        if (disconnected) consumer->onDisconnect();
    }
    if (producer != nullptr) {
        // One callback for each freed slot: if acquireBuffer skipped two frames, the producer is
        // called twice.
        for (int i = 0; i < releasedToProducer; ++i) producer->onBufferReleased();
    }
}

int BufferQueueCore::maxBufferCountLocked() const {
    // One acquired and two dequeued give 3, or 4 in async mode. dequeueBuffer hands out a slot
    // only while fewer than this are in use.
    return mMaxAcquiredBufferCount + mMaxDequeuedBufferCount + (mAsyncMode ? 1 : 0);
}

int BufferQueueCore::countLocked(BufferSlot::BufferState state) const {
    int n = 0;
    for (const BufferSlot& slot : mSlots) {
        if (slot.mBufferState == state) ++n;
    }
    return n;
}

void BufferQueueCore::freeSlotLocked(int slot, bool dropBuffer, Deferred* deferred) {
    BufferSlot& s = mSlots[slot];
    s.mBufferState = BufferSlot::FREE;
    s.mNeedsCleanupOnRelease = false;
    if (dropBuffer && s.mGraphicBuffer != nullptr) {
        deferred->buffers.push_back(std::move(s.mGraphicBuffer));
        s.mGraphicBuffer.clear();
        // The producer must request whatever buffer the slot gets next. When the buffer is kept
        // the flag stays too, and the slot can be queued again without a new request.
        s.mRequestBufferCalled = false;
    }
}

void BufferQueueCore::freeAllBuffersLocked(Deferred* deferred) {
    for (BufferItem& item : mQueue) deferred->buffers.push_back(std::move(item.mGraphicBuffer));
    mQueue.clear();
    for (int i = 0; i < BufferQueueDefs::NUM_BUFFER_SLOTS; ++i) {
        if (mSlots[i].mBufferState == BufferSlot::ACQUIRED) {
            // The consumer still uses this buffer, so it stays until releaseBuffer sees the mark
            // and drops it.
            mSlots[i].mNeedsCleanupOnRelease = true;
        } else {
            freeSlotLocked(i, true, deferred);
        }
    }
    deferred->buffersReleased = true;
    mDequeueCondition.broadcast();
}

void BufferQueueCore::disconnectProducerLocked(Deferred* deferred) {
    freeAllBuffersLocked(deferred);
    deferred->unlinkFrom = std::move(mLinkedToDeath);
    deferred->unlinkRecipient = std::move(mDeathNotifier);
    mLinkedToDeath.clear();
    mDeathNotifier.clear();
    // The listener may be a proxy of the producer's object: it goes after
    // the lock, with the rest.
    deferred->droppedListener = std::move(mConnectedProducerListener);
    mConnectedProducerListener.clear();
    mProducerNeedsReleaseNotify = false;
    mConnectedApi = NO_CONNECTED_API;
    // The first timestamp of the next connection must not be measured against the last one of this
    // connection.
    mHaveQueuedTimestamp = false;
    mFrameInterval = kDefaultFrameInterval;
    deferred->consumer = mConsumerListener;
    deferred->disconnected = true;
}

} // namespace android
