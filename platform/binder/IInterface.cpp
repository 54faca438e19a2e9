// IInterface: conversion from an interface pointer to its binder.
#include <binder/IInterface.h>

namespace android {

IInterface::IInterface() {}

IInterface::~IInterface() {}

sp<IBinder> IInterface::asBinder(const IInterface* iface) {
    if (iface == nullptr) return nullptr;
    // onAsBinder does not change the interface; it is non-const only
    // because it hands out a non-const binder.
    return const_cast<IInterface*>(iface)->onAsBinder();
}

sp<IBinder> IInterface::asBinder(const sp<IInterface>& iface) {
    return asBinder(iface.get());
}

}  // namespace android
