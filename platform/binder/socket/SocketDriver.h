// SocketDriver: the BinderDriver that carries transactions between real
// processes over AF_UNIX SOCK_STREAM connections, the default driver of
// every process that does not choose another.
//
// Processes find each other through the ServiceDirectory: each listens at
// an address there, and a published service names its owner's address.
// Between two processes, the side that connects owns the connection:
//  - a calls connection carries one synchronous call at a time; the calling
//    thread takes it for the whole call and waits on it, so a call that the
//    peer makes back from inside comes to the waiting thread on the same
//    connection (nesting to any depth without deadlock);
//  - one events connection per peer carries the one-way calls (so those to
//    one object arrive in the order sent and run one at a time) and the
//    releases of references; every peer has one connection this process
//    watches, so the peer's death (the kernel closes its sockets) is seen
//    at once.
// Incoming connections are served by the binder threads of the pool: the
// thread that reads a transaction runs it and writes the reply.
//
// References are counted per peer, as the peer sent them: a release
// carries the number of copies received, so a copy sent again while a
// release is in flight never frees the object early. Every field read from
// a peer is checked; a peer that sends anything malformed is cut off and
// treated as dead, and everyone else is served on.
//
// Made by ProcessState; thread-safe. No lock is held while an object, a
// recipient or a socket is called (a connection's write lock only guards
// the write of one frame).
#ifndef ANDROID_BINDER_SOCKET_DRIVER_H
#define ANDROID_BINDER_SOCKET_DRIVER_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <binder/BinderDriver.h>
#include <binder/Parcel.h>
#include <utils/Mutex.h>
#include <utils/String16.h>

#include "../DeliveryQueue.h"
#include "../UniqueFd.h"
#include "FrameChannel.h"
#include "ImportTable.h"
#include "ServiceDirectory.h"

namespace android {

class SocketDriver : public BinderDriver {
public:
    SocketDriver();

    // BinderDriver.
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

    // The service manager behind handle 0 calls these.
    status_t addService(const String16& name, const sp<IBinder>& service);
    sp<IBinder> checkService(const String16& name);
    std::vector<String16> listServices();

    // At an orderly exit: removes this process's entries and files from
    // the directory.
    void removeOwnFiles();

    // At most this many connections from one peer are served at once;
    // further ones are closed unserved.
    static constexpr size_t kMaxConnectionsPerPeer = 64;
    // Once a frame has begun, the rest must arrive within this time.
    static constexpr int kFrameTimeoutMs = 5000;
    // How long a service lookup waits for the publishing process.
    static constexpr int kLookupTimeoutMs = 2000;
    // A thread that answered a call waits this long for the next on the
    // same connection before it goes back to the pool.
    static constexpr int kLingerMs = 3;

protected:
    ~SocketDriver() override;

private:
    struct Peer;
    struct Connection;
    class Registry;
    friend class Registry;

    // --- set-up -----------------------------------------------------------
    // Opens the directory, listens, and starts the first binder thread;
    // once. OK or why it cannot (logged once).
    status_t ensureStarted();
    void spawnThread_l() REQUIRES(mLock);
    static void* threadMain(void* arg);
    void poolLoop(bool joined);

    // --- peers and connections --------------------------------------------
    // The live peer at `address`, connecting its events connection when
    // this process has none; null when it cannot be reached.
    sp<Peer> peerAt(const std::string& address);
    sp<Peer> findPeer(int id);
    // Before a lookup at `peer`: reads the late answer of one that timed
    // out and gives its connection back. False while the peer is silent.
    bool recoverStalled(const sp<Peer>& peer);

    // The peer at `address`, made (and its process watched) when new; null
    // when its process has gone or another pid holds the address.
    sp<Peer> addPeer_l(const std::string& address, pid_t pid) REQUIRES(mLock);
    status_t openConnection(const sp<Peer>& peer, uint32_t kind, sp<Connection>* out);
    status_t eventsConnection(const sp<Peer>& peer, sp<Connection>* out);
    void watch(const sp<Connection>& conn);
    void rearm(const sp<Connection>& conn);
    // The peer is gone or cut off: its connections are shut, its objects
    // die (recipients told on a binder thread), its references go.
    void peerLost(const sp<Peer>& peer);
    // The peer's process has exited: the one-way calls and releases it
    // wrote before are handled first, in order, then it is lost. False from
    // drain when the peer was cut off or lost meanwhile.
    void peerExited(const sp<Peer>& peer);
    bool drain(const sp<Connection>& conn);
    // One log line, then peerLost.
    void cutOff(const sp<Peer>& peer, const char* why);

