// The socket transport between real processes: calls, caller identity,
// nesting, binders and their reference counts, one-way order and death.
// Each peer is a child process: this program started again in a role.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <binder/BinderDriver.h>
#include <binder/BpBinder.h>
#include <binder/IMemory.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log_capture.h>

#include "SocketTestSupport.h"

namespace android {
namespace sockettest {
namespace {

// Runs the transport against real child processes. registerRole ties a role name to a function,
// and spawnChild starts this program again to run it. The fixture starts a "service" child under a
// fresh name and waits for its proxy, mService, which the tests call with codes such as ECHO or
// HOLD. Two more roles cover a process that exits in good order and one that exits while a peer
// dies. Tests in which the fixture's child dies reap it themselves and set mChild to -1, and
// asynchronous effects such as releases and death notices are polled for with waitUntil.
int serveTestService(const std::string& name) {
    if (defaultServiceManager()->addService(String16(name.c_str()), new TestService()) != OK) {
        return 2;
    }
    IPCThreadState::self()->joinThreadPool();
    return 3;
}

const bool kServiceRole = registerRole("service", serveTestService);

// Exits while a peer that holds one of its objects dies: the object must
// not be destroyed on a binder thread once exit has begun.
pid_t gPeerToKill = -1;
// The sleep keeps the process inside exit() for 200 ms after the kill, so that threads still
// running have time to notice the death and act on it.
void killPeerDuringExit() {
    kill(gPeerToKill, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}
int exitWhilePeerDies(const std::string& arg) {
    // The argument is a service name and a pid joined by '#': "svc#1234" gives the name "svc" and
    // the pid 1234. The '#' must be there, as nothing checks the result of find().
    const size_t hash = arg.find('#');
    gPeerToKill = static_cast<pid_t>(std::stoi(arg.substr(hash + 1)));
    // Registered before the transport starts, so it runs after the
    // transport's own exit handler.
    atexit(killPeerDuringExit);
    sp<IBinder> peer = waitService(arg.substr(0, hash));
    if (peer == nullptr) return 2;
    {
        // Held by the peer alone once this scope ends (exit() destroys no
        // local).
        Parcel data, reply;
        // The function given to TestService runs when the object is destroyed. _exit ends the
        // process at once with 7 and skips the exit handlers, so such a destruction shows in the
        // exit status.
        data.writeStrongBinder(new TestService([] { _exit(7); }));
        if (peer->transact(HOLD, data, &reply) != OK) return 3;
    }
    peer.clear();
    exit(0);
}
const bool kExiterRole = registerRole("exiter", exitWhilePeerDies);

int publishAndExit(const std::string& name) {
    if (defaultServiceManager()->addService(String16(name.c_str()), new TestService()) != OK) return 2;
    exit(0);
}
const bool kPublisherRole = registerRole("publish-and-exit", publishAndExit);

// The directory's files that name `pid` or `name`.
std::vector<std::string> filesOf(pid_t pid, const std::string& name) {
    std::vector<std::string> found;
    // The closing dot keeps one pid from matching another that starts with the same digits: "p12."
    // is no prefix of "p123.".
    const std::string prefix = "p" + std::to_string(pid) + ".";
    DIR* dir = opendir(getenv("BINDER_SERVICE_DIR"));
    if (dir == nullptr) return found;
    while (dirent* e = readdir(dir)) {
        const std::string file = e->d_name;
        if (file.compare(0, prefix.size(), prefix) == 0 || file == "s." + name) found.push_back(file);
    }
    closedir(dir);
    return found;
}

// Counts death notices and keeps the address they name. The test polls while a notice arrives on
// another thread, hence the atomics; the address is only compared, never followed.
class Recipient : public IBinder::DeathRecipient {
public:
    void binderDied(const wp<IBinder>& who) override {
        // Stored before the count goes up, so a test that has seen mCalls above 0 can rely on mWho
        // being set.
        mWho = who.unsafe_get();
        mCalls++;
    }
    std::atomic<int> mCalls{0};
    std::atomic<IBinder*> mWho{nullptr};
};

// One child serving TestService, killed after the test.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        mName = uniqueName("svc");
        mChild = spawnChild("service", mName);
        ASSERT_GT(mChild, 0);
        mService = waitService(mName);
        ASSERT_NE(nullptr, mService.get()) << "the child never published " << mName;
    }
    // mChild is -1 here when the test has already reaped the child: the pid may by then belong to
    // another process and must not be signalled.
    void TearDown() override {
        mService.clear();
        killChild(mChild);
    }

