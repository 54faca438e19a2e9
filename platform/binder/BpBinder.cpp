#include <binder/BpBinder.h>

#include <utility>

#include <binder/BinderDriver.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

namespace android {

BpBinder::BpBinder(int32_t handle)
    : mHandle(handle),
      mAlive(true),
      mObitsSent(false),
      mObitsRequested(false),
      mDescriptorCached(false) {}

BpBinder::~BpBinder() = default;

void BpBinder::onFirstRef() {
    ProcessState::self()->driver()->acquireHandle(mHandle);
}

void BpBinder::onLastStrongRef(const void* /*id*/) {
    sp<ProcessState> process = ProcessState::self();
    process->expungeHandle(mHandle, this);
    bool linked = false;
    {
        Mutex::Autolock _l(mLock);
        linked = mObitsRequested && !mObitsSent;
        mObitsRequested = false;
    }
    // No notice can reach a proxy that is going away.
    if (linked) process->driver()->clearDeathNotification(mHandle, this);
    process->driver()->releaseHandle(mHandle);
}

BpBinder* BpBinder::remoteBinder() {
    return this;
}

const String16& BpBinder::getInterfaceDescriptor() const {
    {
        Mutex::Autolock _l(mLock);
        if (mDescriptorCached) return mDescriptorCache;
    }
    Parcel data, reply;
    const status_t status =
            const_cast<BpBinder*>(this)->transact(INTERFACE_TRANSACTION, data, &reply);
    if (status == OK) {
        String16 descriptor;
        if (reply.readString16(&descriptor) == OK) {
            Mutex::Autolock _l(mLock);
            // Once set the cache never changes, so the reference handed out
            // stays valid for the life of the proxy.
            if (!mDescriptorCached) {
                mDescriptorCache = descriptor;
                mDescriptorCached = true;
            }
            return mDescriptorCache;
        }
    }
    static const String16* const kUnreachable = new String16();
    return *kUnreachable;
}

bool BpBinder::isBinderAlive() const {
    return mAlive.load();
}

status_t BpBinder::pingBinder() {
    Parcel data, reply;
    return transact(PING_TRANSACTION, data, &reply);
}

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
    if (!mAlive.load()) {
        if (reply != nullptr && (flags & FLAG_ONEWAY) == 0) reply->freeData();
        return DEAD_OBJECT;
    }
    const status_t status = IPCThreadState::self()->transact(mHandle, code, data, reply, flags);
    // A living object may answer DEAD_OBJECT itself; only the driver's
    // word that the object is gone makes the proxy dead.
    if (status == DEAD_OBJECT && ProcessState::self()->driver()->isHandleDead(mHandle)) {
        mAlive.store(false);
    }
    return status;
}

status_t BpBinder::linkToDeath(const sp<DeathRecipient>& recipient, void* cookie,
                               uint32_t flags) {
    if (recipient == nullptr) return BAD_VALUE;
    Mutex::Autolock _l(mLock);
    if (mObitsSent || !mAlive.load()) return DEAD_OBJECT;
    if (!mObitsRequested) {
        // The driver takes its own lock and never calls a proxy with it
        // held, so asking under mLock cannot deadlock; it keeps a second
        // link from being requested meanwhile.
        const status_t status =
                ProcessState::self()->driver()->requestDeathNotification(mHandle, this);
        if (status != OK) {
            if (status == DEAD_OBJECT) mAlive.store(false);
            return status;
        }
        mObitsRequested = true;
    }
    mObituaries.push_back(Obituary{recipient, cookie, flags});
    return OK;
}

status_t BpBinder::unlinkToDeath(const wp<DeathRecipient>& recipient, void* cookie,
                                 uint32_t flags, wp<DeathRecipient>* outRecipient) {
    // The recipient withdrawn is let go of after the lock.
    sp<DeathRecipient> removed;
    {
        Mutex::Autolock _l(mLock);
        if (mObitsSent) return DEAD_OBJECT;
        for (auto it = mObituaries.begin(); it != mObituaries.end(); ++it) {
            if (it->recipient.get() == recipient.unsafe_get() && it->cookie == cookie &&
                it->flags == flags) {
                removed = std::move(it->recipient);
                mObituaries.erase(it);
                break;
            }
        }
        if (removed == nullptr) return NAME_NOT_FOUND;
        if (outRecipient != nullptr) *outRecipient = removed;
        // Under mLock, as in linkToDeath, so that a link made meanwhile is
        // not withdrawn with this one.
        if (mObituaries.empty() && mObitsRequested) {
            mObitsRequested = false;
            ProcessState::self()->driver()->clearDeathNotification(mHandle, this);
        }
    }
    return OK;
}

void BpBinder::sendObituary() {
    mAlive.store(false);
    std::vector<Obituary> obituaries;
    {
        Mutex::Autolock _l(mLock);
        if (mObitsSent) return;
        mObitsSent = true;
        mObitsRequested = false;
        obituaries.swap(mObituaries);
    }
    const wp<IBinder> who(this);
    for (const Obituary& obituary : obituaries) {
        obituary.recipient->binderDied(who);
    }
}

} // namespace android
