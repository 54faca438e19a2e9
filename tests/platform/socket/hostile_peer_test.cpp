// Peers that keep to the wire format but try to stop this process from
// serving everyone else: frames half sent, peers that take nothing this
// process writes to them, one process posing as many peers, connections
// that never say hello, and a one-way call that never returns. This
// process is the service; each attacker is a child speaking raw frames;
// a well-behaved child must be served all the same, and each attack must
// cost only the attacker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log_capture.h>
#include <utils/String16.h>

#include "SocketTestSupport.h"
#include "socket/FrameChannel.h"
#include "socket/ServiceDirectory.h"
#include "socket/WireFormat.h"

namespace android {
namespace sockettest {
namespace {

using namespace wire;

// --- the attacker's side: raw frames, nothing of the driver --------------------------

std::string fakeAddress(int n) {
    char buffer[48];
    snprintf(buffer, sizeof(buffer), "p%d.%016llx", static_cast<int>(getpid()),
             0x5eed000000000000ull + static_cast<unsigned long long>(n));
    return buffer;
}

std::vector<uint8_t> hello(const std::string& address, uint32_t kind) {
    FrameHeader h;
    h.type = FRAME_HELLO;
    h.flags = kind;
    h.code = kProtocolVersion;
    std::vector<uint8_t> out;
    encodeFrame(h, reinterpret_cast<const uint8_t*>(address.data()), address.size(), {}, &out);
    return out;
}

// A registry lookup of `name`; with `object`, the request also carries an
// object of the sender's (id 1), which the receiver then owes a release.
std::vector<uint8_t> lookup(const std::string& name, bool object) {
    Parcel data;
    data.writeString16(String16(name.c_str()));
    const size_t offset = data.dataSize();
    std::vector<ObjectRecord> records;
    std::vector<uint8_t> bytes(data.data(), data.data() + data.dataSize());
    if (object) {
        bytes.resize(offset + kEntrySize, 0);
        records.push_back({static_cast<uint32_t>(offset), OBJECT_SENDER, 1});
    }
    FrameHeader h;
    h.type = FRAME_TRANSACTION;
    h.code = IBinder::FIRST_CALL_TRANSACTION;
    h.target = kRegistryId;
    std::vector<uint8_t> out;
    encodeFrame(h, bytes.data(), bytes.size(), records, &out);
    return out;
}

std::vector<uint8_t> call(uint64_t target, uint32_t code, const Parcel& data) {
    FrameHeader h;
    h.type = FRAME_TRANSACTION;
    h.code = code;
    h.target = target;
    std::vector<uint8_t> out;
    encodeFrame(h, data.data(), data.dataSize(), {}, &out);
    return out;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX) {
    return sendFrame(fd, bytes.data(), std::min(size, bytes.size()), nullptr, 0, 5000) == OK;
}

// Listens at `address` in the directory with a backlog that one connection
// fills, and fills it: whoever connects next waits.
UniqueFd fullBacklog(const std::string& dir, const std::string& address) {
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    const std::string path = dir + "/" + address;
    memcpy(sun.sun_path, path.c_str(), path.size());
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&sun), sizeof(sun)) != 0 ||
        listen(listener.get(), 0) != 0) {
        return UniqueFd();
    }
    for (int i = 0; i < 4; i++) {
        int filler = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(filler, reinterpret_cast<sockaddr*>(&sun), sizeof(sun)) != 0) {
            close(filler);
            break;
        }
        // Kept open (leaked on purpose) for the attacker's life.
    }
    return listener;
}

