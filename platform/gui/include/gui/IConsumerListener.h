// ConsumerListener / IConsumerListener: what the queue tells its consumer.
// The consumer lives in the queue's process, so this is a local interface.
//
// The queue calls it with none of its locks held, on the thread of the
// producer call that caused the event (a binder thread when the producer
// is in another process). A listener must return promptly: the producer's
// call waits for it.
#ifndef ANDROID_GUI_ICONSUMER_LISTENER_H
#define ANDROID_GUI_ICONSUMER_LISTENER_H

#include <utils/RefBase.h>

namespace android {

struct BufferItem;

class ConsumerListener : public virtual RefBase {
public:
    ConsumerListener() {}

    // A frame was queued; `item` describes it (its buffer is not set).
    virtual void onFrameAvailable(const BufferItem& item) = 0;
    // A frame was queued in place of one the consumer had not acquired
    // yet (async mode); the older one is dropped.
    virtual void onFrameReplaced(const BufferItem& item) { onFrameAvailable(item); }
    // The queue let go of buffers (the producer disconnected, say).
    virtual void onBuffersReleased() = 0;
    // The producer disconnected or its process died; queued frames are
    // gone, acquired ones stay the consumer's until released.
    virtual void onDisconnect() {}

protected:
    ~ConsumerListener() override;
};

class IConsumerListener : public ConsumerListener {
protected:
    ~IConsumerListener() override;
};

} // namespace android

#endif // ANDROID_GUI_ICONSUMER_LISTENER_H