    std::string mName;
    pid_t mChild = -1;
    sp<IBinder> mService;
};

TEST_F(TransportTest, SynchronousCallCarriesTheCallersKernelIdentity) {
    ASSERT_NE(nullptr, mService->remoteBinder());
    Parcel data, reply;
    data.writeInt32(42);
    data.writeString16(String16("hello"));
    ASSERT_STATUS(OK, mService->transact(ECHO, data, &reply));
    EXPECT_EQ(42, reply.readInt32());
    EXPECT_EQ(String16("hello"), reply.readString16());

    Parcel none, who;
    ASSERT_STATUS(OK, mService->transact(CALLER, none, &who));
    // The request was empty, so the pid and uid in the reply cannot be an echo: they are what the
    // child saw as its caller, and must be this process's own.
    EXPECT_EQ(getpid(), who.readInt32());
    EXPECT_EQ(static_cast<int32_t>(getuid()), who.readInt32());
    EXPECT_EQ(String16("test.TestService"), mService->getInterfaceDescriptor());
    EXPECT_STATUS(OK, mService->pingBinder());
}

TEST_F(TransportTest, LookupsAnswerAtOnceAndListWhatIsPublished) {
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("test.never.published")).get());
    EXPECT_EQ(mService.get(), defaultServiceManager()->checkService(String16(mName.c_str())).get())
            << "one proxy per remote object";
    bool listed = false;
    for (const String16& n : defaultServiceManager()->listServices()) {
        listed = listed || n == String16(mName.c_str());
    }
    EXPECT_TRUE(listed);
    EXPECT_STATUS(ALREADY_EXISTS,
                  defaultServiceManager()->addService(String16(mName.c_str()), new TestService()));
}

TEST_F(TransportTest, NestedCallsComeBackToTheWaitingThread) {
    // The child calls into this object while the test's thread is still inside transact, so the
    // nested calls have to be served during that wait.
    sp<TestService> local = new TestService();
    Parcel data, reply;
    data.writeStrongBinder(local);
    data.writeInt32(6);  // six hops: here, there, here, ...
    ASSERT_STATUS(OK, mService->transact(CALL_BACK, data, &reply));
    EXPECT_EQ(6, reply.readInt32());
}

TEST_F(TransportTest, ALocalObjectSentBackArrivesAsItself) {
    // Fresh objects each time: the peer's release of each races the reply
    // that carries it back, on another connection.
    for (int i = 0; i < 300; i++) {
        sp<TestService> local = new TestService();
        Parcel data, reply;
        data.writeStrongBinder(local);
        ASSERT_STATUS(OK, mService->transact(RETURN, data, &reply)) << i;
        // Equal pointers show that the reply yields the original object and not a proxy for it.
        ASSERT_EQ(static_cast<IBinder*>(local.get()), reply.readStrongBinder().get()) << i;
    }

    Parcel none, made;
    ASSERT_STATUS(OK, mService->transact(MAKE_OBJECT, none, &made));
    sp<IBinder> remote = made.readStrongBinder();
    ASSERT_NE(nullptr, remote.get());
    ASSERT_NE(nullptr, remote->remoteBinder());
    Parcel back, echoed;
    back.writeStrongBinder(remote);
    ASSERT_STATUS(OK, mService->transact(RETURN, back, &echoed));
    EXPECT_EQ(remote.get(), echoed.readStrongBinder().get()) << "their object comes back as our proxy";
}

