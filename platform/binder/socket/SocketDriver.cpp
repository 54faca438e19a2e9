#define LOG_TAG "SocketDriver"

#include "SocketDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <utils/Condition.h>
#include <utils/String8.h>

#include "SocketServiceManager.h"

namespace android {

using wire::Frame;
using wire::FrameHeader;
using wire::ObjectRecord;
using wire::ReceivedFrame;

struct SocketDriver::Connection : public RefBase {
    enum Role {
        OUT_CALLS,   // ours: our synchronous calls
        OUT_EVENTS,  // ours: our one-way calls and releases
        IN_NEW,      // the peer's, before its hello
        IN_CALLS,
        IN_EVENTS,
    };

    Connection(UniqueFd socket, uint64_t connectionId, Role connectionRole)
        : fd(std::move(socket)), id(connectionId), role(connectionRole) {
        struct ucred cred;
        socklen_t len = sizeof(cred);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            pid = cred.pid;
            uid = cred.uid;
        }
    }

    const UniqueFd fd;
    const uint64_t id;
    // The kernel's word on who is at the other end, as of connect().
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);

    // Role and peer of an incoming connection are set by the thread that
    // reads its hello; both are read only by threads that serve it, one at
    // a time under readLock. Outgoing connections have them from the start.
    Role role;
    sp<Peer> peer;
    Mutex readLock;
    wire::FrameReader reader;

    // One frame at a time on the socket.
    Mutex writeLock;
};

struct SocketDriver::Peer : public RefBase {
    Peer(int peerId, const std::string& peerAddress, pid_t peerPid)
        : id(peerId), address(peerAddress), pid(peerPid) {}

    struct Export {
        sp<IBinder> object;
        uint64_t count;  // copies sent and not yet released
    };

    const int id;
    const std::string address;
    const pid_t pid;
    // Readable once the process has exited: its death is seen even when a
    // child it forked still holds copies of its sockets.
    UniqueFd process;

    Mutex lock;
    Condition idleChanged;
    bool dead GUARDED_BY(lock) = false;
    sp<Connection> events GUARDED_BY(lock);
    std::vector<sp<Connection>> idle GUARDED_BY(lock);
    size_t calls GUARDED_BY(lock) = 0;  // our calls connections, idle or not
    // A calls connection whose lookup timed out; its late answer is read
    // (and the connection given back) before the next lookup.
    sp<Connection> stalled GUARDED_BY(lock);
    size_t incoming GUARDED_BY(lock) = 0;
    std::vector<sp<Connection>> all GUARDED_BY(lock);
    // Its events connections to us: what it wrote on them before its
    // process exited is still handled (peerExited).
    std::vector<sp<Connection>> inEvents GUARDED_BY(lock);
    std::map<uint64_t, Export> exports GUARDED_BY(lock);
    std::map<const IBinder*, uint64_t> exportIds GUARDED_BY(lock);
    uint64_t nextExportId GUARDED_BY(lock) = 1;
    // Exports the peer has released. A message of the peer that names one
    // may still be on its way on another connection than the release (the
    // peer sent it back, then let go), so such an id still finds its object
    // while something here keeps it alive.
    std::map<uint64_t, wp<IBinder>> released GUARDED_BY(lock);
    size_t pruneAt GUARDED_BY(lock) = 64;

    // Drops `count` references to export `id`. False when the peer does not
    // hold that many. The object, when it goes, is moved to *dropped.
    bool unexport_l(uint64_t exportId, uint64_t count, sp<IBinder>* dropped) REQUIRES(lock) {
        auto it = exports.find(exportId);
        if (it == exports.end() || it->second.count < count) return false;
        it->second.count -= count;
        if (it->second.count != 0) return true;
        *dropped = std::move(it->second.object);
        exportIds.erase(dropped->get());
        exports.erase(it);
        if (released.size() >= pruneAt) {
            for (auto r = released.begin(); r != released.end();) {
                if (r->second.promote() == nullptr) {
                    r = released.erase(r);
                } else {
                    ++r;
                }
            }
            pruneAt = 2 * released.size() + 64;
        }
        released[exportId] = *dropped;
        return true;
    }

    // The object of export `id`: OK (null when it was released and has
    // gone since); NAME_NOT_FOUND for an id never given to this peer.
    status_t exported_l(uint64_t exportId, sp<IBinder>* object) REQUIRES(lock) {
        auto it = exports.find(exportId);
        if (it != exports.end()) {
            *object = it->second.object;
            return OK;
        }
        if (exportId == 0 || exportId >= nextExportId) return NAME_NOT_FOUND;
        auto r = released.find(exportId);
        *object = r != released.end() ? r->second.promote() : nullptr;
        return OK;
    }

    // Held while the events connection is being made, so it is made once.
    Mutex connectLock;
};

// What peers reach as object kRegistryId: the services this process
// publishes, by name.
class SocketDriver::Registry : public BBinder {
public:
    explicit Registry(SocketDriver* driver) : mDriver(driver) {}

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        if (code != kLookup) return BBinder::onTransact(code, data, reply, flags);
        String16 name;
        if (data.readString16(&name) != OK) return BAD_VALUE;
        sp<IBinder> binder;
        {
            const String8 name8(name);
            const std::string key(name8.c_str(), name8.size());
            Mutex::Autolock _l(mDriver->mPublishLock);
            auto it = mDriver->mPublished.find(key);
            if (it != mDriver->mPublished.end()) binder = it->second.binder;
        }
        return reply->writeStrongBinder(binder);
    }

public:
    static constexpr uint32_t kLookup = IBinder::FIRST_CALL_TRANSACTION;

private:
    SocketDriver* const mDriver;
};

