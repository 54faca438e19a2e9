// The socket driver's outgoing calls: a synchronous call waits on a calls
// connection of its own (or on the one the peer's call came in on), a
// one-way call goes to the peer's events connection.
#define LOG_TAG "SocketDriver"

#include "SocketDriver.h"

#include <errno.h>
#include <poll.h>

#include <log/log.h>

#include "SocketDriverInternal.h"

namespace android {

using namespace socketdriver;
using wire::FrameHeader;
using wire::ObjectRecord;
using wire::ReceivedFrame;

status_t SocketDriver::encodeFrame(const sp<Peer>& peer, uint16_t type, uint64_t target,
                                   uint32_t code, uint32_t flags, const Parcel& parcel,
                                   std::vector<uint8_t>* bytes, std::vector<int>* fds) {
    if (parcel.dataSize() > kTransactionLimit) return FAILED_TRANSACTION;
    std::vector<ObjectRecord> records;
    fds->clear();
    const status_t status =
            mTranslator.encode(parcel, peer->id, peer->pid, &peer->exports, &records, fds);
    if (status != OK) return status;
    FrameHeader header;
    header.type = type;
    header.flags = flags;
    header.code = code;
    header.target = target;
    bytes->clear();
    wire::encodeFrame(header, parcel.data(), parcel.dataSize(), records, bytes);
    return OK;
}

status_t SocketDriver::writeOwn(const sp<Connection>& conn, const sp<Peer>& peer,
                                const std::vector<uint8_t>& bytes, const std::vector<int>& fds) {
    status_t status;
    {
        Mutex::Autolock _w(conn->writeLock);
        if (conn->closed) return DEAD_OBJECT;
        status = wire::sendFrame(conn->fd.get(), bytes.data(), bytes.size(), fds.data(), fds.size(),
                                 kWriteTimeoutMs);
    }
    if (status == OK) return OK;
    if (status == TIMED_OUT) {
        cutOff(peer, "it took none of what was sent to it for 2000 ms");
    } else {
        peerLost(peer);
    }
    return DEAD_OBJECT;
}

status_t SocketDriver::call(const sp<Peer>& peer, uint64_t target, uint32_t code,
                            const Parcel& data, Parcel* reply, uint32_t flags, int replyTimeoutMs) {
    const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
    auto fail = [&](status_t status) {
        if (!oneWay && reply != nullptr) reply->freeData();
        return status;
    };
    if (data.dataSize() > kTransactionLimit) return fail(FAILED_TRANSACTION);

    // Encoded, sent and done with before anything else can run on this
    // thread, so one buffer serves every call the thread makes.
    static thread_local std::vector<uint8_t> bytes;
    std::vector<int> fds;
    if (bytes.capacity() > (256u << 10)) std::vector<uint8_t>().swap(bytes);
    if (oneWay) {
        status_t status = encodeFrame(peer, wire::FRAME_TRANSACTION, target, code,
                                      IBinder::FLAG_ONEWAY, data, &bytes, &fds);
        if (status != OK) return status;
        // A pool thread never waits for a peer; any other sender returns
        // once the kernel has its call, as it would through a full socket.
        return sendEvent(peer, bytes, fds, !EventLoop::onPoolThread());
    }

    // The innermost call with this peer, if any, carries this one.
    sp<Connection> conn;
    std::vector<ActiveCall>& active = activeCalls();
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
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
                if (peer->calls < kMaxCallsPerPeer) {
                    peer->calls++;
                    open = true;
                    break;
                }
                peer->idleChanged.wait(peer->lock);
            }
        }
        if (open) {
            const status_t status = openCallsConnection(peer, &conn);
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

    status_t status = encodeFrame(peer, wire::FRAME_TRANSACTION, target, code, 0, data, &bytes, &fds);
    if (status != OK) {
        giveBack();
        return fail(status);
    }
    if (writeOwn(conn, peer, bytes, fds) != OK) return fail(DEAD_OBJECT);

    ActiveCallScope scope(conn.get(), peer->id);
    Parcel discarded;
    Parcel* answer = reply != nullptr ? reply : &discarded;
    // A bounded wait only on a connection of its own: a late answer leaves
    // that connection out of step, so it is set aside (kept, so that the
    // peer does not take its closing for our death) until the answer comes.
    const bool bounded = replyTimeoutMs >= 0 && !borrowed;
    const int64_t deadline = bounded ? monotonicMs() + replyTimeoutMs : 0;
    for (;;) {
        int begin = -1;
        if (bounded) {
            const int64_t left = deadline - monotonicMs();
            begin = static_cast<int>(left > 0 ? left : 0);
        }
        ReceivedFrame in;
        const char* why = nullptr;
        status = conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why, begin);
        if (status == WOULD_BLOCK) {
            ALOGE("pid %d (%s) did not answer within %d ms", static_cast<int>(peer->pid),
                  peer->address.c_str(), replyTimeoutMs);
            Mutex::Autolock _l(peer->lock);
            peer->stalled = conn;
            return fail(TIMED_OUT);
        }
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
            if (mTranslator.decode(in, peer->id, &peer->exports, answer, &why) != OK) {
                cutOff(peer, why);
                return fail(DEAD_OBJECT);
            }
            status = static_cast<status_t>(h.code);
            break;
        }
        if (h.type == wire::FRAME_TRANSACTION && (h.flags & IBinder::FLAG_ONEWAY) == 0) {
            // The peer calls back from inside this call: served here.
            if (!runTransaction(conn, in, false)) return fail(DEAD_OBJECT);
            continue;
        }
        cutOff(peer, "unexpected frame while a reply was awaited");
        return fail(DEAD_OBJECT);
    }
    giveBack();
    return status;
}

bool SocketDriver::recoverStalled(const sp<Peer>& peer) {
    sp<Connection> conn;
    {
        Mutex::Autolock _l(peer->lock);
        conn = peer->stalled;
    }
    if (conn == nullptr) return true;
    ReceivedFrame in;
    const char* why = nullptr;
    // Still silent: the peer answers nothing now either.
    status_t status = conn->reader.readFrame(conn->fd.get(), kFrameTimeoutMs, &in, &why, 0);
    if (status == WOULD_BLOCK) return false;
    if (status != OK || in.frame.header.type != wire::FRAME_REPLY) {
        if (status == DEAD_OBJECT) {
            peerLost(peer);
        } else {
            cutOff(peer, status == OK ? "unexpected frame while a reply was awaited" : why);
        }
        return false;
    }
    Parcel late;
    if (mTranslator.decode(in, peer->id, &peer->exports, &late, &why) != OK) {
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

} // namespace android
