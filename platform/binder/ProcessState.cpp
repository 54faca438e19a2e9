#include <binder/ProcessState.h>

#include <binder/BinderDriver.h>
#include <binder/BpBinder.h>

#include "socket/SocketDriver.h"

namespace android {

namespace {

// The one instance, made on first use and never destroyed; binder threads
// may still use it while the process exits. Reached through a function so
// that nothing depends on the order in which libraries are initialised.
struct Instance {
    Mutex lock;
    ProcessState* process GUARDED_BY(lock) = nullptr;
};

Instance& instance() {
    static Instance* made = new Instance();
    return *made;
}

} // namespace

sp<ProcessState> ProcessState::self() {
    Instance& in = instance();
    Mutex::Autolock _l(in.lock);
    if (in.process == nullptr) {
        in.process = new ProcessState(new SocketDriver());
        // The reference that is never given back.
        in.process->incStrong(&in);
    }
    return in.process;
}

status_t ProcessState::initWithDriver(const sp<BinderDriver>& driver) {
    if (driver == nullptr) return BAD_VALUE;
    Instance& in = instance();
    Mutex::Autolock _l(in.lock);
    if (in.process != nullptr) return INVALID_OPERATION;
    in.process = new ProcessState(driver);
    in.process->incStrong(&in);
    return OK;
}

ProcessState::ProcessState(const sp<BinderDriver>& driver)
    : mDriver(driver), mThreadPoolStarted(false) {}

ProcessState::~ProcessState() = default;

sp<BinderDriver> ProcessState::driver() const {
    return mDriver;
}

sp<IBinder> ProcessState::getContextObject(const sp<IBinder>& /*caller*/) {
    return getStrongProxyForHandle(0);
}

sp<IBinder> ProcessState::getStrongProxyForHandle(int32_t handle) {
    Mutex::Autolock _l(mLock);
    auto it = mHandleToObject.find(handle);
    if (it != mHandleToObject.end()) {
        // Fails once the old proxy has lost its last strong reference; its
        // onLastStrongRef then leaves the new entry alone.
        sp<IBinder> live = it->second.promote();
        if (live != nullptr) return live;
    }
    // The first strong reference makes the proxy count itself with the
    // driver (BpBinder::onFirstRef); the driver never calls back into this
    // table, so holding mLock across it is safe.
    sp<IBinder> proxy = new BpBinder(handle);
    mHandleToObject[handle] = proxy;
    return proxy;
}

void ProcessState::expungeHandle(int32_t handle, IBinder* binder) {
    wp<IBinder> dropped;
    Mutex::Autolock _l(mLock);
    auto it = mHandleToObject.find(handle);
    if (it != mHandleToObject.end() && it->second.unsafe_get() == binder) {
        dropped = std::move(it->second);
        mHandleToObject.erase(it);
    }
}

void ProcessState::startThreadPool() {
    {
        Mutex::Autolock _l(mLock);
        if (mThreadPoolStarted) return;
        mThreadPoolStarted = true;
    }
    mDriver->startThreadPool();
}

status_t ProcessState::setThreadPoolMaxThreadCount(size_t maxThreads) {
    mDriver->setThreadPoolMaxThreadCount(maxThreads);
    return OK;
}

} // namespace android
