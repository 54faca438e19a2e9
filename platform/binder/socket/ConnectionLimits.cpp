// Admits or refuses incoming connections and decides which of them may be read, using tables by
// connection id, pid and uid under one lock. An id enters through admit(); for an id not in the
// table the other calls do nothing, and mayRead() says yes. Ids that mayRead() holds back wait in
// their process's parked list until account() or retire() moves them into the caller's list.
// mOverShare lets mayRead() answer without the lock while no process is at its share.
#define LOG_TAG "SocketDriver"

#include "ConnectionLimits.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>

#include <log/log.h>

namespace android {

namespace {

int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

ConnectionLimits::Values capped(ConnectionLimits::Values values) {
    // Descriptors must be left for everything else the process does.
    struct rlimit limit;
    // The soft limit is read once, at construction: with 1024 descriptors the default of 2048
    // connections becomes 512. An unlimited or unreadable limit leaves the value as given.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        values.connections = std::min<size_t>(values.connections, limit.rlim_cur / 2);
    }
    return values;
}

} // namespace

ConnectionLimits::ConnectionLimits() : ConnectionLimits(Values()) {}

ConnectionLimits::ConnectionLimits(const Values& values) : mValues(capped(values)) {}

bool ConnectionLimits::shouldLog_l(Bite& bite, pid_t pid, size_t* others) {
    const int64_t now = monotonicMs();
    // Refusals of one pid at 5000, 5400 and 6100 ms are logged, counted, then logged with others =
    // 1. Another pid logs at once and reports the count so far. A negative lastLogMs means nothing
    // has been logged yet.
    if (bite.lastLogMs >= 0 && now - bite.lastLogMs < 1000 && pid == bite.lastPid) {
        bite.unlogged++;
        return false;
    }
    bite.lastLogMs = now;
    bite.lastPid = pid;
    *others = bite.unlogged;
    bite.unlogged = 0;
    return true;
}

bool ConnectionLimits::admit(uint64_t id, pid_t pid, uid_t uid) {
    Mutex::Autolock _l(mLock);
    size_t others = 0;
    if (mConnections.size() >= mValues.connections) {
        if (shouldLog_l(mTotalBite, pid, &others)) {
            ALOGE("refusing a connection from pid %d: %zu connections are open, at most %zu "
                  "(%zu more refused since the last line)",
                  static_cast<int>(pid), mConnections.size(), mValues.connections, others);
        }
        return false;
    }
    Process& process = mProcesses[pid];
    if (process.connections >= mValues.connectionsPerProcess) {
        if (shouldLog_l(mPerProcessBite, pid, &others)) {
            ALOGE("refusing a connection from pid %d: it has %zu, at most %zu per process "
                  "(%zu more refused since the last line)",
                  static_cast<int>(pid), process.connections, mValues.connectionsPerProcess, others);
        }
        return false;
    }
    size_t& pending = mHelloPending[uid];
    if (pending >= mValues.helloPendingPerUser) {
        if (shouldLog_l(mHelloBite, pid, &others)) {
            ALOGE("refusing a connection from pid %d: uid %u has %zu connections that have not "
                  "said hello, at most %zu (%zu more refused since the last line)",
                  static_cast<int>(pid), static_cast<unsigned>(uid), pending,
                  mValues.helloPendingPerUser, others);
        }
        return false;
    }
    // The counts rise only after all three limits have passed, and retire() takes them back.
    pending++;
    process.connections++;
    Connection& conn = mConnections[id];
    conn.pid = pid;
    conn.uid = uid;
    return true;
}

void ConnectionLimits::helloDone(uint64_t id) {
    Mutex::Autolock _l(mLock);
    auto it = mConnections.find(id);
    // A repeated call stops here, and the cleared flag keeps retire() from lowering the user's
    // count a second time.
    if (it == mConnections.end() || !it->second.helloPending) return;
    it->second.helloPending = false;
    auto pending = mHelloPending.find(it->second.uid);
    if (pending != mHelloPending.end() && --pending->second == 0) mHelloPending.erase(pending);
}

