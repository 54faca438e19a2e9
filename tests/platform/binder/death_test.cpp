// Death of a simulated process: failing calls, released objects,
// obituaries on the linking process's binder thread, link statuses, calls
// in flight, dropped one-way calls, and many callers racing a kill.
#include <binder/BpBinder.h>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

using DeathTest = LoopbackTest;

// Kills simulated server processes and checks what the survivors see: the status of later calls
// and links, the release of the server's objects, and the notices sent to linked recipients. A
// test typically creates a server, moves a TestBinder into it with transfer() and works through
// the proxy that comes back. Recipient records its latest notice under a lock, because the notice
// arrives on a thread other than the test's. Tests that count notices call waitIdle() between
// killProcess() and the check. Where a call must be caught halfway, one Event reports that the
// handler was entered and a second holds it there until the kill is done.
class Recipient : public IBinder::DeathRecipient {
public:
    explicit Recipient(std::atomic<int>* destroyed = nullptr) : mDestroyed(destroyed) {}

    void binderDied(const wp<IBinder>& who) override {
        std::lock_guard<std::mutex> lock(mLock);
        mCalls++;
        // Promotion gives null once the last strong reference to the binder has gone. When it
        // succeeds, mWho keeps that binder alive for as long as this recipient lives.
        mWho = who.promote();
        // Thread and process have to be read inside the callback, since they describe whoever
        // delivers the notice; read from the test body, they would describe the test itself.
        mThread = std::this_thread::get_id();
        mProcess = LoopbackDriver::get()->currentProcess();
    }

    int calls() {
        std::lock_guard<std::mutex> lock(mLock);
        return mCalls;
    }
    sp<IBinder> who() {
        std::lock_guard<std::mutex> lock(mLock);
        return mWho;
    }
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(mLock);
        return mThread;
    }
    int process() {
        std::lock_guard<std::mutex> lock(mLock);
        return mProcess;
    }

protected:
    ~Recipient() override {
        // The counter belongs to the caller and must outlive the recipient, whose last reference
        // may be dropped on another thread.
        if (mDestroyed != nullptr) ++*mDestroyed;
    }

private:
    std::atomic<int>* const mDestroyed;
    std::mutex mLock;
    int mCalls = 0;
    sp<IBinder> mWho;
    std::thread::id mThread;
    // -1 is no process number, so a recipient that was never told cannot pass for one told in
    // process 0.
    int mProcess = -1;
};

TEST_F(DeathTest, KilledObjectsAreReleasedAndCallsFail) {
    const int server = newProcess("server");
    std::atomic<int> destroyed{0};
    sp<IBinder> object = new TestBinder([](uint32_t, const Parcel&, Parcel* reply, uint32_t) -> status_t {
        return reply->writeInt32(1);
    }, &destroyed, "test.IDying");
    sp<IBinder> proxy = transfer(object, server, 0);
    // From here on the test holds no reference to the object, so what keeps it alive is held for
    // the server. The count of 1 right after killProcess() then shows that the kill itself lets go
    // of it, without a waitIdle().
    object.clear();
    ASSERT_TRUE(proxy->isBinderAlive());

    ASSERT_STATUS(OK, mDriver->killProcess(server));
    EXPECT_EQ(1, destroyed.load()) << "the dead process's object was kept";

    Parcel data, reply;
    // These four stale bytes give the size check below its meaning: a failed call has to empty the
    // reply, not just leave it alone.
    reply.writeInt32(5);
    EXPECT_STATUS(DEAD_OBJECT, proxy->transact(kCall, data, &reply));
    EXPECT_EQ(0u, reply.dataSize());
    EXPECT_FALSE(proxy->isBinderAlive());
    EXPECT_STATUS(DEAD_OBJECT, proxy->pingBinder());
    // A one-way call has no reply to wait for, yet a dead target is still reported to the caller.
    EXPECT_STATUS(DEAD_OBJECT, proxy->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY));
    // Nothing can be learnt from a dead object.
    EXPECT_EQ(0u, proxy->getInterfaceDescriptor().size());
}

TEST_F(DeathTest, ObituaryRunsOnTheLinkingProcessesBinderThread) {
    const int server = newProcess("server");
    const int watcher = newProcess("watcher");
    sp<IBinder> first = new TestBinder();
    sp<IBinder> second = new TestBinder();
    sp<IBinder> proxy = transfer(first, server, 0);
    sp<IBinder> watched = transfer(second, server, watcher);
    ASSERT_NE(nullptr, watched.get());

    sp<Recipient> here = new Recipient();
    sp<Recipient> there = new Recipient();
    int cookie = 0;
    ASSERT_STATUS(OK, proxy->linkToDeath(here, &cookie));
    // The link is made while running as watcher, the process that received this proxy, and the
    // notice is expected there too. One kill must therefore produce a notice in two processes, for
    // two objects of the same server.
    ASSERT_STATUS(OK, mDriver->runAs(watcher, [&] {
        EXPECT_STATUS(OK, watched->linkToDeath(there));
    }));
    EXPECT_EQ(0, here->calls());

    ASSERT_STATUS(OK, mDriver->killProcess(server));
    // The notices run on other threads, so the counts are settled once the driver has no work
    // left.
    mDriver->waitIdle();

    EXPECT_EQ(1, here->calls());
    EXPECT_EQ(proxy.get(), here->who().get());
    EXPECT_NE(std::this_thread::get_id(), here->thread());
    EXPECT_EQ(0, here->process());

    EXPECT_EQ(1, there->calls());
    EXPECT_EQ(watched.get(), there->who().get());
    EXPECT_EQ(watcher, there->process());
    EXPECT_NE(here->thread(), there->thread());
}

