// Peers that break the protocol: each malformed message gets one log line,
// cuts that peer off (its objects die for us, recipients are told), and
// every other peer is served on.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log_capture.h>

#include "SocketTestSupport.h"
#include "socket/FrameChannel.h"
#include "socket/ServiceDirectory.h"
#include "socket/WireFormat.h"

namespace android {
namespace sockettest {
namespace {

using namespace wire;

// What a lying peer sends on a raw connection of its own after a proper
// hello (with its own address, so it is the same peer as its driver).
struct Lie {
    const char* what;
    uint32_t helloKind;
    std::function<std::vector<uint8_t>()> bytes;
    bool closeAfter;  // end the connection after the bytes
};

// Encodes dataSize zero bytes and the given object records behind a header. Lies about the length
// are patched into the encoded bytes afterwards.
std::vector<uint8_t> frame(uint16_t type, uint32_t flags, uint64_t target, size_t dataSize,
                           std::vector<ObjectRecord> objects) {
    FrameHeader h;
    h.type = type;
    h.flags = flags;
    h.code = IBinder::FIRST_CALL_TRANSACTION;
    h.target = target;
    std::vector<uint8_t> data(dataSize, 0);
    std::vector<uint8_t> out;
    encodeFrame(h, data.data(), data.size(), objects, &out);
    return out;
}

// Parent and liar are the same program, so an index into this list picks the same lie in both, and
// only the index has to be passed.
const std::vector<Lie>& lies() {
    static const std::vector<Lie> kLies = {
            {"a truncated frame", HELLO_CALLS,
             [] {
                 auto b = frame(FRAME_TRANSACTION, 0, kRegistryId, 64, {});
                 // The frame was encoded for 64 data bytes, but only its first 40 bytes in all are
                 // sent. This lie closes the write side afterwards, since a receiver could
                 // otherwise go on waiting for the rest.
                 b.resize(40);
                 return b;
             },
             true},
            {"an oversized length", HELLO_CALLS,
             [] {
                 auto b = frame(FRAME_TRANSACTION, 0, kRegistryId, 0, {});
                 // The length now claims 2147483647 bytes with none following. The connection
                 // stays open, so the claim itself has to cause the cut, not an end of stream.
                 const uint32_t huge = 0x7fffffff;
                 memcpy(b.data() + 16, &huge, 4);
                 return b;
             },
             false},
            {"a forged object offset", HELLO_CALLS,
             [] { return frame(FRAME_TRANSACTION, 0, kRegistryId, 48, {{6, OBJECT_NULL, 0}}); },
             false},
            {"an object type that is none", HELLO_CALLS,
             [] { return frame(FRAME_TRANSACTION, 0, kRegistryId, 24, {{0, 99, 0}}); }, false},
            {"a call to an object id it was never given", HELLO_CALLS,
             [] { return frame(FRAME_TRANSACTION, 0, 4242, 0, {}); }, false},
            {"an object of ours it was never given", HELLO_CALLS,
             [] { return frame(FRAME_TRANSACTION, 0, kRegistryId, 24, {{0, OBJECT_RECEIVER, 77}}); },
             false},
            {"a descriptor where a binder should be", HELLO_CALLS,
             [] { return frame(FRAME_TRANSACTION, 0, kRegistryId, 24, {{0, OBJECT_FD, 0}}); }, false},
            {"a reply nobody asked for", HELLO_CALLS,
             [] { return frame(FRAME_REPLY, 0, 0, 0, {}); }, false},
            {"a release of references it does not hold", HELLO_EVENTS,
             [] {
                 // Built by hand because frame() fixes the code, and sent on a HELLO_EVENTS
                 // connection where the other lies use HELLO_CALLS.
                 FrameHeader h;
                 h.type = FRAME_RELEASE;
                 h.code = 5;
                 h.target = 31337;
                 std::vector<uint8_t> out;
                 encodeFrame(h, nullptr, 0, {}, &out);
                 return out;
             },
             false},
    };
    return kLies;
}

// This process's own address, from its lock file in the directory.
std::string ownAddress(const std::string& dir) {
    // The dot after the pid keeps process 12 from matching the files of process 123.
    const std::string prefix = "p" + std::to_string(getpid()) + ".";
    std::string found;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string file = e->d_name;
        if (file.compare(0, prefix.size(), prefix) == 0 && file.size() > 3 &&
            file.compare(file.size() - 3, 3, ".lk") == 0) {
            found = file.substr(0, file.size() - 3);
        }
    }
    closedir(d);
    return found;
}

// The liar: hands the parent an object of its own (so the parent has
// something to see die), then sends its lie on a raw connection.
int lie(const std::string& arg) {
    // The argument joins the holder's name and the index: test.holder.1234.2#3 sends the fourth
    // lie to that holder.
    const size_t hash = arg.find('#');
    const std::string name = arg.substr(0, hash);
    const Lie& lie = lies().at(static_cast<size_t>(std::stoi(arg.substr(hash + 1))));
    sp<IBinder> parent = waitService(name);
    if (parent == nullptr) return 2;
    sp<IBinder> mine = new TestService();
    Parcel data, reply;
    data.writeStrongBinder(mine);
    // HOLD must succeed before the lie goes out: by then the parent has linked to this object's
    // death. Each step that fails has its own exit status.
    if (parent->transact(HOLD, data, &reply) != OK) return 3;

    ServiceDirectory dir;
    if (dir.open(ServiceDirectory::defaultPath()) != OK) return 4;
    std::string address;
    if (dir.lookup(name, &address) != OK) return 5;
    UniqueFd sock;
    if (dir.connect(address, &sock) != OK) return 6;
    const std::string self = ownAddress(dir.path());
    FrameHeader hello;
    hello.type = FRAME_HELLO;
    hello.flags = lie.helloKind;
    hello.code = kProtocolVersion;
    std::vector<uint8_t> bytes;
    encodeFrame(hello, reinterpret_cast<const uint8_t*>(self.data()), self.size(), {}, &bytes);
    std::vector<uint8_t> body = lie.bytes();
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (sendFrame(sock.get(), bytes.data(), bytes.size(), nullptr, 0) != OK) return 7;
    if (lie.closeAfter) shutdown(sock.get(), SHUT_WR);
    // Staying alive, with mine still referenced, means the death notice has to come from the
    // parent's cut; exiting here would cause one as well.
    for (;;) pause();
}

// In a child started as the liar this initialiser never finishes, as registerRole runs lie and
// exits. In the parent it just records the role.
const bool kLiarRole = registerRole("liar", lie);
int serve(const std::string& name) {
    defaultServiceManager()->addService(String16(name.c_str()), new TestService());
    IPCThreadState::self()->joinThreadPool();
    return 3;
}
const bool kServiceRole = registerRole("service", serve);

// Holds what the liar sends and hears of its death.
class Holder : public BBinder, public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>&) override { mDied++; }
    // A count and not a flag, so that a second notice would show. It is atomic because the test
    // thread polls it while a binder thread may raise it.
    std::atomic<int> mDied{0};
    std::atomic<bool> mHeld{false};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != HOLD) return BBinder::onTransact(code, data, reply, flags);
        sp<IBinder> held = data.readStrongBinder();
        if (held == nullptr) return BAD_VALUE;
        // The status travels back to the liar, which exits with 3 unless the link was made.
        const status_t status = held->linkToDeath(this);
        std::lock_guard<std::mutex> lock(mLock);
        // Keeping the binder keeps the death link: a proxy released here would take its recipients
        // with it.
        mKept.push_back(held);
        mHeld = true;
        return status;
    }

