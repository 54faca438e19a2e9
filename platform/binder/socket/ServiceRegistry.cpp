/*
 * Maps each service name to its locked directory entry and its binder; publish() fills the map and
 * a peer's lookup transaction reads it. A new name enters the map after the directory has granted
 * the lock, so a failure leaves the map as it was. Publishing a name again swaps the binder and
 * keeps the lock.
 */
#include "ServiceRegistry.h"

#include <utility>

#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "ProcessExit.h"

namespace android {

status_t ServiceRegistry::publish(const std::string& name, const sp<IBinder>& service,
                                  const std::string& address) {
    // Declared outside the locked scope so that, even on the early return, mLock is released
    // before the old binder's reference is dropped, which may run its destructor.
    sp<IBinder> replaced = service;
    {
        Mutex::Autolock _l(mLock);
        auto it = mPublished.find(name);
        if (it != mPublished.end()) {
            std::swap(it->second.binder, replaced);
            return OK;
        }
        UniqueFd lock;
        const status_t status = mDirectory->publish(name, address, &lock);
        if (status != OK) return status;
        // A forked child's copy shares the flock and would keep the name taken after this process
        // dies.
        processexit::closeInChild(lock.get());
        Publication& publication = mPublished[name];
        publication.lock = std::move(lock);
        publication.binder = service;
    }
    // `replaced` goes here, with no lock held.
    return OK;
}

sp<IBinder> ServiceRegistry::published(const std::string& name) {
    Mutex::Autolock _l(mLock);
    auto it = mPublished.find(name);
    return it != mPublished.end() ? it->second.binder : nullptr;
}

std::vector<std::string> ServiceRegistry::names() {
    std::vector<std::string> names;
    Mutex::Autolock _l(mLock);
    for (const auto& entry : mPublished) names.push_back(entry.first);
    return names;
}

status_t ServiceRegistry::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    if (code != kLookup) return BBinder::onTransact(code, data, reply, flags);
    String16 name;
    if (data.readString16(&name) != OK) return BAD_VALUE;
    const String8 name8(name);
    return reply->writeStrongBinder(published(std::string(name8.c_str(), name8.size())));
}

} // namespace android