TEST_F(DeathTest, RecipientOnlyTheBinderHoldsIsToldThenReleased) {
    const int server = newProcess("server");
    sp<IBinder> object = new TestBinder();
    sp<IBinder> proxy = transfer(object, server, 0);
    std::atomic<int> recipientGone{0};
    // The test keeps no reference to this recipient. A count of 0 after the statement shows that
    // the link holds it strongly, and a count of 1 after the kill shows that the link is dropped
    // once the notice has run.
    ASSERT_STATUS(OK, proxy->linkToDeath(new Recipient(&recipientGone)));
    EXPECT_EQ(0, recipientGone.load());
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    mDriver->waitIdle();
    EXPECT_EQ(1, recipientGone.load()) << "the recipient was never released after its notice";
}

TEST_F(DeathTest, LinkAndUnlinkStatuses) {
    const int server = newProcess("server");
    sp<IBinder> local = new TestBinder();
    sp<Recipient> recipient = new Recipient();
    // A local binder refuses links with a status, while the proxy made below for the same object
    // accepts them.
    EXPECT_STATUS(INVALID_OPERATION, local->linkToDeath(recipient));
    EXPECT_STATUS(INVALID_OPERATION, local->unlinkToDeath(recipient));

    sp<IBinder> proxy = transfer(local, server, 0);
    int cookie = 0;
    EXPECT_STATUS(BAD_VALUE, proxy->linkToDeath(nullptr));
    EXPECT_STATUS(NAME_NOT_FOUND, proxy->unlinkToDeath(recipient));

    // Withdrawn before the death: never told.
    ASSERT_STATUS(OK, proxy->linkToDeath(recipient, &cookie));
    // A link is matched by recipient and cookie together. This one was made with &cookie, so a
    // null cookie finds nothing and leaves the link in place for the next call to remove.
    EXPECT_STATUS(NAME_NOT_FOUND, proxy->unlinkToDeath(recipient, nullptr));
    wp<IBinder::DeathRecipient> out;
    EXPECT_STATUS(OK, proxy->unlinkToDeath(recipient, &cookie, 0, &out));
    // The weak reference handed back names the recipient that was unlinked; unsafe_get() compares
    // its address without promoting it.
    EXPECT_EQ(recipient.get(), out.unsafe_get());
    EXPECT_STATUS(NAME_NOT_FOUND, proxy->unlinkToDeath(recipient, &cookie));

    // Still linked at the death: told once.
    sp<Recipient> kept = new Recipient();
    ASSERT_STATUS(OK, proxy->linkToDeath(kept));
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    mDriver->waitIdle();
    EXPECT_EQ(0, recipient->calls());
    EXPECT_EQ(1, kept->calls());

    // After the notice, DEAD_OBJECT takes the place of the other statuses: unlinking kept would
    // otherwise be NAME_NOT_FOUND, as its link is gone.
    EXPECT_STATUS(DEAD_OBJECT, proxy->linkToDeath(recipient));
    EXPECT_STATUS(DEAD_OBJECT, proxy->unlinkToDeath(kept));
}

TEST_F(DeathTest, LinkToAProxyAlreadyKnownDead) {
    const int server = newProcess("server");
    sp<IBinder> object = new TestBinder();
    sp<IBinder> proxy = transfer(object, server, 0);
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    // The proxy has not learnt of the death yet; the driver tells it.
    sp<Recipient> recipient = new Recipient();
    EXPECT_STATUS(DEAD_OBJECT, proxy->linkToDeath(recipient));
    // Nothing has used this proxy between the kill and linkToDeath(), so the refused link is what
    // taught it of the death. The refused recipient is not stored either, which the count of 0
    // after waitIdle() confirms.
    EXPECT_FALSE(proxy->isBinderAlive());
    mDriver->waitIdle();
    EXPECT_EQ(0, recipient->calls());
}

TEST_F(DeathTest, CallInFlightWhenTheTargetDiesFails) {
    const int server = newProcess("server");
    Event entered, release;
    // The two events fix the order: the call is inside the handler, the server dies, and then the
    // handler writes its answer. That late answer must not reach the caller.
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel* reply, uint32_t) -> status_t {
        entered.set();
        release.wait();
        return reply->writeInt32(1);
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    status_t status = UNKNOWN_ERROR;
    // Any value but 0 will do here, so that the final 0 can come only from the emptied reply.
    size_t replySize = 99;
    // A two-way transact() blocks until the call ends, so it needs a thread of its own while the
    // test thread does the killing.
    std::thread caller([&] {
        Parcel data, reply;
        status = proxy->transact(kCall, data, &reply);
        replySize = reply.dataSize();
    });
    ASSERT_TRUE(entered.wait());
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    release.set();
    // status and replySize are plain variables written by the caller thread; join() makes them
    // ready to read.
    caller.join();
    EXPECT_STATUS(DEAD_OBJECT, status);
    EXPECT_EQ(0u, replySize);
    EXPECT_FALSE(proxy->isBinderAlive());
}

