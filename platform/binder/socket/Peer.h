// Peer: another process this one talks to, by the address it listens at:
// its connections both ways, the calls connections idle for the next call,
// the objects of ours it holds, and where it is on its way out.
//
// A peer lives from its first connection until it is lost (its process
// exited, or it was cut off); then it is dead for good, and a process that
// comes back at the same address is a new peer. Owned through strong
// pointers by the driver's peer tables and by its connections; any thread.
#ifndef ANDROID_BINDER_SOCKET_PEER_H
#define ANDROID_BINDER_SOCKET_PEER_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>

#include "../UniqueFd.h"
#include "Connection.h"
#include "ExportTable.h"

namespace android {

struct Peer : public RefBase {
    Peer(int peerId, const std::string& peerAddress, pid_t peerPid)
        : id(peerId), address(peerAddress), pid(peerPid) {}

    const int id;
    const std::string address;
    const pid_t pid;
    // Readable once the process has exited: its death is seen even when a
    // child it forked still holds copies of its sockets.
    UniqueFd process;

    ExportTable exports;

    Mutex lock;
    Condition idleChanged;
    bool dead GUARDED_BY(lock) = false;
    // When its exit was seen, while what it wrote before is still being
    // handled; 0 before.
    int64_t exitSince GUARDED_BY(lock) = 0;
    sp<Connection> events GUARDED_BY(lock);
    std::vector<sp<Connection>> idle GUARDED_BY(lock);
    size_t calls GUARDED_BY(lock) = 0;  // our calls connections, idle or not
    // A calls connection whose lookup timed out; its late answer is read
    // (and the connection given back) before the next lookup.
    sp<Connection> stalled GUARDED_BY(lock);
    std::vector<sp<Connection>> all GUARDED_BY(lock);
    // Its events connections to us: what it wrote on them before its
    // process exited is still handled.
    std::vector<sp<Connection>> inEvents GUARDED_BY(lock);
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_PEER_H
