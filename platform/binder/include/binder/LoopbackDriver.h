// LoopbackDriver: a BinderDriver that carries transactions between
// simulated processes inside this one, marshalling exactly as a transport
// between real processes would: each request and reply is copied into a
// new Parcel, local binders become handles (and handles become the local
// object again in the process that owns it), descriptors are duplicated,
// one-way calls and death notices are delivered in order on a binder thread
// of the receiving simulated process, and the sender's identity is the one
// the driver assigned to its simulated process.
//
// Simulated process 0 is this process itself; the service manager lives in
// a simulated process of its own. A synchronous call runs on the caller's
// thread, switched into the target's simulated process for its length, so
// nested calls (a server calling back into its client) work as on a real
// transport. killProcess() makes every object owned by a simulated process
// dead, as if that process had exited.
//
// The host platform's own class, for tests and for single-process tools;
// the capture library never includes it. Thread-safe.
#ifndef ANDROID_LOOPBACK_DRIVER_H
#define ANDROID_LOOPBACK_DRIVER_H

#include <sys/types.h>

#include <functional>

#include <binder/BinderDriver.h>

namespace android {

class LoopbackDriver : public BinderDriver {
public:
    // A new loopback, for ProcessState::initWithDriver: a program (a test)
    // that wants every process inside itself chooses it before anything
    // else uses binder.
    static sp<LoopbackDriver> create();

    // The driver of this process when it is a LoopbackDriver, else null.
    static sp<LoopbackDriver> get();

    // A new simulated process; pid and uid are what getCallingPid() and
    // getCallingUid() report to the objects it calls (by default this
    // process's own). Returns its id, > 0.
    virtual int createProcess(const char* name, pid_t pid = -1, uid_t uid = (uid_t)-1) = 0;

    // Runs `fn` on the calling thread as a thread of simulated process
    // `process`: binders that `fn` sends are owned by that process.
    // BAD_VALUE for an unknown process, DEAD_OBJECT for a killed one.
    virtual status_t runAs(int process, const std::function<void()>& fn) = 0;

    // The simulated process the calling thread is running in.
    virtual int currentProcess() const = 0;

    // Every object owned by `process` dies: calls to it fail with
    // DEAD_OBJECT, the references it held are dropped, and every death
    // recipient linked to one of its objects is called on a binder thread
    // of the process that linked it. A call running inside it when it dies
    // returns DEAD_OBJECT to its caller, and a killed process can no longer
    // call out (DEAD_OBJECT). Returns OK; INVALID_OPERATION for process 0,
    // which cannot be killed; BAD_VALUE for an unknown process; DEAD_OBJECT
    // when it was killed already.
    virtual status_t killProcess(int process) = 0;

    // Waits until every queued one-way call and death notice has been
    // delivered and no binder thread is busy. Not from a binder thread (it
    // would wait for itself): there it logs an error and returns at once.
    virtual void waitIdle() = 0;
};

} // namespace android

#endif // ANDROID_LOOPBACK_DRIVER_H
