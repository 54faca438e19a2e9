// One-way calls: delivered in order on the receiving process's binder
// thread, without the sender waiting; waitIdle; concurrent callers.
#include <map>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

using OneWayTest = LoopbackTest;

// One call as the handler saw it: filled in on the receiver's thread and compared later on the
// test thread. What `sender` means depends on the test: a process number in the first one, a
// thread index in the one with concurrent senders.
struct Delivery {
    int sender;
    int seq;
    std::thread::id thread;
    int process;
    pid_t callingPid;
};

// Handlers add from a binder thread while the test thread reads, hence the lock. `get` returns a
// copy, so callers can walk the result without holding it.
class Recorder {
public:
    void add(const Delivery& d) {
        std::lock_guard<std::mutex> lock(mLock);
        mDeliveries.push_back(d);
    }
    std::vector<Delivery> get() {
        std::lock_guard<std::mutex> lock(mLock);
        return mDeliveries;
    }

private:
    std::mutex mLock;
    std::vector<Delivery> mDeliveries;
};

// The handlers read the two integers back in this order, so a change here must be made there too.
// The returned status covers only the sending; a handler's own result never reaches a one-way
// caller.
status_t sendOneWay(const sp<IBinder>& proxy, int sender, int seq) {
    Parcel data;
    data.writeInt32(sender);
    data.writeInt32(seq);
    return proxy->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY);
}

TEST_F(OneWayTest, DeliveredInOrderOnTheReceiversBinderThread) {
    const int server = newProcess("server");
    const int client = newProcess("client", 3131, 4141);
    Recorder recorder;
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel& data, Parcel*, uint32_t flags) -> status_t {
        EXPECT_NE(0u, flags & IBinder::FLAG_ONEWAY);
        Delivery d;
        d.sender = data.readInt32();
        d.seq = data.readInt32();
        d.thread = std::this_thread::get_id();
        d.process = mDriver->currentProcess();
        d.callingPid = IPCThreadState::self()->getCallingPid();
        recorder.add(d);
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; i++) {
        // Calls 0, 3, 6 and so on go out as `client`, the rest as process 0. The process number
        // also travels as `sender`, which lets the checks below pick the calling pid to expect for
        // each delivery.
        const int process = i % 3 == 0 ? client : 0;
        ASSERT_STATUS(OK, mDriver->runAs(process, [&] {
            EXPECT_STATUS(OK, sendOneWay(proxy, process, i));
        }));
    }
    // A one-way call leaves a reply it is given alone.
    Parcel data, reply;
    // One int32 takes four bytes, so a size still at 4 after the call shows that the reply was
    // neither cleared nor appended to.
    reply.writeInt32(99);
    EXPECT_STATUS(OK, proxy->transact(kCall, data, &reply, IBinder::FLAG_ONEWAY));
    EXPECT_EQ(4u, reply.dataSize());

    // Sending does not wait for the handler, so deliveries may still be pending here. The handler
    // also holds `recorder` by reference and must have finished with it before this scope ends.
    mDriver->waitIdle();
    std::vector<Delivery> got = recorder.get();
    // The 300 numbered calls plus the one made with a reply, which was sent last and is left out
    // of the loop. This has to be an ASSERT because the loop indexes `got` up to 299.
    ASSERT_EQ(static_cast<size_t>(kCalls + 1), got.size());
    for (int i = 0; i < kCalls; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, got[i].seq);
        EXPECT_EQ(got[0].thread, got[i].thread) << "one process, one binder thread";
        EXPECT_NE(std::this_thread::get_id(), got[i].thread);
        EXPECT_EQ(server, got[i].process);
        EXPECT_EQ(got[i].sender == client ? 3131 : getpid(), got[i].callingPid);
    }
}

TEST_F(OneWayTest, SenderDoesNotWait) {
    const int server = newProcess("server");
    Event entered, release;
    std::atomic<int> calls{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        // Counted before `entered` is signalled, so the test thread is sure to see the first call
        // once its wait returns.
        calls++;
        entered.set();
        // All three calls pass through this wait, but `release` is set only once, so the event has
        // to stay set for the later two.
        release.wait();
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    EXPECT_STATUS(OK, sendOneWay(proxy, 0, 0));
    EXPECT_TRUE(entered.wait());
    // The binder thread is busy; more calls still return at once.
    EXPECT_STATUS(OK, sendOneWay(proxy, 0, 1));
    EXPECT_STATUS(OK, sendOneWay(proxy, 0, 2));
    // Still 1: the first handler is parked on `release`, and the other two calls are queued behind
    // it for the same thread.
    EXPECT_EQ(1, calls.load());
    release.set();
    mDriver->waitIdle();
    EXPECT_EQ(3, calls.load());
}

TEST_F(OneWayTest, EachProcessHasItsOwnBinderThread) {
    const int slow = newProcess("slow");
    const int fast = newProcess("fast");
    Event entered, release, delivered;
    sp<IBinder> blocker = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        entered.set();
        release.wait();
        return OK;
    });
    sp<IBinder> other = new TestBinder([&](uint32_t, const Parcel&, Parcel*, uint32_t) -> status_t {
        delivered.set();
        return OK;
    });
    sp<IBinder> blockerProxy = transfer(blocker, slow, 0);
    sp<IBinder> otherProxy = transfer(other, fast, 0);

    EXPECT_STATUS(OK, sendOneWay(blockerProxy, 0, 0));
    EXPECT_TRUE(entered.wait());
    // If both processes shared a thread, this call would queue behind the blocked handler and
    // `delivered` could not be set before `release`.
    EXPECT_STATUS(OK, sendOneWay(otherProxy, 0, 0));
    EXPECT_TRUE(delivered.wait()) << "a busy process held up another's one-way call";
    // Must come before `waitIdle`, which would otherwise be waiting for a handler that nothing
    // lets go.
    release.set();
    mDriver->waitIdle();
}

