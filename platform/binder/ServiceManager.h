// ServiceManager: the registry behind handle 0, a map from names to
// binders. The loopback driver makes the one instance, owned by the
// service manager's simulated process; clients reach it through
// BpServiceManager with real transactions.
//
// Thread-safe: transactions reach it on any thread at once.
#ifndef ANDROID_BINDER_SERVICE_MANAGER_H
#define ANDROID_BINDER_SERVICE_MANAGER_H

#include <map>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <utils/Mutex.h>

namespace android {

class ServiceManager : public BnServiceManager {
public:
    ServiceManager();

    // The same as checkService: the manager itself never waits.
    sp<IBinder> getService(const String16& name) const override;
    sp<IBinder> checkService(const String16& name) const override;
    // OK; BAD_VALUE for a null service or an empty or over-long name.
    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override;
    std::vector<String16> listServices() override;

    // Longest name accepted, in UTF-16 code units.
    static constexpr size_t kMaxNameLength = 127;

protected:
    ~ServiceManager() override;

private:
    mutable Mutex mLock;
    // Keyed by code units, so the order is that of the units.
    std::map<std::u16string, sp<IBinder>> mServices GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_BINDER_SERVICE_MANAGER_H
