// IGraphicBufferProducer: the producer end of a graphics surface, into
// which a capture renders video. The host platform carries it as a binder
// interface with its descriptor, proxy and stub; it has no operations yet.
//
// Owned through strong pointers; any thread may call it.
#ifndef ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H
#define ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H

#include <binder/IInterface.h>

namespace android {

class IGraphicBufferProducer : public IInterface {
public:
    DECLARE_META_INTERFACE(GraphicBufferProducer)
};

// Server side: a surface implementation derives from it. Every transaction
// goes to BBinder::onTransact.
class BnGraphicBufferProducer : public BnInterface<IGraphicBufferProducer> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

} // namespace android

#endif // ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H
