// ConnectionLimits: what the processes that connect to this one may make
// it hold, counted by who the kernel says they are (SO_PEERCRED), never by
// what they say: connections per process, connections still waiting for
// their hello per user, incoming connections in all, and memory buffered
// per process for frames not yet whole. Each limit logs one line when it
// bites for a process (then at most one a second while it is the same
// process, with the count of the others).
//
// Wire-independent bookkeeping owned by the socket driver, which knows the
// connections; this knows them only by id. Thread-safe: one lock of its
// own, never held while anything is called.
#ifndef ANDROID_BINDER_SOCKET_CONNECTION_LIMITS_H
#define ANDROID_BINDER_SOCKET_CONNECTION_LIMITS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <vector>

#include <utils/Mutex.h>

namespace android {

class ConnectionLimits {
public:
    struct Values {
        // Incoming connections of one process, its hello said or not.
        size_t connectionsPerProcess = 64;
        // Incoming connections of one user that have not said hello yet.
        size_t helloPendingPerUser = 256;
        // Incoming connections in all (capped again at half the process's
        // descriptor limit).
        size_t connections = 2048;
        // What the frames not yet whole of one process may hold: buffer
        // bytes, and for each descriptor received with them this much.
        size_t bufferedPerProcess = 16u << 20;
        size_t descriptorCost = 16u << 10;
    };

    ConnectionLimits();
    explicit ConnectionLimits(const Values& values);

    const Values& values() const { return mValues; }

    // A new incoming connection `id` from (pid, uid), not yet past its
    // hello. True when admitted; false (logged) when a limit refuses it,
    // and nothing is recorded.
    bool admit(uint64_t id, pid_t pid, uid_t uid);

    // Connection `id` said its hello.
    void helloDone(uint64_t id);

    // What the reader of connection `id` holds now. Connections of the same
    // process that were held back and may read again are appended to
    // *resume.
    void account(uint64_t id, size_t bufferBytes, size_t descriptors, std::vector<uint64_t>* resume);

    // Whether connection `id` may read more now. Reading goes on while the
    // process holds less than its share; past it, a connection that has
    // begun a frame (`inFrame`) may still finish it while the others hold
    // less. When not, the connection is held back (logged) until account()
    // or retire() of its process hands it back; the caller then stops
    // reading it.
    bool mayRead(uint64_t id, bool inFrame);

    // Connection `id` is gone (unknown ids are ignored). As account() for
    // *resume.
    void retire(uint64_t id, std::vector<uint64_t>* resume);

private:
    struct Connection {
        pid_t pid = 0;
        uid_t uid = 0;
        bool helloPending = true;
        size_t held = 0;
    };
    struct Process {
        size_t connections = 0;
        size_t held = 0;
        bool overShare = false;
        std::vector<uint64_t> parked;
    };
    // A limit's log line: the first refusal of a process at once, then one
    // a second while the refusals are the same process's.
    struct Bite {
        int64_t lastLogMs = -1;
        pid_t lastPid = -1;
        size_t unlogged = 0;
    };

    // Records whether the process is past its share now.
    void update_l(Process& process) REQUIRES(mLock);
    // Hands back the parked connections once the process is under its share.
    void release_l(Process& process, std::vector<uint64_t>* resume) REQUIRES(mLock);
    // Whether to log now; *others is the count of refusals not logged.
    bool shouldLog_l(Bite& bite, pid_t pid, size_t* others) REQUIRES(mLock);

    const Values mValues;
    // Processes at or past their share: while none is, reading needs no
    // look at the tables.
    std::atomic<size_t> mOverShare{0};

    Mutex mLock;
    std::map<uint64_t, Connection> mConnections GUARDED_BY(mLock);
    std::map<pid_t, Process> mProcesses GUARDED_BY(mLock);
    std::map<uid_t, size_t> mHelloPending GUARDED_BY(mLock);
    Bite mPerProcessBite GUARDED_BY(mLock);
    Bite mHelloBite GUARDED_BY(mLock);
    Bite mTotalBite GUARDED_BY(mLock);
    Bite mBufferedBite GUARDED_BY(mLock);
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_CONNECTION_LIMITS_H