namespace {

constexpr uint64_t kListenerId = 1;
// Epoll ids of a peer's process descriptor: this bit and the peer's id.
constexpr uint64_t kProcessWatch = uint64_t(1) << 63;

// Descriptors a child forked from this process must not keep: the
// listening socket (it would keep accepting for a dead parent) and the
// publication locks (they would keep a dead parent's names published).
// Closed by the fork handler, which may take no lock.
constexpr size_t kForkClosed = 64;
std::atomic<int> gForkClosed[kForkClosed];

// The driver whose files an orderly exit removes; none in a forked child.
std::atomic<SocketDriver*> gStartedDriver{nullptr};

void closeInForkedChild() {
    // The parent's files are not the child's to remove at its exit.
    gStartedDriver.store(nullptr);
    for (std::atomic<int>& slot : gForkClosed) {
        const int fd = slot.load();
        if (fd >= 0) close(fd);
    }
}

// Set once the process has begun to exit (an atexit handler, registered
// when the transport starts, so it runs before the static destructors of
// everything loaded until then). From then on the binder threads run no
// more incoming calls, and what a lost peer held is not let go of: letting
// go could run destructors of objects whose statics are already gone.
std::atomic<bool> gExiting{false};

void markExiting() {
    gExiting.store(true);
    SocketDriver* driver = gStartedDriver.load();
    if (driver != nullptr) driver->removeOwnFiles();
}

void closeOnFork(int fd) {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::atomic<int>& slot : gForkClosed) slot.store(-1);
        pthread_atfork(nullptr, nullptr, closeInForkedChild);
    });
    for (std::atomic<int>& slot : gForkClosed) {
        int expected = -1;
        if (slot.compare_exchange_strong(expected, fd)) return;
    }
}
constexpr uint32_t kObjectFlags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;

// The connections this thread is inside a synchronous call on (waiting for
// a reply, or serving the peer's call), innermost last: a call to the same
// peer goes on the innermost of them, where a thread of the peer waits.
struct ActiveCall {
    void* connection;
    int peer;
};
thread_local std::vector<ActiveCall> tActiveCalls;

class ActiveCallScope {
public:
    ActiveCallScope(void* connection, int peer) { tActiveCalls.push_back({connection, peer}); }
    ~ActiveCallScope() { tActiveCalls.pop_back(); }

private:
    ActiveCallScope(const ActiveCallScope&) = delete;
    ActiveCallScope& operator=(const ActiveCallScope&) = delete;
};

int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

pid_t addressPid(const std::string& address) {
    return static_cast<pid_t>(strtol(address.c_str() + 1, nullptr, 10));
}

} // namespace

SocketDriver::SocketDriver()
    : mServiceManager(new SocketServiceManager(this)),
      mRegistry(new Registry(this)),
      mNotices(new DeliveryQueue(new WorkCounter(), nullptr)) {}

SocketDriver::~SocketDriver() {
    // Only reached for a driver that no ProcessState took.
    mNotices->close();
}

// --- set-up -------------------------------------------------------------------

status_t SocketDriver::ensureStarted() {
    Mutex::Autolock _l(mLock);
    if (mStarted) return mStartStatus;
    mStarted = true;
    const std::string path = ServiceDirectory::defaultPath();
    status_t status = mDirectory.open(path);
    if (status == OK) {
        mDirectory.removeStale();
        status = mDirectory.listen(&mListener, &mListenerLock, &mAddress);
    }
    if (status == OK) {
        fcntl(mListener.get(), F_SETFL, fcntl(mListener.get(), F_GETFL) | O_NONBLOCK);
        mEpoll.reset(epoll_create1(EPOLL_CLOEXEC));
        struct epoll_event ev;
        memset(&ev, 0, sizeof(ev));
        ev.events = EPOLLIN | EPOLLONESHOT;
        ev.data.u64 = kListenerId;
        if (!mEpoll.ok() || epoll_ctl(mEpoll.get(), EPOLL_CTL_ADD, mListener.get(), &ev) != 0) {
            status = -errno;
        }
    }
    if (status != OK) {
        ALOGE("the binder transport cannot start in %s: %s", path.c_str(),
              statusToString(status).c_str());
        mStartStatus = status;
        return status;
    }
    mEpollFd = mEpoll.get();
    closeOnFork(mListener.get());
    closeOnFork(mListenerLock.get());
    gStartedDriver.store(this);
    atexit(markExiting);
    // The first binder thread, so that calls and events are served even
    // when the program never starts a pool.
    spawnThread_l();
    return OK;
}

void SocketDriver::spawnThread_l() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &SocketDriver::threadMain, this) != 0) {
        ALOGE("cannot start a binder thread: %s", strerror(errno));
        return;
    }
    pthread_detach(thread);
    mThreads++;
}

void* SocketDriver::threadMain(void* arg) {
    SocketDriver* self = static_cast<SocketDriver*>(arg);
    char name[16];
    static std::atomic<int> sCount{0};
    snprintf(name, sizeof(name), "binder:%d_%d", static_cast<int>(getpid()), ++sCount);
    pthread_setname_np(pthread_self(), name);
    self->poolLoop(false);
    return nullptr;
}

void SocketDriver::poolLoop(bool /*joined*/) {
    int epollFd;
    {
        Mutex::Autolock _l(mLock);
        epollFd = mEpollFd;
    }
    for (;;) {
        mIdle.fetch_add(1);
        struct epoll_event ev;
        const int n = epoll_wait(epollFd, &ev, 1, -1);
        // Someone must be left waiting for the next call.
        if (mIdle.fetch_sub(1) == 1 && n > 0) {
            Mutex::Autolock _l(mLock);
            if (mThreads < mMaxThreads) spawnThread_l();
        }
        if (n <= 0) continue;
        if (ev.data.u64 == kListenerId) {
            accept();
            continue;
        }
        if ((ev.data.u64 & kProcessWatch) != 0) {
            sp<Peer> peer = findPeer(static_cast<int>(ev.data.u64 & ~kProcessWatch));
            if (peer != nullptr) peerExited(peer);
            continue;
        }
        sp<Connection> conn;
        {
            Mutex::Autolock _l(mLock);
            auto it = mWatched.find(ev.data.u64);
            if (it != mWatched.end()) conn = it->second;
        }
        if (conn == nullptr) continue;
        if (serve(conn)) rearm(conn);
    }
}