TEST_F(DeathTest, QueuedOneWayCallsToTheDeadAreDropped) {
    const int server = newProcess("server");
    Event entered, release;
    std::atomic<int> calls{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        // The old value of calls is compared, so the first call blocks and a later one would just
        // be counted.
        if (calls++ == 0) {
            entered.set();
            release.wait();
        }
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    Parcel data;
    ASSERT_STATUS(OK, proxy->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY));
    ASSERT_TRUE(entered.wait());
    // One-way calls to one object run one after another, so these ten wait behind the blocked
    // first call. OK means that a call was queued, not that it ran: had they been delivered after
    // the release, the final count would be 11.
    for (int i = 0; i < 10; i++) {
        EXPECT_STATUS(OK, proxy->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY));
    }
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    release.set();
    mDriver->waitIdle();
    EXPECT_EQ(1, calls.load());
}

TEST_F(DeathTest, KilledProcessCannotCallOut) {
    const int server = newProcess("server");
    std::atomic<int> calls{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        calls++;
        return OK;
    });
    // Process 0's object, as the server sees it.
    sp<IBinder> proxy = transfer(object, 0, server);
    ASSERT_NE(nullptr, proxy->remoteBinder());
    status_t status = UNKNOWN_ERROR;
    ASSERT_STATUS(OK, mDriver->runAs(server, [&] {
        // The thread goes on running as the server after killing it, so the next call has a living
        // target but a dead sender.
        ASSERT_STATUS(OK, mDriver->killProcess(server));
        Parcel data, reply;
        status = proxy->transact(kCall, data, &reply);
    }));
    EXPECT_STATUS(DEAD_OBJECT, status);
    EXPECT_EQ(0, calls.load());
    // The object itself lives on: its process did not die.
    Parcel data, reply;
    proxy.clear();
    // In process 0 the object is local, so this call goes straight to its handler.
    EXPECT_STATUS(OK, object->transact(kCall, data, &reply));
}

TEST_F(DeathTest, ManyCallersThroughOneProxyWhileTheTargetIsKilled) {
    const int server = newProcess("server");
    std::atomic<int> destroyed{0};
    std::atomic<int> served{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel& data, Parcel* reply,
                                            uint32_t flags) -> status_t {
        served++;
        if (flags & IBinder::FLAG_ONEWAY) return OK;
        std::this_thread::yield();
        return reply->writeInt32(data.readInt32() + 1);
    }, &destroyed);
    sp<IBinder> proxy = transfer(object, server, 0);
    object.clear();
    sp<Recipient> recipient = new Recipient();
    ASSERT_STATUS(OK, proxy->linkToDeath(recipient));

    constexpr int kThreads = 8;
    std::atomic<int> calls{0};
    // Each thread writes its own slot, and the slots are read after the joins, so the vector needs
    // no lock.
    std::vector<status_t> last(kThreads, UNKNOWN_ERROR);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0;; i++) {
                Parcel data, reply;
                data.writeInt32(i);
                status_t status;
                // The test for 7 comes first. So i = 0, 7 and 77 are one-way calls, 11 and 33 add
                // a link that stays until the death, 22 and 44 link and unlink again, and the rest
                // are two-way calls. A status other than OK is the loop's one way out.
                if (i % 7 == 0) {
                    status = proxy->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY);
                } else if (i % 11 == 0) {
                    sp<Recipient> extra = new Recipient();
                    status = proxy->linkToDeath(extra);
                    if (status == OK && i % 2 == 0) status = proxy->unlinkToDeath(extra);
                } else {
                    status = proxy->transact(kCall, data, &reply);
                    // A reply that belongs to another call would carry the wrong number; it ends
                    // the thread with BAD_VALUE, which the check for DEAD_OBJECT then exposes.
                    if (status == OK && reply.readInt32() != i + 1) status = BAD_VALUE;
                }
                calls++;
                if (status != OK) {
                    last[t] = status;
                    return;
                }
            }
        });
    }
    // The count is summed over the threads, so the kill strikes while calls, links and unlinks are
    // already under way.
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 2000; }));
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    for (std::thread& thread : threads) thread.join();
    mDriver->waitIdle();

    for (int t = 0; t < kThreads; t++) EXPECT_STATUS(DEAD_OBJECT, last[t]) << "thread " << t;
    EXPECT_EQ(1, recipient->calls());
    EXPECT_EQ(1, destroyed.load());
    EXPECT_GT(served.load(), 0);
    EXPECT_FALSE(proxy->isBinderAlive());
}

}  // namespace
}  // namespace test
}  // namespace android
