// hostile_peer: a local process that misbehaves against a running capture
// service, for the soak (scripts/soak.sh), which runs one of each mode
// beside well-behaved clients. What the service owes every mode is the
// same: it goes on serving everyone else, and what the peer made it hold
// is given back once the peer has gone.
//
//   hostile_peer MODE [--seconds N] [--count N] [--source FILE]
//
// The raw modes speak the transport's wire format themselves
// (socket/WireFormat.h, socket/FrameChannel.h), as no driver of ours would;
// kept-frames is an ordinary client of the library that never lets go of a
// frame. Each mode keeps its misbehaviour up, renewing whatever the service
// cut off, until SIGTERM or SIGINT or until --seconds (default 60) have
// passed, then prints one line of what it did and exits 0. Every loop is
// bounded in count and time; a call into the service that never returns is
// cut short by the end of the process, which comes at the latest 3 s
// after the end was asked for.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IMemory.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gui/IGraphicBufferProducer.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

#include "socket/FrameChannel.h"
#include "socket/ServiceDirectory.h"
#include "socket/WireFormat.h"

namespace android {
namespace hostile {
namespace {

const char kServiceName[] = "media.mediacapture";

const char kUsage[] =
        "usage: hostile_peer MODE [--seconds N] [--count N] [--source FILE]\n"
        "\n"
        "Modes (COUNT is what --count sets):\n"
        "  half-sent    COUNT connections, renewed every 3 s, that stop one byte into\n"
        "               a frame: half after a proper hello, half without one\n"
        "  no-read      COUNT traps of each kind: a hello naming an address of ours\n"
        "               whose listen backlog is full, then a capture whose events\n"
        "               must go there; a capture that makes the service release\n"
        "               objects to an address that accepts and never reads; calls\n"
        "               sent back to back whose replies are never read\n"
        "  addresses    COUNT connections of this one process, each saying hello\n"
        "               with an address of its own\n"
        "  hello-less   COUNT connections that never say anything\n"
        "  kept-frames  a client of the library that grabs frames and keeps every\n"
        "               one it gets (at most COUNT), opening a new capture when one\n"
        "               refuses\n"
        "\n"
        "--source FILE is a media file (kept-frames needs it; no-read prepares it).\n"
        "Ends at SIGTERM, SIGINT or after --seconds (default 60), printing one line.\n";

// --- time and the end ------------------------------------------------------------------

std::atomic<bool> gStop{false};
int64_t gDeadlineMs = 0;  // constant once main has set it

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool running() {
    return !gStop.load() && nowMs() < gDeadlineMs;
}

// Sleeps for `ms`, or less when the end comes first.
void rest(int ms) {
    const int64_t until = nowMs() + ms;
    while (running()) {
        const int64_t left = until - nowMs();
        if (left <= 0) return;
        struct timespec ts = {0, static_cast<long>(std::min<int64_t>(left, 50)) * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

// What a mode did, printed as one line at the end by whichever thread ends
// the process; each mode names the four counts in its own words.
struct Tally {
    std::atomic<long> opened{0};
    std::atomic<long> set{0};
    std::atomic<long> cutOff{0};  // what the service closed or refused
    std::atomic<long> failed{0};
};
Tally gTally;
std::string gMode;
std::mutex gPrintLock;

struct Words {
    const char* mode;
    const char* opened;
    const char* set;
    const char* cutOff;
    const char* failed;
};
const Words kWords[] = {
        {"half-sent", "connections left inside a frame", nullptr, "closed by the service",
         "sends that failed"},
        {"no-read", "trap connections", "traps set", "cut off by the service", "set-ups that failed"},
        {"addresses", "addresses that said hello", nullptr, "closed by the service",
         "connects that failed"},
        {"hello-less", "silent connections", nullptr, "closed by the service",
         "connects refused (backlog full)"},
        {"kept-frames", "captures", "frames kept", "captures or grabs refused",
         "captures that did not prepare"},
};

void printAndExit() {
    {
        std::lock_guard<std::mutex> lock(gPrintLock);
        for (const Words& w : kWords) {
            if (gMode != w.mode) continue;
            printf("hostile_peer %s: %ld %s", w.mode, gTally.opened.load(), w.opened);
            if (w.set != nullptr) printf(", %ld %s", gTally.set.load(), w.set);
            printf(", %ld %s, %ld %s\n", gTally.cutOff.load(), w.cutOff, gTally.failed.load(), w.failed);
        }
        fflush(stdout);
    }
    // Binder threads and calls that never returned may still be about: the
    // process ends here without running destructors under them.
    _exit(0);
}

// Waits for SIGTERM/SIGINT or the deadline, asks the mode to end, and ends
// the process itself should the mode not have come back 3 s later.
void watchForTheEnd(sigset_t signals) {
    for (;;) {
        const int64_t left = gDeadlineMs - nowMs();
        if (left <= 0) break;
        struct timespec ts = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        const int sig = sigtimedwait(&signals, nullptr, &ts);
        if (sig > 0) break;
        if (sig < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    gStop = true;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    printAndExit();
}

// --- sockets --------------------------------------------------------------------------

std::string freshAddress() {
    uint64_t nonce = 0;
    if (getrandom(&nonce, sizeof(nonce), 0) != sizeof(nonce)) {
        nonce = static_cast<uint64_t>(nowMs()) * 6364136223846793005ull + 1442695040888963407ull;
    }
    char buffer[48];
    snprintf(buffer, sizeof(buffer), "p%d.%016llx", static_cast<int>(getpid()),
             static_cast<unsigned long long>(nonce));
    return buffer;
}

// The directory of services, opened once by main.
struct Directory {
    ServiceDirectory dir;
    int fd = -1;  // for socket paths longer than sun_path allows
    std::string serviceAddress;

    // The path to bind or connect for `address`, in the directory.
    bool socketAddress(const std::string& address, struct sockaddr_un* sun) const {
        memset(sun, 0, sizeof(*sun));
        sun->sun_family = AF_UNIX;
        std::string path = dir.path() + "/" + address;
        if (path.size() >= sizeof(sun->sun_path)) {
            path = "/proc/self/fd/" + std::to_string(fd) + "/" + address;
        }
        if (path.size() >= sizeof(sun->sun_path)) return false;
        memcpy(sun->sun_path, path.c_str(), path.size());
        return true;
    }
};
Directory gDir;

void setTimeouts(int fd, int sendMs, int receiveMs) {
    struct timeval send = {sendMs / 1000, (sendMs % 1000) * 1000};
    struct timeval receive = {receiveMs / 1000, (receiveMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof(send));
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof(receive));
}

// A connection to the process at `address` (the service's by default).
// Blocking ones wait at most 1 s to connect and to send; a non-blocking one
// fails at once when the listener's backlog is full.
UniqueFd connectTo(const std::string& address, bool nonBlocking = false) {
    struct sockaddr_un sun;
    if (!gDir.socketAddress(address, &sun)) return UniqueFd();
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!fd.ok()) return fd;
    setTimeouts(fd.get(), 1000, 1000);
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&sun), sizeof(sun)) != 0) return UniqueFd();
    return fd;
}

UniqueFd connectToService(bool nonBlocking = false) {
    return connectTo(gDir.serviceAddress, nonBlocking);
}

// Whether the other end has closed `fd` (or cut it off), looked at without
// reading anything.
bool closedByPeer(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::vector<uint8_t> helloFrame(uint32_t kind, const std::string& address) {
    wire::FrameHeader hello;
    hello.type = wire::FRAME_HELLO;
    hello.flags = kind;
    hello.code = wire::kProtocolVersion;
    std::vector<uint8_t> bytes;
    wire::encodeFrame(hello, reinterpret_cast<const uint8_t*>(address.data()), address.size(), {},
                      &bytes);
    return bytes;
}

bool sendBytes(int fd, const std::vector<uint8_t>& bytes, size_t size) {
    return wire::sendFrame(fd, bytes.data(), size, nullptr, 0) == OK;
}

// A listening address of this process in the directory, with the lock file
// that marks a live process (so no starting process removes it as stale).
struct OwnAddress {
    std::string address;
    UniqueFd lock;
    UniqueFd listener;

    bool listen(int backlog) {
        address = freshAddress();
        const std::string lockName = address + ".lk";
        lock.reset(openat(gDir.fd, lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.ok() || flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
        struct sockaddr_un sun;
        if (!gDir.socketAddress(address, &sun)) return false;
        listener.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        return listener.ok() &&
               bind(listener.get(), reinterpret_cast<struct sockaddr*>(&sun), sizeof(sun)) == 0 &&
               ::listen(listener.get(), backlog) == 0;
    }
    ~OwnAddress() {
        if (address.empty()) return;
        unlinkat(gDir.fd, address.c_str(), 0);
        unlinkat(gDir.fd, (address + ".lk").c_str(), 0);
    }
};

// --- calls over a raw connection ---------------------------------------------------------

// A calls connection of our own to the service's process, on which the
// library's proxies run (through RawRemote): this process's objects go out
// under ids it gives them, and it never answers anything.
class RawLink {
public:
    bool open(const std::string& address) {
        mSocket = connectToService();
        if (!mSocket.ok()) return false;
        const std::vector<uint8_t> hello = helloFrame(wire::HELLO_CALLS, address);
        return sendBytes(mSocket.get(), hello, hello.size());
    }
    int fd() const { return mSocket.get(); }

    // Sends a call to object `target`; unless `timeoutMs` is negative
    // (sent, its reply never read), waits that long for the reply. OK (the
    // service's status in *status), TIMED_OUT, DEAD_OBJECT, BAD_VALUE.
    status_t call(uint64_t target, uint32_t code, const Parcel& data, Parcel* reply, int timeoutMs,
                  status_t* status = nullptr) {
        std::vector<wire::ObjectRecord> records;
        std::vector<int> fds;
        for (size_t i = 0; i < data.objectsCount(); i++) {
            size_t offset = 0;
            const flat_binder_object* obj = data.objectAt(i, &offset);
            wire::ObjectRecord record;
            record.offset = static_cast<uint32_t>(offset);
            if (obj->hdr.type == BINDER_TYPE_FD) {
                record.kind = wire::OBJECT_FD;
                record.value = fds.size();
                fds.push_back(static_cast<int>(obj->handle));
            } else if (obj->hdr.type == BINDER_TYPE_BINDER && obj->cookie != 0) {
                record.kind = wire::OBJECT_SENDER;
                record.value = idOf(data.objectBinderAt(i));
            } else if (obj->hdr.type == BINDER_TYPE_BINDER) {
                record.kind = wire::OBJECT_NULL;
            } else {
                return BAD_VALUE;  // a proxy: this process holds none
            }
            records.push_back(record);
        }
        wire::FrameHeader header;
        header.type = wire::FRAME_TRANSACTION;
        header.code = code;
        header.target = target;
        std::vector<uint8_t> bytes;
        wire::encodeFrame(header, data.data(), data.dataSize(), records, &bytes);
        if (wire::sendFrame(mSocket.get(), bytes.data(), bytes.size(), fds.data(), fds.size()) != OK) {
            return DEAD_OBJECT;
        }
        if (timeoutMs < 0) return OK;
        setTimeouts(mSocket.get(), 1000, timeoutMs);
        wire::ReceivedFrame in;
        const char* why = nullptr;
        const status_t read = mReader.readFrame(mSocket.get(), timeoutMs, &in, &why, true);
        if (read == WOULD_BLOCK) return TIMED_OUT;
        if (read != OK) return read;
        if (in.frame.header.type != wire::FRAME_REPLY) return BAD_VALUE;
        mReplyObjects.clear();
        for (const wire::ObjectRecord& r : in.frame.objects) {
            if (r.kind == wire::OBJECT_SENDER) mReplyObjects.push_back(r.value);
        }
        if (reply != nullptr) reply->setData(in.frame.data, in.frame.dataSize);
        if (status != nullptr) *status = static_cast<status_t>(in.frame.header.code);
        return OK;
    }

    // The service's objects named in the last reply, by the ids it gave.
    const std::vector<uint64_t>& replyObjects() const { return mReplyObjects; }

    // The service's object published as `name`; 0 when none.
    uint64_t lookup(const char* name) {
        Parcel data, reply;
        data.writeString16(String16(name));
        if (call(wire::kRegistryId, IBinder::FIRST_CALL_TRANSACTION, data, &reply, 5000) != OK ||
            mReplyObjects.empty()) {
            return 0;
        }
        return mReplyObjects[0];
    }

private:
    uint64_t idOf(const sp<IBinder>& object) {
        auto it = mIds.find(object.get());
        if (it != mIds.end()) return it->second;
        // Kept for good: the service may name it at any time.
        mKept.push_back(object);
        return mIds[object.get()] = mNextId++;
    }

    UniqueFd mSocket;
    wire::FrameReader mReader;
    std::map<const IBinder*, uint64_t> mIds;
    std::vector<sp<IBinder>> mKept;
    uint64_t mNextId = 1;
    std::vector<uint64_t> mReplyObjects;
};

// An object of the service as the library's proxies see it: each
// transaction goes out on a RawLink and waits a bounded time for its reply
// (an empty reply when none came).
class RawRemote : public BBinder {
public:
    // timeoutMs: how long each call waits for its reply; negative: the
    // reply is never read.
    RawRemote(RawLink* link, uint64_t target, int timeoutMs)
        : mLink(link), mTarget(target), mTimeoutMs(timeoutMs) {}

    // Of the last transaction: OK, TIMED_OUT, DEAD_OBJECT, BAD_VALUE (the
    // proxies' own results cannot tell these apart).
    status_t mLast = OK;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        const bool oneWay = (flags & IBinder::FLAG_ONEWAY) != 0;
        mLast = mLink->call(mTarget, code, data, reply, oneWay ? -1 : mTimeoutMs);
        return mLast;
    }

private:
    RawLink* const mLink;
    const uint64_t mTarget;
    const int mTimeoutMs;
};

class SilentClient : public BnMediaCaptureClient {
public:
    void notify(int, int, int, const Parcel*) override {}
};

// --- the modes ------------------------------------------------------------------------------

struct Options {
    int count = -1;
    std::string source;
};

// Connections that stop inside their first frames: each holds whatever the
// service sets aside for a frame under way.
void halfSent(const Options& options) {
    const int count = options.count > 0 ? options.count : 48;
    while (running()) {
        std::vector<UniqueFd> held;
        const std::string address = freshAddress();
        const std::vector<uint8_t> hello = helloFrame(wire::HELLO_CALLS, address);
        std::vector<uint8_t> withHello = hello;
        withHello.push_back(hello[0]);  // the first byte of the next frame
        for (int i = 0; i < count && running(); i++) {
            UniqueFd fd = connectToService();
            if (!fd.ok()) {
                gTally.cutOff++;
                continue;
            }
            const bool ok = i % 2 == 0 ? sendBytes(fd.get(), withHello, withHello.size())
                                       : sendBytes(fd.get(), hello, 1);
            if (!ok) {
                gTally.failed++;
                continue;
            }
            gTally.opened++;
            held.push_back(std::move(fd));
        }
        rest(3000);
        for (const UniqueFd& fd : held) gTally.cutOff += closedByPeer(fd.get());
    }
}

// One trap of the no-read mode: an address of ours and a calls connection
// that say hello as it, set so that the service comes to write to us and
// we take nothing.
struct Trap {
    enum Kind { FullBacklog, NeverRead, Pipelined } kind;
    std::unique_ptr<OwnAddress> own;
    std::vector<UniqueFd> held;  // what fills our backlog, or what we accepted
    std::unique_ptr<RawLink> link;
    bool set = false;
    int64_t renewAfterMs = 0;
};

// The capture the service makes for `link`, with a client object of ours;
// 0 when none was made.
uint64_t createCapture(RawLink* link) {
    const uint64_t service = link->lookup(kServiceName);
    if (service == 0) return 0;
    sp<RawRemote> remote = new RawRemote(link, service, 5000);
    sp<IMediaCaptureService> proxy = new BpMediaCaptureService(remote);
    proxy->createMediaCapture(getpid(), new SilentClient());
    if (remote->mLast != OK || link->replyObjects().empty()) return 0;
    return link->replyObjects()[0];
}

bool setTrap(Trap* trap, const Options& options) {
    trap->own.reset();
    trap->held.clear();
    trap->link.reset(new RawLink());
    trap->set = false;
    std::string address;
    if (trap->kind != Trap::Pipelined) {
        trap->own.reset(new OwnAddress());
        if (!trap->own->listen(trap->kind == Trap::FullBacklog ? 0 : 16)) return false;
        address = trap->own->address;
    } else {
        address = freshAddress();
    }
    if (trap->kind == Trap::FullBacklog) {
        // Our own connections fill the backlog; nobody ever accepts them.
        for (int i = 0; i < 8; i++) {
            UniqueFd fd = connectTo(address, true);
            if (!fd.ok()) break;
            trap->held.push_back(std::move(fd));
        }
    }
    if (!trap->link->open(address)) return false;
    gTally.opened++;

    if (trap->kind == Trap::Pipelined) {
        // Pings back to back; the replies pile up on the service's side.
        Parcel none;
        for (int i = 0; i < 20000 && running(); i++) {
            if (trap->link->call(wire::kRegistryId, IBinder::PING_TRANSACTION, none, nullptr, -1) != OK) {
                break;  // our send waited 1 s: the service has stopped reading
            }
        }
        return true;
    }

    const uint64_t capture = createCapture(trap->link.get());
    if (capture == 0) return false;
    sp<RawRemote> remote = new RawRemote(trap->link.get(), capture, 2000);
    sp<IMediaCapture> proxy = new BpMediaCapture(remote);
    if (trap->kind == Trap::FullBacklog) {
        // The prepared event and, at the disconnect, the release of our
        // client: both must reach an address whose backlog is full.
        if (!options.source.empty()) {
            UniqueFd source(::open(options.source.c_str(), O_RDONLY | O_CLOEXEC));
            struct stat st;
            if (source.ok() && fstat(source.get(), &st) == 0) {
                proxy->setDataSource(source.get(), 0, st.st_size);
                proxy->prepare();
            }
        }
        // Its reply, if it ever comes, is never read: nothing more is
        // asked on this connection.
        sp<IMediaCapture> unanswered = new BpMediaCapture(new RawRemote(trap->link.get(), capture, -1));
        unanswered->disconnect();
        return true;
    }
    // NeverRead: each new surface makes the service let go of the last one,
    // a release written to our address, which takes nothing it is sent.
    for (int i = 0; i < 20000 && running(); i++) {
        proxy->setVideoSurfaceTexture(new BnGraphicBufferProducer());
        if (remote->mLast == TIMED_OUT) return true;  // the service waits on us
        if (remote->mLast != OK) return false;
        while (trap->held.size() < 64) {
            UniqueFd accepted(accept4(trap->own->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted.ok()) break;
            trap->held.push_back(std::move(accepted));
        }
    }
    return true;
}

void noRead(const Options& options) {
    const int count = options.count > 0 ? options.count : 3;
    std::vector<Trap> traps;
    for (int i = 0; i < count; i++) {
        for (Trap::Kind kind : {Trap::FullBacklog, Trap::NeverRead, Trap::Pipelined}) {
            traps.emplace_back();
            traps.back().kind = kind;
        }
    }
    while (running()) {
        for (Trap& trap : traps) {
            if (!running()) break;
            if (trap.link != nullptr && trap.set) {
                if (!closedByPeer(trap.link->fd())) continue;
                gTally.cutOff++;
                trap.set = false;
                trap.renewAfterMs = nowMs() + 500;
            }
            if (nowMs() < trap.renewAfterMs) continue;
            trap.set = setTrap(&trap, options);
            if (trap.set) {
                gTally.set++;
            } else {
                gTally.failed++;
                trap.renewAfterMs = nowMs() + 1000;
            }
        }
        rest(250);
    }
}

// One process, many addresses: each connection says hello as another
// "process", all of them this one.
void addresses(const Options& options) {
    const size_t count = options.count > 0 ? static_cast<size_t>(options.count) : 200;
    std::vector<UniqueFd> held;
    while (running()) {
        for (auto it = held.begin(); it != held.end();) {
            if (closedByPeer(it->get())) {
                gTally.cutOff++;
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        while (held.size() < count && running()) {
            UniqueFd fd = connectToService();
            const std::vector<uint8_t> hello = helloFrame(wire::HELLO_CALLS, freshAddress());
            if (!fd.ok() || !sendBytes(fd.get(), hello, hello.size())) {
                gTally.failed++;
                break;
            }
            gTally.opened++;
            held.push_back(std::move(fd));
        }
        rest(500);
    }
}

// Connections that never say a word, renewed as the service closes them,
// at most 200 new ones every 100 ms.
void helloLess(const Options& options) {
    const size_t count = options.count > 0 ? static_cast<size_t>(options.count) : 2000;
    std::vector<UniqueFd> held;
    while (running()) {
        std::vector<struct pollfd> polls;
        for (const UniqueFd& fd : held) polls.push_back({fd.get(), POLLRDHUP, 0});
        if (!polls.empty() && poll(polls.data(), polls.size(), 0) > 0) {
            std::vector<UniqueFd> kept;
            for (size_t i = 0; i < held.size(); i++) {
                if ((polls[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    gTally.cutOff++;
                } else {
                    kept.push_back(std::move(held[i]));
                }
            }
            held.swap(kept);
        }
        for (int i = 0; i < 200 && held.size() < count; i++) {
            UniqueFd fd = connectToService(true);
            if (!fd.ok()) {
                gTally.failed++;  // the backlog is full for now
                break;
            }
            gTally.opened++;
            held.push_back(std::move(fd));
        }
        rest(100);
    }
}

// The library's client that keeps every frame: what the service lets one
// process hold.
class PreparedWait : public BnMediaCaptureClient {
public:
    void notify(int msg, int, int, const Parcel*) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (msg == CAPTURE_MSG_PREPARED) mPrepared = true;
        if (msg == CAPTURE_MSG_ERROR) mFailed = true;
        mChanged.notify_all();
    }
    bool waitPrepared(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mLock);
        const int64_t until = nowMs() + timeoutMs;
        while (!mPrepared && !mFailed && running() && nowMs() < until) {
            mChanged.wait_for(lock, std::chrono::milliseconds(50));
        }
        return mPrepared;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mPrepared = false;
    bool mFailed = false;
};

void keptFrames(const Options& options) {
    const long maxFrames = options.count > 0 ? options.count : 160;
    UniqueFd source(::open(options.source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!source.ok() || fstat(source.get(), &st) != 0) {
        fprintf(stderr, "hostile_peer: cannot open the source '%s'\n", options.source.c_str());
        gTally.failed++;
        return;
    }
    ProcessState::self()->startThreadPool();
    sp<IMediaCaptureService> service;
    while (service == nullptr && running()) {
        service = interface_cast<IMediaCaptureService>(
                defaultServiceManager()->checkService(String16(kServiceName)));
        if (service == nullptr) rest(200);
    }
    std::vector<sp<IMemory>> frames;
    std::vector<sp<IMediaCapture>> captures;  // never disconnected
    std::vector<sp<PreparedWait>> clients;
    for (int made = 0; made < 32 && running() && static_cast<long>(frames.size()) < maxFrames; made++) {
        sp<PreparedWait> client = new PreparedWait();
        sp<IMediaCapture> capture = service->createMediaCapture(getpid(), client);
        if (capture == nullptr) {
            gTally.cutOff++;
            rest(1000);
            continue;
        }
        gTally.opened++;
        captures.push_back(capture);
        clients.push_back(client);
        if (capture->setDataSource(source.get(), 0, st.st_size) != OK || capture->prepare() != OK ||
            !client->waitPrepared(30000)) {
            gTally.failed++;
            continue;
        }
        int refusedInRow = 0;
        for (int i = 0; running() && static_cast<long>(frames.size()) < maxFrames && refusedInRow < 3; i++) {
            sp<IMemory> frame = capture->getCaptureFrame((i * 211) % 4000);
            if (frame != nullptr) {
                frames.push_back(frame);
                gTally.set++;
                refusedInRow = 0;
            } else {
                gTally.cutOff++;
                refusedInRow++;
            }
            rest(40);
        }
    }
    // Held to the end.
    while (running()) rest(200);
}

int parseInt(const char* text) {
    char* end = nullptr;
    const long value = strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= 1000000 ? static_cast<int>(value) : -1;
}

} // namespace
} // namespace hostile
} // namespace android

int main(int argc, char** argv) {
    using namespace android::hostile;
    if (argc < 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    gMode = argv[1];
    Options options;
    int seconds = 60;
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            fprintf(stderr, "hostile_peer: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--seconds" && parseInt(value) > 0) {
            seconds = parseInt(value);
        } else if (arg == "--count" && parseInt(value) > 0) {
            options.count = parseInt(value);
        } else if (arg == "--source") {
            options.source = value;
        } else {
            fprintf(stderr, "hostile_peer: bad argument %s %s\n%s", arg.c_str(), value, kUsage);
            return 2;
        }
    }
    void (*mode)(const Options&) = nullptr;
    if (gMode == "half-sent") mode = halfSent;
    if (gMode == "no-read") mode = noRead;
    if (gMode == "addresses") mode = addresses;
    if (gMode == "hello-less") mode = helloLess;
    if (gMode == "kept-frames") mode = keptFrames;
    if (mode == nullptr || (gMode == "kept-frames" && options.source.empty())) {
        fprintf(stderr, "hostile_peer: unknown mode or missing --source: %s\n%s", gMode.c_str(), kUsage);
        return 2;
    }
    gDeadlineMs = nowMs() + static_cast<int64_t>(seconds) * 1000;

    // Ours to hold: thousands of connections at once.
    struct rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);
    // Blocked in every thread, taken by the watcher alone.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
    std::thread(watchForTheEnd, endSignals).detach();

    if (gMode != "kept-frames") {
        if (gDir.dir.open(android::ServiceDirectory::defaultPath()) != android::OK) {
            fprintf(stderr, "hostile_peer: cannot open the service directory\n");
            printAndExit();
        }
        gDir.fd = open(gDir.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (running() && gDir.dir.lookup(kServiceName, &gDir.serviceAddress) != android::OK) {
            rest(100);
        }
    }
    mode(options);
    printAndExit();
}
