// The binder object model without a transport: BBinder's own codes and
// transact contract, stubs and proxies made by the interface templates,
// IInterface::asBinder, and BpRefBase's hold on the remote binder.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <binder/IInterface.h>

#include "ParcelTestSupport.h"

namespace android {

// Exercises binders inside one process, with a one-method interface, its proxy and its stub as the
// test subject. A proxy call writes the interface token into a Parcel and passes it to transact on
// the remote; the stub's onTransact checks the token and writes the answer into the reply. Further
// cases send raw codes or odd Parcels straight to a BBinder. The lifetime tests hand atomic flags
// to proxies and remotes, then drop strong and weak references in a chosen order and look at which
// flag has been set.
class ITestIface : public IInterface {
public:
    DECLARE_META_INTERFACE(TestIface)
    enum { ANSWER = IBinder::FIRST_CALL_TRANSACTION };
    virtual int32_t answer() = 0;
};

class BpTestIface : public BpInterface<ITestIface> {
public:
    // The flag is optional because the interface macro creates proxies from a remote alone. A flag
    // that is passed must outlive the proxy, whose destructor writes to it.
    explicit BpTestIface(const sp<IBinder>& remote, std::atomic<bool>* destroyed = nullptr)
        : BpInterface<ITestIface>(remote), mDestroyed(destroyed) {}
    ~BpTestIface() override {
        // Set on destruction of the object, which can come later than the loss of its last strong
        // reference while a weak pointer remains.
        if (mDestroyed != nullptr) *mDestroyed = true;
    }

    int32_t answer() override {
        Parcel data;
        Parcel reply;
        // The token goes first, since the stub reads it before anything else.
        data.writeInterfaceToken(ITestIface::descriptor);
        const status_t status = remote()->transact(ANSWER, data, &reply);
        // Transport errors share the return value with answers: a remote that does not know the
        // code makes answer() return UNKNOWN_TRANSACTION, which a test below relies on.
        return status != OK ? status : reply.readInt32();
    }

    // Makes the otherwise protected remote() reachable, so tests can compare the pointer or touch
    // the remote.
    IBinder* remoteForTest() const { return remote(); }

private:
    std::atomic<bool>* const mDestroyed;
};

// Defines the descriptor and asInterface, which creates a BpTestIface when the binder has no local
// implementation. It therefore has to follow the proxy class.
IMPLEMENT_META_INTERFACE(TestIface, "test.ITestIface")

class BnTestIface : public BnInterface<ITestIface> {
public:
    int32_t answer() override { return 42; }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        switch (code) {
            case ANSWER:
                // Consumes the token as well as checking it; with a wrong one the method is not
                // run and nothing is written to the reply.
                if (!data.checkInterface(this)) return PERMISSION_DENIED;
                return reply->writeInt32(answer());
            default:
                // Codes this stub does not define go to the base class, which answers the
                // platform's own ones and refuses the rest.
                return BBinder::onTransact(code, data, reply, flags);
        }
    }
};

