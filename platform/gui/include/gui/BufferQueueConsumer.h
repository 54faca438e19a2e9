// BufferQueueConsumer: the consumer end of a buffer queue, in the process
// that made it. Made by BufferQueue::createBufferQueue; it holds the core.
//
// Any thread; each call takes the core's mutex for its own stretch and
// calls the producer's listener (a one-way call) after releasing it.
#ifndef ANDROID_GUI_BUFFER_QUEUE_CONSUMER_H
#define ANDROID_GUI_BUFFER_QUEUE_CONSUMER_H

#include <gui/BufferQueueCore.h>
#include <gui/IGraphicBufferConsumer.h>

namespace android {

class BufferQueueConsumer : public IGraphicBufferConsumer {
public:
    explicit BufferQueueConsumer(const sp<BufferQueueCore>& core);

    status_t acquireBuffer(BufferItem* buffer, nsecs_t presentWhen,
                           uint64_t maxFrameNumber = 0) override;
    status_t releaseBuffer(int slot, uint64_t frameNumber,
                           const sp<Fence>& releaseFence) override;
    status_t consumerConnect(const sp<IConsumerListener>& consumer,
                             bool controlledByApp) override;
    status_t consumerDisconnect() override;
    status_t setDefaultBufferSize(uint32_t width, uint32_t height) override;
    status_t setDefaultBufferFormat(PixelFormat defaultFormat) override;
    status_t setDefaultBufferDataSpace(android_dataspace defaultDataSpace) override;
    status_t setMaxAcquiredBufferCount(int maxAcquiredBuffers) override;
    status_t setConsumerName(const String8& name) override;
    status_t setConsumerUsageBits(uint64_t usage) override;
    status_t discardFreeBuffers() override;
    uint64_t getDroppedFrameCount() const override;

protected:
    ~BufferQueueConsumer() override;

private:
    const sp<BufferQueueCore> mCore;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_QUEUE_CONSUMER_H
