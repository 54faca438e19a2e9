// What the binder transport between processes costs beside the same work
// done over raw AF_UNIX sockets of the transport's own type, between the
// same two processes, in the same run. Each figure alternates ours and raw
// in rounds (which one goes first alternates too) and prints the median of
// the rounds, so the machine's drift from run to run mostly cancels in the
// ratio:
//
//   sync_empty      synchronous round trip, empty request and reply
//   sync_4k         the same with 4 KiB of request data
//   sync_fd         the same carrying one descriptor
//   oneway          one-way calls delivered per second (16-byte payload)
//   frame_1080p     a 1920x1080 RGBA frame handed over: ours a new IMemory
//                   on one heap per frame, which the receiver reads (first
//                   and last byte) and keeps until the next, so the heap
//                   stays mapped there; raw a notice about a memfd both
//                   sides mapped beforehand
//   death           SIGKILL of the owner until binderDied; raw until the
//                   peer's socket reads end of file
//
// Usage: ipc_bench [--rounds N] [--quick]. It makes its own
// BINDER_SERVICE_DIR and its peer processes (itself, re-run as "serve" and
// "victim"), so it needs nothing running.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IMemory.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

extern char** environ;

namespace android {
namespace {

// The socket type the transport uses between processes (platform/README.md),
// so the raw side pays what the transport pays per message.
constexpr int kRawSocketType = SOCK_STREAM;
// The raw peer's end of the socket pair, in every child.
constexpr int kRawFd = 3;

constexpr size_t kFrameBytes = 1920 * 1080 * 4;
constexpr const char kEchoName[] = "bench.echo";

enum : uint32_t {
    ECHO_EMPTY = IBinder::FIRST_CALL_TRANSACTION,
    ECHO_DATA,
    ECHO_FD,
    ECHO_ONEWAY,
    ECHO_WAIT_ONEWAY,  // n -> once n one-way calls arrived since the last wait
    ECHO_FRAME,        // IMemory -> its first and last byte
};

// Raw messages: a 4-byte header (kind in the top byte, length below), then
// the payload. Over SOCK_STREAM the header frames the message; over
// SOCK_SEQPACKET each message is one packet all the same.
enum RawKind : uint32_t { RAW_EMPTY = 1, RAW_DATA, RAW_FD, RAW_ONEWAY, RAW_WAIT, RAW_FRAME, RAW_MAP };

int64_t nowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "ipc_bench: %s: %s\n", what, strerror(errno));
    exit(1);
}

// --- raw sockets -------------------------------------------------------------

bool readFull(int fd, void* buffer, size_t len) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (len > 0) {
        const ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// One message, with `passFd` as SCM_RIGHTS when it is >= 0. The header and
// payload go out as one buffer; whatever a stream does not take at once
// follows in plain writes.
bool rawSend(int sock, RawKind kind, const void* payload, uint32_t len, int passFd = -1) {
    thread_local std::vector<uint8_t> out;
    const uint32_t header = (static_cast<uint32_t>(kind) << 24) | len;
    out.resize(sizeof(header) + len);
    memcpy(out.data(), &header, sizeof(header));
    if (len > 0) memcpy(out.data() + sizeof(header), payload, len);

    struct iovec iov = {out.data(), out.size()};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(cmsg), &passFd, sizeof(int));
    }
    ssize_t n;
    do {
        n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    size_t sent = static_cast<size_t>(n);
    while (sent < out.size()) {
        n = send(sock, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Receives one message into `buffer` (at most `cap` payload bytes); *fd
// gets a passed descriptor or -1.
bool rawRecv(int sock, RawKind* kind, void* buffer, size_t cap, uint32_t* len, int* fd) {
    uint32_t header = 0;
    struct iovec iov[2] = {{&header, sizeof(header)}, {buffer, cap}};
    struct msghdr msg = {};
    msg.msg_iov = iov;
    // A stream reads the header first, so as not to eat into the next
    // message; a packet arrives whole.
    msg.msg_iovlen = kRawSocketType == SOCK_STREAM ? 1 : 2;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | (kRawSocketType == SOCK_STREAM ? MSG_WAITALL : 0));
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof(header))) return false;
    *fd = -1;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) memcpy(fd, CMSG_DATA(c), sizeof(int));
    }
    *kind = static_cast<RawKind>(header >> 24);
    *len = header & 0xffffff;
    if (*len > cap) return false;
    if (kRawSocketType == SOCK_STREAM) return readFull(sock, buffer, *len);
    return static_cast<size_t>(n) == sizeof(header) + *len;
}