void SocketDriver::startThreadPool() {
    ensureStarted();
}

void SocketDriver::joinThreadPool() {
    if (ensureStarted() != OK) {
        ALOGE("joinThreadPool: the transport is not running");
        return;
    }
    poolLoop(true);
}

void SocketDriver::setThreadPoolMaxThreadCount(size_t maxThreads) {
    Mutex::Autolock _l(mLock);
    mMaxThreads = maxThreads > 0 ? maxThreads : 1;
}

void SocketDriver::flushCommands() {
    // Releases and one-way calls are written when they are made.
}

// --- connections ---------------------------------------------------------------

void SocketDriver::watch(const sp<Connection>& conn) {
    Mutex::Autolock _l(mLock);
    mWatched[conn->id] = conn;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = conn->id;
    if (epoll_ctl(mEpollFd, EPOLL_CTL_ADD, conn->fd.get(), &ev) != 0) {
        ALOGE("cannot watch a connection: %s", strerror(errno));
        mWatched.erase(conn->id);
    }
}

void SocketDriver::rearm(const sp<Connection>& conn) {
    Mutex::Autolock _l(mLock);
    if (mWatched.count(conn->id) == 0) return;
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = conn->id;
    epoll_ctl(mEpollFd, EPOLL_CTL_MOD, conn->fd.get(), &ev);
}

sp<SocketDriver::Peer> SocketDriver::findPeer(int id) {
    Mutex::Autolock _l(mLock);
    auto it = mPeers.find(id);
    return it != mPeers.end() ? it->second : nullptr;
}

sp<SocketDriver::Peer> SocketDriver::addPeer_l(const std::string& address, pid_t pid) {
    auto it = mPeersByAddress.find(address);
    if (it != mPeersByAddress.end()) return it->second->pid == pid ? it->second : nullptr;
    UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!process.ok()) return nullptr;  // gone already
    sp<Peer> peer = new Peer(mNextPeerId++, address, pid);
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    // Once: the thread that sees it may wait a while for the peer's
    // connections (peerExited).
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kProcessWatch | static_cast<uint64_t>(peer->id);
    if (epoll_ctl(mEpollFd, EPOLL_CTL_ADD, process.get(), &ev) != 0) return nullptr;
    peer->process = std::move(process);
    mPeersByAddress[address] = peer;
    mPeers[peer->id] = peer;
    return peer;
}

sp<SocketDriver::Peer> SocketDriver::peerAt(const std::string& address) {
    if (ensureStarted() != OK) return nullptr;
    sp<Peer> peer;
    {
        Mutex::Autolock _l(mLock);
        if (address == mAddress) return nullptr;
        peer = addPeer_l(address, addressPid(address));
        if (peer == nullptr) return nullptr;
    }
    sp<Connection> events;
    if (eventsConnection(peer, &events) != OK) return nullptr;
    return peer;
}

status_t SocketDriver::openConnection(const sp<Peer>& peer, uint32_t kind, sp<Connection>* out) {
    status_t status = ensureStarted();
    if (status != OK) return status;
    std::string address;
    uint64_t id;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
        id = mNextConnectionId++;
    }
    UniqueFd fd;
    status = mDirectory.connect(peer->address, &fd);
    if (status != OK) return DEAD_OBJECT;
    sp<Connection> conn = new Connection(std::move(fd), id,
                                         kind == wire::HELLO_CALLS ? Connection::OUT_CALLS
                                                                   : Connection::OUT_EVENTS);
    if (conn->pid != peer->pid) {
        ALOGE("the process at %s is pid %d, not %d", peer->address.c_str(),
              static_cast<int>(conn->pid), static_cast<int>(peer->pid));
        return DEAD_OBJECT;
    }
    conn->peer = peer;
    FrameHeader hello;
    hello.type = wire::FRAME_HELLO;
    hello.flags = kind;
    hello.code = wire::kProtocolVersion;
    std::vector<uint8_t> bytes;
    wire::encodeFrame(hello, reinterpret_cast<const uint8_t*>(address.data()), address.size(), {},
                      &bytes);
    if (wire::sendFrame(conn->fd.get(), bytes.data(), bytes.size(), nullptr, 0) != OK) {
        return DEAD_OBJECT;
    }
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        peer->all.push_back(conn);
    }
    *out = conn;
    return OK;
}

status_t SocketDriver::eventsConnection(const sp<Peer>& peer, sp<Connection>* out) {
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        if (peer->events != nullptr) {
            *out = peer->events;
            return OK;
        }
    }
    Mutex::Autolock connecting(peer->connectLock);
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        if (peer->events != nullptr) {
            *out = peer->events;
            return OK;
        }
    }
    sp<Connection> conn;
    if (openConnection(peer, wire::HELLO_EVENTS, &conn) != OK) {
        peerLost(peer);
        return DEAD_OBJECT;
    }
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        peer->events = conn;
    }
    // Watched for the peer's death; the peer never writes on it.
    watch(conn);
    *out = conn;
    return OK;
}

void SocketDriver::cutOff(const sp<Peer>& peer, const char* why) {
    ALOGE("cutting off pid %d (%s): %s", static_cast<int>(peer->pid), peer->address.c_str(),
          why != nullptr ? why : "malformed message");
    peerLost(peer);
}

void SocketDriver::peerExited(const sp<Peer>& peer) {
    std::vector<sp<Connection>> events;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return;
        events = peer->inEvents;
    }
    for (const sp<Connection>& conn : events) {
        if (!drain(conn)) return;
    }
    peerLost(peer);
}

