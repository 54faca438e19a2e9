// What the units of the socket driver share and nobody else needs: the
// keys of its epoll registrations, the clock its deadlines use, and the
// calls the current thread is inside of.
#ifndef ANDROID_BINDER_SOCKET_DRIVER_INTERNAL_H
#define ANDROID_BINDER_SOCKET_DRIVER_INTERNAL_H

#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

namespace android {
namespace socketdriver {

// Epoll keys: the loop's timer is 0, the listening socket 1, a peer's
// process descriptor this bit and the peer's id; connections have ids from
// 16 up.
constexpr uint64_t kListenerKey = 1;
constexpr uint64_t kProcessWatch = uint64_t(1) << 63;

inline int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The pid an address names ("p<pid>.<16 hex digits>", already checked).
inline pid_t addressPid(const std::string& address) {
    return static_cast<pid_t>(strtol(address.c_str() + 1, nullptr, 10));
}

// The connections this thread is inside a synchronous call on (waiting for
// a reply, or serving the peer's call), innermost last: a call to the same
// peer goes on the innermost of them, where a thread of the peer waits.
struct ActiveCall {
    void* connection;
    int peer;
};

std::vector<ActiveCall>& activeCalls();

class ActiveCallScope {
public:
    ActiveCallScope(void* connection, int peer) { activeCalls().push_back({connection, peer}); }
    ~ActiveCallScope() { activeCalls().pop_back(); }

private:
    ActiveCallScope(const ActiveCallScope&) = delete;
    ActiveCallScope& operator=(const ActiveCallScope&) = delete;
};

} // namespace socketdriver
} // namespace android

#endif // ANDROID_BINDER_SOCKET_DRIVER_INTERNAL_H
