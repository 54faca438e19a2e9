// The socket driver's peers and their connections: making them, writing
// to them without waiting on them, and losing them.
#define LOG_TAG "SocketDriver"

#include "SocketDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <binder/BpBinder.h>
#include <log/log.h>

#include "ProcessExit.h"
#include "SocketDriverInternal.h"

namespace android {

using namespace socketdriver;
using wire::FrameHeader;

namespace {

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

std::vector<uint8_t> helloFrame(const std::string& address, uint32_t kind) {
    FrameHeader hello;
    hello.type = wire::FRAME_HELLO;
    hello.flags = kind;
    hello.code = wire::kProtocolVersion;
    std::vector<uint8_t> bytes;
    wire::encodeFrame(hello, reinterpret_cast<const uint8_t*>(address.data()), address.size(), {},
                      &bytes);
    return bytes;
}

} // namespace

sp<Peer> SocketDriver::findPeer(int id) {
    Mutex::Autolock _l(mLock);
    auto it = mPeers.find(id);
    return it != mPeers.end() ? it->second : nullptr;
}

sp<Peer> SocketDriver::addPeer_l(const std::string& address, pid_t pid) {
    auto it = mPeersByAddress.find(address);
    if (it != mPeersByAddress.end()) return it->second->pid == pid ? it->second : nullptr;
    UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!process.ok()) return nullptr;  // gone already
    sp<Peer> peer = new Peer(mNextPeerId++, address, pid);
    if (mLoop.add(process.get(), kProcessWatch | static_cast<uint64_t>(peer->id), EPOLLIN) != OK) {
        return nullptr;
    }
    peer->process = std::move(process);
    mPeersByAddress[address] = peer;
    mPeers[peer->id] = peer;
    return peer;
}

sp<Peer> SocketDriver::peerAt(const std::string& address) {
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

status_t SocketDriver::openCallsConnection(const sp<Peer>& peer, sp<Connection>* out) {
    status_t status = ensureStarted();
    if (status != OK) return status;
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
    }
    const uint64_t id = mNextConnectionId++;
    // A full backlog is tried again for a while; this thread's own call
    // waits, no one else.
    UniqueFd fd;
    const int64_t start = monotonicMs();
    for (int pause = 1;; pause = std::min(pause * 2, 50)) {
        status = mDirectory.connect(peer->address, &fd);
        if (status != WOULD_BLOCK) break;
        if (monotonicMs() - start >= kConnectTimeoutMs) {
            cutOff(peer, "its backlog stayed full for 2000 ms");
            return DEAD_OBJECT;
        }
        sleepMs(pause);
    }
    if (status != OK) return DEAD_OBJECT;
    // Only its caller waits on it: reading the answer may block (writes
    // stay bounded).
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    sp<Connection> conn = new Connection(std::move(fd), id, Connection::OUT_CALLS);
    if (conn->pid != peer->pid) {
        ALOGE("the process at %s is pid %d, not %d", peer->address.c_str(),
              static_cast<int>(conn->pid), static_cast<int>(peer->pid));
        return DEAD_OBJECT;
    }
    conn->peer = peer;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        peer->all.push_back(conn);
    }
    if (writeOwn(conn, peer, helloFrame(address, wire::HELLO_CALLS), {}) != OK) return DEAD_OBJECT;
    *out = conn;
    return OK;
}

status_t SocketDriver::eventsConnection(const sp<Peer>& peer, sp<Connection>* out) {
    std::string address;
    {
        Mutex::Autolock _l(mLock);
        address = mAddress;
    }
    sp<Connection> conn;
    bool lost = false;
    bool ready = false;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return DEAD_OBJECT;
        if (peer->events != nullptr) {
            *out = peer->events;
            return OK;
        }
        // Never waits: a full backlog is tried again from the timer, and
        // what is sent meanwhile waits in the connection's writer.
        UniqueFd fd;
        const status_t status = mDirectory.connect(peer->address, &fd);
        if (status != OK && status != WOULD_BLOCK) {
            lost = true;
        } else {
            conn = new Connection(std::move(fd), mNextConnectionId++, Connection::OUT_EVENTS);
            conn->peer = peer;
            const std::vector<uint8_t> hello = helloFrame(address, wire::HELLO_EVENTS);
            Mutex::Autolock _w(conn->writeLock);
            conn->writer.queue(hello.data(), hello.size(), nullptr, 0);
            ready = status == OK;
            conn->connected = ready;
            conn->connectingSince = ready ? 0 : monotonicMs();
            peer->events = conn;
            peer->all.push_back(conn);
        }
    }
    if (lost) {
        peerLost(peer);
        return DEAD_OBJECT;
    }
    if (ready) {
        connected(conn);
    } else {
        mLoop.wantTicks();
    }
    *out = conn;
    return OK;
}

