// IBinder's defaults, BBinder (the local object that answers transactions)
// and BpRefBase (the base of interface proxies).
#include <binder/Binder.h>

#include <binder/BinderDriver.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

namespace android {

// --- IBinder ------------------------------------------------------------------

IBinder::IBinder() {}

IBinder::~IBinder() {}

sp<IInterface> IBinder::queryLocalInterface(const String16& /*descriptor*/) {
    return nullptr;
}

BBinder* IBinder::localBinder() {
    return nullptr;
}

BpBinder* IBinder::remoteBinder() {
    return nullptr;
}

// --- BBinder ------------------------------------------------------------------

BBinder::BBinder() {}

BBinder::~BBinder() {}

const String16& BBinder::getInterfaceDescriptor() const {
    // Leaked on purpose: binder threads may still ask during exit.
    static const String16* const kEmpty = new String16();
    return *kEmpty;
}

bool BBinder::isBinderAlive() const {
    return true;
}

status_t BBinder::pingBinder() {
    Parcel data;
    return transact(PING_TRANSACTION, data, nullptr);
}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (data.dataSize() > BinderDriver::kTransactionLimit) return FAILED_TRANSACTION;
    // The stub reads the request from its start, whoever wrote it last.
    data.setDataPosition(0);
    if (code == PING_TRANSACTION) return OK;

    // A stub may write a reply whatever the caller asked for: a one-way
    // call, or a caller that wants none, gets a throwaway one.
    Parcel discarded;
    Parcel* const target = ((flags & FLAG_ONEWAY) != 0 || reply == nullptr) ? &discarded : reply;
    const status_t status = onTransact(code, data, target, flags);
    if (target == reply) reply->setDataPosition(0);
    return status;
}

status_t BBinder::linkToDeath(const sp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                              uint32_t /*flags*/) {
    return INVALID_OPERATION;
}

status_t BBinder::unlinkToDeath(const wp<DeathRecipient>& /*recipient*/, void* /*cookie*/,
                                uint32_t /*flags*/, wp<DeathRecipient>* /*outRecipient*/) {
    return INVALID_OPERATION;
}

BBinder* BBinder::localBinder() {
    return this;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& /*data*/, Parcel* reply,
                             uint32_t /*flags*/) {
    switch (code) {
        case INTERFACE_TRANSACTION:
            if (reply == nullptr) return BAD_VALUE;
            return reply->writeString16(getInterfaceDescriptor());
        case PING_TRANSACTION:
        case DUMP_TRANSACTION:
        case SYSPROPS_TRANSACTION:
            return OK;
        default:
            return UNKNOWN_TRANSACTION;
    }
}

// --- BpRefBase ----------------------------------------------------------------
//
// mRemoteRefs counts the strong references this proxy holds on mRemote. The
// constructor takes one, so the remote lives until the proxy is first used;
// each time the proxy's strong count falls to zero one is dropped, and each
// promotion of a weak pointer to the proxy takes a fresh one from the
// remote (which fails once the remote is gone). Counting, rather than a
// flag, keeps a promotion that races with the last strong release from
// losing its reference: the count may run above what is needed (then the
// remote lives until the destructor drops the rest), never below.

BpRefBase::BpRefBase(const sp<IBinder>& o)
    : mRemote(o.get()), mRefs(nullptr), mRemoteRefs(0) {
    extendObjectLifetime(OBJECT_LIFETIME_WEAK);
    if (mRemote != nullptr) {
        mRemote->incStrong(this);
        mRemoteRefs.store(1, std::memory_order_relaxed);
        mRefs = mRemote->createWeak(this);
    }
}

BpRefBase::~BpRefBase() {
    if (mRemote == nullptr) return;
    for (int32_t n = mRemoteRefs.exchange(0); n > 0; --n) mRemote->decStrong(this);
    mRefs->decWeak(this);
}

void BpRefBase::onFirstRef() {
    // The constructor's reference serves the first strong holder, unless a
    // promotion took one of its own for it: then the constructor's is
    // surplus. Dropping only from two or more never leaves the count at 0.
    if (mRemote == nullptr) return;
    int32_t held = mRemoteRefs.load(std::memory_order_relaxed);
    while (held >= 2) {
        if (mRemoteRefs.compare_exchange_weak(held, held - 1)) {
            mRemote->decStrong(this);
            return;
        }
    }
}

void BpRefBase::onLastStrongRef(const void* /*id*/) {
    if (mRemote == nullptr) return;
    int32_t held = mRemoteRefs.load(std::memory_order_relaxed);
    while (held > 0) {
        if (mRemoteRefs.compare_exchange_weak(held, held - 1)) {
            mRemote->decStrong(this);
            return;
        }
    }
}

bool BpRefBase::onIncStrongAttempted(uint32_t /*flags*/, const void* /*id*/) {
    if (mRemote == nullptr) return false;
    if (!mRefs->attemptIncStrong(this)) return false;
    mRemoteRefs.fetch_add(1);
    return true;
}

}  // namespace android
