// SocketServiceManager: the service manager of a process on the socket
// transport, behind handle 0 in that process itself. There is no manager
// process: publications live in the ServiceDirectory, and a lookup asks the
// publishing process for its binder. The socket driver owns the one
// instance.
//
// Thread-safe: any thread, several at once.
#ifndef ANDROID_BINDER_SOCKET_SERVICE_MANAGER_H
#define ANDROID_BINDER_SOCKET_SERVICE_MANAGER_H

#include <binder/IServiceManager.h>

namespace android {

class SocketDriver;

class SocketServiceManager : public BnServiceManager {
public:
    // `driver` outlives the manager (it owns it).
    explicit SocketServiceManager(SocketDriver* driver) : mDriver(driver) {}

    // As checkService: BpServiceManager does the waiting.
    sp<IBinder> getService(const String16& name) const override;
    sp<IBinder> checkService(const String16& name) const override;
    // OK; BAD_VALUE for a null service or a name that is empty, longer
    // than 127 bytes or outside [A-Za-z0-9_.-/]; ALREADY_EXISTS while
    // another live process publishes the name; PERMISSION_DENIED when the
    // directory is refused.
    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override;
    std::vector<String16> listServices() override;

private:
    SocketDriver* const mDriver;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_SERVICE_MANAGER_H
