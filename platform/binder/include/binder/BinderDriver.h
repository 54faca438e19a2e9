// BinderDriver: the seam between the binder object model (BBinder,
// BpBinder, Parcel, ProcessState, IPCThreadState) and the transport that
// carries transactions between processes. A driver resolves handles to the
// objects behind them, moves Parcels across (copying bytes, translating
// binder entries, duplicating descriptors), delivers one-way calls in
// order, counts the proxies that refer to each handle, and reports the
// death of the processes behind handles.
//
// One driver serves the whole process (ProcessState::self()->driver()).
// Every operation may be called from any thread. This header is the host
// platform's own: the capture library never includes it.
#ifndef ANDROID_BINDER_DRIVER_H
#define ANDROID_BINDER_DRIVER_H

#include <stdint.h>

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class BpBinder;
class Parcel;

class BinderDriver : public virtual RefBase {
public:
    // Sends `data` to the object behind `handle`. Synchronous calls fill
    // `reply` with what the object answered and return the status of its
    // onTransact; one-way calls (IBinder::FLAG_ONEWAY) return once the
    // request is queued and leave `reply` alone. Returns DEAD_OBJECT when
    // the object's process is gone (the reply is then empty),
    // FAILED_TRANSACTION when the request or the reply exceeds the
    // transaction limit, BAD_VALUE for an unknown handle.
    virtual status_t transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) = 0;

    // A proxy for `handle` came into being / went away. While any proxy
    // refers to a handle, the object behind it is kept alive.
    virtual void acquireHandle(int32_t handle) = 0;
    virtual void releaseHandle(int32_t handle) = 0;

    // Asks for `proxy`->sendObituary() to be called on a binder thread once
    // the object behind `handle` dies. The driver holds only a weak
    // reference. Returns OK, or DEAD_OBJECT when the object is already dead.
    virtual status_t requestDeathNotification(int32_t handle, const wp<BpBinder>& proxy) = 0;
    virtual void clearDeathNotification(int32_t handle, BpBinder* proxy) = 0;

    // Whether the object behind `handle` is dead: its process died or the
    // connection to it was lost. A DEAD_OBJECT that transact returns for a
    // handle that is not dead is what the living object answered.
    virtual bool isHandleDead(int32_t handle) = 0;

    // Sends the calling thread's pending commands at once.
    virtual void flushCommands() = 0;

    // Makes the process ready to receive transactions on its own threads /
    // makes the calling thread serve incoming work until the driver shuts
    // down.
    virtual void startThreadPool() = 0;
    virtual void joinThreadPool() = 0;
    virtual void setThreadPoolMaxThreadCount(size_t maxThreads) = 0;

    // Largest request or reply, in bytes, that a transaction can carry.
    static constexpr size_t kTransactionLimit = (1u << 20) - 2 * 4096;
};

} // namespace android

#endif // ANDROID_BINDER_DRIVER_H
