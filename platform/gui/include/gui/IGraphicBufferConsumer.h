// IGraphicBufferConsumer: the consumer end of a buffer queue. The consumer
// lives in the process that made the queue, so this is a local interface;
// ConsumerBase and CpuConsumer are built on it.
//
// Owned through strong pointers; any thread may call it (the queue
// serialises the calls). It never calls its listener with a lock held.
#ifndef ANDROID_GUI_IGRAPHIC_BUFFER_CONSUMER_H
#define ANDROID_GUI_IGRAPHIC_BUFFER_CONSUMER_H

#include <stdint.h>

#include <gui/BufferItem.h>
#include <gui/IConsumerListener.h>
#include <system/graphics.h>
#include <ui/Fence.h>
#include <ui/PixelFormat.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String8.h>
#include <utils/Timers.h>

namespace android {

class IGraphicBufferConsumer : public virtual RefBase {
public:
    enum {
        // releaseBuffer: the slot holds another frame than the one named.
        STALE_BUFFER_SLOT = 1,
        // acquireBuffer: nothing is queued.
        NO_BUFFER_AVAILABLE = 2,
    };

    // The next queued frame, now the consumer's. With presentWhen != 0,
    // frames that a later queued frame with a timestamp <= presentWhen
    // supersedes are dropped first (so INT64_MAX takes the newest).
    // NO_BUFFER_AVAILABLE when none is queued, INVALID_OPERATION when the
    // consumer already holds its maximum, NO_INIT once abandoned.
    virtual status_t acquireBuffer(BufferItem* buffer, nsecs_t presentWhen,
                                   uint64_t maxFrameNumber = 0) = 0;

    // Gives an acquired slot back. BAD_VALUE for a slot outside [0, 64) or
    // not acquired, or a null fence; STALE_BUFFER_SLOT when frameNumber is
    // not the frame the slot holds.
    virtual status_t releaseBuffer(int slot, uint64_t frameNumber,
                                   const sp<Fence>& releaseFence) = 0;

    // Connects the consumer's listener (the queue keeps a strong
    // reference: BufferQueue::ProxyConsumerListener holds the real one
    // weakly). BAD_VALUE for null, NO_INIT once abandoned.
    virtual status_t consumerConnect(const sp<IConsumerListener>& consumer,
                                     bool controlledByApp) = 0;
    // Abandons the queue for good: every buffer is freed and every later
    // producer call gets NO_INIT.
    virtual status_t consumerDisconnect() = 0;

    // What the producer gets for a 0 x 0 or format-0 dequeue. BAD_VALUE for
    // a size of 0 or beyond GraphicBuffer::MAX_DIMENSION, or a format this
    // host cannot allocate.
    virtual status_t setDefaultBufferSize(uint32_t width, uint32_t height) = 0;
    virtual status_t setDefaultBufferFormat(PixelFormat defaultFormat) = 0;
    virtual status_t setDefaultBufferDataSpace(android_dataspace defaultDataSpace) = 0;
    // How many buffers the consumer may hold at once (default 1).
    // BAD_VALUE below 1 or when the slots would not hold it; INVALID_OPERATION
    // while a producer is connected.
    virtual status_t setMaxAcquiredBufferCount(int maxAcquiredBuffers) = 0;
    virtual status_t setConsumerName(const String8& name) = 0;
    // Added to the usage of every buffer allocated.
    virtual status_t setConsumerUsageBits(uint64_t usage) = 0;
    // Frees the buffers of free slots.
    virtual status_t discardFreeBuffers() = 0;

    // Frames queued and never acquired: replaced in async mode, taken for
    // a dequeue that found no free slot, or skipped by a presentWhen.
    virtual uint64_t getDroppedFrameCount() const = 0;

protected:
    ~IGraphicBufferConsumer() override;
};

} // namespace android

#endif // ANDROID_GUI_IGRAPHIC_BUFFER_CONSUMER_H
