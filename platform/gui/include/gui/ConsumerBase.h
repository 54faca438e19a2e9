// ConsumerBase: the base of a consumer of a buffer queue, in the process
// that made the queue. It connects itself to the consumer end when it is
// first strongly held, forwards the queue's events to a
// FrameAvailableListener, and abandons the queue when its last strong
// reference goes.
//
// Any thread may call it. The listener is called on the thread of the
// producer's call (a binder thread when the producer is in another
// process) with no lock held; the object is kept alive for the call.
#ifndef ANDROID_GUI_CONSUMER_BASE_H
#define ANDROID_GUI_CONSUMER_BASE_H

#include <gui/BufferItem.h>
#include <gui/IConsumerListener.h>
#include <gui/IGraphicBufferConsumer.h>
#include <utils/Mutex.h>
#include <utils/String8.h>

namespace android {

class ConsumerBase : public virtual RefBase, protected ConsumerListener {
public:
    struct FrameAvailableListener : public virtual RefBase {
        // A frame was queued; lock it with the consumer's own call.
        virtual void onFrameAvailable(const BufferItem& item) = 0;
        // A frame was queued in place of one never locked (async mode).
        virtual void onFrameReplaced(const BufferItem& /*item*/) {}
        // The producer disconnected, or its process died. Frames queued
        // and not locked are gone; locked ones stay until unlocked.
        virtual void onDisconnect() {}
    };

    // Withdraws from the queue for good: the producer gets NO_INIT from
    // then on. Buffers still locked stay readable until unlocked.
    void abandon();
    bool isAbandoned();

    void setName(const String8& name);
    // Held weakly: the caller keeps the listener alive.
    void setFrameAvailableListener(const wp<FrameAvailableListener>& listener);

    // What a producer gets when it asks for 0 x 0 or format 0, and what it
    // reads with query(NATIVE_WINDOW_DEFAULT_WIDTH/HEIGHT). BAD_VALUE as for
    // IGraphicBufferConsumer, NO_INIT once abandoned.
    status_t setDefaultBufferSize(uint32_t width, uint32_t height);
    status_t setDefaultBufferFormat(PixelFormat defaultFormat);
    status_t setDefaultBufferDataSpace(android_dataspace defaultDataSpace);
    status_t setConsumerUsageBits(uint64_t usage);
    status_t discardFreeBuffers();

protected:
    explicit ConsumerBase(const sp<IGraphicBufferConsumer>& consumer,
                          bool controlledByApp = false);
    ~ConsumerBase() override;

    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;

    // ConsumerListener, called by the queue with no lock held.
    void onFrameAvailable(const BufferItem& item) override;
    void onFrameReplaced(const BufferItem& item) override;
    void onBuffersReleased() override;
    void onDisconnect() override;

    // Constant after construction.
    const sp<IGraphicBufferConsumer> mConsumer;
    const bool mControlledByApp;

    // Guards the consumer's own state (the subclass's locked buffers).
    mutable Mutex mMutex;
    bool mAbandoned GUARDED_BY(mMutex) = false;
    String8 mName GUARDED_BY(mMutex);

private:
    sp<FrameAvailableListener> listener();

    Mutex mFrameAvailableMutex;
    wp<FrameAvailableListener> mFrameAvailableListener GUARDED_BY(mFrameAvailableMutex);
};

} // namespace android

#endif // ANDROID_GUI_CONSUMER_BASE_H
