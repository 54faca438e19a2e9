// The socket driver's binder threads at work: accepting connections,
// assembling frames as their bytes arrive and running each whole one.
#define LOG_TAG "SocketDriver"

#include "SocketDriver.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <binder/IPCThreadState.h>
#include <log/log.h>

#include "ProcessExit.h"
#include "SocketDriverInternal.h"

namespace android {

using namespace socketdriver;
using wire::Frame;
using wire::FrameHeader;
using wire::ReceivedFrame;


void SocketDriver::onEvent(uint64_t key, uint32_t events) {
    if (key == kListenerKey) {
        accept();
        return;
    }
    if ((key & kProcessWatch) != 0) {
        sp<Peer> peer = findPeer(static_cast<int>(key & ~kProcessWatch));
        if (peer != nullptr) peerExited(peer);
        return;
    }
    sp<Connection> conn;
    {
        Mutex::Autolock _l(mLock);
        auto it = mWatched.find(key);
        if (it != mWatched.end()) conn = it->second;
    }
    if (conn == nullptr) return;
    if (conn->role == Connection::OUT_EVENTS) {
        onEventsConnection(conn, events);
        return;
    }
    serve(conn);
}

void SocketDriver::accept() {
    for (;;) {
        // Blocking, but read and written without waiting (MSG_DONTWAIT)
        // except where a receive timeout bounds the wait.
        UniqueFd fd(accept4(mListenerFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.ok()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: accepting again at once would only
                // spin; the timer resumes it.
                const int error = errno;
                {
                    Mutex::Autolock _l(mLock);
                    mAcceptPaused = true;
                    const int64_t now = monotonicMs();
                    if (mAcceptLoggedMs < 0 || now - mAcceptLoggedMs >= 1000) {
                        mAcceptLoggedMs = now;
                        ALOGE("cannot accept connections for now: %s", strerror(error));
                    }
                }
                mLoop.wantTicks();
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) ALOGE("accept: %s", strerror(errno));
            break;
        }
        const uint64_t id = mNextConnectionId++;
        sp<Connection> conn = new Connection(std::move(fd), id, Connection::IN_NEW);
        // Refused (logged by the limits): it closes with `conn`.
        if (!mLimits.admit(id, conn->pid, conn->uid)) continue;
        // Its hello's deadline, set before any thread can read it.
        conn->since.store(monotonicMs());
        watch(conn, EPOLLIN | EPOLLRDHUP);
        mLoop.wantTicks();
    }
    mLoop.rearm(mListenerFd, kListenerKey, EPOLLIN);
}

void SocketDriver::onEventsConnection(const sp<Connection>& conn, uint32_t events) {
    if ((events & EPOLLOUT) != 0) flushWriter(conn);
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        // The peer never writes on a connection of ours: readable means
        // its end has closed, or a peer that breaks the protocol.
        char byte;
        ssize_t n;
        do {
            n = recv(conn->fd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            peerExited(conn->peer);
            return;
        }
        if (n > 0) {
            cutOff(conn->peer, "a frame on a connection of ours");
            return;
        }
    }
    rearm(conn);
}

void SocketDriver::serve(const sp<Connection>& conn) {
    if (!conn->claim()) return;  // another thread reads it now, and rearms it
    sp<Peer> ended;
    const bool more = serveClaimed(conn, &ended);
    // Read under the claim: a thread that said hello on it set it.
    sp<Peer> peer = conn->peer;
    conn->unclaim();
    if (more) rearm(conn);
    if (ended != nullptr) {
        peerExited(ended);
        return;
    }
    // The peer's exit was seen while this thread held the connection: what
    // is left on it is drained now.
    if (peer != nullptr && conn->role == Connection::IN_EVENTS) {
        bool exiting;
        {
            Mutex::Autolock _l(peer->lock);
            exiting = !peer->dead && peer->exitSince != 0;
        }
        if (exiting) peerExited(peer);
    }
}

bool SocketDriver::serveClaimed(const sp<Connection>& conn, sp<Peer>* ended) {
    bool answered = false;
    for (;;) {
        // A reply the peer has not taken yet: nothing more is read until it
        // has.
        if (!flushWriter(conn)) {
            Mutex::Autolock _w(conn->writeLock);
            return !conn->closed;
        }
        ReceivedFrame in;
        const char* why = nullptr;
        status_t status = conn->reader.next(&in, &why);
        if (status == OK) {
            conn->since.store(0);
            account(conn);
            if (!handleFrame(conn, in)) return false;
            answered = true;
            continue;
        }
        if (status == WOULD_BLOCK) {
            // What this process holds for frames not yet whole is bounded per
            // process: past it, reading waits for the process's other
            // connections (the limits hand this one back).
            if (!mLimits.mayRead(conn->id, conn->reader.inFrame())) {
                if (conn->reader.inFrame() && conn->since.load() == 0) {
                    conn->since.store(monotonicMs());
                    mLoop.wantTicks();
                }
                return false;
            }
            // A peer thread that calls again and again sends its next call
            // on the same connection at once: the thread that answered waits
            // for it a moment (the socket's receive timeout), which spares
            // the way through epoll and keeps one thread on one caller; only
            // while another thread waits in epoll for everyone else.
            const bool linger = answered && conn->role == Connection::IN_CALLS &&
                                !conn->reader.hasBuffered() && mLoop.idleThreads() > 0;
            answered = false;
            status = conn->reader.receive(conn->fd.get(), &why, linger);
            account(conn);
            if (status == OK) continue;
        }
        if (status == WOULD_BLOCK) {
            // The rest of a frame that has begun must come in time; until
            // then it costs a buffer, not a thread.
            if (conn->reader.inFrame() && conn->role != Connection::IN_NEW &&
                conn->since.load() == 0) {
                conn->since.store(monotonicMs());
                mLoop.wantTicks();
            }
            return true;
        }
        if (conn->peer == nullptr) {
            drop(conn, status == BAD_VALUE ? why : nullptr);
            return false;
        }
        if (status == BAD_VALUE) {
            cutOff(conn->peer, why);
        } else if (status == DEAD_OBJECT) {
            // Closed between frames: the peer has gone, and what it wrote
            // before on its other connections is still handled.
            *ended = conn->peer;
        } else {
            peerLost(conn->peer);
        }
        return false;
    }
}

bool SocketDriver::handleFrame(const sp<Connection>& conn, ReceivedFrame& in) {
    const FrameHeader& h = in.frame.header;
    switch (conn->role) {
        case Connection::IN_NEW:
            return handleHello(conn, in.frame);
        case Connection::IN_CALLS:
            if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) == 0) {
                return runTransaction(conn, in, true);
            }
            cutOff(conn->peer, h.type == wire::FRAME_REPLY ? "a reply nobody asked for"
                                                            : "unexpected frame on a calls connection");
            return false;
        case Connection::IN_EVENTS:
            if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) != 0) {
                return runTransaction(conn, in, true);
            }
            if (h.type == wire::FRAME_RELEASE) {
                sp<IBinder> dropped;
                // `dropped` goes here, with no lock held.
                if (conn->peer->exports.release(h.target, h.code, &dropped)) return true;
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
    auto refuse = [&](const char* why) {
        drop(conn, why);
        return false;
    };
    if (frame.header.type != wire::FRAME_HELLO) return refuse("no hello");
    if (frame.header.code != wire::kProtocolVersion) return refuse("another protocol version");
    const std::string address(reinterpret_cast<const char*>(frame.data), frame.dataSize);
    if (!ServiceDirectory::isValidAddress(address)) return refuse("malformed address");
    if (addressPid(address) != conn->pid) return refuse("an address that is not its own");

    sp<Peer> peer;
    {
        Mutex::Autolock _l(mLock);
        if (address == mAddress) return refuse("our own address");
        peer = addPeer_l(address, conn->pid);
    }
    if (peer == nullptr) return refuse("a process that has gone");
    const bool calls = frame.header.flags == wire::HELLO_CALLS;
    {
        Mutex::Autolock _l(peer->lock);
        if (peer->dead) return refuse("a peer already cut off");
        peer->all.push_back(conn);
        if (!calls) peer->inEvents.push_back(conn);
    }
    mLimits.helloDone(conn->id);
    conn->peer = peer;
    conn->role = calls ? Connection::IN_CALLS : Connection::IN_EVENTS;
    if (calls) {
        // How long a thread that answered waits for the next call.
        struct timeval linger = {0, kLingerMs * 1000};
        setsockopt(conn->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof(linger));
    }
    return true;
}

