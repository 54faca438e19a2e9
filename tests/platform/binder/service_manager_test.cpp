// The service manager through real transactions: publishing, looking up,
// listing, waiting for a late service, the wait's override, and what the
// stub refuses.
#include <stdlib.h>

#include <algorithm>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

using ServiceManagerTest = LoopbackTest;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Sets an environment variable for a scope.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive this object. The old value is
    // copied, because `setenv` may invalidate what `getenv` returned.
    ScopedEnv(const char* name, const char* value) : mName(name) {
        const char* old = getenv(name);
        if (old != nullptr) {
            mHadOld = true;
            mOld = old;
        }
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (mHadOld) {
            setenv(mName, mOld.c_str(), 1);
        } else {
            unsetenv(mName);
        }
    }

private:
    const char* mName;
    // Tells a variable that was unset from one set to an empty string, so that the destructor
    // removes the first and restores the second.
    bool mHadOld = false;
    std::string mOld;
};

TEST_F(ServiceManagerTest, PublishLookUpAndList) {
    const int server = newProcess("server");
    sp<IServiceManager> sm = defaultServiceManager();
    ASSERT_NE(nullptr, sm.get());
    EXPECT_EQ(sm.get(), defaultServiceManager().get());
    // The manager is a proxy on handle 0, in another process.
    sp<IBinder> smBinder = IInterface::asBinder(sm);
    ASSERT_NE(nullptr, smBinder->remoteBinder());
    EXPECT_EQ(0, smBinder->remoteBinder()->handle());
    EXPECT_EQ(String16("android.os.IServiceManager"), smBinder->getInterfaceDescriptor());

    const String16 name = uniqueName("svc");
    sp<IBinder> service = new TestBinder();
    // Starts as an error so that it passes only if the lambda ran and stored a result. `runAs`
    // returns its own status, separate from that of `addService`.
    status_t status = UNKNOWN_ERROR;
    ASSERT_STATUS(OK, mDriver->runAs(server, [&] { status = sm->addService(name, service); }));
    ASSERT_STATUS(OK, status);

    sp<IBinder> found = sm->checkService(name);
    ASSERT_NE(nullptr, found.get());
    EXPECT_NE(nullptr, found->remoteBinder()) << "another process got the object itself";
    // Looking the name up again while `found` is held must give the same proxy object, not a
    // second one for the same service.
    EXPECT_EQ(found.get(), sm->getService(name).get());
    // The publisher finds its own object.
    ASSERT_STATUS(OK, mDriver->runAs(server, [&] {
        EXPECT_EQ(service.get(), sm->checkService(name).get());
    }));

    EXPECT_EQ(nullptr, sm->checkService(uniqueName("absent")).get());

    std::vector<String16> names = sm->listServices();
    // Searches for the name instead of comparing the whole list, since other services may be
    // registered as well.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // A second publication replaces the first.
    sp<IBinder> replacement = new TestBinder();
    // Published from process 0, where the test itself runs, so the lookup below returns the object
    // and not a proxy.
    ASSERT_STATUS(OK, sm->addService(name, replacement));
    EXPECT_EQ(replacement.get(), sm->checkService(name).get());
}

TEST_F(ServiceManagerTest, AddServiceValidatesItsArguments) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<IBinder> service = new TestBinder();
    // The two sides of the length limit: 127 characters are accepted, 128 refused.
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    struct Case {
        String16 name;
        bool nullService;
        status_t expected;
    } cases[] = {
            {uniqueName("ok"), false, OK},
            {uniqueName("null"), true, BAD_VALUE},
            {String16(""), false, BAD_VALUE},
            {String16(longest.c_str()), false, OK},
            {String16(tooLong.c_str()), false, BAD_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(String8(c.name).c_str());
        EXPECT_STATUS(c.expected, sm->addService(c.name, c.nullService ? nullptr : service));
        // A refused publication must leave nothing behind under that name.
        if (c.expected != OK) {
            EXPECT_EQ(nullptr, sm->checkService(c.name).get());
        }
    }
}

TEST_F(ServiceManagerTest, GetServiceWaitsForALatePublication) {
    const int server = newProcess("server");
    const String16 name = uniqueName("late");
    sp<IBinder> service = new TestBinder();
    std::thread publisher([&] {
        // Gives `getService` time to start waiting before the name exists.
        std::this_thread::sleep_for(milliseconds(300));
        mDriver->runAs(server, [&] { defaultServiceManager()->addService(name, service); });
    });
    const auto start = steady_clock::now();
    sp<IBinder> found = defaultServiceManager()->getService(name);
    const auto waited = steady_clock::now() - start;
    // Joined before the ASSERT, because an early return with a joinable `std::thread` would
    // terminate the program.
    publisher.join();
    ASSERT_NE(nullptr, found.get());
    // The publisher's 300 ms may begin before `start` is taken, so the lower bound leaves 50 ms of
    // slack. It still shows that the lookup really waited.
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(4000));
}

TEST_F(ServiceManagerTest, GetServiceTimeoutOverride) {
    struct Case {
        const char* value;
        // Set slightly below the timeout to allow for timer slack: 180 for a timeout of 200. With
        // a timeout of 0 only the upper bound tests anything.
        milliseconds atLeast;
        milliseconds below;
    } cases[] = {
            {"200", milliseconds(180), milliseconds(3000)},
            {"0", milliseconds(0), milliseconds(1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Lives for one iteration, so each case starts from the original environment.
        ScopedEnv env("BINDER_GETSERVICE_TIMEOUT_MS", c.value);
        const auto start = steady_clock::now();
        EXPECT_EQ(nullptr, defaultServiceManager()->getService(uniqueName("never")).get());
        const auto waited = steady_clock::now() - start;
        EXPECT_GE(waited, c.atLeast);
        EXPECT_LT(waited, c.below);
    }
}

TEST_F(ServiceManagerTest, StubRefusesAWrongToken) {
    // The plain binder is used instead of the typed interface so that the test can write malformed
    // requests itself.
    sp<IBinder> sm = ProcessState::self()->getContextObject(nullptr);
    const uint32_t codes[] = {
            IServiceManager::GET_SERVICE_TRANSACTION,
            IServiceManager::CHECK_SERVICE_TRANSACTION,
            IServiceManager::ADD_SERVICE_TRANSACTION,
            IServiceManager::LIST_SERVICES_TRANSACTION,
    };
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        Parcel data, reply;
        data.writeInterfaceToken(String16("android.os.INotTheServiceManager"));
        // Follows the token so that, for the lookups, the token is the only thing wrong with the
        // request.
        data.writeString16(String16("x"));
        EXPECT_STATUS(PERMISSION_DENIED, sm->transact(code, data, &reply));
        EXPECT_EQ(0u, reply.dataSize());
    }
    Parcel data, reply;
    // A code far beyond those the manager handles, sent without a token, is reported as unknown
    // and not as a permission failure.
    EXPECT_STATUS(UNKNOWN_TRANSACTION, sm->transact(IBinder::FIRST_CALL_TRANSACTION + 100,
                                                    data, &reply));
    // A well-formed token without the name that should follow it.
    Parcel truncated;
    // The right descriptor gets past the token check, so the BAD_VALUE expected below comes from
    // the missing name.
    truncated.writeInterfaceToken(IServiceManager::descriptor);
    EXPECT_STATUS(BAD_VALUE,
                  sm->transact(IServiceManager::CHECK_SERVICE_TRANSACTION, truncated, &reply));
}

}  // namespace
}  // namespace test
}  // namespace android