bool SocketDriver::drain(const sp<Connection>& conn) {
    // After the thread serving it, if any, has handled the frame it holds.
    Mutex::Autolock reading(conn->readLock);
    for (;;) {
        if (!conn->reader.hasBuffered()) {
            struct pollfd pfd = {conn->fd.get(), POLLIN, 0};
            int ready;
            do {
                ready = poll(&pfd, 1, 0);
            } while (ready < 0 && errno == EINTR);
            if (ready <= 0) return true;
        }
        ReceivedFrame in;
        const char* why = nullptr;
        const status_t status =
                conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why);
        if (status == DEAD_OBJECT) return true;  // all of it read
        if (status != OK) {
            cutOff(conn->peer, why);
            return false;
        }
        if (!handleFrame(conn, in)) return false;
    }
}

void SocketDriver::peerLost(const sp<Peer>& peer) {
    std::vector<sp<Connection>> conns;
    std::map<uint64_t, Peer::Export> exports;
    std::map<uint64_t, wp<IBinder>> released;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return;
        peer->dead = true;
        conns.swap(peer->all);
        peer->inEvents.clear();
        peer->idle.clear();
        peer->events.clear();
        peer->stalled.clear();
        exports.swap(peer->exports);
        peer->exportIds.clear();
        released.swap(peer->released);
        peer->idleChanged.broadcast();
    }
    {
        Mutex::Autolock _l(mLock);
        auto it = mPeersByAddress.find(peer->address);
        if (it != mPeersByAddress.end() && it->second == peer) mPeersByAddress.erase(it);
        mPeers.erase(peer->id);
        if (peer->process.ok()) epoll_ctl(mEpollFd, EPOLL_CTL_DEL, peer->process.get(), nullptr);
        for (const sp<Connection>& conn : conns) {
            if (mWatched.erase(conn->id) != 0) {
                epoll_ctl(mEpollFd, EPOLL_CTL_DEL, conn->fd.get(), nullptr);
            }
        }
    }
    // Wakes every thread blocked on one of them; the descriptors close
    // when the last user lets go.
    for (const sp<Connection>& conn : conns) shutdown(conn->fd.get(), SHUT_RDWR);
    std::vector<sp<BpBinder>> notices = mImports.peerDied(peer->id);
    if (gExiting.load()) {
        // Kept for good: see gExiting.
        Mutex::Autolock _l(mLock);
        for (auto& entry : exports) mKeptAtExit.push_back(std::move(entry.second.object));
        for (auto& entry : released) mKeptWeakAtExit.push_back(std::move(entry.second));
        for (sp<BpBinder>& proxy : notices) mKeptAtExit.push_back(std::move(proxy));
        exports.clear();
        released.clear();
        return;
    }
    for (sp<BpBinder>& proxy : notices) {
        sp<BpBinder> target = std::move(proxy);
        // A notice still queued when exit begins runs no recipient either.
        mNotices->post([this, target]() mutable {
            if (gExiting.load()) {
                Mutex::Autolock _l(mLock);
                mKeptAtExit.push_back(std::move(target));
                return;
            }
            target->sendObituary();
        });
    }
    // The references the peer held (exports) go here, with no lock held.
}

// --- serving ---------------------------------------------------------------------

void SocketDriver::accept() {
    int listener;
    {
        Mutex::Autolock _l(mLock);
        listener = mListener.get();
    }
    for (;;) {
        UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.ok()) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                ALOGE("accept: %s", strerror(errno));
            }
            break;
        }
        uint64_t id;
        {
            Mutex::Autolock _l(mLock);
            id = mNextConnectionId++;
        }
        sp<Connection> conn = new Connection(std::move(fd), id, Connection::IN_NEW);
        watch(conn);
    }
    Mutex::Autolock _l(mLock);
    struct epoll_event ev;
    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kListenerId;
    epoll_ctl(mEpollFd, EPOLL_CTL_MOD, listener, &ev);
}

bool SocketDriver::serve(const sp<Connection>& conn) {
    sp<Peer> ended;
    const bool more = serveFrames(conn, &ended);
    // With its read lock let go of: this connection may be drained too.
    if (ended != nullptr) peerExited(ended);
    return more;
}

bool SocketDriver::serveFrames(const sp<Connection>& conn, sp<Peer>* ended) {
    Mutex::Autolock reading(conn->readLock);
    for (bool first = true;; first = false) {
        // A peer thread that calls again and again sends its next call on
        // the same connection at once: the thread that answered waits for
        // it on the socket a moment (its receive timeout), which spares the
        // way through epoll and keeps one thread on one caller; only while
        // another thread waits in epoll for everyone else.
        const bool linger = !first && !conn->reader.hasBuffered();
        if (linger && (conn->role != Connection::IN_CALLS || mIdle.load() == 0)) return true;
        ReceivedFrame in;
        const char* why = nullptr;
        const status_t status =
                conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why, linger);
        if (status == WOULD_BLOCK) return true;
        if (status != OK) {
            if (conn->peer == nullptr) {
                if (status == BAD_VALUE) {
                    ALOGE("dropping a connection from pid %d: %s", static_cast<int>(conn->pid), why);
                }
                Mutex::Autolock _l(mLock);
                if (mWatched.erase(conn->id) != 0) {
                    epoll_ctl(mEpollFd, EPOLL_CTL_DEL, conn->fd.get(), nullptr);
                }
                return false;
            }
            if (status == BAD_VALUE) {
                cutOff(conn->peer, why);
            } else if (status == DEAD_OBJECT) {
                // Closed between frames: the peer has gone, and what it
                // wrote before on its other connections is still handled.
                *ended = conn->peer;
            } else {
                peerLost(conn->peer);
            }
            return false;
        }
        if (!handleFrame(conn, in)) return false;
    }
}