private:
    std::mutex mLock;
    std::vector<sp<IBinder>> mKept;
};

TEST(BadPeerTest, EachMalformedMessageCutsOffItsSenderAloneWithOneLogLine) {
    const std::string bystanderName = uniqueName("bystander");
    ScopedChild bystander(spawnChild("service", bystanderName));
    sp<IBinder> other = waitService(bystanderName);
    ASSERT_NE(nullptr, other.get());

    for (size_t i = 0; i < lies().size(); i++) {
        SCOPED_TRACE(lies()[i].what);
        sp<Holder> holder = new Holder();
        const std::string name = uniqueName("holder");
        ASSERT_STATUS(OK, defaultServiceManager()->addService(String16(name.c_str()), holder));
        LogCapture log("SocketDriver");
        ScopedChild liar(spawnChild("liar", name + "#" + std::to_string(i)));
        ASSERT_TRUE(waitUntil([&] { return holder->mDied.load() > 0; }, std::chrono::seconds(8)))
                << "the liar was not cut off";
        std::vector<std::string> lines = log.messages();
        size_t cut = 0;
        for (const std::string& line : lines) cut += line.find("cutting off") != std::string::npos;
        EXPECT_EQ(1u, cut);
        EXPECT_EQ(1u, lines.size()) << (lines.empty() ? "" : lines[0]);
        EXPECT_EQ(1, holder->mDied.load());
        // Everyone else is served on.
        Parcel none, reply;
        EXPECT_STATUS(OK, other->transact(CALLER, none, &reply));
    }
}

} // namespace
} // namespace sockettest
} // namespace android