// The attacks, by name. Each returns once its frames are out; the
// attacker then holds everything until it is killed.
int attack(const std::string& arg) {
    // "NAME#MODE#READY": READY is a file made once the attack is under way.
    const size_t a = arg.find('#');
    const size_t b = arg.find('#', a + 1);
    const std::string name = arg.substr(0, a);
    const std::string mode = arg.substr(a + 1, b - a - 1);
    const std::string ready = arg.substr(b + 1);

    ServiceDirectory dir;
    if (dir.open(ServiceDirectory::defaultPath()) != OK) return 4;
    std::string address;
    if (dir.lookup(name, &address) != OK) return 5;
    auto connectRaw = [&]() {
        UniqueFd sock;
        for (int i = 0; i < 200; i++) {
            const status_t status = dir.connect(address, &sock);
            if (status == OK) break;
            if (status != WOULD_BLOCK) return UniqueFd();
            usleep(10000);
        }
        // The attacker's own writes may wait.
        fcntl(sock.get(), F_SETFL, fcntl(sock.get(), F_GETFL) & ~O_NONBLOCK);
        return sock;
    };
    std::vector<UniqueFd> held;
    std::vector<UniqueFd> listeners;
    const std::vector<uint8_t> partial = lookup(name, false);

    if (mode == "half") {
        // More half-sent frames than the service has threads, with a hello
        // and without.
        for (int i = 0; i < 48; i++) {
            UniqueFd sock = connectRaw();
            if (!sock.ok()) return 6;
            if (i % 2 == 0 && !sendAll(sock.get(), hello(fakeAddress(i), HELLO_CALLS))) return 7;
            if (!sendAll(sock.get(), partial, 1)) return 7;
            held.push_back(std::move(sock));
        }
    } else if (mode == "backlog") {
        // Peers whose backlog is full, each owed a release by the service.
        for (int i = 0; i < 24; i++) {
            const std::string self = fakeAddress(i);
            UniqueFd listener = fullBacklog(dir.path(), self);
            if (!listener.ok()) return 8;
            UniqueFd sock = connectRaw();
            if (!sock.ok()) return 6;
            if (!sendAll(sock.get(), hello(self, HELLO_CALLS))) return 7;
            if (!sendAll(sock.get(), lookup(name, true))) return 7;
            listeners.push_back(std::move(listener));
            held.push_back(std::move(sock));
        }
    } else if (mode == "noread") {
        // Peers that ask for a reply far larger than a socket holds and
        // never read it.
        for (int i = 0; i < 24; i++) {
            UniqueFd sock = connectRaw();
            if (!sock.ok()) return 6;
            if (!sendAll(sock.get(), hello(fakeAddress(i), HELLO_CALLS))) return 7;
            if (!sendAll(sock.get(), lookup(name, false))) return 7;
            FrameReader reader;
            ReceivedFrame in;
            const char* why = nullptr;
            if (reader.readFrame(sock.get(), 5000, &in, &why, 5000) != OK) return 9;
            if (in.frame.objects.size() != 1) return 10;
            Parcel data;
            data.writeInt32(900 << 10);
            if (!sendAll(sock.get(), call(in.frame.objects[0].value, BIG_REPLY, data))) return 7;
            held.push_back(std::move(sock));
        }
    } else if (mode == "addresses" || mode == "silent") {
        // One process as a hundred peers, or a hundred connections that
        // never speak.
        for (int i = 0; i < 100; i++) {
            UniqueFd sock = connectRaw();
            if (!sock.ok()) return 6;
            if (mode == "addresses") sendAll(sock.get(), hello(fakeAddress(i), HELLO_CALLS));
            held.push_back(std::move(sock));
        }
    } else if (mode == "buffered") {
        // Frames of nearly a megabyte each, all but their last byte sent,
        // on more connections than fit in what one process may make the
        // service hold.
        Parcel data;
        std::vector<uint8_t> pad(kMaxDataSize - 64, 0x5a);
        data.write(pad.data(), pad.size());
        const std::vector<uint8_t> big = call(kRegistryId, IBinder::FIRST_CALL_TRANSACTION, data);
        for (int i = 0; i < 24; i++) {
            UniqueFd sock = connectRaw();
            if (!sock.ok()) return 6;
            if (!sendAll(sock.get(), hello(fakeAddress(i), HELLO_CALLS))) return 7;
            // The service may stop reading (that is the point): the rest
            // waits in this socket, sent by a thread that may block.
            const int fd = sock.get();
            std::thread([fd, big] { sendAll(fd, big, big.size() - 1); }).detach();
            held.push_back(std::move(sock));
        }
    } else {
        return 11;
    }
    FILE* f = fopen(ready.c_str(), "w");
    if (f != nullptr) fclose(f);
    for (;;) pause();
}
const bool kAttackerRole = registerRole("attacker", attack);

