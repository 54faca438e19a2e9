// BufferQueueProducer: the producer end of a buffer queue, the binder
// object a producer in another process calls through its proxy. Made by
// BufferQueue::createBufferQueue; it holds the core.
//
// Its calls arrive on binder threads (or the caller's thread in-process),
// several at once if the producer wishes; each takes the core's mutex for
// its own stretch and calls listeners after releasing it.
#ifndef ANDROID_GUI_BUFFER_QUEUE_PRODUCER_H
#define ANDROID_GUI_BUFFER_QUEUE_PRODUCER_H

#include <gui/BufferQueueCore.h>
#include <gui/IGraphicBufferProducer.h>

namespace android {

class BufferQueueProducer : public BnGraphicBufferProducer {
public:
    explicit BufferQueueProducer(const sp<BufferQueueCore>& core);

    status_t requestBuffer(int slot, sp<GraphicBuffer>* buf) override;
    status_t setMaxDequeuedBufferCount(int maxDequeuedBuffers) override;
    status_t setAsyncMode(bool async) override;
    status_t dequeueBuffer(int* slot, sp<Fence>* fence, uint32_t w, uint32_t h,
                           PixelFormat format, uint64_t usage,
                           uint64_t* outBufferAge = nullptr) override;
    status_t queueBuffer(int slot, const QueueBufferInput& input,
                         QueueBufferOutput* output) override;
    status_t cancelBuffer(int slot, const sp<Fence>& fence) override;
    int query(int what, int* value) override;
    status_t connect(const sp<IProducerListener>& listener, int api,
                     bool producerControlledByApp, QueueBufferOutput* output) override;
    status_t disconnect(int api, DisconnectMode mode = DisconnectMode::Api) override;
    status_t setDequeueTimeout(nsecs_t timeout) override;

protected:
    ~BufferQueueProducer() override;
    bool implementsOperations() const override { return true; }

private:
    class DeathNotifier;

    // The producer's process died: disconnect it if `who` is still the
    // binder the connection is linked to.
    void producerDied(const wp<IBinder>& who);
    void fillOutputLocked(QueueBufferOutput* output) const REQUIRES(mCore->mMutex);

    const sp<BufferQueueCore> mCore;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_QUEUE_PRODUCER_H
