// The loopback driver's translation of binders and descriptors, its
// reference counting, the calling identity it assigns, nested calls and
// the transaction limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <binder/BinderDriver.h>
#include <binder/BpBinder.h>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

using DriverTest = LoopbackTest;

// Checks what becomes of a binder, a file descriptor and the caller's identity when they cross
// from one simulated process to another, and which requests the driver turns down. A test puts a
// TestBinder into a server process with transfer(), calls it through the proxy, and lets the
// handler store what it saw in captured locals. Those can be read as soon as the two-way
// transact() returns, since the handler has finished by then. Process 0 is the test's own process,
// and runAs() moves the calling thread into another one for the length of a callback.
TEST_F(DriverTest, OneProxyPerHandleAndObjectsComeHome) {
    const int server = newProcess("server");
    const int third = newProcess("third");
    sp<IBinder> object = new TestBinder();

    sp<IBinder> proxy = transfer(object, server, 0);
    ASSERT_NE(nullptr, proxy.get());
    BpBinder* remote = proxy->remoteBinder();
    ASSERT_NE(nullptr, remote);
    EXPECT_EQ(nullptr, proxy->localBinder());
    // Handle 0 is taken by the context object, so an ordinary object must have a higher one.
    EXPECT_GT(remote->handle(), 0);

    // The same object sent again arrives through the same handle and proxy.
    sp<IBinder> again = transfer(object, server, 0);
    EXPECT_EQ(proxy.get(), again.get());
    // Asking by number finds the live proxy instead of making a second one for the same handle.
    EXPECT_EQ(proxy.get(), ProcessState::self()->getStrongProxyForHandle(remote->handle()).get());

    // Sent on to a process that does not own it, it stays the same handle;
    // sent to its owner, it is the owner's own object again.
    EXPECT_EQ(proxy.get(), transfer(proxy, 0, third).get());
    EXPECT_EQ(object.get(), transfer(proxy, 0, server).get());
    // The way home does not depend on the sender: third neither owns the object nor had it
    // directly from its owner.
    EXPECT_EQ(object.get(), transfer(proxy, third, server).get());
    // An object that stays in its own process is never a proxy.
    EXPECT_EQ(object.get(), transfer(object, server, server).get());
}

TEST_F(DriverTest, ProxiesKeepTheirObjectAliveAndNoLonger) {
    const int server = newProcess("server");
    std::atomic<int> destroyed{0};
    sp<IBinder> object = new TestBinder(nullptr, &destroyed);
    sp<IBinder> proxy = transfer(object, server, 0);
    ASSERT_NE(nullptr, proxy.get());
    // The plain number is saved because it holds no reference, so the handle can be tried again
    // once the proxy is gone.
    const int32_t handle = proxy->remoteBinder()->handle();

    object.clear();
    EXPECT_EQ(0, destroyed.load()) << "the node lost its object while a proxy refers to it";
    EXPECT_STATUS(OK, proxy->pingBinder());

    // Releasing the last proxy must free the object at once, as no waitIdle() comes before the
    // count. The stale handle then gives BAD_VALUE and not DEAD_OBJECT: the server still lives,
    // but the number no longer names anything.
    proxy.clear();
    EXPECT_EQ(1, destroyed.load()) << "the last proxy went but the object stayed";
    // The handle died with its node.
    EXPECT_STATUS(BAD_VALUE, ProcessState::self()->getStrongProxyForHandle(handle)->pingBinder());
}

