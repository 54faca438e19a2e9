// The class pattern shared by the three interfaces: descriptors, the
// conversions between binders and interface pointers, and how each stub
// refuses what is not its own.

#include <gtest/gtest.h>

#include <binder/Parcel.h>

#include "InterfaceTestSupport.h"

namespace android {
namespace {

using test::FakeCapture;
using test::FakeClient;
using test::FakeService;
using test::Peer;
using test::RecordingBinder;

// Checks the three media interfaces from both sides of a binder: conversions on local stubs, where
// pointer identity tells the outcome, and calls on binders exported through a Peer, where the
// codes and statuses that reach the stub tell it. The fakes count the calls that get past a stub's
// token check, so a refused request shows as a status together with an unchanged count. The
// fixture keeps no state; the tests make their own objects and share only the process's loopback
// driver.
class InterfacePlumbing : public ::testing::Test {
protected:
    // The test body's proxies and Peers are already destroyed when this runs, so the wait also
    // covers work that their release set going and keeps it out of the next test.
    void TearDown() override { test::waitIdle(); }
};

TEST_F(InterfacePlumbing, DescriptorsNameTheInterfacesOnBothSides) {
    const sp<FakeCapture> capture = new FakeCapture;
    const sp<FakeClient> client = new FakeClient;
    const sp<FakeService> service = new FakeService;
    struct Case {
        const String16& descriptor;
        const char* text;
        IInterface* iface;
        IBinder* binder;
        // A reference, because its address is compared below; a copied String16 would have the
        // right text at another address.
        const String16& ifaceAnswer;
    };
    // The cast asks through the interface type, while the loop asks again through IBinder, so both
    // base-class views of one stub have to agree.
    const Case cases[] = {
            {IMediaCapture::descriptor, "android.media.IMediaCapture", capture.get(),
             capture.get(), static_cast<IMediaCapture*>(capture.get())->getInterfaceDescriptor()},
            {IMediaCaptureClient::descriptor, "android.media.IMediaCaptureClient", client.get(),
             client.get(),
             static_cast<IMediaCaptureClient*>(client.get())->getInterfaceDescriptor()},
            {IMediaCaptureService::descriptor, "android.media.IMediaCaptureService",
             service.get(), service.get(),
             static_cast<IMediaCaptureService*>(service.get())->getInterfaceDescriptor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(String16(c.text), c.descriptor);
        // Same address, not just same text: the accessor has to hand out the static descriptor
        // itself.
        EXPECT_EQ(&c.descriptor, &c.ifaceAnswer);
        EXPECT_EQ(c.descriptor, c.binder->getInterfaceDescriptor());
    }
}

// Null has to come back as null, not as a proxy around nothing, so that a test of the result still
// tells whether a binder was there.
TEST_F(InterfacePlumbing, AsInterfaceOfNullIsNull) {
    EXPECT_EQ(nullptr, IMediaCapture::asInterface(nullptr).get());
    EXPECT_EQ(nullptr, IMediaCaptureClient::asInterface(nullptr).get());
    EXPECT_EQ(nullptr, IMediaCaptureService::asInterface(nullptr).get());
    EXPECT_EQ(nullptr, interface_cast<IMediaCapture>(nullptr).get());
}

// Getting the stub's own interface pointer back means that calls within one process go straight
// into the object, with no Parcel in between.
TEST_F(InterfacePlumbing, AsInterfaceOfALocalStubIsTheStubItself) {
    const sp<FakeCapture> capture = new FakeCapture;
    const sp<FakeClient> client = new FakeClient;
    const sp<FakeService> service = new FakeService;
    EXPECT_EQ(static_cast<IMediaCapture*>(capture.get()),
              interface_cast<IMediaCapture>(capture).get());
    EXPECT_EQ(static_cast<IMediaCaptureClient*>(client.get()),
              interface_cast<IMediaCaptureClient>(client).get());
    EXPECT_EQ(static_cast<IMediaCaptureService*>(service.get()),
              interface_cast<IMediaCaptureService>(service).get());
}

// A stub of one interface taken as another is a proxy on that stub; the
// stub refuses the request with -1 when the code is one of its own.
template <typename Base>
class Answering : public Base {
public:
    // Notes the base stub's answer after it is given and passes it on unchanged. mAnswers has no
    // lock, which is enough here because a transaction on a local stub runs on the thread that
    // makes it.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override {
        const status_t status = Base::onTransact(code, data, reply, flags);
        mAnswers.push_back({code, status});
        return status;
    }
    std::vector<std::pair<uint32_t, status_t>> mAnswers;
};

TEST_F(InterfacePlumbing, AStubOfAnotherInterfaceGetsAProxyThatItRefuses) {
    using Answer = std::pair<uint32_t, status_t>;
    {
        // Codes 1 (disconnect) and 9 (prepare) of IMediaCapture: the client
        // stub owns code 1 and refuses the token; code 9 is not its own.
        const sp<Answering<FakeClient>> client = new Answering<FakeClient>;
        // The client stub does not answer to this descriptor, so the cast falls back to a proxy.
        // Nothing is refused yet; that takes a call.
        const sp<IMediaCapture> proxy = interface_cast<IMediaCapture>(client);
        ASSERT_NE(nullptr, proxy.get());
        EXPECT_EQ(sp<IBinder>(client), IInterface::asBinder(proxy));
        proxy->disconnect();
        // The stub's UNKNOWN_TRANSACTION does not reach the caller, who sees 0 as if the call had
        // worked. That is why the answers are recorded in the stub.
        EXPECT_EQ(0, proxy->prepare());
        EXPECT_EQ((std::vector<Answer>{{1, PERMISSION_DENIED}, {9, UNKNOWN_TRANSACTION}}),
                  client->mAnswers);
        // The token is checked before the arguments are used: code 1 is notify for this stub, yet
        // no event arrived.
        EXPECT_EQ(0u, client->count());
    }
    {
        const sp<Answering<FakeService>> service = new Answering<FakeService>;
        const sp<IMediaCaptureClient> proxy = interface_cast<IMediaCaptureClient>(service);
        ASSERT_NE(nullptr, proxy.get());
        EXPECT_EQ(sp<IBinder>(service), IInterface::asBinder(proxy));
        proxy->notify(1, 2, 3, nullptr);
        EXPECT_EQ((std::vector<Answer>{{1, PERMISSION_DENIED}}), service->mAnswers);
        EXPECT_EQ(0u, service->count());
    }
    {
        const sp<Answering<FakeCapture>> capture = new Answering<FakeCapture>;
        const sp<IMediaCaptureService> proxy = interface_cast<IMediaCaptureService>(capture);
        ASSERT_NE(nullptr, proxy.get());
        EXPECT_EQ(sp<IBinder>(capture), IInterface::asBinder(proxy));
        // A refused creation shows up as a null capture, the one sign of failure this return type
        // can give.
        EXPECT_EQ(nullptr, proxy->createMediaCapture(1, nullptr).get());
        EXPECT_EQ((std::vector<Answer>{{1, PERMISSION_DENIED}}), capture->mAnswers);
        EXPECT_TRUE(capture->calls().empty());
    }
}

TEST_F(InterfacePlumbing, EachAsInterfaceOnARemoteMakesANewWorkingProxy) {
    Peer peer;
    // The recorder answers OK to any token and code, so what it holds is exactly what the proxies
    // sent.
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<IBinder> remote = peer.exportBinder(recorder);
    ASSERT_NE(nullptr, remote.get());

    const sp<IMediaCapture> first = interface_cast<IMediaCapture>(remote);
    const sp<IMediaCapture> second = interface_cast<IMediaCapture>(remote);
    ASSERT_NE(nullptr, first.get());
    ASSERT_NE(nullptr, second.get());
    // Proxies are not cached per binder: two casts give two objects, and both lead back to the one
    // remote binder.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(remote, IInterface::asBinder(first));
    EXPECT_EQ(remote, IInterface::asBinder(second));
    first->start();
    second->stop();
    // Both calls wait for their replies, so the transactions are recorded by now. The count is
    // asserted first because at() throws for an index that is not there.
    ASSERT_EQ(2u, recorder->count());
    EXPECT_EQ(10u, recorder->at(0).code);
    EXPECT_EQ(11u, recorder->at(1).code);

    // Proxies of the other two interfaces on a remote binder.
    const sp<IMediaCaptureClient> client = interface_cast<IMediaCaptureClient>(remote);
    // The recorder implements none of these interfaces, yet each cast yields a proxy. A remote
    // binder's type is not checked at the cast; a mismatch shows only when a stub refuses the
    // token.
    const sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(remote);
    ASSERT_NE(nullptr, client.get());
    ASSERT_NE(nullptr, service.get());
    EXPECT_EQ(remote, IInterface::asBinder(client));
    EXPECT_EQ(remote, IInterface::asBinder(service));
}

TEST_F(InterfacePlumbing, AsBinderOfStubProxyAndNull) {
    const sp<FakeCapture> stub = new FakeCapture;
    const sp<RecordingBinder> plain = new RecordingBinder;
    // The recorder is local but has no interface of its own, so this gives a proxy without needing
    // a Peer.
    const sp<IMediaCapture> proxy = interface_cast<IMediaCapture>(plain);

    // asBinder takes both an sp and a raw pointer; the stub and null are tried with each form.
    EXPECT_EQ(sp<IBinder>(stub), IInterface::asBinder(sp<IMediaCapture>(stub)));
    EXPECT_EQ(sp<IBinder>(stub), IInterface::asBinder(static_cast<IMediaCapture*>(stub.get())));
    EXPECT_EQ(sp<IBinder>(plain), IInterface::asBinder(proxy));
    EXPECT_EQ(nullptr, IInterface::asBinder(sp<IMediaCapture>()).get());
    EXPECT_EQ(nullptr, IInterface::asBinder(static_cast<const IInterface*>(nullptr)).get());
}

TEST_F(InterfacePlumbing, QueryLocalInterfaceAnswersOnlyTheExactDescriptor) {
    const sp<FakeCapture> capture = new FakeCapture;
    const sp<FakeClient> client = new FakeClient;
    const sp<FakeService> service = new FakeService;
    struct Case {
        sp<IBinder> stub;
        const char* name;
    };
    const Case cases[] = {
            {capture, "android.media.IMediaCapture"},
            {client, "android.media.IMediaCaptureClient"},
            {service, "android.media.IMediaCaptureService"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

        // The answer is an IInterface pointer, so it is turned back into a binder before it is
        // compared with the stub.
        EXPECT_EQ(c.stub.get(), IInterface::asBinder(c.stub->queryLocalInterface(String16(c.name))).get());
        // For the capture stub these include "android.media.IMediaCaptur" and
        // "android.media.IMediaCaptureX". Length matters as much as text, since IMediaCapture is
        // itself a prefix of the other two names.
        for (const std::string& other :
             {upper, lower, name.substr(0, name.size() - 1), name + "X",
              std::string("android.media.I"), std::string()}) {
            EXPECT_EQ(nullptr, c.stub->queryLocalInterface(String16(other.c_str())).get())
                    << "\"" << other << "\"";
        }
    }
    // Each stub answers for its own interface only.
    EXPECT_EQ(nullptr, capture->queryLocalInterface(IMediaCaptureClient::descriptor).get());
    EXPECT_EQ(nullptr, client->queryLocalInterface(IMediaCaptureService::descriptor).get());
    EXPECT_EQ(nullptr, service->queryLocalInterface(IMediaCapture::descriptor).get());
}

// Every stub, reached from another process: a wrong token on one of its
// own codes gets -1 with an empty reply and no call; any other code gets
// BBinder's answer, token or not.
TEST_F(InterfacePlumbing, StubsRefuseWrongTokensAndPassForeignCodesOn) {
    Peer peer;
    const sp<FakeCapture> capture = new FakeCapture;
    const sp<FakeClient> client = new FakeClient;
    const sp<FakeService> service = new FakeService;
    struct Case {
        const char* name;
        sp<IBinder> remote;
        const String16& descriptor;
        uint32_t lastCode;
        // A function rather than a number, because the count has to be read after the
        // transactions. It refers to the fakes above, which outlive the cases.
        std::function<size_t()> calls;
    };
    const Case cases[] = {
            {"capture", peer.exportBinder(capture), IMediaCapture::descriptor, 17,
             [&] { return capture->calls().size(); }},
            {"client", peer.exportBinder(client), IMediaCaptureClient::descriptor, 1,
             [&] { return client->count(); }},
            {"service", peer.exportBinder(service), IMediaCaptureService::descriptor, 1,
             [&] { return service->count(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, c.remote.get());
        const std::string own = test::str(c.descriptor);
        std::string caseChanged = own;
        caseChanged[own.find('I')] = 'i';
        // A real descriptor of another interface, a change of case, one character too few, and an
        // empty token. The capture stub gets the client's descriptor; the other two get the
        // capture's.
        const std::vector<String16> wrongTokens = {
                c.descriptor == IMediaCapture::descriptor ? IMediaCaptureClient::descriptor
                                                          : IMediaCapture::descriptor,
                String16(caseChanged.c_str()),
                String16(own.substr(0, own.size() - 1).c_str()),
                String16(""),
        };
        for (uint32_t code = 1; code <= c.lastCode; ++code) {
            for (const String16& token : wrongTokens) {
                Parcel data, reply;
                data.writeInterfaceToken(token);
                // Arguments follow the token so that a stub which skipped the check would have
                // values to act on, and its call would then be counted.
                data.writeInt32(1);
                data.writeInt32(2);
                data.writeInt32(3);
                EXPECT_EQ(PERMISSION_DENIED, c.remote->transact(code, data, &reply, 0))
                        << "code " << code << " token \"" << test::str(token) << "\"";
                EXPECT_EQ(0u, reply.dataSize());
            }
            // No token at all has to be refused like a wrong one.
            Parcel empty, reply;
            EXPECT_EQ(PERMISSION_DENIED, c.remote->transact(code, empty, &reply, 0));
            EXPECT_EQ(0u, reply.dataSize());
        }
        // These carry the right token, so the code alone decides. The second is the first code
        // past the stub's own: 18 for the capture, 2 for the client and the service.
        for (uint32_t code : {0u, c.lastCode + 1, 0x00ffffffu, 0x01000000u}) {
            Parcel data, reply;
            data.writeInterfaceToken(c.descriptor);
            EXPECT_EQ(UNKNOWN_TRANSACTION, c.remote->transact(code, data, &reply, 0))
                    << "code " << code;
            EXPECT_EQ(0u, reply.dataSize());
        }
        {
            Parcel data, reply;
            // INTERFACE_TRANSACTION is answered without a token, since a caller may use it to find
            // out which descriptor to send.
            EXPECT_EQ(OK, c.remote->transact(IBinder::INTERFACE_TRANSACTION, data, &reply, 0));
            EXPECT_EQ(c.descriptor, reply.readString16());
        }
        EXPECT_EQ(c.descriptor, c.remote->getInterfaceDescriptor());
        // Waits before counting, so that a call still under way in the driver could not slip past
        // the check.
        test::waitIdle();
        EXPECT_EQ(0u, c.calls());
    }
}

}  // namespace
}  // namespace android
