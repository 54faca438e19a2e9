#include <gui/IProducerListener.h>

#include <binder/Parcel.h>

namespace android {

namespace {

class BpProducerListener : public BpInterface<IProducerListener> {
public:
    explicit BpProducerListener(const sp<IBinder>& impl) : BpInterface<IProducerListener>(impl) {}

    void onBufferReleased() override {
        Parcel data;
        data.writeInterfaceToken(IProducerListener::descriptor);
        remote()->transact(ON_BUFFER_RELEASED, data, nullptr, IBinder::FLAG_ONEWAY);
    }

    // A producer that cannot be asked (gone, or answering nonsense) is
    // told nothing.
    bool needsReleaseNotify() override {
        Parcel data, reply;
        data.writeInterfaceToken(IProducerListener::descriptor);
        if (remote()->transact(NEEDS_RELEASE_NOTIFY, data, &reply) != OK) return false;
        int32_t wanted = 0;
        return reply.readInt32(&wanted) == OK && wanted == 1;
    }
};

} // namespace

IMPLEMENT_META_INTERFACE(ProducerListener, "android.gui.IProducerListener")

ProducerListener::~ProducerListener() = default;
StubProducerListener::~StubProducerListener() = default;

status_t BnProducerListener::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                        uint32_t flags) {
    switch (code) {
        case ON_BUFFER_RELEASED:
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            onBufferReleased();
            return OK;
        case NEEDS_RELEASE_NOTIFY: {
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            const bool wanted = needsReleaseNotify();
            return reply != nullptr ? reply->writeInt32(wanted ? 1 : 0) : OK;
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

} // namespace android
