// BufferSlot: one entry of the queue's fixed array, with its buffer and its
// owner. Held inside BufferQueueCore and guarded by its mutex.
#ifndef ANDROID_GUI_BUFFER_SLOT_H
#define ANDROID_GUI_BUFFER_SLOT_H

#include <stdint.h>

#include <ui/GraphicBuffer.h>

namespace android {

struct BufferSlot {
    // Who owns the slot; every transition is checked against it.
    enum BufferState {
        FREE = 0,      // nobody: the producer may dequeue it
        DEQUEUED = 1,  // the producer, filling it
        QUEUED = 2,    // the queue, waiting for the consumer
        ACQUIRED = 3,  // the consumer, reading it
    };

    static const char* bufferStateName(BufferState state);

    // Null until the slot is first dequeued, and again once freed.
    sp<GraphicBuffer> mGraphicBuffer;
    BufferState mBufferState = FREE;
    // The producer has asked for the buffer since it was (re)allocated; it
    // may queue the slot only then.
    bool mRequestBufferCalled = false;
    // The frame number it was last queued with.
    uint64_t mFrameNumber = 0;
    // The producer went while the consumer held the slot: its buffer goes
    // when the consumer releases it.
    bool mNeedsCleanupOnRelease = false;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_SLOT_H
