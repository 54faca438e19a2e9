// IGraphicBufferProducer: its descriptor, asInterface on local and remote
// binders, and the stub's answers.
#include <gui/IGraphicBufferProducer.h>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

// Checks that interface_cast gives back the producer itself for a local binder and a new proxy for
// a remote one. Producer adds nothing to the stub, so the transaction at the end gets the stub's
// own answer.
class Producer : public BnGraphicBufferProducer {};

using ProducerTest = LoopbackTest;

TEST_F(ProducerTest, DescriptorStubAndProxy) {
    EXPECT_EQ(String16("android.gui.IGraphicBufferProducer"), IGraphicBufferProducer::descriptor);
    // A null binder casts to a null interface, not to a proxy around nothing.
    EXPECT_EQ(nullptr, IGraphicBufferProducer::asInterface(nullptr).get());

    sp<IGraphicBufferProducer> producer = new Producer();
    sp<IBinder> local = IInterface::asBinder(producer);
    EXPECT_EQ(producer.get(), interface_cast<IGraphicBufferProducer>(local).get());
    EXPECT_EQ(IGraphicBufferProducer::descriptor, local->getInterfaceDescriptor());

    const int server = newProcess("server");
    sp<IBinder> remote = transfer(local, server, 0);
    ASSERT_NE(nullptr, remote->remoteBinder());
    sp<IGraphicBufferProducer> proxy = interface_cast<IGraphicBufferProducer>(remote);
    ASSERT_NE(nullptr, proxy.get());
    EXPECT_NE(producer.get(), proxy.get());
    // The proxy wraps the binder it was cast from, so asBinder() returns that same one.
    EXPECT_EQ(remote.get(), IInterface::asBinder(proxy).get());
    // Two casts of one binder give two proxies, so compare their binders to test for the same
    // remote object.
    EXPECT_NE(proxy.get(), interface_cast<IGraphicBufferProducer>(remote).get())
            << "asInterface caches proxies";
    EXPECT_EQ(IGraphicBufferProducer::descriptor, remote->getInterfaceDescriptor());
    EXPECT_STATUS(OK, remote->pingBinder());
    Parcel data, reply;
    EXPECT_STATUS(UNKNOWN_TRANSACTION,
                  remote->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
}

}  // namespace
}  // namespace test
}  // namespace android
