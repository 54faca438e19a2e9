// IBinder: the base of every object that can take part in a binder
// transaction, local (BBinder) or remote (BpBinder).
//
// An IBinder is reference counted and held through sp<IBinder>/wp<IBinder>.
// Any thread may call any operation. Death notices (DeathRecipient) are
// delivered on a binder thread of the process that linked them.
#ifndef ANDROID_IBINDER_H
#define ANDROID_IBINDER_H

#include <stdint.h>

#include <linux/android/binder.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

// Packs four characters into a transaction code or object type, first
// character in the most significant byte. The kernel's binder header has
// the same macro (same values for the ASCII codes used here); this one
// stands in only where that header does not provide it.
#ifndef B_PACK_CHARS
#define B_PACK_CHARS(c1, c2, c3, c4) \
    ((((uint32_t)(c1)) << 24) | (((uint32_t)(c2)) << 16) | (((uint32_t)(c3)) << 8) | ((uint32_t)(c4)))
#endif

namespace android {

class BBinder;
class BpBinder;
class IInterface;
class Parcel;

class IBinder : public virtual RefBase {
public:
    enum {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,

        PING_TRANSACTION = B_PACK_CHARS('_', 'P', 'N', 'G'),
        DUMP_TRANSACTION = B_PACK_CHARS('_', 'D', 'M', 'P'),
        INTERFACE_TRANSACTION = B_PACK_CHARS('_', 'N', 'T', 'F'),
        SYSPROPS_TRANSACTION = B_PACK_CHARS('_', 'S', 'P', 'R'),

        // The caller does not wait and gets no reply.
        FLAG_ONEWAY = 0x00000001,
    };

    IBinder();

    // Returns the interface object of this binder when it is a local stub
    // of `descriptor` in this process, else null.
    virtual sp<IInterface> queryLocalInterface(const String16& descriptor);

    // The descriptor of the interface this binder implements. For a remote
    // binder this asks the remote object once and caches the answer; an
    // unreachable object yields an empty string.
    virtual const String16& getInterfaceDescriptor() const = 0;

    virtual bool isBinderAlive() const = 0;
    // OK, or DEAD_OBJECT when the object's process is gone.
    virtual status_t pingBinder() = 0;

    // Sends one transaction. `data` is the request; `reply` (may be null for
    // a one-way call) receives the answer. Returns OK, the status of the
    // remote onTransact, DEAD_OBJECT, FAILED_TRANSACTION (too large, or the
    // transport failed) or UNKNOWN_TRANSACTION.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags = 0) = 0;

    // Receives the notice that the process hosting a remote binder died.
    class DeathRecipient : public virtual RefBase {
    public:
        // Called once, on a binder thread, with the binder that died.
        virtual void binderDied(const wp<IBinder>& who) = 0;
    };

    // Registers `recipient` (the binder keeps a strong reference to it until
    // the notice has been delivered or the link is withdrawn). Returns OK,
    // DEAD_OBJECT when the object is already dead (no notice will come), or
    // INVALID_OPERATION on a local binder, which cannot die apart from us.
    virtual status_t linkToDeath(const sp<DeathRecipient>& recipient, void* cookie = nullptr,
                                 uint32_t flags = 0) = 0;

    // Withdraws a link made with the same recipient and cookie. Returns OK,
    // NAME_NOT_FOUND when there is no such link, DEAD_OBJECT when the notice
    // has already been sent, INVALID_OPERATION on a local binder.
    virtual status_t unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie = nullptr,
                                   uint32_t flags = 0,
                                   wp<DeathRecipient>* outRecipient = nullptr) = 0;

    virtual BBinder* localBinder();
    virtual BpBinder* remoteBinder();

protected:
    virtual ~IBinder();

private:
    IBinder(const IBinder&) = delete;
    IBinder& operator=(const IBinder&) = delete;
};

} // namespace android

#endif // ANDROID_IBINDER_H
