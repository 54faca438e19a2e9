// Connects an object to the consumer side of a buffer queue and passes the queue's frame and
// disconnect events on to one weakly held listener. The connection is made when the object gets
// its first strong reference and ends through abandon(), called directly or on loss of the last
// strong reference. mMutex guards the abandoned flag and the name, mFrameAvailableMutex the
// listener pointer. Neither is held while the queue or the listener is being called.
#define LOG_TAG "ConsumerBase"

#include <gui/ConsumerBase.h>

#include <gui/BufferQueue.h>
#include <log/log.h>

namespace android {

ConsumerBase::ConsumerBase(const sp<IGraphicBufferConsumer>& consumer, bool controlledByApp)
    : mConsumer(consumer), mControlledByApp(controlledByApp) {}

ConsumerBase::~ConsumerBase() = default;

void ConsumerBase::onFirstRef() {
    // Connected once strongly held, so that the queue's weak reference to
    // this object can be promoted from the first event on.
    if (mConsumer == nullptr) {
        // Marking a null consumer as abandoned keeps abandon() and the setters below from
        // dereferencing it.
        Mutex::Autolock lock(mMutex);
        mAbandoned = true;
        return;
    }
    wp<ConsumerListener> self = static_cast<ConsumerListener*>(this);
    sp<IConsumerListener> proxy = new BufferQueue::ProxyConsumerListener(self);
    const status_t status = mConsumer->consumerConnect(proxy, mControlledByApp);
    if (status != OK) {
        ALOGE("cannot connect to the queue: %d", status);
        Mutex::Autolock lock(mMutex);
        // Nothing was connected, so abandon() must later return early instead of disconnecting.
        mAbandoned = true;
    }
}

void ConsumerBase::onLastStrongRef(const void* id) {
    abandon();
    RefBase::onLastStrongRef(id);
}

void ConsumerBase::abandon() {
    {
        Mutex::Autolock lock(mMutex);
        // Test and set share one lock, so of several callers only the first goes on to
        // consumerDisconnect().
        if (mAbandoned) return;
        mAbandoned = true;
    }
    mConsumer->consumerDisconnect();
}

bool ConsumerBase::isAbandoned() {
    Mutex::Autolock lock(mMutex);
    return mAbandoned;
}

void ConsumerBase::setName(const String8& name) {
    {
        Mutex::Autolock lock(mMutex);
        mName = name;
    }
    // This path does not look at mAbandoned, so it needs its own null check.
    if (mConsumer != nullptr) mConsumer->setConsumerName(name);
}

void ConsumerBase::setFrameAvailableListener(const wp<FrameAvailableListener>& listener) {
    Mutex::Autolock lock(mFrameAvailableMutex);
    mFrameAvailableListener = listener;
}

// Returns null when no listener was set or it has died. The strong reference keeps the listener
// alive through the callback, after the mutex is dropped.
sp<ConsumerBase::FrameAvailableListener> ConsumerBase::listener() {
    Mutex::Autolock lock(mFrameAvailableMutex);
    return mFrameAvailableListener.promote();
}

void ConsumerBase::onFrameAvailable(const BufferItem& item) {
    sp<FrameAvailableListener> l = listener();
    if (l != nullptr) l->onFrameAvailable(item);
}

void ConsumerBase::onFrameReplaced(const BufferItem& item) {
    sp<FrameAvailableListener> l = listener();
    if (l != nullptr) l->onFrameReplaced(item);
}

void ConsumerBase::onBuffersReleased() {}

void ConsumerBase::onDisconnect() {
    sp<FrameAvailableListener> l = listener();
    if (l != nullptr) l->onDisconnect();
}

status_t ConsumerBase::setDefaultBufferSize(uint32_t width, uint32_t height) {
    if (isAbandoned()) return NO_INIT;
    return mConsumer->setDefaultBufferSize(width, height);
}

status_t ConsumerBase::setDefaultBufferFormat(PixelFormat defaultFormat) {
    if (isAbandoned()) return NO_INIT;
    return mConsumer->setDefaultBufferFormat(defaultFormat);
}

status_t ConsumerBase::setDefaultBufferDataSpace(android_dataspace defaultDataSpace) {
    if (isAbandoned()) return NO_INIT;
    return mConsumer->setDefaultBufferDataSpace(defaultDataSpace);
}

status_t ConsumerBase::setConsumerUsageBits(uint64_t usage) {
    if (isAbandoned()) return NO_INIT;
    return mConsumer->setConsumerUsageBits(usage);
}

status_t ConsumerBase::discardFreeBuffers() {
    if (isAbandoned()) return NO_INIT;
    return mConsumer->discardFreeBuffers();
}

} // namespace android