    // --- serving ------------------------------------------------------------
    void accept();
    // Serves what arrived on an incoming connection or an events
    // connection. False when the connection is finished.
    bool serve(const sp<Connection>& conn);
    // serve with the connection's read lock held; *ended is the peer when
    // it closed the connection.
    bool serveFrames(const sp<Connection>& conn, sp<Peer>* ended);
    // One frame that arrived outside a call of this thread.
    bool handleFrame(const sp<Connection>& conn, wire::ReceivedFrame& in);
    bool handleHello(const sp<Connection>& conn, const wire::Frame& frame);
    // Runs one incoming transaction and, unless one-way, writes its reply.
    // False when the peer was cut off.
    bool runTransaction(const sp<Connection>& conn, wire::ReceivedFrame& in);

    // --- calls ----------------------------------------------------------------
    // A synchronous or one-way call to object `target` of `peer`. With
    // `replyTimeoutMs` >= 0 (service lookups), TIMED_OUT (logged) when no
    // answer began by then; calls made for the application wait as long as
    // the peer takes.
    status_t call(const sp<Peer>& peer, uint64_t target, uint32_t code, const Parcel& data,
                  Parcel* reply, uint32_t flags, int replyTimeoutMs = -1);
    status_t sendParcel(const sp<Connection>& conn, const sp<Peer>& peer, uint16_t type,
                        uint64_t target, uint32_t code, uint32_t flags, const Parcel& parcel);
    void sendRelease(const ImportTable::Release& release);

    // --- translation ------------------------------------------------------------
    // Object entries of `parcel` as records for `peer`; exports counted.
    // BAD_VALUE for what cannot go to that peer; on an error the exports
    // made are undone.
    status_t encodeObjects(const Parcel& parcel, const sp<Peer>& peer,
                           std::vector<wire::ObjectRecord>* records, std::vector<int>* fds);
    // The Parcel a frame from `peer` carries. BAD_VALUE (with *why) for an
    // object id the peer was never given.
    status_t decodeParcel(wire::ReceivedFrame& in, const sp<Peer>& peer, Parcel* out,
                          const char** why);
    uint64_t exportObject(const sp<Peer>& peer, const sp<IBinder>& object);
    void unexport(const sp<Peer>& peer, uint64_t id, uint32_t count);
    // OK with the object (null when released and gone since);
    // NAME_NOT_FOUND for an id never given to that peer.
    status_t exportedObject(const sp<Peer>& peer, uint64_t id, sp<IBinder>* object);

    ImportTable mImports;
    ServiceDirectory mDirectory;
    sp<IBinder> mServiceManager;  // handle 0, in this process
    sp<IBinder> mRegistry;        // what peers reach as object kRegistryId
    sp<DeliveryQueue> mNotices;   // death notices, on a binder thread of their own

    mutable Mutex mLock;
    bool mStarted GUARDED_BY(mLock) = false;
    status_t mStartStatus GUARDED_BY(mLock) = OK;
    std::string mAddress GUARDED_BY(mLock);
    UniqueFd mListener GUARDED_BY(mLock);
    UniqueFd mListenerLock GUARDED_BY(mLock);
    UniqueFd mEpoll GUARDED_BY(mLock);
    int mEpollFd = -1;  // set once when started
    size_t mMaxThreads GUARDED_BY(mLock) = 15;
    size_t mThreads GUARDED_BY(mLock) = 0;
    std::atomic<size_t> mIdle{0};  // pool threads waiting in epoll
    int mNextPeerId GUARDED_BY(mLock) = 1;
    uint64_t mNextConnectionId GUARDED_BY(mLock) = 16;
    std::map<std::string, sp<Peer>> mPeersByAddress GUARDED_BY(mLock);
    std::map<int, sp<Peer>> mPeers GUARDED_BY(mLock);
    std::map<uint64_t, sp<Connection>> mWatched GUARDED_BY(mLock);
    // What peers lost while the process exits held; never let go of.
    std::vector<sp<IBinder>> mKeptAtExit GUARDED_BY(mLock);
    std::vector<wp<IBinder>> mKeptWeakAtExit GUARDED_BY(mLock);

    Mutex mPublishLock;
    struct Publication {
        UniqueFd lock;
        sp<IBinder> binder;
    };
    std::map<std::string, Publication> mPublished GUARDED_BY(mPublishLock);
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_DRIVER_H