bool SocketDriver::handleFrame(const sp<Connection>& conn, ReceivedFrame& in) {
    const FrameHeader& h = in.frame.header;
    switch (conn->role) {
        case Connection::IN_NEW:
            return handleHello(conn, in.frame);
        case Connection::IN_CALLS:
            if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) == 0) {
                return runTransaction(conn, in);
            }
            cutOff(conn->peer, h.type == wire::FRAME_REPLY ? "a reply nobody asked for"
                                                            : "unexpected frame on a calls connection");
            return false;
        case Connection::IN_EVENTS:
            if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) != 0) {
                return runTransaction(conn, in);
            }
            if (h.type == wire::FRAME_RELEASE) {
                sp<IBinder> dropped;
                bool held;
                {
                    // A peer already lost holds nothing here any more.
                    Mutex::Autolock _l(conn->peer->lock);
                    held = conn->peer->dead || conn->peer->unexport_l(h.target, h.code, &dropped);
                }
                // `dropped` goes here, with no lock held.
                if (held) return true;
                cutOff(conn->peer, "a release of references it does not hold");
                return false;
            }
            cutOff(conn->peer, h.type == wire::FRAME_REPLY ? "a reply nobody asked for"
                                                            : "unexpected frame on an events connection");
            return false;
        case Connection::OUT_EVENTS:
        case Connection::OUT_CALLS:
            cutOff(conn->peer, h.type == wire::FRAME_REPLY ? "a reply nobody asked for"
                                                            : "a frame on a connection of ours");
            return false;
    }
    return false;
}

bool SocketDriver::handleHello(const sp<Connection>& conn, const Frame& frame) {
    auto drop = [&](const char* why) {
        ALOGE("dropping a connection from pid %d: %s", static_cast<int>(conn->pid), why);
        Mutex::Autolock _l(mLock);
        if (mWatched.erase(conn->id) != 0) {
            epoll_ctl(mEpollFd, EPOLL_CTL_DEL, conn->fd.get(), nullptr);
        }
        return false;
    };
    if (frame.header.type != wire::FRAME_HELLO) return drop("no hello");
    if (frame.header.code != wire::kProtocolVersion) return drop("another protocol version");
    const std::string address(reinterpret_cast<const char*>(frame.data), frame.dataSize);
    if (!ServiceDirectory::isValidAddress(address)) return drop("malformed address");
    if (addressPid(address) != conn->pid) return drop("an address that is not its own");

    sp<Peer> peer;
    {
        Mutex::Autolock _l(mLock);
        if (address == mAddress) return drop("our own address");
        peer = addPeer_l(address, conn->pid);
    }
    if (peer == nullptr) return drop("a process that has gone");
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return drop("a peer already cut off");
        if (peer->incoming >= kMaxConnectionsPerPeer) return drop("too many connections");
        peer->incoming++;
        peer->all.push_back(conn);
        if (frame.header.flags != wire::HELLO_CALLS) peer->inEvents.push_back(conn);
    }
    conn->peer = peer;
    conn->role = frame.header.flags == wire::HELLO_CALLS ? Connection::IN_CALLS
                                                         : Connection::IN_EVENTS;
    if (conn->role == Connection::IN_CALLS) {
        // How long a thread that answered waits for the next call (serve).
        struct timeval linger = {0, kLingerMs * 1000};
        setsockopt(conn->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof(linger));
    }
    return true;
}

bool SocketDriver::runTransaction(const sp<Connection>& conn, ReceivedFrame& in) {
    const sp<Peer> peer = conn->peer;
    // A process that exits serves nothing more; its peers see it go.
    if (gExiting.load()) return false;
    const FrameHeader h = in.frame.header;
    const bool oneWay = (h.flags & IBinder::FLAG_ONEWAY) != 0;
    sp<IBinder> target;
    if (h.target == wire::kRegistryId) {
        target = mRegistry;
    } else if (exportedObject(peer, h.target, &target) != OK) {
        cutOff(peer, "a call to an object id it was never given");
        return false;
    }
    Parcel request;
    const char* why = nullptr;
    if (decodeParcel(in, peer, &request, &why) != OK) {
        cutOff(peer, why);
        return false;
    }
    Parcel reply;
    // An object it released that has gone since: as on a dead node.
    status_t status = DEAD_OBJECT;
    if (oneWay) {
        if (target != nullptr) {
            IPCThreadState::self()->dispatchTransaction(target, h.code, request, &reply, h.flags,
                                                        conn->pid, conn->uid);
        }
        return true;
    }
    if (target != nullptr) {
        ActiveCallScope active(conn.get(), peer->id);
        status = IPCThreadState::self()->dispatchTransaction(target, h.code, request, &reply,
                                                             h.flags, conn->pid, conn->uid);
    }
    target.clear();
    request.freeData();
    if (reply.dataSize() > kTransactionLimit) {
        ALOGE("a reply of %zu bytes exceeds the transaction limit", reply.dataSize());
        reply.freeData();
        status = FAILED_TRANSACTION;
    }
    status_t sent = sendParcel(conn, peer, wire::FRAME_REPLY, 0, static_cast<uint32_t>(status), 0,
                               reply);
    if (sent != OK && sent != DEAD_OBJECT) {
        // The reply cannot be sent as it is (an object that cannot go to
        // this peer): the caller gets the reason instead.
        Parcel empty;
        sent = sendParcel(conn, peer, wire::FRAME_REPLY, 0, static_cast<uint32_t>(sent), 0, empty);
    }
    if (sent != OK) {
        peerLost(peer);
        return false;
    }
    return true;
}

// --- calls ---------------------------------------------------------------------------

status_t SocketDriver::transact(int32_t handle, uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags) {
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
    if (handle == 0) return mServiceManager->transact(code, data, reply, flags);
    auto fail = [&](status_t status) {
        if (!oneWay && reply != nullptr) reply->freeData();
        return status;
    };
    int peerId = 0;
    uint64_t id = 0;
    const status_t found = mImports.lookup(handle, &peerId, &id);
    if (found != OK) return fail(found);
    sp<Peer> peer = findPeer(peerId);
    if (peer == nullptr) return fail(DEAD_OBJECT);
    return call(peer, id, code, data, reply, flags);
}

