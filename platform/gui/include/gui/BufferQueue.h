// BufferQueue: makes a buffer queue, a producer end and a consumer end over
// one shared core. The consumer end stays in the calling process (hand it
// to a CpuConsumer); the producer end is a binder object to give to the
// producer, in this process or another (wrap it in a Surface there).
//
// Stateless apart from ProxyConsumerListener: any thread.
#ifndef ANDROID_GUI_BUFFER_QUEUE_H
#define ANDROID_GUI_BUFFER_QUEUE_H

#include <gui/BufferItem.h>
#include <gui/BufferQueueDefs.h>
#include <gui/IConsumerListener.h>
#include <gui/IGraphicBufferConsumer.h>
#include <gui/IGraphicBufferProducer.h>

namespace android {

class BufferQueue {
public:
    enum { NUM_BUFFER_SLOTS = BufferQueueDefs::NUM_BUFFER_SLOTS };
    enum { INVALID_BUFFER_SLOT = BufferItem::INVALID_BUFFER_SLOT };
    enum {
        NO_BUFFER_AVAILABLE = IGraphicBufferConsumer::NO_BUFFER_AVAILABLE,
    };

    // Holds the consumer's listener weakly, so that the queue (which holds
    // this strongly) does not keep the consumer alive; calls on a listener
    // that has gone are dropped.
    class ProxyConsumerListener : public IConsumerListener {
    public:
        explicit ProxyConsumerListener(const wp<ConsumerListener>& consumerListener);
        void onFrameAvailable(const BufferItem& item) override;
        void onFrameReplaced(const BufferItem& item) override;
        void onBuffersReleased() override;
        void onDisconnect() override;

    protected:
        ~ProxyConsumerListener() override;

    private:
        const wp<ConsumerListener> mConsumerListener;
    };

    // Both ends of a new queue; both stay null if either pointer is null.
    static void createBufferQueue(sp<IGraphicBufferProducer>* outProducer,
                                  sp<IGraphicBufferConsumer>* outConsumer);

private:
    BufferQueue() = delete;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_QUEUE_H