void SocketDriver::connected(const sp<Connection>& conn) {
    const sp<Peer>& peer = conn->peer;
    conn->readCredentials();
    if (conn->pid != peer->pid) {
        ALOGE("the process at %s is pid %d, not %d", peer->address.c_str(),
              static_cast<int>(conn->pid), static_cast<int>(peer->pid));
        peerLost(peer);
        return;
    }
    {
        Mutex::Autolock _w(conn->writeLock);
        if (conn->closed) return;
        conn->connected = true;
        conn->connectingSince = 0;
    }
    // Watched for the peer's death (it never writes on it), and for room
    // to write what waits.
    watch(conn, 0);
    flushWriter(conn);
    rearm(conn);
}

void SocketDriver::watch(const sp<Connection>& conn, uint32_t events) {
    {
        Mutex::Autolock _l(mLock);
        mWatched[conn->id] = conn;
    }
    if (mLoop.add(conn->fd.get(), conn->id, events) != OK) {
        ALOGE("cannot watch a connection: %s", strerror(errno));
        Mutex::Autolock _l(mLock);
        mWatched.erase(conn->id);
    }
}

void SocketDriver::rearm_l(const sp<Connection>& conn) {
    const bool waiting = conn->writer.pending() > 0;
    uint32_t events;
    if (conn->role == Connection::OUT_EVENTS) {
        events = EPOLLIN | EPOLLRDHUP | (waiting ? static_cast<uint32_t>(EPOLLOUT) : 0u);
    } else {
        // A peer that does not take its reply gets nothing more read.
        events = waiting ? static_cast<uint32_t>(EPOLLOUT) : static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP);
    }
    mLoop.rearm(conn->fd.get(), conn->id, events);
}

void SocketDriver::rearm(const sp<Connection>& conn) {
    Mutex::Autolock _w(conn->writeLock);
    if (conn->closed || !conn->connected) return;
    rearm_l(conn);
}

void SocketDriver::rearmIds(const std::vector<uint64_t>& ids) {
    for (uint64_t id : ids) {
        sp<Connection> conn;
        {
            Mutex::Autolock _l(mLock);
            auto it = mWatched.find(id);
            if (it != mWatched.end()) conn = it->second;
        }
        if (conn != nullptr) rearm(conn);
    }
}

void SocketDriver::account(const sp<Connection>& conn) {
    const size_t bytes = conn->reader.bufferBytes();
    const size_t fds = conn->reader.heldDescriptors();
    if (bytes == conn->accountedBytes && fds == conn->accountedFds) return;
    conn->accountedBytes = bytes;
    conn->accountedFds = fds;
    std::vector<uint64_t> resume;
    mLimits.account(conn->id, bytes, fds, &resume);
    rearmIds(resume);
}

status_t SocketDriver::sendEvent(const sp<Peer>& peer, const std::vector<uint8_t>& bytes,
                                 const std::vector<int>& fds, bool mayWait) {
    sp<Connection> conn;
    if (eventsConnection(peer, &conn) != OK) return DEAD_OBJECT;
    status_t status;
    bool waiting = false;
    {
        Mutex::Autolock _w(conn->writeLock);
        if (conn->closed) return DEAD_OBJECT;
        if (conn->connected) {
            status = conn->writer.send(conn->fd.get(), bytes.data(), bytes.size(), fds.data(),
                                       fds.size());
        } else {
            status = conn->writer.queue(bytes.data(), bytes.size(), fds.data(), fds.size());
        }
        if (status == OK && conn->writer.pending() > 0) {
            waiting = true;
            // Until it is connected, the backlog's deadline runs instead.
            if (conn->connected) {
                int64_t expected = 0;
                conn->stalledSince.compare_exchange_strong(expected, monotonicMs());
                rearm_l(conn);
            }
        }
    }
    if (waiting) mLoop.wantTicks();
    if (status == DEAD_OBJECT) peerLost(peer);
    if (status != OK || !waiting || !mayWait) return status;
    return waitWritten(conn);
}

