// BBinder: the base of a local binder object, the server side of a
// transaction; BpRefBase: the base of an interface proxy, which keeps the
// remote binder it talks to.
//
// A BBinder is owned through strong pointers; transactions reach
// onTransact on the thread chosen by the transport (the caller's thread for
// an in-process call, a binder thread otherwise), so a subclass must be
// safe to call from several threads at once.
#ifndef ANDROID_BINDER_H
#define ANDROID_BINDER_H

#include <atomic>

#include <binder/IBinder.h>

namespace android {

class BBinder : public IBinder {
public:
    BBinder();

    // An empty descriptor: subclasses that implement an interface override it.
    const String16& getInterfaceDescriptor() const override;
    bool isBinderAlive() const override;
    status_t pingBinder() override;

    // Checks the request's size against the transaction limit, then hands it
    // to onTransact. A one-way call ignores `reply`.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags = 0) final;

    // A local object cannot die apart from its own process: INVALID_OPERATION.
    status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                         uint32_t flags = 0) override;
    status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                           uint32_t flags = 0,
                           wp<DeathRecipient>* outRecipient = nullptr) override;

    BBinder* localBinder() override;

protected:
    ~BBinder() override;

    // Answers the platform's own codes: PING_TRANSACTION (OK),
    // INTERFACE_TRANSACTION (the descriptor as a String16), DUMP_TRANSACTION
    // and SYSPROPS_TRANSACTION (OK, nothing done). Every other code gets
    // UNKNOWN_TRANSACTION. Subclasses pass the codes they do not own here.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags = 0);
};

// Base of every proxy. A proxy has weak lifetime: it holds a strong
// reference to the remote binder while the proxy itself is strongly held,
// and a weak one for as long as it exists, so a weak pointer to a proxy can
// be promoted only while the remote binder is still alive.
class BpRefBase : public virtual RefBase {
protected:
    // Takes a strong reference to `o`.
    explicit BpRefBase(const sp<IBinder>& o);
    ~BpRefBase() override;

    void onFirstRef() override;
    void onLastStrongRef(const void* id) override;
    bool onIncStrongAttempted(uint32_t flags, const void* id) override;

    // The binder the proxy was built on; never changes.
    IBinder* remote() const { return mRemote; }

private:
    BpRefBase(const BpRefBase&) = delete;
    BpRefBase& operator=(const BpRefBase&) = delete;

    // Constant after construction.
    IBinder* const mRemote;
    RefBase::weakref_type* mRefs;  // a weak reference on mRemote
    // Strong references held on mRemote (see Binder.cpp); atomic because
    // promotion and release may race.
    std::atomic<int32_t> mRemoteRefs;
};

} // namespace android

#endif // ANDROID_BINDER_H
