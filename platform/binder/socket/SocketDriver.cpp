// Starts the socket transport on first use, enforces its deadlines from a timer, and turns the
// object model's handles and service names into calls on peers. The thread pool and service
// methods start the transport through ensureStarted, which makes one attempt and keeps its result.
// A transaction on handle 0 is served in this process; another handle is resolved by mImports to a
// peer and an object id and goes to call(). A service lookup tries this process's registry, then
// the directory, then asks the owning process. The timer copies the shared tables under mLock and
// releases it before working on a connection or peer.
#define LOG_TAG "SocketDriver"

#include "SocketDriver.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>

#include <binder/BpBinder.h>
#include <log/log.h>
#include <utils/String8.h>

#include "ProcessExit.h"
#include "SocketDriverInternal.h"
#include "SocketServiceManager.h"

namespace android {

using namespace socketdriver;

namespace socketdriver {

// One list per thread, so the reference must not be handed to another thread. call() walks it from
// the back to find the innermost call with a peer and reuses that call's connection.
std::vector<ActiveCall>& activeCalls() {
    static thread_local std::vector<ActiveCall> tCalls;
    return tCalls;
}

} // namespace socketdriver

// The translator and the registry keep pointers to mImports and mDirectory, so those two must stay
// declared before them in the class: members are built in declaration order.
SocketDriver::SocketDriver()
    : mTranslator(&mImports, [this](const ImportTable::Release& r) { sendRelease(r); }),
      mServiceManager(new SocketServiceManager(this)),
      mRegistry(new ServiceRegistry(&mDirectory)),
      mNotices(new DeliveryQueue(new WorkCounter(), nullptr)) {}

SocketDriver::~SocketDriver() {
    // Only reached for a driver that no ProcessState took.
    mNotices->close();
}

// --- set-up -------------------------------------------------------------------

status_t SocketDriver::ensureStarted() {
    Mutex::Autolock _l(mLock);
    // mStarted means that a start was tried, not that it worked: after a failure every later
    // caller gets the same mStartStatus and nothing is retried. mLock is held throughout, so
    // concurrent callers wait for the first attempt to finish.
    if (mStarted) return mStartStatus;
    mStarted = true;
    const std::string path = ServiceDirectory::defaultPath();
    status_t status = mDirectory.open(path);
    if (status == OK) {
        mDirectory.removeStale();
        status = mDirectory.listen(&mListener, &mListenerLock, &mAddress);
    }
    // Before the first binder thread can look at it.
    if (status == OK) mListenerFd = mListener.get();
    // Each step runs only if those before it succeeded, so the listener is added to a loop that
    // has already started.
    if (status == OK) status = mLoop.start(this);
    if (status == OK) status = mLoop.add(mListener.get(), kListenerKey, EPOLLIN);
    if (status != OK) {
        ALOGE("the binder transport cannot start in %s: %s", path.c_str(),
              statusToString(status).c_str());
        mStartStatus = status;
        return status;
    }
    // The death notices' thread starts now, not with the first death: a
    // process's threads are what they will be once it serves.
    mNotices->post([] {});
    // A forked child shares these descriptors, and its copy would keep the listening socket open
    // after this process has ended.
    processexit::closeInChild(mListener.get());
    processexit::closeInChild(mListenerLock.get());
    processexit::watch(&SocketDriver::atExit, this);
    return OK;
}

void SocketDriver::atExit(void* self) {
    SocketDriver* driver = static_cast<SocketDriver*>(self);
    // One-way calls and releases made by binder threads may still wait in
    // a writer: a process that exits delivers what it sent, unless a peer
    // takes nothing.
    driver->flushAll(monotonicMs() + kExitFlushMs);
    driver->removeOwnFiles();
}

void SocketDriver::startThreadPool() {
    // The status can be dropped here: a failure has been logged, and later callers get it again
    // from ensureStarted.
    ensureStarted();
}

void SocketDriver::joinThreadPool() {
    if (ensureStarted() != OK) {
        ALOGE("joinThreadPool: the transport is not running");
        return;
    }
    mLoop.join();
}

void SocketDriver::setThreadPoolMaxThreadCount(size_t maxThreads) {
    // Does not start the transport, so the limit can be set before the pool runs.
    mLoop.setMaxThreads(maxThreads);
}

// --- deadlines ------------------------------------------------------------------------

bool SocketDriver::onTick() {
    const int64_t now = monotonicMs();
    bool more = false;
    std::vector<sp<Connection>> conns;
    std::vector<sp<Peer>> peers;
    bool resumeAccept = false;
    {
        Mutex::Autolock _l(mLock);
        conns.reserve(mWatched.size());
        for (const auto& entry : mWatched) conns.push_back(entry.second);
        for (const auto& entry : mPeers) peers.push_back(entry.second);
        resumeAccept = mAcceptPaused;
        mAcceptPaused = false;
    }
    if (resumeAccept) mLoop.rearm(mListenerFd, kListenerKey, EPOLLIN);

    for (const sp<Connection>& conn : conns) {
        const int64_t stalled = conn->stalledSince.load();
        if (stalled != 0) {
            if (now - stalled >= kWriteTimeoutMs) {
                cutOff(conn->peer, "it took none of what was sent to it for 2000 ms");
                continue;
            }
            more = true;
        }
        // Zero means that no deadline runs. With a frame begun at 10000 ms, a tick at 14999 only
        // asks for another one, while a tick at 15000 goes on to claim the connection; a
        // connection still without its hello gets 2000 ms instead.
        const int64_t since = conn->since.load();
        if (since == 0) continue;
        const bool hello = conn->role == Connection::IN_NEW;
        if (now - since < (hello ? kHelloTimeoutMs : kFrameTimeoutMs)) {
            more = true;
            continue;
        }
        // A thread that holds the connection is reading it now: next tick.
        if (!conn->claim()) {
            more = true;
            continue;
        }
        // Read again under the claim: the frame may have been finished.
        if (conn->since.load() != 0) {
            // Before a peer is known there is only this connection to close; afterwards an
            // unfinished frame costs the peer all its connections.
            if (conn->peer == nullptr) {
                drop(conn, hello ? "no hello within 2000 ms" : "frame not completed in time");
            } else {
                cutOff(conn->peer, "frame not completed in time");
            }
        }
        conn->unclaim();
    }

    for (const sp<Peer>& peer : peers) {
        sp<Connection> events;
        int64_t exitSince;
        {
            Mutex::Autolock _l(peer->lock);
            if (peer->dead) continue;
            events = peer->events;
            exitSince = peer->exitSince;
        }
        if (exitSince != 0) {
            if (now - exitSince >= kExitDrainMs) {
                ALOGW("pid %d (%s) has exited and a call it made before still runs after %d ms: "
                      "marking it dead",
                      static_cast<int>(peer->pid), peer->address.c_str(), kExitDrainMs);
                peerLost(peer);
                continue;
            }
            more = true;
        }
        if (events == nullptr) continue;
        int64_t connecting;
        {
            Mutex::Autolock _l(events->writeLock);
            // Zero once connected, so an established events connection is skipped below.
            connecting = events->connected ? 0 : events->connectingSince;
        }
        if (connecting == 0) continue;
        // A Unix socket refused by a full backlog does not finish connecting by itself, so the
        // same descriptor is tried again on each tick until it succeeds, fails otherwise or has
        // waited 2000 ms.
        const status_t status = mDirectory.connect(peer->address, events->fd.get());
        if (status == OK) {
            connected(events);
        } else if (status != WOULD_BLOCK) {
            peerLost(peer);
        } else if (now - connecting >= kConnectTimeoutMs) {
            cutOff(peer, "its backlog stayed full for 2000 ms");
        } else {
            more = true;
        }
    }
    {
        // Read again because accepting may have been paused anew since the flag was cleared above;
        // without another tick nothing would resume it.
        Mutex::Autolock _l(mLock);
        if (mAcceptPaused) more = true;
    }
    return more;
}

// --- calls from the object model ---------------------------------------------------------

status_t SocketDriver::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags) {
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
    if (handle == 0) return mServiceManager->transact(code, data, reply, flags);
    // A failed synchronous call leaves the caller's reply empty; a one-way call leaves it
    // untouched.
    auto fail = [&](status_t status) {
        if (!oneWay && reply != nullptr) reply->freeData();
        return status;
    };
    int peerId = 0;
    uint64_t id = 0;
    const status_t found = mImports.lookup(handle, &peerId, &id);
    if (found != OK) return fail(found);
    // The handle may outlive its peer, so a missing peer is reported as a dead object.
    sp<Peer> peer = findPeer(peerId);
    if (peer == nullptr) return fail(DEAD_OBJECT);
    return call(peer, id, code, data, reply, flags);
}

