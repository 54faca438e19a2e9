/*
 * Builds the two ends of a buffer queue over one shared core, and relays queue events to a
 * consumer's listener through a proxy that holds it weakly. An event that reaches the proxy is
 * passed on if the listener can still be promoted to a strong reference, and is dropped otherwise.
 */
#include <gui/BufferQueue.h>

#include <gui/BufferQueueConsumer.h>
#include <gui/BufferQueueCore.h>
#include <gui/BufferQueueProducer.h>

namespace android {

ConsumerListener::~ConsumerListener() = default;
IConsumerListener::~IConsumerListener() = default;

BufferQueue::ProxyConsumerListener::ProxyConsumerListener(
        const wp<ConsumerListener>& consumerListener)
    : mConsumerListener(consumerListener) {}

BufferQueue::ProxyConsumerListener::~ProxyConsumerListener() = default;

void BufferQueue::ProxyConsumerListener::onFrameAvailable(const BufferItem& item) {
    // The strong reference lasts for the call, so the listener cannot be destroyed while it runs.
    sp<ConsumerListener> listener = mConsumerListener.promote();
    if (listener != nullptr) listener->onFrameAvailable(item);
}

void BufferQueue::ProxyConsumerListener::onFrameReplaced(const BufferItem& item) {
    sp<ConsumerListener> listener = mConsumerListener.promote();
    if (listener != nullptr) listener->onFrameReplaced(item);
}

void BufferQueue::ProxyConsumerListener::onBuffersReleased() {
    sp<ConsumerListener> listener = mConsumerListener.promote();
    if (listener != nullptr) listener->onBuffersReleased();
}

void BufferQueue::ProxyConsumerListener::onDisconnect() {
    sp<ConsumerListener> listener = mConsumerListener.promote();
    if (listener != nullptr) listener->onDisconnect();
}

void BufferQueue::createBufferQueue(sp<IGraphicBufferProducer>* outProducer,
                                    sp<IGraphicBufferConsumer>* outConsumer) {
    if (outProducer == nullptr || outConsumer == nullptr) return;
    // Both ends get this same core, so they work on the same slots under the same mutex.
    sp<BufferQueueCore> core = new BufferQueueCore();
    *outProducer = new BufferQueueProducer(core);
    *outConsumer = new BufferQueueConsumer(core);
}

} // namespace android