TEST_F(TransportTest, AnObjectLivesWhileThePeerHoldsItAndGoesWithTheRelease) {
    // A release of more copies than were counted also frees the object (the
    // peer is cut off and everything it held goes): only a release that
    // leaves the peer served counts.
    LogCapture log("SocketDriver");
    std::atomic<bool> destroyed{false};
    {
        // The block ends this process's own references, both local and the Parcels, so after it
        // only what is kept for the peer can hold the object.
        sp<TestService> local = new TestService([&] { destroyed = true; });
        Parcel data, reply;
        data.writeStrongBinder(local);
        ASSERT_STATUS(OK, mService->transact(HOLD, data, &reply));
        // Sent again while held: one release must not free it early.
        for (int i = 0; i < 3; i++) {
            // With the HOLD above, the object is sent four times in all, so the copies counted and
            // the copies released have to agree over all four.
            Parcel again, answer;
            again.writeStrongBinder(local);
            ASSERT_STATUS(OK, mService->transact(RETURN, again, &answer));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load()) << "the peer still holds it";
    Parcel none, reply;
    // DROP makes the child let go of what HOLD kept. The reply may arrive before the release does,
    // so the destruction is polled for.
    ASSERT_STATUS(OK, mService->transact(DROP, none, &reply));
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
    for (const std::string& line : log.messages()) {
        EXPECT_EQ(std::string::npos, line.find("cutting off")) << line;
    }
    Parcel after;
    EXPECT_STATUS(OK, mService->transact(CALLER, none, &after)) << "the peer is still served";
}

TEST_F(TransportTest, EveryReferenceADeadPeerHeldGoesWithIt) {
    std::atomic<bool> destroyed{false};
    {
        sp<TestService> local = new TestService([&] { destroyed = true; });
        Parcel data, reply;
        data.writeStrongBinder(local);
        ASSERT_STATUS(OK, mService->transact(HOLD, data, &reply));
    }
    EXPECT_FALSE(destroyed.load());
    // SIGKILL lets the child run no more code, so it cannot send a release: the reference has to
    // go because the death itself was noticed.
    kill(mChild, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }, std::chrono::seconds(2)));
    waitChild(mChild);
    mChild = -1;
}

TEST_F(TransportTest, AnExitingProcessLetsNothingGoWhenAPeerDiesMeanwhile) {
    const pid_t exiter = spawnChild("exiter", mName + "#" + std::to_string(mChild));
    EXPECT_EQ(0, waitChild(exiter)) << "7: an object was destroyed on a binder thread during exit";
    waitChild(mChild);
    mChild = -1;
}

TEST_F(TransportTest, AnOrderlyExitLeavesNoFilesBehind) {
    const std::string name = uniqueName("leaver");
    const pid_t child = spawnChild("publish-and-exit", name);
    EXPECT_EQ(0, waitChild(child));
    // gtest evaluates the streamed part only when the check fails, so index 0 is not touched when
    // the list is empty as expected.
    EXPECT_TRUE(filesOf(child, name).empty()) << filesOf(child, name)[0];
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16(name.c_str())).get());
    EXPECT_STATUS(OK, defaultServiceManager()->addService(String16(name.c_str()), new TestService()));
}

TEST_F(TransportTest, OneWayCallsArriveInOrder) {
    constexpr int kCalls = 2000;
    for (int i = 0; i < kCalls; i++) {
        Parcel data;
        data.writeInt32(i);
        ASSERT_STATUS(OK, mService->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY));
    }
    Parcel none, reply;
    // The synchronous call goes on another connection: wait for the last.
    ASSERT_TRUE(waitUntil([&] {
        // A fresh Parcel for each poll, so that reading starts at the front. The first integer is
        // the number of calls recorded so far.
        Parcel r;
        return mService->transact(RECORDED, none, &r) == OK && r.readInt32() == kCalls;
    }));
    ASSERT_STATUS(OK, mService->transact(RECORDED, none, &reply));
    ASSERT_EQ(kCalls, reply.readInt32());
    for (int i = 0; i < kCalls; i++) ASSERT_EQ(i, reply.readInt32()) << "at " << i;
}