bool SocketDriver::runTransaction(const sp<Connection>& conn, ReceivedFrame& in, bool queueReply) {
    const sp<Peer> peer = conn->peer;
    // A process that exits serves nothing more; its peers see it go.
    if (processexit::exiting()) return false;
    const FrameHeader h = in.frame.header;
    const bool oneWay = (h.flags & IBinder::FLAG_ONEWAY) != 0;
    sp<IBinder> target;
    if (h.target == wire::kRegistryId) {
        target = mRegistry;
    } else if (peer->exports.find(h.target, &target) != OK) {
        cutOff(peer, "a call to an object id it was never given");
        return false;
    }
    Parcel request;
    const char* why = nullptr;
    if (mTranslator.decode(in, peer->id, &peer->exports, &request, &why) != OK) {
        cutOff(peer, why);
        return false;
    }
    Parcel reply;
    if (oneWay) {
        if (target != nullptr) {
            IPCThreadState::self()->dispatchTransaction(target, h.code, request, &reply, h.flags,
                                                        conn->pid, conn->uid);
        }
        return true;
    }
    // An object it released that has gone since: as on a dead node.
    status_t status = DEAD_OBJECT;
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
    // As for calls: encoded and sent before anything else runs here.
    static thread_local std::vector<uint8_t> bytes;
    std::vector<int> fds;
    if (bytes.capacity() > (256u << 10)) std::vector<uint8_t>().swap(bytes);
    status_t encoded = encodeFrame(peer, wire::FRAME_REPLY, 0, static_cast<uint32_t>(status), 0,
                                   reply, &bytes, &fds);
    if (encoded != OK) {
        if (encoded == DEAD_OBJECT) return false;
        // The reply cannot be sent as it is (an object that cannot go to
        // this peer): the caller gets the reason instead.
        Parcel empty;
        encodeFrame(peer, wire::FRAME_REPLY, 0, static_cast<uint32_t>(encoded), 0, empty, &bytes,
                    &fds);
    }
    if (!queueReply) return writeOwn(conn, peer, bytes, fds) == OK;
    status_t sent;
    bool waiting = false;
    {
        Mutex::Autolock _w(conn->writeLock);
        if (conn->closed) return false;
        sent = conn->writer.send(conn->fd.get(), bytes.data(), bytes.size(), fds.data(), fds.size());
        if (sent == OK && conn->writer.pending() > 0) {
            waiting = true;
            conn->stalledSince.store(monotonicMs());
        }
    }
    if (waiting) mLoop.wantTicks();
    if (sent != OK) {
        peerLost(peer);
        return false;
    }
    return true;
}

} // namespace android
