// Connection: one socket between this process and a peer, and what the
// driver keeps for it: who the kernel says is at the other end, what it is
// for, the frames being assembled from it and the frames waiting to go.
//
// Reading is done by whichever thread holds the connection's claim: a pool
// thread serving it, a thread draining it when the peer exits, or the
// thread whose call it carries (a calls connection of ours is never
// watched, so only its caller reads it). Writing is serialised by
// writeLock, which is held only for as long as a write that does not wait,
// and which no other connection needs.
//
// Owned through strong pointers by the peer it belongs to, by the driver's
// table of watched connections and by the threads using it.
#ifndef ANDROID_BINDER_SOCKET_CONNECTION_H
#define ANDROID_BINDER_SOCKET_CONNECTION_H

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

#include "../UniqueFd.h"
#include "FrameChannel.h"

namespace android {

struct Peer;

struct Connection : public RefBase {
    enum Role {
        OUT_CALLS,   // ours: our synchronous calls
        OUT_EVENTS,  // ours: our one-way calls and releases
        IN_NEW,      // the peer's, before its hello
        IN_CALLS,
        IN_EVENTS,
    };

    Connection(UniqueFd socket, uint64_t connectionId, Role connectionRole)
        : fd(std::move(socket)), id(connectionId), role(connectionRole) {
        readCredentials();
    }

    // The kernel's word on who is at the other end, as of connect(); read
    // again once a connection of ours that had to wait is connected.
    void readCredentials() {
        struct ucred cred;
        socklen_t len = sizeof(cred);
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            pid = cred.pid;
            uid = cred.uid;
        }
    }

    // Whether the calling thread now holds the right to read.
    bool claim() { return !claimed.exchange(true); }
    void unclaim() { claimed.store(false); }

    const UniqueFd fd;
    const uint64_t id;
    pid_t pid = -1;
    uid_t uid = static_cast<uid_t>(-1);

    // Role and peer of an incoming connection are set by the thread that
    // reads its hello, under the claim (the role is read without it);
    // outgoing connections have them from the start.
    std::atomic<Role> role;
    sp<Peer> peer;

    std::atomic<bool> claimed{false};
    wire::FrameReader reader;  // by the claim's holder
    // What the limits were last told the reader holds (by the claim's
    // holder), so that they are told only of changes.
    size_t accountedBytes = 0;
    size_t accountedFds = 0;
    // An incoming connection's deadline: since when it has waited for its
    // hello, or for the rest of a frame that has begun; 0 for none.
    std::atomic<int64_t> since{0};

    Mutex writeLock;
    // Signalled whenever frames waiting have gone out or will never go.
    Condition written;
    wire::FrameWriter writer GUARDED_BY(writeLock);
    // An events connection of ours is usable at once: what is sent before
    // the peer's full backlog lets it connect waits here.
    bool connected GUARDED_BY(writeLock) = true;
    int64_t connectingSince GUARDED_BY(writeLock) = 0;
    bool closed GUARDED_BY(writeLock) = false;
    // Since when frames have waited without the peer taking a byte; 0 when
    // nothing waits.
    std::atomic<int64_t> stalledSince{0};
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_CONNECTION_H
