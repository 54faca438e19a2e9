// ProcessState: the process's binder state. It owns the process's
// BinderDriver and the table of proxies, one BpBinder per handle at a time.
//
// A single instance lives for the whole process (never destroyed, so that
// binder threads may use it during exit). Every operation may be called
// from any thread.
#ifndef ANDROID_PROCESS_STATE_H
#define ANDROID_PROCESS_STATE_H

#include <map>

#include <binder/IBinder.h>
#include <utils/Mutex.h>

namespace android {

class BinderDriver;

class ProcessState : public virtual RefBase {
public:
    static sp<ProcessState> self();

    // Chooses the driver before anything else uses binder in this process.
    // Returns INVALID_OPERATION once a driver is in use. Without a call the
    // process uses the socket transport between processes; tests that
    // simulate processes inside one choose LoopbackDriver::create().
    static status_t initWithDriver(const sp<BinderDriver>& driver);

    sp<BinderDriver> driver() const;

    // The context object (the service manager), handle 0. `caller` unused.
    sp<IBinder> getContextObject(const sp<IBinder>& caller);

    // The live proxy for `handle`, or a new one.
    sp<IBinder> getStrongProxyForHandle(int32_t handle);

    void startThreadPool();
    // The platform's default pool is 15 threads.
    status_t setThreadPoolMaxThreadCount(size_t maxThreads);

private:
    explicit ProcessState(const sp<BinderDriver>& driver);
    ~ProcessState() override;
    friend class BpBinder;
    // Drops the table entry of a proxy that is going away.
    void expungeHandle(int32_t handle, IBinder* binder);

    const sp<BinderDriver> mDriver;
    Mutex mLock;
    std::map<int32_t, wp<IBinder>> mHandleToObject GUARDED_BY(mLock);
    bool mThreadPoolStarted GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_PROCESS_STATE_H
