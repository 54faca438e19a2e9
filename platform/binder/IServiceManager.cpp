/*
 * Finds and publishes services by name, with the client proxy, the server's dispatch and the
 * process-wide manager pointer. Waiting is done on the client side: the proxy repeats a short
 * lookup transaction and sleeps in between, so the server's dispatch has no waiting call. The
 * proxy's writes and the dispatch's reads must keep the same order, as must the replies.
 */
#include <binder/IServiceManager.h>

#include <errno.h>
#include <stdlib.h>
#include <time.h>

#include <mutex>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>

namespace android {

namespace {

constexpr int64_t kDefaultGetServiceTimeoutMs = 5000;
constexpr int64_t kGetServicePollMs = 50;

// How long getService waits: BINDER_GETSERVICE_TIMEOUT_MS when it holds a
// whole number of milliseconds >= 0, else the platform's 5 s. Read on every
// call, so a test can change it.
int64_t getServiceTimeoutMs() {
    const char* value = getenv("BINDER_GETSERVICE_TIMEOUT_MS");
    if (value == nullptr || *value == '\0') return kDefaultGetServiceTimeoutMs;
    char* end = nullptr;
    // strtoll reports overflow only through errno, which it does not clear on success. Text after
    // the digits also gives the default: "250ms" stops at the 'm'.
    errno = 0;
    const long long ms = strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0' || ms < 0) return kDefaultGetServiceTimeoutMs;
    return ms;
}

int64_t monotonicMs() {
    struct timespec now;
    // The monotonic clock keeps a deadline right when the wall clock is set. 12 s and 345678901 ns
    // give 12345.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleepMs(int64_t ms) {
    struct timespec delay;
    delay.tv_sec = static_cast<time_t>(ms / 1000);
    delay.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    // nanosleep stores the time left back into delay, so after a signal the loop sleeps only the
    // remainder. 1250 ms starts as 1 s and 250000000 ns.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Whether a name can ever be published: 1 to 127 units of
// [A-Za-z0-9_.-/].
bool isValidServiceName(const String16& name) {
    if (name.size() == 0 || name.size() > 127) return false;
    for (size_t i = 0; i < name.size(); i++) {
        const char16_t c = name.c_str()[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'_' || c == u'.' || c == u'-' ||
                        c == u'/';
        if (!ok) return false;
    }
    return true;
}

class BpServiceManager : public BpInterface<IServiceManager> {
public:
    explicit BpServiceManager(const sp<IBinder>& impl) : BpInterface<IServiceManager>(impl) {}

    sp<IBinder> getService(const String16& name) const override {
        // The last sleep is cut to the time left, and one more lookup follows it. A timeout of 120
        // ms gives lookups at about 0, 50, 100 and 120 ms; a timeout of 0 gives just one.
        const int64_t deadline = monotonicMs() + getServiceTimeoutMs();
        for (;;) {
            sp<IBinder> service;
            // A manager that cannot be reached will not publish anything.
            if (lookup(name, &service) != OK) return nullptr;
            if (service != nullptr) return service;
            const int64_t left = deadline - monotonicMs();
            if (left <= 0) return nullptr;
            sleepMs(left < kGetServicePollMs ? left : kGetServicePollMs);
        }
    }

    sp<IBinder> checkService(const String16& name) const override {
        sp<IBinder> service;
        // The status is dropped, so a null result means either that nothing is published or that
        // the manager could not be reached.
        lookup(name, &service);
        return service;
    }

    sp<IBinder> waitForService(const String16& name) override {
        // There is no deadline here, so a name that can never be published has to be refused
        // first, or the loop would not end. A failed lookup ends the wait as well.
        if (!isValidServiceName(name)) return nullptr;
        for (;;) {
            sp<IBinder> service;
            if (lookup(name, &service) != OK) return nullptr;
            if (service != nullptr) return service;
            sleepMs(kGetServicePollMs);
        }
    }

    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool allowIsolated) override {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::descriptor);
        data.writeString16(name);
        data.writeStrongBinder(service);
        data.writeInt32(allowIsolated ? 1 : 0);
        // Two results come back: the transport's status, and the manager's own answer inside the
        // reply. The second is read only when the first is OK, and a reply without it counts as a
        // failed transaction.
        const status_t status = remote()->transact(ADD_SERVICE_TRANSACTION, data, &reply);
        if (status != OK) return status;
        int32_t result = OK;
        if (reply.readInt32(&result) != OK) return FAILED_TRANSACTION;
        return result;
    }

    std::vector<String16> listServices() override {
        std::vector<String16> names;
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::descriptor);
        if (remote()->transact(LIST_SERVICES_TRANSACTION, data, &reply) != OK) return names;
        int32_t count = 0;
        if (reply.readInt32(&count) != OK || count < 0) return names;
        // The count comes from the peer: the strings read are what counts.
        for (int32_t i = 0; i < count; i++) {
            String16 name;
            // A short reply keeps what was read: a count of 5 with three readable strings gives
            // three names.
            if (reply.readString16(&name) != OK) break;
            names.push_back(name);
        }
        return names;
    }

private:
    // One CHECK_SERVICE transaction. OK with *service null when nothing is
    // published under `name`; the transport's status when the manager
    // cannot be reached.
    status_t lookup(const String16& name, sp<IBinder>* service) const {
        Parcel data, reply;
        data.writeInterfaceToken(IServiceManager::descriptor);
        data.writeString16(name);
        const status_t status = remote()->transact(CHECK_SERVICE_TRANSACTION, data, &reply);
        if (status != OK) return status;
        *service = reply.readStrongBinder();
        return OK;
    }
};

} // namespace