status_t SocketDriver::call(const sp<Peer>& peer, uint64_t target, uint32_t code,
                            const Parcel& data, Parcel* reply, uint32_t flags, int replyTimeoutMs) {
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
    auto fail = [&](status_t status) {
        if (!oneWay && reply != nullptr) reply->freeData();
        return status;
    };
    if (data.dataSize() > kTransactionLimit) return fail(FAILED_TRANSACTION);

    if (oneWay) {
        sp<Connection> events;
        if (eventsConnection(peer, &events) != OK) return DEAD_OBJECT;
        const status_t status = sendParcel(events, peer, wire::FRAME_TRANSACTION, target, code,
                                           IBinder::FLAG_ONEWAY, data);
        if (status == DEAD_OBJECT) peerLost(peer);
        return status;
    }

    // The innermost call with this peer, if any, carries this one.
    sp<Connection> conn;
    for (auto it = tActiveCalls.rbegin(); it != tActiveCalls.rend(); ++it) {
        if (it->peer == peer->id) {
            conn = static_cast<Connection*>(it->connection);
            break;
        }
    }
    const bool borrowed = conn != nullptr;
    if (!borrowed) {
        bool open = false;
        {
            Mutex::Autolock _l(peer->lock);
            for (;;) {
                if (peer->dead) return fail(DEAD_OBJECT);
                if (!peer->idle.empty()) {
                    conn = std::move(peer->idle.back());
                    peer->idle.pop_back();
                    break;
                }
                if (peer->calls < kMaxConnectionsPerPeer - 1) {
                    peer->calls++;
                    open = true;
                    break;
                }
                peer->idleChanged.wait(peer->lock);
            }
        }
        if (open) {
            const status_t status = openConnection(peer, wire::HELLO_CALLS, &conn);
            if (status != OK) {
                {
                    Mutex::Autolock _l(peer->lock);
                    peer->calls--;
                    peer->idleChanged.signal();
                }
                if (status == DEAD_OBJECT) peerLost(peer);
                return fail(status == DEAD_OBJECT ? DEAD_OBJECT : FAILED_TRANSACTION);
            }
        }
    }
    auto giveBack = [&]() {
        if (borrowed) return;
        Mutex::Autolock _l(peer->lock);
        if (!peer->dead) peer->idle.push_back(conn);
        peer->idleChanged.signal();
    };

    status_t status = sendParcel(conn, peer, wire::FRAME_TRANSACTION, target, code, 0, data);
    if (status != OK) {
        if (status == DEAD_OBJECT) {
            peerLost(peer);
        } else {
            giveBack();
        }
        return fail(status);
    }

    ActiveCallScope active(conn.get(), peer->id);
    Parcel discarded;
    Parcel* answer = reply != nullptr ? reply : &discarded;
    // A bounded wait only on a connection of its own: a late answer leaves
    // that connection out of step, so it is set aside for good (kept, so
    // that the peer does not take its closing for our death).
    const bool bounded = replyTimeoutMs >= 0 && !borrowed;
    const int64_t deadline = bounded ? monotonicMs() + replyTimeoutMs : 0;
    for (;;) {
        if (bounded && !conn->reader.hasBuffered()) {
            struct pollfd pfd = {conn->fd.get(), POLLIN, 0};
            const int64_t left = deadline - monotonicMs();
            int ready;
            do {
                ready = poll(&pfd, 1, static_cast<int>(left > 0 ? left : 0));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                ALOGE("pid %d (%s) did not answer within %d ms", static_cast<int>(peer->pid),
                      peer->address.c_str(), replyTimeoutMs);
                Mutex::Autolock _l(peer->lock);
                peer->stalled = conn;
                return fail(TIMED_OUT);
            }
        }
        ReceivedFrame in;
        const char* why = nullptr;
        status = conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why);
        if (status != OK) {
            if (status == BAD_VALUE) {
                cutOff(peer, why);
            } else {
                peerLost(peer);
            }
            return fail(DEAD_OBJECT);
        }
        const FrameHeader& h = in.frame.header;
        if (h.type == wire::FRAME_REPLY) {
            if (decodeParcel(in, peer, answer, &why) != OK) {
                cutOff(peer, why);
                return fail(DEAD_OBJECT);
            }
            status = static_cast<status_t>(h.code);
            break;
        }
        if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) == 0) {
            // The peer calls back from inside this call: served here.
            if (!runTransaction(conn, in)) return fail(DEAD_OBJECT);
            continue;
        }
        cutOff(peer, "unexpected frame while a reply was awaited");
        return fail(DEAD_OBJECT);
    }
    giveBack();
    return status;
}

status_t SocketDriver::sendParcel(const sp<Connection>& conn, const sp<Peer>& peer, uint16_t type,
                                  uint64_t target, uint32_t code, uint32_t flags,
                                  const Parcel& parcel) {
    if (parcel.dataSize() > kTransactionLimit) return FAILED_TRANSACTION;
    std::vector<ObjectRecord> records;
    std::vector<int> fds;
    status_t status = encodeObjects(parcel, peer, &records, &fds);
    if (status != OK) return status;
    FrameHeader header;
    header.type = type;
    header.flags = flags;
    header.code = code;
    header.target = target;
    static thread_local std::vector<uint8_t> bytes;
    bytes.clear();
    wire::encodeFrame(header, parcel.data(), parcel.dataSize(), records, &bytes);
    {
        Mutex::Autolock _l(conn->writeLock);
        status = wire::sendFrame(conn->fd.get(), bytes.data(), bytes.size(), fds.data(), fds.size());
    }
    if (bytes.capacity() > (256u << 10)) std::vector<uint8_t>().swap(bytes);
    if (status != OK) return DEAD_OBJECT;
    return OK;
}

