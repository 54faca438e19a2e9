// LoopbackDriverImpl: the in-process transport behind LoopbackDriver.
// Private to the binder library: LoopbackDriver::create() makes one, for a
// program that chooses it with ProcessState::initWithDriver.
//
// What is wire-independent lives apart: BinderNodeTable keeps the nodes,
// handles, counts and death links; DeliveryQueue runs one-way calls and
// death notices in order on a process's binder thread. What is particular
// to the loopback is here: the simulated processes, the thread's current
// process, running a synchronous call on the caller's thread, and the one
// place where a Parcel is copied for its receiver (translate()).
//
// Thread-safe. The driver's lock guards only the process table; no lock is
// held while an object, a Parcel or a recipient is called or let go of.
#ifndef ANDROID_LOOPBACK_DRIVER_IMPL_H
#define ANDROID_LOOPBACK_DRIVER_IMPL_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <binder/LoopbackDriver.h>
#include <utils/Mutex.h>

#include "BinderNodeTable.h"
#include "DeliveryQueue.h"

namespace android {

class LoopbackDriverImpl : public LoopbackDriver {
public:
    // Simulated process 0 is this process; the service manager, the owner
    // of handle 0, lives in process 1.
    static constexpr int kHostProcess = 0;
    static constexpr int kServiceManagerProcess = 1;

    LoopbackDriverImpl();

    // BinderDriver. Besides what BinderDriver documents, transact returns
    // DEAD_OBJECT when the calling simulated process has been killed, and
    // BAD_VALUE when the request carries an object that cannot be sent (an
    // unknown handle, a closed descriptor, a weak or unknown entry type).
    status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                      uint32_t flags) override;
    void acquireHandle(int32_t handle) override;
    void releaseHandle(int32_t handle) override;
    status_t requestDeathNotification(int32_t handle, const wp<BpBinder>& proxy) override;
    void clearDeathNotification(int32_t handle, BpBinder* proxy) override;
    bool isHandleDead(int32_t handle) override;
    void flushCommands() override;
    void startThreadPool() override;
    void joinThreadPool() override;
    void setThreadPoolMaxThreadCount(size_t maxThreads) override;

    // LoopbackDriver. killProcess returns OK; INVALID_OPERATION for
    // process 0; BAD_VALUE for an unknown process; DEAD_OBJECT when it was
    // already killed. waitIdle must not be called from a binder thread (it
    // would wait for itself): there it logs an error and returns at once.
    int createProcess(const char* name, pid_t pid, uid_t uid) override;
    status_t runAs(int process, const std::function<void()>& fn) override;
    int currentProcess() const override;
    status_t killProcess(int process) override;
    void waitIdle() override;

protected:
    ~LoopbackDriverImpl() override;

private:
    struct Process {
        std::string name;
        pid_t pid;
        uid_t uid;
        bool dead;
        sp<DeliveryQueue> queue;
    };

    // What a transaction needs of a process, copied out under the lock.
    struct ProcessView {
        pid_t pid = -1;
        uid_t uid = 0;
        sp<DeliveryQueue> queue;
    };

    int addProcess_l(const char* name, pid_t pid, uid_t uid) REQUIRES(mLock);
    // OK; BAD_VALUE for an unknown process; DEAD_OBJECT for a killed one.
    status_t view(int process, ProcessView* out) const;
    bool isDead(int process) const;

    // Copies `from`, written in simulated process `sender`, into `to` (whose
    // old contents go) as process `receiver` must see it: the bytes as
    // they are, each object entry translated. OK; BAD_VALUE when `from`
    // carries an object that cannot be sent; FAILED_TRANSACTION when the
    // copy cannot be made (out of memory or descriptors). On an error `to`
    // is left empty.
    status_t translate(const Parcel& from, int sender, int receiver, Parcel* to);

    // Queues each notice on the binder thread of the process that linked
    // it, or of process 0 when that process is gone (the proxy is shared by
    // every simulated process, so its recipients may belong to any).
    void deliverNotices(std::vector<BinderNodeTable::DeathNotice>& notices);

    BinderNodeTable mNodes;
    const sp<WorkCounter> mWork;

    mutable Mutex mLock;
    std::map<int, Process> mProcesses GUARDED_BY(mLock);
    int mNextProcess GUARDED_BY(mLock);
    size_t mMaxThreads GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_LOOPBACK_DRIVER_IMPL_H