// A well-behaved client: twenty calls, each answered.
int behave(const std::string& name) {
    sp<IBinder> service = waitService(name);
    if (service == nullptr) return 2;
    for (int i = 0; i < 20; i++) {
        Parcel data, reply;
        data.writeInt32(i);
        data.writeString16(String16("good"));
        if (service->transact(ECHO, data, &reply) != OK || reply.readInt32() != i) return 3;
    }
    return 0;
}
const bool kGoodRole = registerRole("good", behave);

// --- the service's side ------------------------------------------------------------

// The child's exit status once it has exited, or -1 after `timeout` (then
// it is killed): a test that finds a child stuck fails instead of hanging.
int waitExit(pid_t pid, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            killChild(pid);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

size_t countLines(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(part) != std::string::npos;
    return n;
}

class HostilePeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mName = uniqueName("target");
        ASSERT_STATUS(OK, defaultServiceManager()->addService(String16(mName.c_str()),
                                                              new TestService()));
    }

    // Starts an attack and waits until it is under way.
    pid_t startAttack(const std::string& mode) {
        const std::string ready = ServiceDirectory::defaultPath() + "/ready-" + mode + "-" +
                                  std::to_string(mAttacks++);
        const pid_t pid = spawnChild("attacker", mName + "#" + mode + "#" + ready);
        struct stat st;
        const bool started = waitUntil([&] { return stat(ready.c_str(), &st) == 0; },
                                       std::chrono::seconds(30));
        unlink(ready.c_str());
        EXPECT_TRUE(started) << mode << " did not get under way";
        return pid;
    }

    // A well-behaved child is served in full.
    void expectServed() {
        const pid_t good = spawnChild("good", mName);
        EXPECT_EQ(0, waitExit(good, std::chrono::seconds(30))) << "a good client was not served";
    }

    std::string mName;
    int mAttacks = 0;
};

TEST_F(HostilePeerTest, HalfSentFramesCostBuffersNotThreads) {
    LogCapture log("SocketDriver");
    const pid_t attacker = startAttack("half");
    // Served while every half frame is still waiting for its rest: before
    // the frame and hello timeouts have freed anything.
    expectServed();
    EXPECT_EQ(0u, countLines(log.messages(), "not completed in time"));
    EXPECT_EQ(0u, countLines(log.messages(), "no hello within"));
    // Then each is let go: the hello-less ones after 2 s, the others after 5.
    EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), "no hello within") == 24; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), "not completed in time") == 24; },
                          std::chrono::seconds(20)));
    killChild(attacker);
}

// A peer that takes none of what is written to it, or whose backlog stays
// full, is cut off after 2 s; no thread waits for it meanwhile.
struct Unwilling {
    const char* mode;
    const char* cutOffFor;
};

TEST_F(HostilePeerTest, APeerThatTakesNothingCostsOnlyItself) {
    const Unwilling kCases[] = {
            {"backlog", "its backlog stayed full for 2000 ms"},
            {"noread", "it took none of what was sent to it for 2000 ms"},
    };
    for (const Unwilling& c : kCases) {
        SCOPED_TRACE(c.mode);
        LogCapture log("SocketDriver");
        const pid_t attacker = startAttack(c.mode);
        expectServed();
        EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), c.cutOffFor) == 24; },
                              std::chrono::seconds(20)))
                << countLines(log.messages(), c.cutOffFor) << " of 24 cut off";
        expectServed();
        killChild(attacker);
    }
}

