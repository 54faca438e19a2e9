// IInterface: the base of every binder interface, with the templates that
// make an interface's stub (BnInterface) and proxy (BpInterface), and the
// conversions between binders and interface pointers.
//
// Interfaces are reference counted (RefBase is a virtual base, so a stub
// or proxy has one count whichever base a pointer refers to). Nothing here
// keeps state or takes a lock: any thread may call it.
#ifndef ANDROID_IINTERFACE_H
#define ANDROID_IINTERFACE_H

#include <binder/Binder.h>

namespace android {

class IInterface : public virtual RefBase {
public:
    IInterface();
    // Null for null; the stub itself for a stub; the remote binder for a
    // proxy.
    static sp<IBinder> asBinder(const IInterface* iface);
    static sp<IBinder> asBinder(const sp<IInterface>& iface);

protected:
    ~IInterface() override;
    virtual IBinder* onAsBinder() = 0;
};

// The interface behind `obj`: the local stub itself, or a new proxy.
template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder>& obj) {
    return INTERFACE::asInterface(obj);
}

// The server side of INTERFACE: a local binder that answers for
// INTERFACE::descriptor.
template <typename INTERFACE>
class BnInterface : public INTERFACE, public BBinder {
public:
    // This object when `descriptor` equals INTERFACE::descriptor exactly
    // (same length, same code units), else null.
    sp<IInterface> queryLocalInterface(const String16& descriptor) override;
    const String16& getInterfaceDescriptor() const override;

protected:
    IBinder* onAsBinder() override;
};

// The client side of INTERFACE: turns calls into transactions on remote().
template <typename INTERFACE>
class BpInterface : public INTERFACE, public BpRefBase {
public:
    explicit BpInterface(const sp<IBinder>& remote);

protected:
    IBinder* onAsBinder() override;
};

// Declares, inside interface class I##INTERFACE, its descriptor, the
// conversion from a binder, and its constructor and destructor.
#define DECLARE_META_INTERFACE(INTERFACE)                                              \
    static const ::android::String16 descriptor;                                       \
    static ::android::sp<I##INTERFACE> asInterface(const ::android::sp<::android::IBinder>& obj); \
    virtual const ::android::String16& getInterfaceDescriptor() const;                 \
    I##INTERFACE();                                                                    \
    ~I##INTERFACE() override;

// Defines what DECLARE_META_INTERFACE declared. asInterface returns the local
// stub when obj is one for this interface, else a new Bp##INTERFACE on obj
// (no cache: two calls give two proxies), and null for null.
#define IMPLEMENT_META_INTERFACE(INTERFACE, NAME)                                      \
    const ::android::String16 I##INTERFACE::descriptor(NAME);                          \
    const ::android::String16& I##INTERFACE::getInterfaceDescriptor() const {          \
        return I##INTERFACE::descriptor;                                               \
    }                                                                                  \
    ::android::sp<I##INTERFACE> I##INTERFACE::asInterface(                            \
            const ::android::sp<::android::IBinder>& obj) {                            \
        ::android::sp<I##INTERFACE> intr;                                              \
        if (obj != nullptr) {                                                          \
            intr = static_cast<I##INTERFACE*>(                                         \
                    obj->queryLocalInterface(I##INTERFACE::descriptor).get());         \
            if (intr == nullptr) {                                                     \
                intr = new Bp##INTERFACE(obj);                                         \
            }                                                                          \
        }                                                                              \
        return intr;                                                                   \
    }                                                                                  \
    I##INTERFACE::I##INTERFACE() {}                                                    \
    I##INTERFACE::~I##INTERFACE() {}

// ---------------------------------------------------------------------------

template <typename INTERFACE>
inline sp<IInterface> BnInterface<INTERFACE>::queryLocalInterface(const String16& descriptor) {
    if (descriptor == INTERFACE::descriptor) return this;
    return nullptr;
}

template <typename INTERFACE>
inline const String16& BnInterface<INTERFACE>::getInterfaceDescriptor() const {
    return INTERFACE::getInterfaceDescriptor();
}

template <typename INTERFACE>
IBinder* BnInterface<INTERFACE>::onAsBinder() {
    return this;
}

template <typename INTERFACE>
inline BpInterface<INTERFACE>::BpInterface(const sp<IBinder>& remote) : BpRefBase(remote) {}

template <typename INTERFACE>
inline IBinder* BpInterface<INTERFACE>::onAsBinder() {
    return remote();
}

} // namespace android

#endif // ANDROID_IINTERFACE_H