namespace {

using test::ProbeBinder;

TEST(BBinder, AnswersThePlatformCodesAndRefusesTheRest) {
    sp<IBinder> binder = new ProbeBinder(nullptr, "test.IProbe");
    struct Case {
        const char* name;
        uint32_t code;
        status_t status;
        bool repliesDescriptor;
    };
    // Both ends of the user code range are refused here because the probe implements no user code;
    // the last two rows lie outside that range.
    const Case cases[] = {
            {"PING", IBinder::PING_TRANSACTION, OK, false},
            {"INTERFACE", IBinder::INTERFACE_TRANSACTION, OK, true},
            {"DUMP", IBinder::DUMP_TRANSACTION, OK, false},
            {"SYSPROPS", IBinder::SYSPROPS_TRANSACTION, OK, false},
            {"first user code", IBinder::FIRST_CALL_TRANSACTION, UNKNOWN_TRANSACTION, false},
            {"last user code", IBinder::LAST_CALL_TRANSACTION, UNKNOWN_TRANSACTION, false},
            {"zero", 0, UNKNOWN_TRANSACTION, false},
            {"all ones", 0xffffffffu, UNKNOWN_TRANSACTION, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel data;
        Parcel reply;
        EXPECT_EQ(c.status, binder->transact(c.code, data, &reply)) << statusToString(c.status);
        if (c.repliesDescriptor) {
            // The reply must arrive rewound, so the caller can read it without moving the
            // position.
            EXPECT_EQ(0u, reply.dataPosition());
            EXPECT_EQ(String16("test.IProbe"), reply.readString16());
            EXPECT_EQ(0u, reply.dataAvail());
        } else {
            // Holds for accepted and refused codes alike: neither kind may leave bytes in the
            // reply.
            EXPECT_EQ(0u, reply.dataSize());
        }
    }
}

// Doubles the int32 it is sent; remembers what it was handed.
class EchoBinder : public BBinder {
public:
    // Records whether the last user call came with a reply Parcel; the tests reset it between
    // calls.
    bool sawReply = false;
    int calls = 0;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        if (code != IBinder::FIRST_CALL_TRANSACTION) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        calls++;
        sawReply = reply != nullptr;
        if (reply != nullptr) {
            // Reads from wherever the request stands, so the result is right only if transact has
            // rewound it. A request of 21 gives a reply of 42 followed by 0.
            reply->writeInt32(data.readInt32() * 2);
            reply->writeInt32(0);
        }
        return OK;
    }
};

TEST(BBinder, TransactRewindsTheRequestAndTheReply) {
    sp<EchoBinder> echo = new EchoBinder();
    Parcel data;
    ASSERT_EQ(OK, data.writeInt32(21));  // the position is left at the end
    Parcel reply;
    ASSERT_EQ(OK, echo->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    EXPECT_EQ(0u, reply.dataPosition());
    // Had the request been left at its end, the stub would have had no 21 to double.
    EXPECT_EQ(42, reply.readInt32());
}

TEST(BBinder, OneWayAndReplylessCallsGetAThrowawayReply) {
    sp<EchoBinder> echo = new EchoBinder();
    Parcel data;
    ASSERT_EQ(OK, data.writeInt32(1));
    Parcel reply;
    // A known value put in beforehand shows whether the one-way call touches the caller's Parcel.
    ASSERT_EQ(OK, reply.writeInt32(-5));
    ASSERT_EQ(OK, echo->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply,
                                 IBinder::FLAG_ONEWAY));
    // The stub got a usable reply although the call was one-way, so a stub need not tell the two
    // kinds apart.
    EXPECT_TRUE(echo->sawReply);
    reply.setDataPosition(0);
    EXPECT_EQ(4u, reply.dataSize());  // the caller's reply is left alone
    EXPECT_EQ(-5, reply.readInt32());

    // Cleared so that the second call has to set it again by itself.
    echo->sawReply = false;
    ASSERT_EQ(OK, echo->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr));
    EXPECT_TRUE(echo->sawReply);
    EXPECT_EQ(2, echo->calls);
}

