// IPCThreadState: the calling thread's binder state: it sends the thread's
// transactions through the process's driver and remembers who called the
// thread when it serves one.
//
// Each thread has its own instance (self()); it must be used only by that
// thread. Drivers call dispatchTransaction to run an incoming call.
#ifndef ANDROID_IPC_THREAD_STATE_H
#define ANDROID_IPC_THREAD_STATE_H

#include <sys/types.h>

#include <binder/IBinder.h>

namespace android {

class IPCThreadState {
public:
    static IPCThreadState* self();

    // Through ProcessState::self()->driver(); see BinderDriver::transact.
    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags);

    void flushCommands();
    void joinThreadPool(bool isMain = true);

    // The identity of the process that sent the transaction this thread is
    // serving, as the transport saw it (never as the caller claimed it);
    // this process's own outside a transaction.
    pid_t getCallingPid() const;
    uid_t getCallingUid() const;

    int32_t getStrictModePolicy() const { return mStrictModePolicy; }
    void setStrictModePolicy(int32_t policy) { mStrictModePolicy = policy; }

    // Runs one incoming transaction on this thread with the caller's
    // identity in place, restoring the previous identity afterwards.
    status_t dispatchTransaction(const sp<IBinder>& target, uint32_t code, const Parcel& data,
                                 Parcel* reply, uint32_t flags, pid_t callingPid,
                                 uid_t callingUid);

private:
    IPCThreadState();
    ~IPCThreadState();
    IPCThreadState(const IPCThreadState&) = delete;
    IPCThreadState& operator=(const IPCThreadState&) = delete;

    pid_t mCallingPid;
    uid_t mCallingUid;
    int32_t mStrictModePolicy;
};

} // namespace android

#endif // ANDROID_IPC_THREAD_STATE_H