TEST_F(HostilePeerTest, LimitsCountTheProcessWhateverAddressesItTakes) {
    struct Case {
        const char* mode;
        const char* refusal;
    };
    const Case kCases[] = {
            {"addresses", "per process"},
            {"silent", "per process"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        LogCapture log("SocketDriver");
        const pid_t attacker = startAttack(c.mode);
        const std::string who = "pid " + std::to_string(attacker);
        // 100 connections: 64 taken, the others refused as they come, with
        // one line for the lot.
        EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), c.refusal) > 0; },
                              std::chrono::seconds(10)));
        for (const std::string& line : log.messages()) {
            if (line.find("refusing") != std::string::npos) {
                EXPECT_NE(std::string::npos, line.find(who)) << line;
                EXPECT_NE(std::string::npos, line.find("at most 64")) << line;
            }
        }
        expectServed();
        killChild(attacker);
    }
}

TEST_F(HostilePeerTest, ConnectionsThatNeverSayHelloAreBoundedForTheUser) {
    LogCapture log("SocketDriver");
    // Five processes of 100 connections each, 64 of which each process may
    // keep: past 256 still waiting for their hello, the user's next ones
    // are refused.
    std::vector<pid_t> attackers;
    for (int i = 0; i < 5; i++) attackers.push_back(startAttack("silent"));
    EXPECT_TRUE(waitUntil(
            [&] { return countLines(log.messages(), "have not said hello, at most 256") > 0; },
            std::chrono::seconds(10)));
    // Each is let go 2 s after it came, and the user is served again.
    EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), "no hello within 2000 ms") >= 256; },
                          std::chrono::seconds(20)));
    expectServed();
    for (pid_t pid : attackers) killChild(pid);
}

TEST_F(HostilePeerTest, FramesNotYetWholeAreBoundedPerProcess) {
    LogCapture log("SocketDriver");
    const pid_t attacker = startAttack("buffered");
    // Past 16 MiB the service stops reading from it; what it began is cut
    // off 5 s later.
    EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), "reading from it waits") > 0; },
                          std::chrono::seconds(20)));
    expectServed();
    EXPECT_TRUE(waitUntil([&] { return countLines(log.messages(), "not completed in time") > 0; },
                          std::chrono::seconds(20)));
    killChild(attacker);
}

// --- a peer whose one-way call never returns ----------------------------------------

class Stuck : public BBinder, public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override { mDied++; }
    std::atomic<int> mDied{0};
    std::atomic<bool> mEntered{false};
    std::atomic<bool> mGo{false};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == HOLD) {
            mHeld = data.readStrongBinder();
            return mHeld != nullptr ? mHeld->linkToDeath(this) : BAD_VALUE;
        }
        if (code != RECORD) return BBinder::onTransact(code, data, reply, flags);
        mEntered = true;
        waitUntil([&] { return mGo.load(); }, std::chrono::seconds(60));
        return OK;
    }

private:
    sp<IBinder> mHeld;
};

int giveAndCall(const std::string& name) {
    sp<IBinder> stuck = waitService(name);
    if (stuck == nullptr) return 2;
    Parcel data, reply;
    data.writeStrongBinder(new TestService());
    if (stuck->transact(HOLD, data, &reply) != OK) return 3;
    Parcel oneWay;
    oneWay.writeInt32(1);
    if (stuck->transact(RECORD, oneWay, nullptr, IBinder::FLAG_ONEWAY) != OK) return 4;
    // Exits once the call runs.
    for (int i = 0; i < 1000; i++) usleep(1000);
    return 0;
}
const bool kGiverRole = registerRole("give-and-call", giveAndCall);

TEST(StuckHandlerTest, APeerWhoseOneWayCallNeverReturnsIsStillMarkedDeadWhenItExits) {
    sp<Stuck> stuck = new Stuck();
    const std::string name = uniqueName("stuck");
    ASSERT_STATUS(OK, defaultServiceManager()->addService(String16(name.c_str()), stuck));
    LogCapture log("SocketDriver");
    const pid_t child = spawnChild("give-and-call", name);
    ASSERT_TRUE(waitUntil([&] { return stuck->mEntered.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(0, waitExit(child, std::chrono::seconds(20)));
    // Its object dies for us while its call still runs here.
    EXPECT_TRUE(waitUntil([&] { return stuck->mDied.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(1u, countLines(log.messages(), "a call it made before still runs"));
    stuck->mGo = true;
}

} // namespace
} // namespace sockettest
} // namespace android