status_t SocketDriver::waitWritten(const sp<Connection>& conn, int64_t deadlineMs) {
    // Until the socket has taken everything given so far (this thread's
    // frame among it), so that what a process sent before it exits is in
    // the kernel's hands; the timer cuts off a peer that takes nothing,
    // which ends the wait.
    Mutex::Autolock _w(conn->writeLock);
    const uint64_t until = conn->writer.queued();
    while (!conn->closed && conn->writer.written() < until) {
        if (deadlineMs > 0 && monotonicMs() >= deadlineMs) return TIMED_OUT;
        conn->written.waitRelative(conn->writeLock, 100 * 1000000LL);
    }
    return conn->closed && conn->writer.written() < until ? DEAD_OBJECT : OK;
}

void SocketDriver::flushCommands() {
    flushAll(0);
}

void SocketDriver::flushAll(int64_t deadlineMs) {
    std::vector<sp<Peer>> peers;
    {
        Mutex::Autolock _l(mLock);
        for (const auto& entry : mPeers) peers.push_back(entry.second);
    }
    std::vector<sp<Connection>> conns;
    for (const sp<Peer>& peer : peers) {
        Mutex::Autolock _p(peer->lock);
        if (peer->events != nullptr) conns.push_back(peer->events);
    }
    for (const sp<Connection>& conn : conns) waitWritten(conn, deadlineMs);
}

bool SocketDriver::flushWriter(const sp<Connection>& conn) {
    bool lost = false;
    {
        Mutex::Autolock _w(conn->writeLock);
        if (conn->closed) return false;
        if (!conn->connected || conn->writer.pending() == 0) return conn->writer.pending() == 0;
        bool progressed = false;
        if (conn->writer.flush(conn->fd.get(), &progressed) == DEAD_OBJECT) {
            lost = true;
        } else if (conn->writer.pending() == 0) {
            conn->stalledSince.store(0);
        } else if (progressed || conn->stalledSince.load() == 0) {
            // The peer's 2 s run from the last byte it took.
            conn->stalledSince.store(monotonicMs());
        }
        conn->written.broadcast();
        if (!lost && conn->writer.pending() > 0) return false;
    }
    if (lost) peerLost(conn->peer);
    return !lost;
}

void SocketDriver::sendRelease(const ImportTable::Release& release) {
    sp<Peer> peer = findPeer(release.peer);
    if (peer == nullptr) return;
    FrameHeader header;
    header.type = wire::FRAME_RELEASE;
    header.code = release.count;
    header.target = release.id;
    std::vector<uint8_t> bytes;
    wire::encodeFrame(header, nullptr, 0, {}, &bytes);
    // Never waits: a release is owed whatever the peer does.
    sendEvent(peer, bytes, {}, false);
}

// --- death --------------------------------------------------------------------------------

void SocketDriver::peerExited(const sp<Peer>& peer) {
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return;
        if (peer->exitSince == 0) peer->exitSince = monotonicMs();
    }
    // What it wrote before is handled by whichever thread holds each of its
    // events connections; a connection held elsewhere (a call it made
    // still runs) is drained by that thread when it lets go, which calls
    // here again. The timer marks the peer dead at the latest
    // kExitDrainMs after its exit.
    std::vector<sp<Connection>> events;
    {
        Mutex::Autolock _l(peer->lock);
        events = peer->inEvents;
    }
    bool held = false;
    for (const sp<Connection>& conn : events) {
        if (!conn->claim()) {
            held = true;
            continue;
        }
        const bool alive = drain(conn);
        conn->unclaim();
        if (!alive) return;
    }
    if (held) {
        // A holder that let go just now found the exit before we did.
        for (const sp<Connection>& conn : events) {
            if (conn->claimed.load()) {
                mLoop.wantTicks();
                return;
            }
        }
        peerExited(peer);
        return;
    }
    peerLost(peer);
}

