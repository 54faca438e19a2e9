/*
 * Forwards each service manager call to the SocketDriver that owns this object and keeps no state
 * of its own; addService ignores its allowIsolated argument, so that value has no influence on a
 * publication.
 */
#include "SocketServiceManager.h"

#include "SocketDriver.h"

namespace android {

sp<IBinder> SocketServiceManager::getService(const String16& name) const {
    return checkService(name);
}

sp<IBinder> SocketServiceManager::checkService(const String16& name) const {
    return mDriver->checkService(name);
}

status_t SocketServiceManager::addService(const String16& name, const sp<IBinder>& service,
                                          bool /*allowIsolated*/) {
    return mDriver->addService(name, service);
}

std::vector<String16> SocketServiceManager::listServices() {
    return mDriver->listServices();
}

} // namespace android
