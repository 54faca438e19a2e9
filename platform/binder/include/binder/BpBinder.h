// BpBinder: a binder that lives in another process (or, with the loopback
// driver, in another simulated process), known by a handle that the
// process's BinderDriver resolves.
//
// Proxies are made only by ProcessState::getStrongProxyForHandle, one per
// handle at a time, and are owned through strong pointers. Every operation
// may be called from any thread. Obituaries run on a binder thread.
#ifndef ANDROID_BPBINDER_H
#define ANDROID_BPBINDER_H

#include <atomic>
#include <vector>

#include <binder/IBinder.h>
#include <utils/Mutex.h>

namespace android {

class BpBinder : public IBinder {
public:
    int32_t handle() const { return mHandle; }

    // Asks the remote object with INTERFACE_TRANSACTION on first use and
    // keeps the answer; empty when the object cannot be reached.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;

    // DEAD_OBJECT (with an empty reply) once the object is known dead;
    // otherwise whatever the driver returns.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) override;

    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0,
                           wp<DeathRecipient>* outRecipient = nullptr) override;

    BpBinder* remoteBinder() override;

    // Called by the driver, on a binder thread, once the remote object has
    // died: marks the proxy dead and calls every linked recipient once.
    void sendObituary();

protected:
    friend class ProcessState;
    explicit BpBinder(int32_t handle);
    ~BpBinder() override;

    // The driver counts the proxies that refer to each handle.
    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;

private:
    struct Obituary {
        sp<DeathRecipient> recipient;
        void* cookie;
        uint32_t flags;
    };

    const int32_t mHandle;
    std::atomic<bool> mAlive;

    mutable Mutex mLock;
    bool mObitsSent GUARDED_BY(mLock);
    bool mObitsRequested GUARDED_BY(mLock);
    std::vector<Obituary> mObituaries GUARDED_BY(mLock);
    mutable bool mDescriptorCached GUARDED_BY(mLock);
    mutable String16 mDescriptorCache GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_BPBINDER_H
