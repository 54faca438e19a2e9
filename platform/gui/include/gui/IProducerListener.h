// IProducerListener: what the queue tells its producer. The producer gives
// one to connect(); its binder is also how the queue learns that the
// producer's process died (it links to the binder's death).
//
// Owned through strong pointers. onBufferReleased is a one-way call that
// arrives on a binder thread of the producer's process; the queue never
// calls it with a lock held.
#ifndef ANDROID_GUI_IPRODUCER_LISTENER_H
#define ANDROID_GUI_IPRODUCER_LISTENER_H

#include <binder/IInterface.h>

namespace android {

class ProducerListener : public virtual RefBase {
public:
    ProducerListener() {}
    // The consumer gave a buffer back: a dequeue may now find a free slot.
    virtual void onBufferReleased() = 0;
    // Whether onBufferReleased is wanted; asked once, at connect().
    virtual bool needsReleaseNotify() = 0;

protected:
    ~ProducerListener() override;
};

class IProducerListener : public ProducerListener, public IInterface {
public:
    DECLARE_META_INTERFACE(ProducerListener)

    enum {
        ON_BUFFER_RELEASED = IBinder::FIRST_CALL_TRANSACTION,  // one-way
        NEEDS_RELEASE_NOTIFY,                                 // -> int32 bool
    };
};

class BnProducerListener : public BnInterface<IProducerListener> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

// A listener that wants nothing: what Surface gives when the caller has
// none, so that the queue still has a binder to watch for death.
class StubProducerListener : public BnProducerListener {
public:
    void onBufferReleased() override {}
    bool needsReleaseNotify() override { return false; }

protected:
    ~StubProducerListener() override;
};

} // namespace android

#endif // ANDROID_GUI_IPRODUCER_LISTENER_H