TEST_F(OneWayTest, WaitIdleWaitsForChainsOfCalls) {
    const int a = newProcess("a");
    const int b = newProcess("b");
    std::atomic<int> hops{0};
    // Each object passes the count on to the other, one way, until it runs
    // out; each process serves the calls on its own thread.
    sp<IBinder> proxies[2];
    // `next` is captured by value because it is a parameter of `hop` and is gone once `hop`
    // returns. `proxies` is captured by reference because it is filled only after both objects
    // exist.
    auto hop = [&](int next) {
        return [&, next](uint32_t, const Parcel& data, Parcel*, uint32_t) -> status_t {
            const int left = data.readInt32();
            hops++;
            if (left > 0) {
                Parcel onward;
                onward.writeInt32(left - 1);
                EXPECT_STATUS(OK, proxies[next]->transact(kCall, onward, nullptr,
                                                          IBinder::FLAG_ONEWAY));
            }
            return OK;
        };
    };
    sp<IBinder> objectA = new TestBinder(hop(1));
    sp<IBinder> objectB = new TestBinder(hop(0));
    proxies[0] = transfer(objectA, a, 0);
    proxies[1] = transfer(objectB, b, 0);

    Parcel data;
    data.writeInt32(99);
    ASSERT_STATUS(OK, proxies[0]->transact(kCall, data, nullptr, IBinder::FLAG_ONEWAY));
    // At any moment only one call of the chain is outstanding, and the next is sent from inside a
    // handler. Idle must therefore cover calls made by handlers, or this could return between two
    // hops.
    mDriver->waitIdle();
    // The count runs from 99 down to 0, which makes 100 deliveries: the first object gets the odd
    // values, the second the even ones, 50 each.
    EXPECT_EQ(100, hops.load());
}

TEST_F(OneWayTest, ConcurrentSendersKeepTheirOwnOrder) {
    const int server = newProcess("server");
    Recorder recorder;
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel& data, Parcel*, uint32_t) -> status_t {
        Delivery d{};
        d.sender = data.readInt32();
        d.seq = data.readInt32();
        recorder.add(d);
        return OK;
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    constexpr int kThreads = 6;
    constexpr int kCalls = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // `t` is copied because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) EXPECT_STATUS(OK, sendOneWay(proxy, t, i));
        });
    }
    // Joining first ensures that every call has been sent; otherwise the driver could be idle
    // merely because a sender had paused.
    for (std::thread& thread : threads) thread.join();
    mDriver->waitIdle();

    std::map<int, int> next;
    std::vector<Delivery> got = recorder.get();
    EXPECT_EQ(static_cast<size_t>(kThreads * kCalls), got.size());
    for (const Delivery& d : got) {
        // A sender not seen before starts at 0 in the map, so a lost, repeated or swapped call
        // shows up as a mismatch. Senders may interleave freely, as each has its own counter.
        EXPECT_EQ(next[d.sender], d.seq) << "sender " << d.sender;
        next[d.sender] = d.seq + 1;
    }
}

TEST_F(OneWayTest, ConcurrentSynchronousCallsThroughOneProxy) {
    const int server = newProcess("server");
    std::atomic<int> served{0};
    sp<IBinder> object = new TestBinder([&](uint32_t, const Parcel& data, Parcel* reply,
                                            uint32_t) -> status_t {
        served++;
        return reply->writeInt32(data.readInt32() * 2);
    });
    sp<IBinder> proxy = transfer(object, server, 0);

    constexpr int kThreads = 8;
    constexpr int kCalls = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                Parcel data, reply;
                // Distinct for every call, since `i` stays below 1000: thread 7, call 299 sends
                // 7299 and expects 14598. A reply handed to the wrong thread would therefore not
                // match.
                data.writeInt32(t * 1000 + i);
                // A failed ASSERT leaves only this lambda, ending this thread's calls; the other
                // threads carry on and can still be joined.
                ASSERT_STATUS(OK, proxy->transact(kCall, data, &reply));
                ASSERT_EQ((t * 1000 + i) * 2, reply.readInt32());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kCalls, served.load());
}

}  // namespace
}  // namespace test
}  // namespace android