void SocketDriver::acquireHandle(int32_t handle) {
    if (handle != 0) mImports.acquire(handle);
}

void SocketDriver::releaseHandle(int32_t handle) {
    if (handle == 0) return;
    ImportTable::Release release;
    // The table fills in `release` and returns true when the peer has to be told; the message is
    // sent after the table's call has returned.
    if (mImports.release(handle, &release)) sendRelease(release);
}

status_t SocketDriver::requestDeathNotification(int32_t handle, const wp<BpBinder>& proxy) {
    // The service manager lives in this process: it dies with it.
    if (handle == 0) return OK;
    return mImports.linkToDeath(handle, proxy);
}

void SocketDriver::clearDeathNotification(int32_t handle, BpBinder* proxy) {
    if (handle == 0) return;
    // Holds the removed weak references until this method ends, so they are let go after the
    // table's call has returned.
    std::vector<wp<BpBinder>> dropped = mImports.unlinkToDeath(handle, proxy);
}

bool SocketDriver::isHandleDead(int32_t handle) {
    return handle != 0 && mImports.isDead(handle);
}

// --- the service manager ------------------------------------------------------------------

status_t SocketDriver::addService(const String16& name16, const sp<IBinder>& service) {
    const String8 name8(name16);
    // The length is passed so that a zero character inside the name reaches the validity check
    // instead of cutting the name short.
    const std::string name(name8.c_str(), name8.size());
    if (service == nullptr || !ServiceDirectory::isValidName(name)) return BAD_VALUE;
    status_t status = ensureStarted();
    if (status != OK) return status;
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        // Copied so that publish runs without mLock.
        address = mAddress;
    }
    return mRegistry->publish(name, service, address);
}