// The raw peer: answers each message as the echo object answers its code.
void rawServe(int sock) {
    std::vector<uint8_t> buffer(64 * 1024);
    const uint8_t* frame = nullptr;
    uint32_t oneways = 0;
    for (;;) {
        RawKind kind;
        uint32_t len = 0;
        int fd = -1;
        if (!rawRecv(sock, &kind, buffer.data(), buffer.size(), &len, &fd)) return;
        switch (kind) {
            case RAW_EMPTY:
            case RAW_DATA: rawSend(sock, RAW_EMPTY, nullptr, 0); break;
            case RAW_FD:
                if (fd >= 0) close(fd);
                rawSend(sock, RAW_EMPTY, nullptr, 0);
                break;
            case RAW_ONEWAY: oneways++; break;
            case RAW_WAIT:
                oneways = 0;
                rawSend(sock, RAW_EMPTY, nullptr, 0);
                break;
            case RAW_MAP:
                frame = static_cast<const uint8_t*>(
                        mmap(nullptr, kFrameBytes, PROT_READ, MAP_SHARED, fd, 0));
                if (frame == MAP_FAILED) frame = nullptr;
                if (fd >= 0) close(fd);
                rawSend(sock, RAW_EMPTY, nullptr, 0);
                break;
            case RAW_FRAME: {
                uint64_t where[2];
                memcpy(where, buffer.data(), sizeof(where));
                uint8_t ends[2] = {0, 0};
                if (frame != nullptr) {
                    ends[0] = frame[where[0]];
                    ends[1] = frame[where[0] + where[1] - 1];
                }
                rawSend(sock, RAW_FRAME, ends, sizeof(ends));
                break;
            }
        }
    }
}

bool rawCall(int sock, RawKind kind, const void* payload, uint32_t len, int passFd = -1) {
    if (!rawSend(sock, kind, payload, len, passFd)) return false;
    uint8_t reply[16];
    RawKind replyKind;
    uint32_t replyLen = 0;
    int fd = -1;
    return rawRecv(sock, &replyKind, reply, sizeof(reply), &replyLen, &fd);
}

// --- the echo object -----------------------------------------------------------

class Echo : public BBinder {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        switch (code) {
            case ECHO_EMPTY:
            case ECHO_DATA: return OK;
            case ECHO_FD: return data.readFileDescriptor() >= 0 ? OK : BAD_VALUE;
            case ECHO_ONEWAY: {
                std::lock_guard<std::mutex> lock(mLock);
                mOneways++;
                mChanged.notify_all();
                return OK;
            }
            case ECHO_WAIT_ONEWAY: {
                const int32_t n = data.readInt32();
                std::unique_lock<std::mutex> lock(mLock);
                const bool all = mChanged.wait_for(lock, std::chrono::seconds(30),
                                                   [&] { return mOneways >= n; });
                mOneways = 0;
                return all ? OK : TIMED_OUT;
            }
            case ECHO_FRAME: {
                const sp<IMemory> memory = interface_cast<IMemory>(data.readStrongBinder());
                const auto* bytes =
                        memory != nullptr ? static_cast<const uint8_t*>(memory->pointer()) : nullptr;
                if (bytes == nullptr) return BAD_VALUE;
                reply->writeInt32(bytes[0]);
                reply->writeInt32(bytes[memory->size() - 1]);
                // Held until the next frame, as a consumer shows a frame
                // until the next one comes: the heap stays mapped here.
                sp<IMemory> previous;
                {
                    std::lock_guard<std::mutex> lock(mLock);
                    previous = std::move(mLastFrame);
                    mLastFrame = memory;
                }
                return OK;
            }
        }
        return BBinder::onTransact(code, data, reply, flags);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int32_t mOneways = 0;
    sp<IMemory> mLastFrame;
};

// --- processes -----------------------------------------------------------------

// Starts this program again as `mode` with `rawEnd` as its descriptor 3.
pid_t spawnSelf(const std::vector<std::string>& mode, int rawEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, rawEnd, kRawFd);
    std::vector<std::string> args = {"/proc/self/exe"};
    args.insert(args.end(), mode.begin(), mode.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        die("posix_spawn");
    }
    return pid;
}

