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
// Incoming connections are served by the binder threads of the EventLoop,
// which assemble frames as their bytes arrive and run each whole one; the
// thread that runs a transaction writes its reply. No pool thread ever
// waits for one peer: a frame half sent costs a buffer, a reply or an
// event the peer does not take waits in the connection's writer, and a
// connection to a full backlog is tried again from the timer. A peer that
// takes nothing for 2 s, whose backlog stays full for 2 s, or whose frame
// stays unfinished for 5 s is cut off. What incoming connections may hold
// is bounded by process (ConnectionLimits).
//
// References are counted per peer, as the peer sent them: a release
// carries the number of copies received, so a copy sent again while a
// release is in flight never frees the object early. Every field read from
// a peer is checked; a peer that sends anything malformed is cut off and
// treated as dead, and everyone else is served on.
//
// Made by ProcessState; thread-safe. No lock is held while an object, a
// recipient or a socket that may wait is called.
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
#include "Connection.h"
#include "ConnectionLimits.h"
#include "EventLoop.h"
#include "ImportTable.h"
#include "ObjectTranslator.h"
#include "Peer.h"
#include "ServiceDirectory.h"
#include "ServiceRegistry.h"

namespace android {

class SocketDriver : public BinderDriver, private EventLoop::Handler {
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

    // Our calls connections to one peer, at most.
    static constexpr size_t kMaxCallsPerPeer = 63;
    // Once a frame has begun, the rest must arrive within this time.
    static constexpr int kFrameTimeoutMs = 5000;
    // An incoming connection must say hello within this time.
    static constexpr int kHelloTimeoutMs = 2000;
    // A peer that takes none of what waits for it for this long, or whose
    // backlog stays full for this long, is cut off.
    static constexpr int kWriteTimeoutMs = 2000;
    static constexpr int kConnectTimeoutMs = 2000;
    // A peer that has exited is marked dead at the latest this long after,
    // even while a call it made before still runs.
    static constexpr int kExitDrainMs = 2000;
    // How long a service lookup waits for the publishing process.
    static constexpr int kLookupTimeoutMs = 2000;
    // How long an exiting process waits for its peers to take what it sent.
    static constexpr int kExitFlushMs = 1000;
    // A thread that answered a call waits this long for the next on the
    // same connection before it goes back to the pool.
    static constexpr int kLingerMs = 3;

protected:
    ~SocketDriver() override;

private:
    // --- set-up (SocketDriver.cpp) -------------------------------------------
    // Opens the directory, listens, and starts the pool; once. OK or why it
    // cannot (logged once).
    status_t ensureStarted();
    // At exit: what waits for peers goes out (for at most kExitFlushMs),
    // and this process's files go.
    static void atExit(void* self);

    // EventLoop::Handler (SocketServing.cpp, SocketDriver.cpp).
    void onEvent(uint64_t key, uint32_t events) override;
    bool onTick() override;

    // --- peers and connections (SocketPeers.cpp) ------------------------------
    sp<Peer> findPeer(int id);
    // The live peer at `address`, its events connection begun when this
    // process has none; null when it cannot be reached.
    sp<Peer> peerAt(const std::string& address);
    // The peer at `address`, made (and its process watched) when new; null
    // when its process has gone or another pid holds the address.
    sp<Peer> addPeer_l(const std::string& address, pid_t pid) REQUIRES(mLock);
    // A calls connection of ours, connected (bounded) and introduced.
    status_t openCallsConnection(const sp<Peer>& peer, sp<Connection>* out);
    // The peer's events connection, made when there is none; never waits.
    status_t eventsConnection(const sp<Peer>& peer, sp<Connection>* out);
    // An events connection of ours that could connect: watched from now.
    void connected(const sp<Connection>& conn);
    void watch(const sp<Connection>& conn, uint32_t events);
    // Watches the connection again for what it needs now.
    void rearm(const sp<Connection>& conn);
    void rearm_l(const sp<Connection>& conn) REQUIRES(conn->writeLock);
    void rearmIds(const std::vector<uint64_t>& ids);
    // What the connection's reader holds, for the limits.
    void account(const sp<Connection>& conn);
    // Queues a frame on the peer's events connection. OK; DEAD_OBJECT once
    // the peer is gone. With `mayWait`, returns once the socket has taken
    // the frame.
    status_t sendEvent(const sp<Peer>& peer, const std::vector<uint8_t>& bytes,
                       const std::vector<int>& fds, bool mayWait);
    // Waits until the socket has taken what was given to the connection's
    // writer so far, or until `deadlineMs` (monotonic; 0: none). OK;
    // DEAD_OBJECT when the peer was lost first; TIMED_OUT.
    status_t waitWritten(const sp<Connection>& conn, int64_t deadlineMs = 0);
    // waitWritten for every peer's events connection.
    void flushAll(int64_t deadlineMs);
    // Writes what waits on `conn` as far as the socket takes it. Whether
    // nothing waits any more (false also once the connection is closed).
    bool flushWriter(const sp<Connection>& conn);
    void sendRelease(const ImportTable::Release& release);