sp<IBinder> SocketDriver::checkService(const String16& name16) {
    const String8 name8(name16);
    const std::string name(name8.c_str(), name8.size());
    if (!ServiceDirectory::isValidName(name)) return nullptr;
    // A service of this process is returned directly, without starting the transport or asking a
    // peer.
    sp<IBinder> own = mRegistry->published(name);
    if (own != nullptr) return own;
    if (ensureStarted() != OK) return nullptr;
    std::string address;
    if (mDirectory.lookup(name, &address) != OK) return nullptr;
    sp<Peer> peer = peerAt(address);
    // After a lookup that timed out, the next one returns null here while the peer is still
    // silent, rather than waiting another 2000 ms.
    if (peer == nullptr || !recoverStalled(peer)) return nullptr;
    Parcel data, reply;
    data.writeString16(name16);
    // Object kRegistryId at the peer is its own registry. An error or a timeout ends as null, the
    // same result as an unknown name.
    if (call(peer, wire::kRegistryId, ServiceRegistry::kLookup, data, &reply, 0,
             kLookupTimeoutMs) != OK) {
        return nullptr;
    }
    return reply.readStrongBinder();
}

std::vector<String16> SocketDriver::listServices() {
    std::vector<String16> names;
    if (ensureStarted() != OK) return names;
    // Names come from the directory alone; no owner is asked whether it still answers.
    for (const std::string& name : mDirectory.list()) names.emplace_back(String16(name.c_str()));
    return names;
}

void SocketDriver::removeOwnFiles() {
    const std::vector<std::string> names = mRegistry->names();
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
    }
    // The locks stay held until the process is gone, so no one takes a
    // name meanwhile; a publisher checks that it locked the named file.
    mDirectory.remove(names, address);
}

} // namespace android
