/*
 * Keeps strong references to binders in a mutex-guarded map, which addService fills or overwrites
 * and the lookups and listing copy from under the lock.
 */
#include "ServiceManager.h"

#include <utility>

namespace android {

namespace {

// Takes the length from size(), so a zero unit inside a name does not cut the key short.
std::u16string key(const String16& name) {
    return std::u16string(name.c_str(), name.size());
}

} // namespace

ServiceManager::ServiceManager() = default;

ServiceManager::~ServiceManager() = default;

sp<IBinder> ServiceManager::getService(const String16& name) const {
    return checkService(name);
}

sp<IBinder> ServiceManager::checkService(const String16& name) const {
    Mutex::Autolock _l(mLock);
    auto it = mServices.find(key(name));
    return it != mServices.end() ? it->second : nullptr;
}

status_t ServiceManager::addService(const String16& name, const sp<IBinder>& service,
                                    bool /*allowIsolated*/) {
    if (service == nullptr || name.size() == 0 || name.size() > kMaxNameLength) return BAD_VALUE;
    sp<IBinder> replaced = service;
    {
        Mutex::Autolock _l(mLock);
        // A new name first gets a null entry, so `replaced` ends up null; a known name hands back
        // its old binder, whose destructor might deadlock if it called in here under mLock.
        std::swap(mServices[key(name)], replaced);
    }
    // An entry replaced goes here, with no lock held.
    return OK;
}

std::vector<String16> ServiceManager::listServices() {
    std::vector<String16> names;
    Mutex::Autolock _l(mLock);
    names.reserve(mServices.size());
    for (const auto& entry : mServices) {
        names.emplace_back(entry.first.data(), entry.first.size());
    }
    return names;
}

} // namespace android
