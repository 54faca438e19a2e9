// IServiceManager: the registry through which processes publish binders
// under names and find each other. The service manager is the context
// object (handle 0) of every process's driver.
//
// defaultServiceManager() returns the process's proxy, made once. Every
// operation may be called from any thread.
#ifndef ANDROID_ISERVICE_MANAGER_H
#define ANDROID_ISERVICE_MANAGER_H

#include <vector>

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public IInterface {
public:
    DECLARE_META_INTERFACE(ServiceManager)

    // The binder published under `name`, waiting for it to be published for
    // a while (about 5 s; the host platform reads an override in
    // milliseconds from BINDER_GETSERVICE_TIMEOUT_MS). Null when nothing
    // was published in that time or the manager cannot be reached.
    virtual sp<IBinder> getService(const String16& name) const = 0;

    // The binder published under `name`, or null, without waiting.
    virtual sp<IBinder> checkService(const String16& name) const = 0;

    // The binder published under `name`, waiting for as long as it takes.
    // Null only when the manager cannot be reached or the name can never
    // be published (an invalid name).
    virtual sp<IBinder> waitForService(const String16& name);

    // Publishes `service` under `name`, replacing an earlier entry of this
    // process. OK; BAD_VALUE for a null service or an empty or over-long
    // name (more than 127 code units; the socket transport also refuses
    // units outside [A-Za-z0-9_.-/]); ALREADY_EXISTS while another live
    // process publishes the name (socket transport); the transport's status
    // when the manager cannot be reached.
    virtual status_t addService(const String16& name, const sp<IBinder>& service,
                                bool allowIsolated = false) = 0;

    // The names published now, in sorted order.
    virtual std::vector<String16> listServices() = 0;

    enum {
        GET_SERVICE_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION,
        CHECK_SERVICE_TRANSACTION,
        ADD_SERVICE_TRANSACTION,
        LIST_SERVICES_TRANSACTION,
    };
};

sp<IServiceManager> defaultServiceManager();

class BnServiceManager : public BnInterface<IServiceManager> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

} // namespace android

#endif // ANDROID_ISERVICE_MANAGER_H