TEST_F(TransportTest, ADeadObjectAnswerFromALivingPeerLeavesTheProxyAlive) {
    Parcel none, reply;
    // The child itself answers with DEAD_OBJECT. The caller gets that status as it is, but the
    // proxy must not take it for the peer's death.
    EXPECT_STATUS(DEAD_OBJECT, mService->transact(ANSWER_DEAD, none, &reply));
    EXPECT_TRUE(mService->isBinderAlive());
    EXPECT_STATUS(OK, mService->pingBinder());
}

TEST_F(TransportTest, KillingThePeerTellsEveryRecipientOnceAndFailsItsProxies) {
    sp<Recipient> recipient = new Recipient();
    ASSERT_STATUS(OK, mService->linkToDeath(recipient));
    // A caller blocked inside the peer when it dies.
    std::atomic<status_t> blocked{OK};
    std::thread caller([&] {
        Parcel none, reply;
        blocked = mService->transact(BLOCK, none, &reply);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(mChild, SIGKILL);
    caller.join();
    EXPECT_STATUS(DEAD_OBJECT, blocked.load());
    // How soon is the benchmark's to show (ipc_bench, "death").
    ASSERT_TRUE(waitUntil([&] { return recipient->mCalls.load() > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(mService.get(), recipient->mWho.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, recipient->mCalls.load());
    EXPECT_FALSE(mService->isBinderAlive());
    Parcel none, reply;
    // Four bytes are put into the reply beforehand, so the size of 0 below shows that a failed
    // call empties the reply instead of leaving it untouched.
    reply.writeInt32(7);
    EXPECT_STATUS(DEAD_OBJECT, mService->transact(ECHO, none, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_STATUS(DEAD_OBJECT, mService->linkToDeath(new Recipient()));
    // The child has not been reaped yet, so its pid still exists; a lookup that asked only for the
    // pid would take it for alive.
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16(mName.c_str())).get());
    waitChild(mChild);
    mChild = -1;
}

// Counts the entries of /proc/self/fd without "." and "..". The descriptor opened for the listing
// is counted as well, but in each result alike, so two counts can be compared.
size_t openDescriptors() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

TEST_F(TransportTest, DescriptorsPassUpTo253AndNoneLeaks) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    const size_t before = openDescriptors();
    for (int n : {1, 253}) {
        Parcel data, reply;
        data.writeInt32(n);
        for (int i = 0; i < n; i++) ASSERT_STATUS(OK, data.writeFileDescriptor(pipeFds[i % 2]));
        ASSERT_STATUS(OK, mService->transact(COUNT_FDS, data, &reply)) << n;
        EXPECT_EQ(n, reply.readInt32());
    }
    // One descriptor too many is reported to the sender itself, also for a one-way call, where no
    // reply could carry the error back.
    for (uint32_t flags : {0u, uint32_t(IBinder::FLAG_ONEWAY)}) {
        Parcel data, reply;
        data.writeInt32(254);
        for (int i = 0; i < 254; i++) ASSERT_STATUS(OK, data.writeFileDescriptor(pipeFds[0]));
        EXPECT_STATUS(BAD_VALUE, mService->transact(COUNT_FDS, data, &reply, flags));
    }
    // The connection is still good, and every copy went with its Parcel.
    Parcel none, reply;
    EXPECT_STATUS(OK, mService->transact(CALLER, none, &reply));
    EXPECT_EQ(before, openDescriptors());
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(TransportTest, OversizedRequestsAndRepliesFailAndTheConnectionStaysUsable) {
    const size_t limit = BinderDriver::kTransactionLimit;
    Parcel big, reply;
    big.writeInt32(0);
    ASSERT_NE(nullptr, big.writeInplace(limit));  // 4 bytes over
    EXPECT_STATUS(FAILED_TRANSACTION, mService->transact(COUNT_FDS, big, &reply));
    EXPECT_STATUS(FAILED_TRANSACTION, mService->transact(COUNT_FDS, big, nullptr, IBinder::FLAG_ONEWAY));
    Parcel ask, answer;
    ask.writeInt32(static_cast<int32_t>(limit + 4));
    // Here the request is small and the reply is too large, so the failure arises on the child's
    // side and must still reach this caller.
    EXPECT_STATUS(FAILED_TRANSACTION, mService->transact(BIG_REPLY, ask, &answer));
    EXPECT_EQ(0u, answer.dataSize());
    for (int i = 0; i < 10; i++) {
        Parcel request, response;
        request.writeInt32(0);
        ASSERT_NE(nullptr, request.writeInplace(950 * 1000));
        ASSERT_STATUS(OK, mService->transact(COUNT_FDS, request, &response)) << i;
        Parcel size, bytes;
        size.writeInt32(950 * 1000);
        ASSERT_STATUS(OK, mService->transact(BIG_REPLY, size, &bytes)) << i;
        ASSERT_EQ(950u * 1000, bytes.dataSize());
        EXPECT_EQ(0x5a, bytes.data()[950 * 1000 - 1]);
    }
}

TEST_F(TransportTest, SharedMemoryMapsTheSamePagesAndAHeapSentAgainReusesItsMapping) {
    Parcel none, first, second;
    ASSERT_STATUS(OK, mService->transact(MEMORY, none, &first));
    sp<IMemory> memory = interface_cast<IMemory>(first.readStrongBinder());
    ASSERT_NE(nullptr, memory.get());
    const uint8_t* bytes = static_cast<const uint8_t*>(memory->pointer());
    ASSERT_NE(nullptr, bytes);
    EXPECT_EQ(65536u, memory->size());
    EXPECT_EQ(0x42, bytes[0]);
    Parcel poke, ignored;
    poke.writeInt32(100);
    poke.writeInt32(0x17);
    ASSERT_STATUS(OK, mService->transact(POKE, poke, &ignored));
    EXPECT_EQ(0x17, bytes[100]) << "the peer's write shows in our mapping";

    // memory is still held, so its mapping exists when the heap arrives a second time, and the new
    // IMemory has to give the same address.
    ASSERT_STATUS(OK, mService->transact(MEMORY, none, &second));
    sp<IMemory> again = interface_cast<IMemory>(second.readStrongBinder());
    ASSERT_NE(nullptr, again.get());
    EXPECT_EQ(bytes, again->pointer()) << "one mapping per heap";
}

TEST_F(TransportTest, APeerThatForkedStillDiesForUsAndLeavesItsNamesFree) {
    // The peer's child holds copies of its sockets and locks for kHoldMs;
    // the peer's death must show well before they close.
    constexpr int kHoldMs = 6000;
    Parcel ms, reply;
    ms.writeInt32(kHoldMs);
    ASSERT_STATUS(OK, mService->transact(FORK, ms, &reply));
    sp<Recipient> recipient = new Recipient();
    ASSERT_STATUS(OK, mService->linkToDeath(recipient));
    kill(mChild, SIGKILL);
    // Waits 3000 of the 6000 ms. A death noticed only when the last copy of a socket closes would
    // come after about 6000 ms and fail here.
    ASSERT_TRUE(waitUntil([&] { return recipient->mCalls.load() > 0; },
                          std::chrono::milliseconds(kHoldMs / 2)))
            << "the death was seen only once the forked child let go of the sockets";
    waitChild(mChild);
    mChild = -1;
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16(mName.c_str())).get());
    EXPECT_STATUS(OK, defaultServiceManager()->addService(String16(mName.c_str()), new TestService()));
}

TEST_F(TransportTest, CallsFromManyThreadsRunInParallel) {
    // Each call returns only once all of them are inside the peer at once.
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    // The threads count successes instead of asserting, because a fatal assertion in a lambda
    // would only leave the lambda. If the peer served one call at a time, the first would wait for
    // others that cannot enter.
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            Parcel data, reply;
            data.writeInt32(kThreads);
            if (mService->transact(GATHER, data, &reply) == OK) ok++;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kThreads, ok.load());
}

TEST_F(TransportTest, AProxyCannotBePassedOnToAThirdProcess) {
    const std::string otherName = uniqueName("other");
    const pid_t other = spawnChild("service", otherName);
    sp<IBinder> third = waitService(otherName);
    ASSERT_NE(nullptr, third.get());
    Parcel data, reply;
    data.writeStrongBinder(mService);  // the first child's object
    // The proxy stands for an object that lives in neither this process nor the receiver, so the
    // call is refused instead of being passed on.
    EXPECT_STATUS(BAD_VALUE, third->transact(HOLD, data, &reply));
    // Both peers are unharmed.
    Parcel none, answer;
    EXPECT_STATUS(OK, third->transact(CALLER, none, &answer));
    EXPECT_STATUS(OK, mService->transact(CALLER, none, &answer));
    third.clear();
    killChild(other);
}

TEST_F(TransportTest, AForkedChildThatExitsLeavesItsParentPublished) {
    Parcel ms, reply;
    ms.writeInt32(10);
    ASSERT_STATUS(OK, mService->transact(FORK, ms, &reply));
    const pid_t grandchild = reply.readInt32();
    // Its parent never reaps it: ended is a zombie, or gone.
    ASSERT_TRUE(waitUntil([&] {
        FILE* f = fopen(("/proc/" + std::to_string(grandchild) + "/stat").c_str(), "r");
        if (f == nullptr) return true;
        int pid = 0;
        char comm[64], state = 0;
        // The file begins with the pid, the name in parentheses and the state, as in "12 (name)
        // Z". %63s leaves room for the closing zero in comm and stops at a space, so the program
        // name must not contain one.
        const bool zombie = fscanf(f, "%d %63s %c", &pid, comm, &state) == 3 && state == 'Z';
        fclose(f);
        return zombie;
    }));
    // The fork copied the publisher's state, so the end of the copy must not withdraw the name
    // that the parent still serves.
    EXPECT_EQ(mService.get(), defaultServiceManager()->checkService(String16(mName.c_str())).get());
    Parcel none, who;
    EXPECT_STATUS(OK, mService->transact(CALLER, none, &who));
}

TEST_F(TransportTest, ALookupAtAStoppedPublisherAnswersAndRecoversWhenItGoesOn) {
    kill(mChild, SIGSTOP);
    // The signal only asks: on a busy machine the child may still answer
    // for a moment. Every thread of it has stopped once this returns.
    int stopped = 0;
    // WUNTRACED makes waitpid report a stop as well as an end. The child is not reaped by this, so
    // mChild stays valid for TearDown.
    ASSERT_EQ(mChild, waitpid(mChild, &stopped, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(stopped));
    std::atomic<bool> done{false};
    // Starts as the live proxy, so a null seen later can only have come from the lookup.
    sp<IBinder> found = mService;
    std::thread lookup([&] {
        found = defaultServiceManager()->checkService(String16(mName.c_str()));
        done = true;
    });
    // Bounded, not at once: the publisher is asked and may answer late.
    const bool answered = waitUntil([&] { return done.load(); }, std::chrono::seconds(30));
    // A lookup still stuck is set free by resuming the child, so that join() can return. The
    // assertion comes after join(), because destroying a joinable thread ends the program.
    if (!answered) kill(mChild, SIGCONT);
    lookup.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(nullptr, found.get());
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16(mName.c_str())).get());
    kill(mChild, SIGCONT);
    EXPECT_TRUE(waitUntil([&] {
        // The same proxy as before has to come back, so the stop must not have been taken for a
        // death.
        return defaultServiceManager()->checkService(String16(mName.c_str())) == mService;
    }));
}

TEST_F(TransportTest, ManyThreadsCallAtOnce) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it. The values are unique, as i
        // stays below 200: thread 3 sends 3005 in the round with i = 5, so a reply given to the
        // wrong thread shows as another number.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                Parcel data, reply;
                data.writeInt32(t * 1000 + i);
                data.writeString16(String16("x"));
                if (mService->transact(ECHO, data, &reply) == OK && reply.readInt32() == t * 1000 + i) ok++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kThreads * 200, ok.load());
}

} // namespace
} // namespace sockettest
} // namespace android
