/*
 * Keeps, for each thread, the identity of the caller it is serving, and passes outgoing calls on
 * to the process's driver. A thread that serves no call sees its own process's pid and uid.
 */
#include <binder/IPCThreadState.h>

#include <unistd.h>

#include <binder/BinderDriver.h>
#include <binder/ProcessState.h>

namespace android {

IPCThreadState* IPCThreadState::self() {
    static thread_local IPCThreadState state;
    return &state;
}

IPCThreadState::IPCThreadState()
    : mCallingPid(getpid()), mCallingUid(getuid()), mStrictModePolicy(0) {}

IPCThreadState::~IPCThreadState() = default;

status_t IPCThreadState::transact(int32_t handle, uint32_t code, const Parcel& data,
                                  Parcel* reply, uint32_t flags) {
    return ProcessState::self()->driver()->transact(handle, code, data, reply, flags);
}

void IPCThreadState::flushCommands() {
    ProcessState::self()->driver()->flushCommands();
}

void IPCThreadState::joinThreadPool(bool /*isMain*/) {
    ProcessState::self()->driver()->joinThreadPool();
}

pid_t IPCThreadState::getCallingPid() const {
    return mCallingPid;
}

uid_t IPCThreadState::getCallingUid() const {
    return mCallingUid;
}

status_t IPCThreadState::dispatchTransaction(const sp<IBinder>& target, uint32_t code,
                                             const Parcel& data, Parcel* reply, uint32_t flags,
                                             pid_t callingPid, uid_t callingUid) {
    // The saved pair makes nested calls work. If a thread serving pid 100 is handed a call from
    // pid 200 before it finishes, the inner target sees 200, and 100 is back when the inner call
    // returns.
    if (target == nullptr) return BAD_VALUE;
    const pid_t savedPid = mCallingPid;
    const uid_t savedUid = mCallingUid;
    mCallingPid = callingPid;
    mCallingUid = callingUid;
    const status_t status = target->transact(code, data, reply, flags);
    mCallingPid = savedPid;
    mCallingUid = savedUid;
    return status;
}

} // namespace android
