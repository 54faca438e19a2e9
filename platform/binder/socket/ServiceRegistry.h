// ServiceRegistry: the services this process publishes, by name, and the
// object every peer reaches as id 0 (wire::kRegistryId) to look one up. A
// publication is the locked entry in the service directory (the lock held
// for as long as it lasts) and the binder it leads to.
//
// Owned by the socket driver, whose directory it uses. Thread-safe: one
// lock of its own, never held while anything is called.
#ifndef ANDROID_BINDER_SOCKET_SERVICE_REGISTRY_H
#define ANDROID_BINDER_SOCKET_SERVICE_REGISTRY_H

#include <map>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <utils/Mutex.h>

#include "../UniqueFd.h"
#include "ServiceDirectory.h"

namespace android {

class ServiceRegistry : public BBinder {
public:
    // A lookup: the name (String16) in, the binder published under it now
    // (null when none) out.
    static constexpr uint32_t kLookup = IBinder::FIRST_CALL_TRANSACTION;

    // `directory` outlives the registry.
    explicit ServiceRegistry(const ServiceDirectory* directory) : mDirectory(directory) {}

    // Publishes `service` under `name` for the process at `address`, or
    // replaces what this process publishes under it. OK; ALREADY_EXISTS
    // while another live process publishes it; -errno from the directory.
    status_t publish(const std::string& name, const sp<IBinder>& service,
                     const std::string& address);

    // What this process publishes under `name`; null when nothing.
    sp<IBinder> published(const std::string& name);

    // The names this process publishes.
    std::vector<std::string> names();

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override;

private:
    struct Publication {
        UniqueFd lock;
        sp<IBinder> binder;
    };

    const ServiceDirectory* const mDirectory;
    Mutex mLock;
    std::map<std::string, Publication> mPublished GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_SERVICE_REGISTRY_H