void SocketDriver::sendRelease(const ImportTable::Release& release) {
    sp<Peer> peer = findPeer(release.peer);
    if (peer == nullptr) return;
    sp<Connection> events;
    if (eventsConnection(peer, &events) != OK) return;
    FrameHeader header;
    header.type = wire::FRAME_RELEASE;
    header.code = release.count;
    header.target = release.id;
    std::vector<uint8_t> bytes;
    wire::encodeFrame(header, nullptr, 0, {}, &bytes);
    status_t status;
    {
        Mutex::Autolock _l(events->writeLock);
        status = wire::sendFrame(events->fd.get(), bytes.data(), bytes.size(), nullptr, 0);
    }
    if (status != OK) peerLost(peer);
}

// --- translation -----------------------------------------------------------------------

uint64_t SocketDriver::exportObject(const sp<Peer>& peer, const sp<IBinder>& object) {
    Mutex::Autolock _l(peer->lock);
    if (peer->dead) return 0;
    auto found = peer->exportIds.find(object.get());
    if (found != peer->exportIds.end()) {
        peer->exports[found->second].count++;
        return found->second;
    }
    const uint64_t id = peer->nextExportId++;
    peer->exports[id] = Peer::Export{object, 1};
    peer->exportIds[object.get()] = id;
    return id;
}

void SocketDriver::unexport(const sp<Peer>& peer, uint64_t id, uint32_t count) {
    sp<IBinder> dropped;
    Mutex::Autolock _l(peer->lock);
    peer->unexport_l(id, count, &dropped);
}

status_t SocketDriver::exportedObject(const sp<Peer>& peer, uint64_t id, sp<IBinder>* object) {
    Mutex::Autolock _l(peer->lock);
    return peer->exported_l(id, object);
}

status_t SocketDriver::encodeObjects(const Parcel& parcel, const sp<Peer>& peer,
                                     std::vector<ObjectRecord>* records, std::vector<int>* fds) {
    const size_t count = parcel.objectsCount();
    if (count == 0) return OK;
    size_t fdCount = 0;
    for (size_t i = 0; i < count; i++) {
        const flat_binder_object* obj = parcel.objectAt(i, nullptr);
        if (obj != nullptr && obj->hdr.type == BINDER_TYPE_FD) fdCount++;
    }
    if (fdCount > wire::kMaxFds) {
        ALOGE("a transaction carries %zu descriptors; at most %zu fit", fdCount, wire::kMaxFds);
        return BAD_VALUE;
    }
    std::vector<uint64_t> exported;
    auto fail = [&](status_t status) {
        for (uint64_t id : exported) unexport(peer, id, 1);
        records->clear();
        fds->clear();
        return status;
    };
    records->reserve(count);
    for (size_t i = 0; i < count; i++) {
        size_t offset = 0;
        const flat_binder_object* obj = parcel.objectAt(i, &offset);
        if (obj == nullptr) return fail(BAD_VALUE);
        ObjectRecord record;
        record.offset = static_cast<uint32_t>(offset);
        switch (obj->hdr.type) {
            case BINDER_TYPE_BINDER: {
                if (obj->cookie == 0) {
                    record.kind = wire::OBJECT_NULL;
                    break;
                }
                sp<IBinder> local = parcel.objectBinderAt(i);
                if (local == nullptr || local->localBinder() == nullptr) return fail(BAD_VALUE);
                const uint64_t id = exportObject(peer, local);
                if (id == 0) return fail(DEAD_OBJECT);
                exported.push_back(id);
                record.kind = wire::OBJECT_SENDER;
                record.value = id;
                break;
            }
            case BINDER_TYPE_HANDLE: {
                const int32_t handle = static_cast<int32_t>(obj->handle);
                int owner = 0;
                uint64_t id = 0;
                if (handle == 0 || mImports.lookup(handle, &owner, &id) != OK) {
                    ALOGE("cannot send handle %d: %s", handle,
                          handle == 0 ? "the service manager stays in its process"
                                      : "no live object behind it");
                    return fail(BAD_VALUE);
                }
                if (owner != peer->id) {
                    ALOGE("cannot pass a proxy of another process on to pid %d",
                          static_cast<int>(peer->pid));
                    return fail(BAD_VALUE);
                }
                record.kind = wire::OBJECT_RECEIVER;
                record.value = id;
                break;
            }
            case BINDER_TYPE_FD: {
                const int fd = static_cast<int>(obj->handle);
                if (fcntl(fd, F_GETFD) < 0) {
                    ALOGE("cannot send descriptor %d: %s", fd, strerror(errno));
                    return fail(BAD_VALUE);
                }
                record.kind = wire::OBJECT_FD;
                record.value = fds->size();
                fds->push_back(fd);
                break;
            }
            default:
                ALOGE("entry %zu has type 0x%x, which cannot be sent", i, obj->hdr.type);
                return fail(BAD_VALUE);
        }
        records->push_back(record);
    }
    return OK;
}