IMPLEMENT_META_INTERFACE(ServiceManager, "android.os.IServiceManager")

sp<IBinder> IServiceManager::waitForService(const String16& name) {
    // This version sees only what checkService returns, which carries no status, so it goes on
    // polling until a binder appears. The name check keeps it from waiting on a name that cannot
    // be published.
    if (!isValidServiceName(name)) return nullptr;
    for (;;) {
        sp<IBinder> service = checkService(name);
        if (service != nullptr) return service;
        sleepMs(kGetServicePollMs);
    }
}

sp<IServiceManager> defaultServiceManager() {
    // Made once and never destroyed, so that it outlives every thread that
    // may still use it while the process exits.
    static std::once_flag once;
    static IServiceManager* manager = nullptr;
    std::call_once(once, []() {
        sp<IServiceManager> made =
                interface_cast<IServiceManager>(ProcessState::self()->getContextObject(nullptr));
        if (made != nullptr) {
            // This extra reference keeps the manager alive once `made` goes out of scope, as
            // `manager` is a plain pointer. A null result is kept too, because call_once does not
            // run the block again.
            made->incStrong(&manager);
            manager = made.get();
        }
    });
    return manager;
}

status_t BnServiceManager::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
    switch (code) {
        case GET_SERVICE_TRANSACTION:
        case CHECK_SERVICE_TRANSACTION: {
            // Both codes are answered with checkService and not getService, so a binder thread is
            // not held while a client waits for a name; the client asks again instead.
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            String16 name;
            if (data.readString16(&name) != OK) return BAD_VALUE;
            return reply->writeStrongBinder(checkService(name));
        }
        case ADD_SERVICE_TRANSACTION: {
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            String16 name;
            if (data.readString16(&name) != OK) return BAD_VALUE;
            sp<IBinder> service = data.readStrongBinder();
            int32_t allowIsolated = 0;
            if (data.readInt32(&allowIsolated) != OK) return BAD_VALUE;
            // The result of addService travels inside the reply, while the value returned here
            // only tells whether it was written. BpServiceManager::addService takes the two apart
            // again.
            return reply->writeInt32(addService(name, service, allowIsolated != 0));
        }
        case LIST_SERVICES_TRANSACTION: {
            if (!data.checkInterface(this)) return PERMISSION_DENIED;
            const std::vector<String16> names = listServices();
            // The count goes first because the proxy uses it as the limit of its read loop. The
            // first failed write ends the loop and becomes the status of the call.
            status_t status = reply->writeInt32(static_cast<int32_t>(names.size()));
            for (const String16& name : names) {
                if (status != OK) break;
                status = reply->writeString16(name);
            }
            return status;
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

} // namespace android
