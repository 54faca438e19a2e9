// Stand-in for <binder/IServiceManager.h> of the platform releases that mark
// getService deprecated: what the library calls, declared only.
#ifndef MC_STANDIN_DEPRECATED_LOOKUP_ISERVICEMANAGER_H
#define MC_STANDIN_DEPRECATED_LOOKUP_ISERVICEMANAGER_H

#include <binder/IInterface.h>
#include <utils/String16.h>

namespace android {

class IServiceManager : public IInterface {
public:
    [[deprecated("use waitForService or checkService")]] virtual sp<IBinder> getService(
            const String16& name) const = 0;
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    virtual sp<IBinder> waitForService(const String16& name) = 0;
    virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
};

sp<IServiceManager> defaultServiceManager();

}  // namespace android

#endif  // MC_STANDIN_DEPRECATED_LOOKUP_ISERVICEMANAGER_H
