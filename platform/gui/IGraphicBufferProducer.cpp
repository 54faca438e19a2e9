#include <gui/IGraphicBufferProducer.h>

#include <binder/Parcel.h>

namespace android {

namespace {

// The producer has no operations yet: the proxy only carries the binder.
class BpGraphicBufferProducer : public BpInterface<IGraphicBufferProducer> {
public:
    explicit BpGraphicBufferProducer(const sp<IBinder>& impl)
        : BpInterface<IGraphicBufferProducer>(impl) {}
};

} // namespace

IMPLEMENT_META_INTERFACE(GraphicBufferProducer, "android.gui.IGraphicBufferProducer")

status_t BnGraphicBufferProducer::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                             uint32_t flags) {
    return BBinder::onTransact(code, data, reply, flags);
}

} // namespace android