int serve() {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::thread raw(rawServe, kRawFd);
    raw.detach();
    if (defaultServiceManager()->addService(String16(kEchoName), new Echo()) != OK) {
        fprintf(stderr, "ipc_bench serve: cannot publish\n");
        return 1;
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

int victim(const char* name) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (defaultServiceManager()->addService(String16(name), new BBinder()) != OK) return 1;
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

// --- measuring -------------------------------------------------------------------

struct Figure {
    std::vector<double> ours;
    std::vector<double> raw;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printLatency(const char* name, const Figure& f) {
    const double ours = median(f.ours);
    const double raw = median(f.raw);
    printf("%s: ours %.1f us, raw %.1f us, ratio %.2f\n", name, ours, raw, ours / raw);
    fflush(stdout);
}

void printRate(const char* name, const Figure& f) {
    const double ours = median(f.ours);
    const double raw = median(f.raw);
    printf("%s: ours %.0f/s, raw %.0f/s, ratio %.2f\n", name, ours, raw, ours / raw);
    fflush(stdout);
}

// Microseconds per call of `op`, over `n` calls after a short warm-up.
double perCall(int n, const std::function<void()>& op) {
    for (int i = 0; i < n / 10 + 1; i++) op();
    const int64_t start = nowNs();
    for (int i = 0; i < n; i++) op();
    return (nowNs() - start) / 1000.0 / n;
}

// Rounds of ours and raw, alternating which goes first.
Figure alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& raw) {
    Figure f;
    for (int r = 0; r < rounds; r++) {
        if (r % 2 == 0) {
            f.ours.push_back(ours());
            f.raw.push_back(raw());
        } else {
            f.raw.push_back(raw());
            f.ours.push_back(ours());
        }
    }
    return f;
}

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "ipc_bench: %s failed\n", what);
        exit(1);
    }
}

class DeathWatch : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override {
        std::lock_guard<std::mutex> lock(mLock);
        mAt = nowNs();
        mDied.notify_all();
    }
    // The time of the notice, or 0 when none came within 5 s.
    int64_t wait() {
        std::unique_lock<std::mutex> lock(mLock);
        mDied.wait_for(lock, std::chrono::seconds(5), [&] { return mAt != 0; });
        return mAt;
    }

private:
    std::mutex mLock;
    std::condition_variable mDied;
    int64_t mAt = 0;
};