void ConnectionLimits::update_l(Process& process) {
    const bool over = process.held >= mValues.bufferedPerProcess;
    // Only a crossing moves mOverShare, so it counts processes, not updates. Holding exactly the
    // share is already over.
    if (over == process.overShare) return;
    process.overShare = over;
    if (over) {
        mOverShare.fetch_add(1);
    } else {
        mOverShare.fetch_sub(1);
    }
}

void ConnectionLimits::release_l(Process& process, std::vector<uint64_t>* resume) {
    if (process.held >= mValues.bufferedPerProcess || process.parked.empty()) return;
    resume->insert(resume->end(), process.parked.begin(), process.parked.end());
    process.parked.clear();
}

void ConnectionLimits::account(uint64_t id, size_t bufferBytes, size_t descriptors,
                               std::vector<uint64_t>* resume) {
    Mutex::Autolock _l(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    Connection& conn = it->second;
    Process& process = mProcesses[conn.pid];
    // With the default cost of 16384, 4096 bytes and 2 descriptors count as 36864. This replaces
    // the connection's old figure, so process.held stays the sum over its connections and the
    // subtraction cannot wrap.
    const size_t held = bufferBytes + descriptors * mValues.descriptorCost;
    process.held = process.held - conn.held + held;
    const bool less = held < conn.held;
    conn.held = held;
    update_l(process);
    if (less) release_l(process, resume);
}

bool ConnectionLimits::mayRead(uint64_t id, bool inFrame) {
    if (mOverShare.load() == 0) return true;
    Mutex::Autolock _l(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return true;
    const Connection& conn = it->second;
    Process& process = mProcesses[conn.pid];
    if (process.held < mValues.bufferedPerProcess) return true;
    // With a share of 16 MiB and 18 held, 5 of them here, the others hold 13, so a begun frame may
    // go on. Without this, a lone frame larger than the share could never be finished.
    if (inFrame && process.held - conn.held < mValues.bufferedPerProcess) return true;
    if (std::find(process.parked.begin(), process.parked.end(), id) == process.parked.end()) {
        process.parked.push_back(id);
    }
    size_t others = 0;
    if (shouldLog_l(mBufferedBite, conn.pid, &others)) {
        ALOGW("pid %d holds %zu bytes in frames not yet whole, at most %zu: reading from it "
              "waits (%zu more waits since the last line)",
              static_cast<int>(conn.pid), process.held, mValues.bufferedPerProcess, others);
    }
    return false;
}

void ConnectionLimits::retire(uint64_t id, std::vector<uint64_t>* resume) {
    Mutex::Autolock _l(mLock);
    auto it = mConnections.find(id);
    if (it == mConnections.end()) return;
    // A copy, because the entry is erased next and its fields are still needed.
    const Connection conn = it->second;
    mConnections.erase(it);
    if (conn.helloPending) {
        auto pending = mHelloPending.find(conn.uid);
        if (pending != mHelloPending.end() && --pending->second == 0) mHelloPending.erase(pending);
    }
    auto p = mProcesses.find(conn.pid);
    if (p == mProcesses.end()) return;
    Process& process = p->second;
    process.connections--;
    process.held -= conn.held;
    // Runs before the process entry can be erased, while its overShare flag can still be taken out
    // of mOverShare.
    update_l(process);
    // The id leaves the parked list before any hand-back, so the caller is not told to resume the
    // connection it is retiring.
    process.parked.erase(std::remove(process.parked.begin(), process.parked.end(), id),
                         process.parked.end());
    if (process.connections == 0) {
        resume->insert(resume->end(), process.parked.begin(), process.parked.end());
        mProcesses.erase(p);
        return;
    }
    release_l(process, resume);
}

} // namespace android