TEST(BBinder, OversizedRequestFailsBeforeTheStub) {
    sp<EchoBinder> echo = new EchoBinder();
    Parcel data;
    // 1 << 20 is 1048576 bytes, against a limit of 1048576 - 8192 = 1040384.
    ASSERT_EQ(OK, data.setDataSize((1u << 20)));  // past 1 MiB - 8 KiB
    Parcel reply;
    EXPECT_EQ(FAILED_TRANSACTION, echo->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    // The size check precedes onTransact, so a refused request has no side effects in the stub.
    EXPECT_EQ(0, echo->calls);
}

TEST(BBinder, IsALocalObjectThatCannotDie) {
    sp<BBinder> binder = new BBinder();
    EXPECT_EQ(binder.get(), binder->localBinder());
    EXPECT_EQ(nullptr, binder->remoteBinder());
    EXPECT_TRUE(binder->isBinderAlive());
    EXPECT_EQ(OK, binder->pingBinder());
    EXPECT_EQ(0u, binder->getInterfaceDescriptor().size());
    // Even the empty name finds nothing, although the binder's own descriptor is empty.
    EXPECT_EQ(nullptr, binder->queryLocalInterface(String16("")).get());
    // A local binder lives as long as its references do, so there is no death to be told of and
    // linking is refused.
    EXPECT_EQ(INVALID_OPERATION, binder->linkToDeath(nullptr));
    EXPECT_EQ(INVALID_OPERATION, binder->unlinkToDeath(nullptr));
}

// --- interfaces --------------------------------------------------------------

TEST(Interface, StubIsItsOwnInterfaceAndBinder) {
    sp<BnTestIface> stub = new BnTestIface();
    sp<IBinder> binder = stub;
    sp<ITestIface> iface = interface_cast<ITestIface>(binder);
    // The cast returns the stub itself and creates no proxy. The static_cast matters because the
    // interface is a base class of the stub and its address may differ from the stub's.
    EXPECT_EQ(static_cast<ITestIface*>(stub.get()), iface.get());
    EXPECT_EQ(binder.get(), IInterface::asBinder(iface).get());
    EXPECT_EQ(binder.get(), IInterface::asBinder(static_cast<const IInterface*>(iface.get())).get());
    EXPECT_EQ(ITestIface::descriptor, binder->getInterfaceDescriptor());

    // Only the exact descriptor names the stub.
    for (const char* other : {"test.ITestIfac", "test.ITestIface2", "", "TEST.ITESTIFACE"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(nullptr, binder->queryLocalInterface(String16(other)).get());
    }
    EXPECT_NE(nullptr, binder->queryLocalInterface(String16("test.ITestIface")).get());
}

TEST(Interface, OtherBindersGetAFreshProxyEachTime) {
    sp<IBinder> plain = new ProbeBinder();
    sp<ITestIface> a = interface_cast<ITestIface>(plain);
    sp<ITestIface> b = interface_cast<ITestIface>(plain);
    ASSERT_NE(nullptr, a.get());
    // Proxies are not cached by the cast: two casts give two objects around one binder, so
    // interface pointers cannot be compared to find out whether the remotes are the same.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(plain.get(), IInterface::asBinder(a).get());
    // Null passes through the cast and asBinder as null, without a proxy being built around it.
    EXPECT_EQ(nullptr, interface_cast<ITestIface>(nullptr).get());
    EXPECT_EQ(nullptr, IInterface::asBinder(sp<IInterface>()).get());
    EXPECT_EQ(nullptr, IInterface::asBinder(static_cast<const IInterface*>(nullptr)).get());
}

TEST(Interface, ProxyCallsReachTheStubThroughAToken) {
    sp<BnTestIface> stub = new BnTestIface();
    // Built by hand, since interface_cast would return the stub and the call would skip the
    // Parcel.
    sp<ITestIface> proxy = new BpTestIface(stub);
    EXPECT_EQ(42, proxy->answer());

    // A stub that is not of this interface does not know the code.
    sp<ITestIface> lost = new BpTestIface(new ProbeBinder());
    // The refusal travels back as the int32 result of answer().
    EXPECT_EQ(UNKNOWN_TRANSACTION, lost->answer());

    // A wrong token is refused.
    Parcel data;
    Parcel reply;
    ASSERT_EQ(OK, data.writeInterfaceToken(String16("test.IOther")));
    EXPECT_EQ(PERMISSION_DENIED, sp<IBinder>(stub)->transact(ITestIface::ANSWER, data, &reply));
}

// --- BpRefBase lifetime -----------------------------------------------------------

struct ProxyFixture : ::testing::Test {
    // The flags are declared before the remote, so they are destroyed after it and its destructor
    // can still write to them.
    std::atomic<bool> remoteGone{false};
    std::atomic<bool> proxyGone{false};
    sp<IBinder> remote = new ProbeBinder(&remoteGone);
};

TEST_F(ProxyFixture, StrongProxyKeepsTheRemote) {
    sp<ITestIface> proxy = new BpTestIface(remote, &proxyGone);
    // From here the proxy's strong reference alone keeps the remote alive.
    remote.clear();
    EXPECT_FALSE(remoteGone);
    proxy.clear();
    EXPECT_TRUE(remoteGone);
    EXPECT_TRUE(proxyGone);
}

TEST_F(ProxyFixture, WeakProxyOutlivesTheRemoteButCannotBePromoted) {
    sp<ITestIface> proxy = new BpTestIface(remote, &proxyGone);
    wp<ITestIface> weak = proxy;
    remote.clear();
    proxy.clear();
    EXPECT_TRUE(remoteGone);
    EXPECT_FALSE(proxyGone);  // weak lifetime: the wp keeps the proxy object
    // The proxy object still exists but its remote does not, so promotion has to fail rather than
    // return a proxy without a live remote.
    EXPECT_EQ(nullptr, weak.promote().get());
    weak.clear();
    EXPECT_TRUE(proxyGone);
}

TEST_F(ProxyFixture, PromotionWorksWhileTheRemoteLives) {
    sp<ITestIface> proxy = new BpTestIface(remote, &proxyGone);
    wp<ITestIface> weak = proxy;
    // The proxy gives up its strong reference to the remote here; the fixture's own one keeps the
    // remote alive for the promotion.
    proxy.clear();
    sp<ITestIface> again = weak.promote();
    ASSERT_NE(nullptr, again.get());
    // The revived proxy is the same object and refers to the same remote, on which it holds a
    // strong reference again.
    EXPECT_EQ(remote.get(), static_cast<BpTestIface*>(again.get())->remoteForTest());
    again.clear();
    remote.clear();
    EXPECT_TRUE(remoteGone);  // the proxy gave its reference back again
    weak.clear();
    EXPECT_TRUE(proxyGone);
}

TEST_F(ProxyFixture, ProxyFirstHeldThroughAWeakPointer) {
    // No strong pointer to this proxy has existed yet, so its remote must be held from
    // construction on and not from the first strong reference.
    wp<ITestIface> weak = new BpTestIface(remote, &proxyGone);
    remote.clear();
    EXPECT_FALSE(remoteGone);  // the constructor's reference
    sp<ITestIface> promoted = weak.promote();
    ASSERT_NE(nullptr, promoted.get());
    promoted.clear();
    EXPECT_TRUE(remoteGone);
    // Once that first strong reference has come and gone, the proxy behaves like one that was
    // strongly held from the start.
    EXPECT_EQ(nullptr, weak.promote().get());
    weak.clear();
    EXPECT_TRUE(proxyGone);
}

TEST_F(ProxyFixture, ProxyOnNothing) {
    sp<ITestIface> proxy = new BpTestIface(nullptr, &proxyGone);
    EXPECT_EQ(nullptr, IInterface::asBinder(proxy).get());
    wp<ITestIface> weak = proxy;
    proxy.clear();
    // Without a remote there is nothing to take a reference on, so promotion is refused.
    EXPECT_EQ(nullptr, weak.promote().get());
    weak.clear();
    EXPECT_TRUE(proxyGone);
}

// Promotions racing with the release of the last strong reference: a
// promoted proxy must always find its remote alive (ASan reports a use of
// the destroyed remote), and the remote must go once the proxy has.
TEST_F(ProxyFixture, PromotionRacingTheLastReleaseNeverLosesTheRemote) {
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        std::atomic<bool> gone{false};
        std::atomic<bool> proxyDone{false};
        sp<IBinder> target = new ProbeBinder(&gone);
        sp<ITestIface> proxy = new BpTestIface(target, &proxyDone);
        // Leaves the proxy as the sole owner of the remote, so losing the last strong proxy
        // reference destroys it.
        target.clear();
        // The weak pointer has to be taken before the proxy is cleared, as the threads have no
        // other way to it.
        wp<ITestIface> weak = proxy;
        // Holds the threads back until they have been created, so their promotions overlap the
        // clear below.
        std::atomic<bool> start{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++) {
            threads.emplace_back([&]() {
                while (!start) std::this_thread::yield();
                for (int i = 0; i < 500; i++) {
                    sp<ITestIface> p = weak.promote();
                    // Null is a proper outcome once the last strong reference has gone, and is not
                    // counted as a failure.
                    if (p == nullptr) continue;
                    // While p is held the remote must exist, so a set flag at this point means the
                    // promotion came too late.
                    if (gone) failures++;
                    if (!static_cast<BpTestIface*>(p.get())->remoteForTest()->isBinderAlive()) {
                        failures++;
                    }
                }
            });
        }
        start = true;
        proxy.clear();
        // The threads use this round's locals by reference and may hold strong pointers, so they
        // have to end before the counters and flags are read.
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(0, failures.load());
        // This is the last reference to the proxy, so its destructor runs here.
        weak.clear();
        EXPECT_TRUE(proxyDone);
        EXPECT_TRUE(gone);
    }
}

}  // namespace
}  // namespace android