status_t SocketDriver::decodeParcel(ReceivedFrame& in, const sp<Peer>& peer, Parcel* out,
                                    const char** why) {
    const Frame& frame = in.frame;
    std::vector<int32_t> transit;
    auto releaseTransit = [&]() {
        for (int32_t handle : transit) {
            ImportTable::Release release;
            if (mImports.release(handle, &release)) sendRelease(release);
        }
        transit.clear();
    };
    auto fail = [&](const char* reason) {
        *why = reason;
        out->freeData();
        releaseTransit();
        return BAD_VALUE;
    };
    out->freeData();
    if (out->setData(frame.data, frame.dataSize) != OK) return fail("no memory for its data");
    for (const ObjectRecord& record : frame.objects) {
        flat_binder_object obj;
        memset(&obj, 0, sizeof(obj));
        obj.flags = kObjectFlags;
        sp<IBinder> binder;
        switch (record.kind) {
            case wire::OBJECT_NULL:
                obj.hdr.type = BINDER_TYPE_BINDER;
                break;
            case wire::OBJECT_SENDER: {
                const int32_t handle = mImports.receive(peer->id, record.value);
                transit.push_back(handle);
                obj.hdr.type = BINDER_TYPE_HANDLE;
                obj.handle = static_cast<uint32_t>(handle);
                break;
            }
            case wire::OBJECT_RECEIVER: {
                if (exportedObject(peer, record.value, &binder) != OK) {
                    return fail("an object id it was never given");
                }
                obj.hdr.type = BINDER_TYPE_BINDER;
                // Released and gone since: it arrives as a null binder.
                if (binder == nullptr) break;
                BBinder* local = binder->localBinder();
                obj.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
                obj.cookie = reinterpret_cast<uintptr_t>(local);
                break;
            }
            case wire::OBJECT_FD:
                obj.hdr.type = BINDER_TYPE_FD;
                obj.cookie = 1;
                obj.handle = static_cast<uint32_t>(in.fds[record.value].release());
                break;
            default:
                return fail("an unknown object kind");
        }
        if (out->ipcAddObject(record.offset, obj, binder) != OK) {
            return fail("an object entry the Parcel refuses");
        }
    }
    out->setDataPosition(0);
    releaseTransit();
    return OK;
}

// --- reference counts and death -----------------------------------------------------------

void SocketDriver::acquireHandle(int32_t handle) {
    if (handle != 0) mImports.acquire(handle);
}

void SocketDriver::releaseHandle(int32_t handle) {
    if (handle == 0) return;
    ImportTable::Release release;
    if (mImports.release(handle, &release)) sendRelease(release);
}

status_t SocketDriver::requestDeathNotification(int32_t handle, const wp<BpBinder>& proxy) {
    // The service manager lives in this process: it dies with it.
    if (handle == 0) return OK;
    return mImports.linkToDeath(handle, proxy);
}

void SocketDriver::clearDeathNotification(int32_t handle, BpBinder* proxy) {
    if (handle == 0) return;
    std::vector<wp<BpBinder>> dropped = mImports.unlinkToDeath(handle, proxy);
}

bool SocketDriver::isHandleDead(int32_t handle) {
    return handle != 0 && mImports.isDead(handle);
}

// --- the service manager ------------------------------------------------------------------

status_t SocketDriver::addService(const String16& name16, const sp<IBinder>& service) {
    const String8 name8(name16);
    const std::string name(name8.c_str(), name8.size());
    if (service == nullptr || !ServiceDirectory::isValidName(name)) return BAD_VALUE;
    status_t status = ensureStarted();
    if (status != OK) return status;
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
    }
    sp<IBinder> replaced = service;
    {
        Mutex::Autolock _l(mPublishLock);
        auto it = mPublished.find(name);
        if (it != mPublished.end()) {
            std::swap(it->second.binder, replaced);
            return OK;
        }
        UniqueFd lock;
        status = mDirectory.publish(name, address, &lock);
        if (status != OK) return status;
        closeOnFork(lock.get());
        Publication& publication = mPublished[name];
        publication.lock = std::move(lock);
        publication.binder = service;
    }
    return OK;
}

bool SocketDriver::recoverStalled(const sp<Peer>& peer) {
    sp<Connection> conn;
    {
        Mutex::Autolock _l(peer->lock);
        conn = peer->stalled;
    }
    if (conn == nullptr) return true;
    // Still silent: the peer answers nothing now either.
    struct pollfd pfd = {conn->fd.get(), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) return false;
    ReceivedFrame in;
    const char* why = nullptr;
    status_t status = conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why);
    if (status != OK || in.frame.header.type != wire::FRAME_REPLY) {
        if (status == DEAD_OBJECT) {
            peerLost(peer);
        } else {
            cutOff(peer, status == OK ? "unexpected frame while a reply was awaited" : why);
        }
        return false;
    }
    Parcel late;
    if (decodeParcel(in, peer, &late, &why) != OK) {
        cutOff(peer, why);
        return false;
    }
    Mutex::Autolock _l(peer->lock);
    if (peer->stalled == conn) peer->stalled.clear();
    if (peer->dead) return false;
    peer->idle.push_back(conn);
    peer->idleChanged.signal();
    return true;
}

void SocketDriver::removeOwnFiles() {
    std::vector<std::string> names;
    {
        Mutex::Autolock _l(mPublishLock);
        for (const auto& entry : mPublished) names.push_back(entry.first);
    }
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
    }
    // The locks stay held until the process is gone, so no one takes a
    // name meanwhile; a publisher checks that it locked the named file.
    mDirectory.remove(names, address);
}

sp<IBinder> SocketDriver::checkService(const String16& name16) {
    const String8 name8(name16);
    const std::string name(name8.c_str(), name8.size());
    if (!ServiceDirectory::isValidName(name)) return nullptr;
    {
        Mutex::Autolock _l(mPublishLock);
        auto it = mPublished.find(name);
        if (it != mPublished.end()) return it->second.binder;
    }
    if (ensureStarted() != OK) return nullptr;
    std::string address;
    if (mDirectory.lookup(name, &address) != OK) return nullptr;
    sp<Peer> peer = peerAt(address);
    if (peer == nullptr || !recoverStalled(peer)) return nullptr;
    Parcel data, reply;
    data.writeString16(name16);
    if (call(peer, wire::kRegistryId, Registry::kLookup, data, &reply, 0, kLookupTimeoutMs) != OK) {
        return nullptr;
    }
    return reply.readStrongBinder();
}

std::vector<String16> SocketDriver::listServices() {
    std::vector<String16> names;
    if (ensureStarted() != OK) return names;
    for (const std::string& name : mDirectory.list()) names.emplace_back(String16(name.c_str()));
    return names;
}

} // namespace android