    // The peer's process has exited (or it closed a connection between
    // frames): the one-way calls and releases it wrote before are handled
    // first, in order, then it is lost; at the latest kExitDrainMs later.
    void peerExited(const sp<Peer>& peer);
    // Handles what is left on a claimed events connection. False when the
    // peer was cut off or lost meanwhile.
    bool drain(const sp<Connection>& conn);
    // The peer is gone or cut off: its connections are shut, its objects
    // die (recipients told on a binder thread), its references go.
    void peerLost(const sp<Peer>& peer);
    // One log line, then peerLost.
    void cutOff(const sp<Peer>& peer, const char* why);
    // An incoming connection without a peer is closed (one log line unless
    // `why` is null).
    void drop(const sp<Connection>& conn, const char* why);
    // Removes a connection from the watched table and shuts it.
    void retire(const sp<Connection>& conn, std::vector<uint64_t>* resume);

    // --- serving (SocketServing.cpp) ----------------------------------------------
    void accept();
    // Serves what arrived on an incoming connection.
    void serve(const sp<Connection>& conn);
    // serve with the claim held: whether to watch the connection again;
    // *ended is the peer when it closed the connection.
    bool serveClaimed(const sp<Connection>& conn, sp<Peer>* ended);
    void onEventsConnection(const sp<Connection>& conn, uint32_t events);
    // A frame that arrived outside a call of this thread.
    bool handleFrame(const sp<Connection>& conn, wire::ReceivedFrame& in);
    bool handleHello(const sp<Connection>& conn, const wire::Frame& frame);
    // Runs one incoming transaction and, unless one-way, answers it: through
    // the connection's writer (`queueReply`, for a pool thread that goes
    // back to the pool) or by a bounded wait (a thread that reads the same
    // connection next). False when the peer was cut off.
    bool runTransaction(const sp<Connection>& conn, wire::ReceivedFrame& in, bool queueReply);

    // --- calls (SocketCalls.cpp) --------------------------------------------------
    // A synchronous or one-way call to object `target` of `peer`. With
    // `replyTimeoutMs` >= 0 (service lookups), TIMED_OUT (logged) when no
    // answer began by then; calls made for the application wait as long as
    // the peer takes.
    status_t call(const sp<Peer>& peer, uint64_t target, uint32_t code, const Parcel& data,
                  Parcel* reply, uint32_t flags, int replyTimeoutMs = -1);
    // Encodes a frame for `peer`. OK; an encoding error (see
    // ObjectTranslator::encode); FAILED_TRANSACTION when too large.
    status_t encodeFrame(const sp<Peer>& peer, uint16_t type, uint64_t target, uint32_t code,
                         uint32_t flags, const Parcel& parcel, std::vector<uint8_t>* bytes,
                         std::vector<int>* fds);
    // Writes a frame on a connection this thread alone uses now, waiting
    // while the peer takes nothing for at most kWriteTimeoutMs. OK; else
    // DEAD_OBJECT, the peer lost or cut off.
    status_t writeOwn(const sp<Connection>& conn, const sp<Peer>& peer,
                      const std::vector<uint8_t>& bytes, const std::vector<int>& fds);
    // Before a lookup at `peer`: reads the late answer of one that timed
    // out and gives its connection back. False while the peer is silent.
    bool recoverStalled(const sp<Peer>& peer);

    ImportTable mImports;
    ServiceDirectory mDirectory;
    ConnectionLimits mLimits;
    EventLoop mLoop;
    ObjectTranslator mTranslator;
    sp<IBinder> mServiceManager;     // handle 0, in this process
    sp<ServiceRegistry> mRegistry;   // what peers reach as object kRegistryId
    sp<DeliveryQueue> mNotices;      // death notices, on a binder thread of their own

    // Never held together with a peer's lock.
    mutable Mutex mLock;
    bool mStarted GUARDED_BY(mLock) = false;
    status_t mStartStatus GUARDED_BY(mLock) = OK;
    std::string mAddress GUARDED_BY(mLock);
    UniqueFd mListener GUARDED_BY(mLock);
    UniqueFd mListenerLock GUARDED_BY(mLock);
    int mListenerFd = -1;  // set once when started
    // The process ran out of descriptors: accepting waits for the timer.
    bool mAcceptPaused GUARDED_BY(mLock) = false;
    int64_t mAcceptLoggedMs GUARDED_BY(mLock) = -1;
    int mNextPeerId GUARDED_BY(mLock) = 1;
    std::atomic<uint64_t> mNextConnectionId{16};
    std::map<std::string, sp<Peer>> mPeersByAddress GUARDED_BY(mLock);
    std::map<int, sp<Peer>> mPeers GUARDED_BY(mLock);
    std::map<uint64_t, sp<Connection>> mWatched GUARDED_BY(mLock);
    // What peers lost while the process exits held; never let go of.
    std::vector<sp<IBinder>> mKeptAtExit GUARDED_BY(mLock);
    std::vector<wp<IBinder>> mKeptWeakAtExit GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_DRIVER_H
