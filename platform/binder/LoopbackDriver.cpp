// Carries binder calls between simulated processes that share one address space. A synchronous
// transact() finds its target through mNodes, copies the request with translate(), runs the target
// on the caller's own thread with tCurrentProcess switched to the receiver, and translates the
// answer back. One-way calls and death notices are posted to a process's DeliveryQueue instead and
// run on its binder thread. The driver learns who is calling from tCurrentProcess, so acting for
// another process means holding a ProcessSwitch.
#define LOG_TAG "LoopbackDriver"

#include "LoopbackDriverImpl.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <utils/Condition.h>

#include "ServiceManager.h"
#include "UniqueFd.h"

namespace android {

namespace {

// The simulated process the calling thread runs in. A binder thread gets
// its process when it starts; any other thread starts in process 0.
thread_local int tCurrentProcess = LoopbackDriverImpl::kHostProcess;

// Moves the calling thread into another simulated process for a scope.
class ProcessSwitch {
public:
    // Switches nest: a host thread that calls process 1, which calls process 2, goes 0, 1, 2 and
    // back through 1 to 0 as the scopes end. Create and destroy one on the same thread, since the
    // saved value belongs to that thread.
    explicit ProcessSwitch(int process) : mSaved(tCurrentProcess) { tCurrentProcess = process; }
    ~ProcessSwitch() { tCurrentProcess = mSaved; }

private:
    ProcessSwitch(const ProcessSwitch&) = delete;
    ProcessSwitch& operator=(const ProcessSwitch&) = delete;
    const int mSaved;
};

constexpr uint32_t kObjectFlags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;

flat_binder_object handleEntry(int32_t handle) {
    flat_binder_object obj;
    // `handle` fills only half of the union it shares with `binder`; without the clearing, the
    // other four bytes would travel uninitialised.
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_HANDLE;
    obj.flags = kObjectFlags;
    obj.handle = static_cast<uint32_t>(handle);
    return obj;
}

flat_binder_object localEntry(BBinder* local) {
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_BINDER;
    obj.flags = kObjectFlags;
    obj.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    // ipcAddObject() compares the cookie with the address of the object it is handed and refuses
    // the entry when they differ.
    obj.cookie = reinterpret_cast<uintptr_t>(local);
    return obj;
}

} // namespace

sp<LoopbackDriver> LoopbackDriver::create() {
    return new LoopbackDriverImpl();
}

sp<LoopbackDriver> LoopbackDriver::get() {
    sp<BinderDriver> driver = ProcessState::self()->driver();
    // Null when ProcessState runs on another kind of driver, because the cast then fails.
    return dynamic_cast<LoopbackDriver*>(driver.get());
}

LoopbackDriverImpl::LoopbackDriverImpl() : mWork(new WorkCounter()) {
    {
        Mutex::Autolock _l(mLock);
        mNextProcess = kHostProcess;
        mMaxThreads = 15;
        // The order of these two calls fixes the ids: counting starts at kHostProcess, so the host
        // gets 0 and the service manager 1, as the constants say.
        addProcess_l("host", -1, (uid_t)-1);
        addProcess_l("servicemanager", -1, (uid_t)-1);
    }
    mNodes.setContextObject(kServiceManagerProcess, new ServiceManager());
}

LoopbackDriverImpl::~LoopbackDriverImpl() {
    // Only reached if a driver is dropped before any ProcessState took it:
    // the binder threads would otherwise wait on their queues forever.
    std::vector<sp<DeliveryQueue>> queues;
    {
        Mutex::Autolock _l(mLock);
        for (auto& entry : mProcesses) queues.push_back(entry.second.queue);
    }
    for (const sp<DeliveryQueue>& queue : queues) queue->close();
}

// A pid or uid of -1 stands for this process's real one. Ids only count up, so the first
// createProcess() returns 2 and a killed process's id is not given to another.
int LoopbackDriverImpl::addProcess_l(const char* name, pid_t pid, uid_t uid) {
    const int id = mNextProcess++;
    Process& process = mProcesses[id];
    process.name = name != nullptr ? name : "";
    process.pid = pid == -1 ? getpid() : pid;
    process.uid = uid == (uid_t)-1 ? getuid() : uid;
    process.dead = false;
    process.queue = new DeliveryQueue(mWork, [id]() { tCurrentProcess = id; });
    return id;
}

// The result is a snapshot: the process can be killed as soon as the lock is gone, which is why
// transact() asks isDead() after the call. The copied sp keeps the queue object alive meanwhile.
status_t LoopbackDriverImpl::view(int process, ProcessView* out) const {
    Mutex::Autolock _l(mLock);
    auto it = mProcesses.find(process);
    if (it == mProcesses.end()) return BAD_VALUE;
    if (it->second.dead) return DEAD_OBJECT;
    out->pid = it->second.pid;
    out->uid = it->second.uid;
    out->queue = it->second.queue;
    return OK;
}

bool LoopbackDriverImpl::isDead(int process) const {
    Mutex::Autolock _l(mLock);
    auto it = mProcesses.find(process);
    return it == mProcesses.end() || it->second.dead;
}

// --- transactions -----------------------------------------------------------

status_t LoopbackDriverImpl::transact(int32_t handle, uint32_t code, const Parcel& data,
                                      Parcel* reply, uint32_t flags) {
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
    // A synchronous caller learns of every failure with an empty reply.
    auto fail = [&](status_t status) {
        if (!oneWay && reply != nullptr) reply->freeData();
        return status;
    };

    const int sender = tCurrentProcess;
    ProcessView from;
    if (view(sender, &from) != OK) return fail(DEAD_OBJECT);

    int receiver = -1;
    sp<IBinder> target;
    status_t status = mNodes.lookup(handle, &receiver, &target);
    if (status != OK) return fail(status);
    ProcessView to;
    if (view(receiver, &to) != OK) return fail(DEAD_OBJECT);

    // Checked before anything is copied; a Parcel of exactly kTransactionLimit bytes still passes.
    if (data.dataSize() > kTransactionLimit) return fail(FAILED_TRANSACTION);

    if (oneWay) {
        // The job outlives this call, so it shares ownership of the translated Parcel and carries
        // the sender's pid and uid by value. Failures up to the post reach the caller; the status
        // the target returns later is dropped.
        auto request = std::make_shared<Parcel>();
        status = translate(data, sender, receiver, request.get());
        if (status != OK) return status;
        const pid_t pid = from.pid;
        const uid_t uid = from.uid;
        return to.queue->post([target, request, code, flags, pid, uid]() {
            Parcel ignored;
            IPCThreadState::self()->dispatchTransaction(target, code, *request, &ignored, flags,
                                                        pid, uid);
        });
    }

    Parcel request;
    status = translate(data, sender, receiver, &request);
    if (status != OK) return fail(status);

    Parcel answer;
    {
        // Calls the target makes while serving this one must count as the receiver's. The scope
        // ends before the answer is copied back.
        ProcessSwitch into(receiver);
        status = IPCThreadState::self()->dispatchTransaction(target, code, request, &answer, flags,
                                                             from.pid, from.uid);
    }
    target.clear();

    // The receiver died while it served the call: what it answered is lost
    // with it.
    if (isDead(receiver)) return fail(DEAD_OBJECT);
    if (reply == nullptr) return status;
    if (answer.dataSize() > kTransactionLimit) return fail(FAILED_TRANSACTION);
    // The answer is translated even when the target returned an error, so the caller gets that
    // status together with the reply.
    const status_t copied = translate(answer, receiver, sender, reply);
    if (copied != OK) return fail(copied);
    return status;
}

// Copies the raw bytes first, then replaces each object entry at its old offset through
// ipcAddObject(). A host object sent to process 1 becomes a handle there; when process 1 passes
// that handle back to process 0, it turns into the host's own BBinder again.
status_t LoopbackDriverImpl::translate(const Parcel& from, int sender, int receiver, Parcel* to) {
    // References that keep a node made for this copy until `to` holds a
    // proxy of its own; given back on every path.
    std::vector<int32_t> transit;
    auto releaseTransit = [&]() {
        for (int32_t handle : transit) {
            sp<IBinder> dropped = mNodes.release(handle);
        }
        transit.clear();
    };
    auto fail = [&](status_t status) {
        to->freeData();
        releaseTransit();
        return status;
    };

    to->freeData();
    if (to->setData(from.data(), from.dataSize()) != OK) return fail(FAILED_TRANSACTION);

    const size_t count = from.objectsCount();
    // ipcAddObject() needs ascending offsets, which the sorted table of `from` provides.
    for (size_t i = 0; i < count; i++) {
        size_t offset = 0;
        const flat_binder_object* in = from.objectAt(i, &offset);
        if (in == nullptr) return fail(FAILED_TRANSACTION);
        flat_binder_object out = *in;
        sp<IBinder> binder;

        switch (in->hdr.type) {
            case BINDER_TYPE_BINDER: {
                if (in->cookie == 0) break;  // a null binder travels as it is
                sp<IBinder> local = from.objectBinderAt(i);
                if (local == nullptr || local->localBinder() == nullptr) {
                    ALOGE("translate: binder entry %zu has no local object", i);
                    return fail(BAD_VALUE);
                }
                int owner = -1;
                // The owner comes from the table and is not assumed to be the sender. The
                // reference noted in `transit` holds the handle until ipcAddObject() has obtained
                // the receiver's proxy.
                const int32_t handle = mNodes.exportObject(local, sender, &owner);
                transit.push_back(handle);
                if (owner == receiver) {
                    binder = local;
                } else {
                    out = handleEntry(handle);
                }
                break;
            }
            case BINDER_TYPE_HANDLE: {
                const int32_t handle = static_cast<int32_t>(in->handle);
                int owner = -1;
                sp<IBinder> object;
                // DEAD_OBJECT is let through: the receiver gets the handle and learns of the death
                // when it makes a call on it.
                const status_t found = mNodes.lookup(handle, &owner, &object);
                if (found == BAD_VALUE) {
                    ALOGE("translate: entry %zu names unknown handle %d", i, handle);
                    return fail(BAD_VALUE);
                }
                BBinder* local = object != nullptr ? object->localBinder() : nullptr;
                if (found == OK && owner == receiver && local != nullptr) {
                    // Home again: the owner sees its own object.
                    out = localEntry(local);
                    binder = object;
                } else {
                    out = handleEntry(handle);
                }
                break;
            }
            case BINDER_TYPE_FD: {
                UniqueFd fd(fcntl(static_cast<int>(in->handle), F_DUPFD_CLOEXEC, 0));
                if (!fd.ok()) {
                    // Saved before logging, which may change errno. EBADF means the sender named a
                    // bad descriptor; another error, such as EMFILE, means the copy could not be
                    // made.
                    const int error = errno;
                    ALOGE("translate: cannot copy descriptor %d: %s", static_cast<int>(in->handle),
                          strerror(error));
                    return fail(error == EBADF ? BAD_VALUE : FAILED_TRANSACTION);
                }
                out.cookie = 1;  // the receiving Parcel owns the copy
                out.handle = static_cast<uint32_t>(fd.release());
                break;
            }
            default:
                ALOGE("translate: entry %zu has type 0x%x, which cannot be sent", i,
                      in->hdr.type);
                return fail(BAD_VALUE);
        }

        // Takes over the descriptor of an FD entry, even when it fails.
        if (to->ipcAddObject(offset, out, binder) != OK) {
            ALOGE("translate: cannot record entry %zu at offset %zu", i, offset);
            return fail(FAILED_TRANSACTION);
        }
    }
    to->setDataPosition(0);
    releaseTransit();
    return OK;
}

// --- reference counts and death ---------------------------------------------

void LoopbackDriverImpl::acquireHandle(int32_t handle) {
    mNodes.acquire(handle);
}

void LoopbackDriverImpl::releaseHandle(int32_t handle) {
    sp<IBinder> dropped = mNodes.release(handle);
}

status_t LoopbackDriverImpl::requestDeathNotification(int32_t handle, const wp<BpBinder>& proxy) {
    // The link records the calling simulated process, which is where deliverNotices() later queues
    // the obituary.
    return mNodes.linkToDeath(handle, tCurrentProcess, proxy);
}

void LoopbackDriverImpl::clearDeathNotification(int32_t handle, BpBinder* proxy) {
    std::vector<wp<BpBinder>> dropped = mNodes.unlinkToDeath(handle, proxy);
}

bool LoopbackDriverImpl::isHandleDead(int32_t handle) {
    int owner = -1;
    sp<IBinder> object;
    // An unknown handle is not reported as dead, since its lookup() status is BAD_VALUE.
    return mNodes.lookup(handle, &owner, &object) == DEAD_OBJECT;
}

status_t LoopbackDriverImpl::killProcess(int process) {
    if (process == kHostProcess) return INVALID_OPERATION;
    sp<DeliveryQueue> queue;
    {
        Mutex::Autolock _l(mLock);
        auto it = mProcesses.find(process);
        if (it == mProcesses.end()) return BAD_VALUE;
        if (it->second.dead) return DEAD_OBJECT;
        // Set first and under the lock: of two concurrent kills one then gets DEAD_OBJECT, and new
        // transactions to or from this process fail in view() before its queue closes and its
        // nodes are collected.
        it->second.dead = true;
        queue = it->second.queue;
    }
    // Calls queued to the dead process are dropped with their Parcels.
    queue->close();
    BinderNodeTable::Remains remains = mNodes.ownerDied(process);
    deliverNotices(remains.notices);
    // remains.objects, the references the dead process's nodes held, go
    // here with no lock held.
    return OK;
}

void LoopbackDriverImpl::deliverNotices(std::vector<BinderNodeTable::DeathNotice>& notices) {
    for (BinderNodeTable::DeathNotice& notice : notices) {
        sp<BpBinder> proxy = std::move(notice.proxy);
        auto job = [proxy]() { proxy->sendObituary(); };
        ProcessView linker;
        // The linking process can be killed between view() and post(), so both results are tested
        // before falling back to process 0. The job's strong reference keeps the proxy alive until
        // sendObituary() has run.
        if (view(notice.linker, &linker) == OK && linker.queue->post(job) == OK) continue;
        ProcessView host;
        if (view(kHostProcess, &host) != OK || host.queue->post(job) != OK) {
            ALOGE("cannot deliver the death notice of handle %d", proxy->handle());
        }
    }
}

void LoopbackDriverImpl::waitIdle() {
    if (DeliveryQueue::onBinderThread()) {
        ALOGE("waitIdle called on a binder thread, which would wait for itself");
        return;
    }
    // The counter is shared by the queues of all simulated processes, so this waits for the whole
    // driver.
    mWork->waitIdle();
}

// --- simulated processes -----------------------------------------------------

int LoopbackDriverImpl::createProcess(const char* name, pid_t pid, uid_t uid) {
    Mutex::Autolock _l(mLock);
    return addProcess_l(name, pid, uid);
}

status_t LoopbackDriverImpl::runAs(int process, const std::function<void()>& fn) {
    ProcessView ignored;
    // Checked once, on entry: if `fn` kills the process, the result is still OK.
    const status_t status = view(process, &ignored);
    if (status != OK) return status;
    ProcessSwitch into(process);
    if (fn) fn();
    return OK;
}

int LoopbackDriverImpl::currentProcess() const {
    return tCurrentProcess;
}

// --- thread pool -----------------------------------------------------------------

void LoopbackDriverImpl::flushCommands() {
    // Nothing is buffered: every command goes to its receiver when issued.
}

void LoopbackDriverImpl::startThreadPool() {
    // Each simulated process gets its binder thread with its first job.
}

void LoopbackDriverImpl::joinThreadPool() {
    // This process has no peers outside it, so no work can ever arrive for
    // a thread that joins: it waits for good, as a pool thread would.
    Mutex lock;
    Condition never;
    Mutex::Autolock _l(lock);
    // The loop absorbs spurious wakeups.
    for (;;) never.wait(lock);
}

void LoopbackDriverImpl::setThreadPoolMaxThreadCount(size_t maxThreads) {
    Mutex::Autolock _l(mLock);
    mMaxThreads = maxThreads;
}

} // namespace android