TEST_F(DriverTest, NullBindersAndUnknownHandles) {
    const int server = newProcess("server");
    // A null binder is a legal thing to send. transfer() checks that the transaction itself
    // returned OK, so null here is the value received and not a sign of failure.
    EXPECT_EQ(nullptr, transfer(nullptr, 0, server).get());

    std::atomic<int> calls{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        calls++;
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    // Making a proxy for an unknown handle does not fail; the mistake shows when the proxy is
    // used.
    sp<IBinder> unknown = ProcessState::self()->getStrongProxyForHandle(0x7ffff0);
    Parcel data, reply;
    EXPECT_STATUS(BAD_VALUE, unknown->transact(kCall, data, &reply));

    // A request that carries an unknown handle is refused before delivery.
    Parcel carrying;
    carrying.writeStrongBinder(unknown);
    // The target of this call is valid, so BAD_VALUE can come only from the binder that the
    // request carries.
    EXPECT_STATUS(BAD_VALUE, proxy->transact(kCall, carrying, &reply));
    EXPECT_EQ(0, calls.load());
}

// Owns both ends of a pipe until the scope ends. Other code must not close these numbers, or the
// destructor would close them a second time, when they may already belong to another file. The
// initial -1 lets the destructor skip them if pipe2() failed.
struct Fds {
    int fds[2] = {-1, -1};
    Fds() { EXPECT_EQ(0, pipe2(fds, O_CLOEXEC)); }
    ~Fds() {
        for (int fd : fds) {
            if (fd >= 0) close(fd);
        }
    }
};

// Duplicated descriptors have different numbers but share an inode, so this tells whether two
// numbers lead to the same pipe. A failed fstat() gives 0.
ino_t inodeOf(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

TEST_F(DriverTest, DescriptorsAreDuplicatedBothWays) {
    const int server = newProcess("server");
    Fds serverPipe;
    int seen = -1;
    ino_t seenInode = 0;
    bool seenCloexec = false;
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel& data, Parcel* reply,
                                            uint32_t) -> status_t {
        // The descriptor belongs to the request Parcel and is closed with it. What the test wants
        // to know is therefore gathered inside the handler; afterwards seen is just a number to
        // compare.
        seen = data.readFileDescriptor();
        seenInode = inodeOf(seen);
        seenCloexec = (fcntl(seen, F_GETFD) & FD_CLOEXEC) != 0;
        // Writing through the copy reaches the sender's pipe.
        EXPECT_EQ(1, write(seen, "x", 1));
        // With false the reply does not take ownership, so serverPipe stays the one to close its
        // end.
        return reply->writeFileDescriptor(serverPipe.fds[0], false);
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    Fds pipe;
    Parcel data, reply;
    // Here too false leaves ownership with pipe; the later check that the sender's end is still
    // open depends on it.
    ASSERT_STATUS(OK, data.writeFileDescriptor(pipe.fds[1], false));
    ASSERT_STATUS(OK, proxy->transact(kCall, data, &reply));

    EXPECT_GE(seen, 0);
    // The simulated processes share one real descriptor table, so a copy made while the original
    // is open must have another number.
    EXPECT_NE(pipe.fds[1], seen) << "the receiver got the sender's own number";
    EXPECT_EQ(inodeOf(pipe.fds[1]), seenInode);
    EXPECT_TRUE(seenCloexec);
    EXPECT_NE(-1, fcntl(pipe.fds[1], F_GETFD)) << "the sender's descriptor was closed";
    char byte = 0;
    EXPECT_EQ(1, read(pipe.fds[0], &byte, 1));
    EXPECT_EQ('x', byte);

    // The reply's descriptor is a copy too, owned by the reply.
    const int answered = reply.readFileDescriptor();
    EXPECT_GE(answered, 0);
    EXPECT_NE(serverPipe.fds[0], answered);
    EXPECT_EQ(inodeOf(serverPipe.fds[0]), inodeOf(answered));
    EXPECT_NE(-1, fcntl(serverPipe.fds[0], F_GETFD));
}

TEST_F(DriverTest, ClosedDescriptorIsRefused) {
    const int server = newProcess("server");
    std::atomic<int> calls{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        calls++;
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    // A bare array is used instead of Fds because the test closes both ends itself.
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    Parcel data, reply;
    ASSERT_STATUS(OK, data.writeFileDescriptor(fds[0], false));
    // Closing comes after the write, so that the Parcel accepts the number and it is the driver
    // that finds it closed.
    close(fds[0]);
    close(fds[1]);
    EXPECT_STATUS(BAD_VALUE, proxy->transact(kCall, data, &reply));
    EXPECT_EQ(0, calls.load());
}

TEST_F(DriverTest, CallingIdentityIsTheOneTheDriverAssigned) {
    // Client and server get different ids, so 4242 and 7777 in the handler can only mean the
    // caller and not the process the handler runs in.
    const int client = newProcess("client", 4242, 7777);
    const int server = newProcess("server", 5151, 8888);
    pid_t pid = 0;
    uid_t uid = 0;
    int ranIn = -1;
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        pid = IPCThreadState::self()->getCallingPid();
        uid = IPCThreadState::self()->getCallingUid();
        ranIn = mDriver->currentProcess();
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, client);
    ASSERT_NE(nullptr, proxy.get());

    ASSERT_STATUS(OK, mDriver->runAs(client, [&] {
        Parcel data, reply;
        EXPECT_STATUS(OK, proxy->transact(kCall, data, &reply));
        // The handler ran as the server on this call's behalf, yet the calling thread is still in
        // the client once it returns.
        EXPECT_EQ(client, mDriver->currentProcess());
    }));
    EXPECT_EQ(4242, pid);
    EXPECT_EQ(7777u, uid);
    EXPECT_EQ(server, ranIn);

    // Process 0 is this process.
    Parcel data, reply;
    // This is the proxy that was handed to the client, now used from process 0. The identity
    // follows the process that makes the call, not the one that received the proxy.
    ASSERT_STATUS(OK, proxy->transact(kCall, data, &reply));
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(getuid(), uid);

    // Outside a transaction a thread reports its own process.
    EXPECT_EQ(getpid(), IPCThreadState::self()->getCallingPid());
    EXPECT_EQ(getuid(), IPCThreadState::self()->getCallingUid());
    EXPECT_EQ(0, mDriver->currentProcess());
}

// Process 0 calls service in the server, which calls callback back in process 0. The callback
// answers 41 and the service returns 41 + 1 = 42. The identity changes on the way: the callback
// sees the server's pid 5151, and after the nested call the service must again see the pid of
// process 0.
TEST_F(DriverTest, NestedCallsSwitchIntoEachProcess) {
    const int server = newProcess("server", 5151, 8888);
    int callbackRanIn = -1;
    pid_t callbackCaller = 0;
    sp<IBinder> callback = new TestBinder([&](uint32_t, const Parcel&, Parcel* reply, uint32_t) -> status_t {
        callbackRanIn = mDriver->currentProcess();
        callbackCaller = IPCThreadState::self()->getCallingPid();
        return reply->writeInt32(41);
    });
    int serverRanIn = -1;
    pid_t serverCallerAfter = 0;
    bool callbackWasProxy = false;
    sp<IBinder> service = new TestBinder([&](uint32_t, const Parcel& data, Parcel* reply,
                                             uint32_t) -> status_t {
        serverRanIn = mDriver->currentProcess();
        sp<IBinder> cb = data.readStrongBinder();
        if (cb == nullptr) return BAD_VALUE;
        // A local binder here would mean that the callback was not translated for the server, and
        // calling it would then bypass the driver and switch no process.
        callbackWasProxy = cb->remoteBinder() != nullptr;
        Parcel request, answer;
        const status_t status = cb->transact(kCall, request, &answer);
        if (status != OK) return status;
        // The nested call restored this thread's own caller.
        serverCallerAfter = IPCThreadState::self()->getCallingPid();
        return reply->writeInt32(answer.readInt32() + 1);
    });
    sp<IBinder> proxy = transfer(service, server, 0);

    Parcel data, reply;
    data.writeStrongBinder(callback);
    ASSERT_STATUS(OK, proxy->transact(kCall, data, &reply));
    EXPECT_EQ(42, reply.readInt32());
    EXPECT_EQ(server, serverRanIn);
    EXPECT_TRUE(callbackWasProxy);
    EXPECT_EQ(0, callbackRanIn);
    EXPECT_EQ(5151, callbackCaller);
    EXPECT_EQ(getpid(), serverCallerAfter);
    EXPECT_EQ(0, mDriver->currentProcess());
}

TEST_F(DriverTest, TransactionLimit) {
    const int server = newProcess("server");
    sp<IBinder> object = new TestBinder([](uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t) -> status_t {
        // The two codes test one direction each: kCall takes a request of any size and answers
        // nothing, while kCall + 1 takes an eight-byte request and builds the large reply.
        if (code == kCall) return OK;
        // Answers with as many bytes as asked for.
        return reply->setDataSize(static_cast<size_t>(data.readInt64()));
    });
    sp<IBinder> proxy = transfer(object, server, 0);
    const size_t limit = BinderDriver::kTransactionLimit;
    EXPECT_EQ(1024u * 1024u - 8192u, limit);

    // The limit itself is still allowed. It is 1048576 - 8192 = 1040384 bytes, so 1040384 passes
    // and 1040388 fails, in both directions. The step is 4 because a Parcel pads its data to four
    // bytes.
    struct Case {
        bool inReply;
        size_t size;
        status_t expected;
    } cases[] = {
            {false, limit, OK},
            {false, limit + 4, FAILED_TRANSACTION},
            {true, limit, OK},
            {true, limit + 4, FAILED_TRANSACTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.inReply ? "reply of " : "request of ") +
                     std::to_string(c.size));
        Parcel data, reply;
        // The leftover value shows whether a failed call empties the reply.
        reply.writeInt32(7);
        if (c.inReply) {
            data.writeInt64(static_cast<int64_t>(c.size));
        } else {
            ASSERT_STATUS(OK, data.setDataSize(c.size));
        }
        EXPECT_STATUS(c.expected, proxy->transact(c.inReply ? kCall + 1 : kCall, data, &reply));
        // An accepted large request gets no size check, as its handler writes no reply.
        if (c.expected != OK) {
            EXPECT_EQ(0u, reply.dataSize());
        } else if (c.inReply) {
            EXPECT_EQ(c.size, reply.dataSize());
        }
    }
    // A refused call leaves the proxy usable.
    EXPECT_STATUS(OK, proxy->pingBinder());
}

TEST_F(DriverTest, DescriptorAndPingOverTheWire) {
    const int server = newProcess("server");
    // Without a handler, TestBinder leaves user codes to BBinder as well, so the call below gets
    // BBinder's answer to a code it does not know. Ping and descriptor are platform codes and need
    // no handler.
    sp<IBinder> object = new TestBinder(nullptr, nullptr, "test.IThing");
    sp<IBinder> proxy = transfer(object, server, 0);
    EXPECT_STATUS(OK, proxy->pingBinder());
    EXPECT_TRUE(proxy->isBinderAlive());
    EXPECT_EQ(String16("test.IThing"), proxy->getInterfaceDescriptor());
    // A user code the object does not handle.
    Parcel data, reply;
    EXPECT_STATUS(UNKNOWN_TRANSACTION, proxy->transact(kCall, data, &reply));
}

TEST_F(DriverTest, ProcessStatuses) {
    const int a = newProcess("a");
    const int b = newProcess("b");
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);

    int inside = -1;
    EXPECT_STATUS(OK, mDriver->runAs(a, [&] {
        inside = mDriver->currentProcess();
        // runAs nests and restores.
        mDriver->runAs(b, [&] { EXPECT_EQ(b, mDriver->currentProcess()); });
        EXPECT_EQ(a, mDriver->currentProcess());
    }));
    EXPECT_EQ(a, inside);
    EXPECT_EQ(0, mDriver->currentProcess());

    // The statuses tell the cases apart: BAD_VALUE for a number that names no process, DEAD_OBJECT
    // for a process already killed, and INVALID_OPERATION for killing process 0.
    EXPECT_STATUS(BAD_VALUE, mDriver->runAs(0x7fff0000, [] {}));
    EXPECT_STATUS(INVALID_OPERATION, mDriver->killProcess(0));
    EXPECT_STATUS(BAD_VALUE, mDriver->killProcess(0x7fff0000));
    // TearDown() kills this process once more; that call just returns DEAD_OBJECT, which is
    // ignored there.
    EXPECT_STATUS(OK, mDriver->killProcess(a));
    EXPECT_STATUS(DEAD_OBJECT, mDriver->killProcess(a));
    bool ran = false;
    // A callback for a dead process is not run at all, so callers must look at the status before
    // relying on its effects.
    EXPECT_STATUS(DEAD_OBJECT, mDriver->runAs(a, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(ProcessStateTest, DriverIsFixedOnceInUse) {
    sp<BinderDriver> driver = ProcessState::self()->driver();
    ASSERT_NE(nullptr, driver.get());
    EXPECT_EQ(driver.get(), ProcessState::self()->driver().get());
    // Even the driver already in use is refused, so the objection is to the moment and not to the
    // driver. Null still gives BAD_VALUE at this point, which means the argument is judged before
    // the state.
    EXPECT_STATUS(INVALID_OPERATION, ProcessState::initWithDriver(driver));
    EXPECT_STATUS(BAD_VALUE, ProcessState::initWithDriver(nullptr));
    // The context object is simply the proxy for handle 0, so both ways of asking yield one
    // pointer.
    EXPECT_EQ(ProcessState::self()->getContextObject(nullptr).get(),
              ProcessState::self()->getStrongProxyForHandle(0).get());
}

}  // namespace
}  // namespace test
}  // namespace android