// One owner process killed: microseconds until binderDied (ours) and until
// its socket end reads end of file (raw), both from the same kill.
void measureDeath(int index, Figure* f) {
    int pair[2];
    if (socketpair(AF_UNIX, kRawSocketType | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
    const std::string name = "bench.victim." + std::to_string(index);
    const pid_t pid = spawnSelf({"victim", name}, pair[1]);
    close(pair[1]);
    const sp<IBinder> binder = defaultServiceManager()->getService(String16(name.c_str()));
    check(binder != nullptr, "finding the victim");
    sp<DeathWatch> watch = new DeathWatch();
    check(binder->linkToDeath(watch) == OK, "linkToDeath");

    std::atomic<int64_t> rawAt{0};
    std::thread raw([&] {
        struct pollfd pfd = {pair[0], POLLIN, 0};
        while (poll(&pfd, 1, 5000) < 0 && errno == EINTR) {
        }
        char byte;
        if (read(pair[0], &byte, 1) == 0) rawAt = nowNs();
    });
    // Let the watcher block in poll before the kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t killedAt = nowNs();
    kill(pid, SIGKILL);
    const int64_t oursAt = watch->wait();
    raw.join();
    waitpid(pid, nullptr, 0);
    close(pair[0]);
    check(oursAt != 0, "the death notice");
    check(rawAt != 0, "the raw end of file");
    f->ours.push_back((oursAt - killedAt) / 1000.0);
    f->raw.push_back((rawAt - killedAt) / 1000.0);
}

int run(int rounds, bool quick) {
    char dir[] = "/tmp/ipc-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) die("mkdtemp");
    setenv("BINDER_SERVICE_DIR", dir, 1);

    int pair[2];
    if (socketpair(AF_UNIX, kRawSocketType | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
    const int sock = pair[0];
    const pid_t server = spawnSelf({"serve"}, pair[1]);
    close(pair[1]);

    ProcessState::self()->startThreadPool();
    const sp<IBinder> echo = defaultServiceManager()->getService(String16(kEchoName));
    check(echo != nullptr, "finding the echo service");

    const int n = quick ? 500 : 5000;
    Parcel reply;
    {
        Figure f = alternate(
                rounds,
                [&] {
                    return perCall(n, [&] {
                        Parcel data;
                        echo->transact(ECHO_EMPTY, data, &reply, 0);
                    });
                },
                [&] { return perCall(n, [&] { rawCall(sock, RAW_EMPTY, nullptr, 0); }); });
        printLatency("sync_empty", f);
    }
    {
        std::vector<uint8_t> payload(4096, 0x5a);
        Figure f = alternate(
                rounds,
                [&] {
                    return perCall(n, [&] {
                        Parcel data;
                        data.write(payload.data(), payload.size());
                        echo->transact(ECHO_DATA, data, &reply, 0);
                    });
                },
                [&] {
                    return perCall(n, [&] {
                        rawCall(sock, RAW_DATA, payload.data(), static_cast<uint32_t>(payload.size()));
                    });
                });
        printLatency("sync_4k", f);
    }
    {
        const int fd = memfd_create("bench fd", MFD_CLOEXEC);
        Figure f = alternate(
                rounds,
                [&] {
                    return perCall(n, [&] {
                        Parcel data;
                        data.writeFileDescriptor(fd);
                        echo->transact(ECHO_FD, data, &reply, 0);
                    });
                },
                [&] {
                    return perCall(n, [&] {
                        const uint32_t word = 0;
                        rawCall(sock, RAW_FD, &word, sizeof(word), fd);
                    });
                });
        printLatency("sync_fd", f);
        close(fd);
    }
    {
        const int count = quick ? 5000 : 50000;
        const uint8_t payload[16] = {};
        Figure f = alternate(
                rounds,
                [&] {
                    const int64_t start = nowNs();
                    for (int i = 0; i < count; i++) {
                        Parcel data;
                        data.write(payload, sizeof(payload));
                        echo->transact(ECHO_ONEWAY, data, nullptr, IBinder::FLAG_ONEWAY);
                    }
                    Parcel data;
                    data.writeInt32(count);
                    check(echo->transact(ECHO_WAIT_ONEWAY, data, &reply, 0) == OK,
                          "one-way delivery");
                    return count / ((nowNs() - start) / 1e9);
                },
                [&] {
                    const int64_t start = nowNs();
                    for (int i = 0; i < count; i++) rawSend(sock, RAW_ONEWAY, payload, sizeof(payload));
                    rawCall(sock, RAW_WAIT, nullptr, 0);
                    return count / ((nowNs() - start) / 1e9);
                });
        printRate("oneway", f);
    }
    {
        sp<MemoryHeapBase> heap = new MemoryHeapBase(kFrameBytes, 0, "bench frame");
        check(heap->getBase() != nullptr, "making the frame heap");
        memset(heap->getBase(), 0x7f, kFrameBytes);
        // The raw side maps the same kind of memfd once, up front.
        const int memfd = memfd_create("bench raw frame", MFD_CLOEXEC);
        check(memfd >= 0 && ftruncate(memfd, kFrameBytes) == 0, "making the raw frame");
        void* rawFrame = mmap(nullptr, kFrameBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        check(rawFrame != MAP_FAILED, "mapping the raw frame");
        memset(rawFrame, 0x7f, kFrameBytes);
        check(rawCall(sock, RAW_MAP, nullptr, 0, memfd), "handing over the raw memfd");
        const int frames = quick ? 50 : 500;
        Figure f = alternate(
                rounds,
                [&] {
                    return perCall(frames, [&] {
                        // A new piece for every frame, as a service hands
                        // them out; the heap is the same one each time.
                        sp<IMemory> frame = new MemoryBase(heap, 0, kFrameBytes);
                        Parcel data;
                        data.writeStrongBinder(IInterface::asBinder(frame));
                        check(echo->transact(ECHO_FRAME, data, &reply, 0) == OK &&
                                      reply.readInt32() == 0x7f,
                              "handing over a frame");
                    });
                },
                [&] {
                    return perCall(frames, [&] {
                        const uint64_t where[2] = {0, kFrameBytes};
                        rawCall(sock, RAW_FRAME, where, sizeof(where));
                    });
                });
        printLatency("frame_1080p", f);
        munmap(rawFrame, kFrameBytes);
        close(memfd);
    }
    {
        Figure f;
        for (int r = 0; r < rounds; r++) measureDeath(r, &f);
        printLatency("death", f);
    }

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    // What the processes left in the directory (socket and lock files).
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "ipc_bench: could not remove %s\n", dir);
    return 0;
}

}  // namespace
}  // namespace android

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return android::serve();
    if (mode == "victim" && argc > 2) return android::victim(argv[2]);
    int rounds = 7;
    bool quick = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(5, atoi(argv[++i]));
        } else if (arg == "--quick") {
            quick = true;
        } else {
            fprintf(stderr,
                    "usage: ipc_bench [--rounds N] [--quick]\n"
                    "  N rounds (at least 5, default 7) of ours and raw, alternated; the\n"
                    "  median of each is printed. --quick makes each round shorter.\n");
            return 2;
        }
    }
    return android::run(rounds, quick);
}