bool SocketDriver::drain(const sp<Connection>& conn) {
    for (;;) {
        wire::ReceivedFrame in;
        const char* why = nullptr;
        status_t status = conn->reader.next(&in, &why);
        if (status == OK) {
            account(conn);
            if (!handleFrame(conn, in)) return false;
            continue;
        }
        if (status == WOULD_BLOCK) {
            status = conn->reader.receive(conn->fd.get(), &why);
            account(conn);
            if (status == OK) continue;
            // All of it read (what ends inside a frame is lost with it).
            if (status == WOULD_BLOCK || status == DEAD_OBJECT) return true;
        }
        cutOff(conn->peer, why);
        return false;
    }
}

void SocketDriver::peerLost(const sp<Peer>& peer) {
    if (peer == nullptr) return;
    std::vector<sp<Connection>> conns;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return;
        peer->dead = true;
        conns.swap(peer->all);
        peer->inEvents.clear();
        peer->idle.clear();
        peer->events.clear();
        peer->stalled.clear();
        peer->idleChanged.broadcast();
    }
    std::vector<sp<IBinder>> exports;
    std::vector<wp<IBinder>> released;
    peer->exports.close(&exports, &released);
    {
        Mutex::Autolock _l(mLock);
        auto it = mPeersByAddress.find(peer->address);
        if (it != mPeersByAddress.end() && it->second == peer) mPeersByAddress.erase(it);
        mPeers.erase(peer->id);
    }
    if (peer->process.ok()) mLoop.remove(peer->process.get());
    std::vector<uint64_t> resume;
    for (const sp<Connection>& conn : conns) {
        {
            // Whatever waits for it is dropped, and writers waiting wake.
            Mutex::Autolock _w(conn->writeLock);
            conn->closed = true;
            conn->writer.clear();
            conn->stalledSince.store(0);
            conn->written.broadcast();
        }
        // Wakes every thread blocked on it; the descriptor closes when the
        // last user lets go.
        retire(conn, &resume);
    }
    rearmIds(resume);
    std::vector<sp<BpBinder>> notices = mImports.peerDied(peer->id);
    if (processexit::exiting()) {
        // Kept for good: see ProcessExit.h.
        Mutex::Autolock _l(mLock);
        for (sp<IBinder>& object : exports) mKeptAtExit.push_back(std::move(object));
        for (wp<IBinder>& object : released) mKeptWeakAtExit.push_back(std::move(object));
        for (sp<BpBinder>& proxy : notices) mKeptAtExit.push_back(std::move(proxy));
        exports.clear();
        released.clear();
        return;
    }
    for (sp<BpBinder>& proxy : notices) {
        sp<BpBinder> target = std::move(proxy);
        // A notice still queued when exit begins runs no recipient either.
        mNotices->post([this, target]() mutable {
            if (processexit::exiting()) {
                Mutex::Autolock _l(mLock);
                mKeptAtExit.push_back(std::move(target));
                return;
            }
            target->sendObituary();
        });
    }
    // The references the peer held (exports) go here, with no lock held.
}

void SocketDriver::cutOff(const sp<Peer>& peer, const char* why) {
    if (peer == nullptr) return;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return;
    }
    ALOGE("cutting off pid %d (%s): %s", static_cast<int>(peer->pid), peer->address.c_str(),
          why != nullptr ? why : "malformed message");
    peerLost(peer);
}

void SocketDriver::drop(const sp<Connection>& conn, const char* why) {
    if (why != nullptr) {
        ALOGE("dropping a connection from pid %d: %s", static_cast<int>(conn->pid), why);
    }
    std::vector<uint64_t> resume;
    retire(conn, &resume);
    rearmIds(resume);
}

void SocketDriver::retire(const sp<Connection>& conn, std::vector<uint64_t>* resume) {
    bool watched;
    {
        Mutex::Autolock _l(mLock);
        watched = mWatched.erase(conn->id) != 0;
    }
    if (watched) mLoop.remove(conn->fd.get());
    conn->since.store(0);
    mLimits.retire(conn->id, resume);
    shutdown(conn->fd.get(), SHUT_RDWR);
}

} // namespace android
