// Helpers of the binder tests: status assertions that name the code, a
// configurable local binder, a fixture that runs simulated processes of
// the loopback driver and takes them down after each test, and a way to
// hand a binder from one simulated process to another through real
// transactions.
#ifndef MC_TESTS_BINDER_TEST_UTIL_H
#define MC_TESTS_BINDER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/String8.h>

#define EXPECT_STATUS(expected, actual) \
    EXPECT_EQ(::android::statusToString(expected), ::android::statusToString(actual))
#define ASSERT_STATUS(expected, actual) \
    ASSERT_EQ(::android::statusToString(expected), ::android::statusToString(actual))

namespace android {
namespace test {

constexpr uint32_t kCall = IBinder::FIRST_CALL_TRANSACTION;

// A local binder whose user codes go to `handler` (the platform's own codes
// to BBinder). Counts its destruction in `destroyed` when given.
class TestBinder : public BBinder {
public:
    using Handler = std::function<status_t(uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags)>;

    explicit TestBinder(Handler handler = nullptr, std::atomic<int>* destroyed = nullptr,
                        const char* descriptor = "")
        : mHandler(std::move(handler)), mDestroyed(destroyed), mDescriptor(descriptor) {}

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

protected:
    ~TestBinder() override {
        if (mDestroyed != nullptr) ++*mDestroyed;
    }

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        if (mHandler && code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
            return mHandler(code, data, reply, flags);
        }
        return BBinder::onTransact(code, data, reply, flags);
    }

private:
    const Handler mHandler;
    std::atomic<int>* const mDestroyed;
    const String16 mDescriptor;
};

// Keeps the last binder it was sent, as its process received it.
class Relay : public BBinder {
public:
    sp<IBinder> take() {
        std::lock_guard<std::mutex> lock(mLock);
        sp<IBinder> taken = std::move(mReceived);
        mReceived.clear();
        return taken;
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        sp<IBinder> received = data.readStrongBinder();
        std::lock_guard<std::mutex> lock(mLock);
        mReceived = std::move(received);
        return OK;
    }

private:
    std::mutex mLock;
    sp<IBinder> mReceived;
};

// Polls `done` every millisecond for up to `timeout`.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A one-shot event with a bounded wait, so a failing test ends instead of
// hanging.
class Event {
public:
    void set() {
        std::lock_guard<std::mutex> lock(mLock);
        mSet = true;
        mCond.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, timeout, [this] { return mSet; });
    }
    bool isSet() {
        std::lock_guard<std::mutex> lock(mLock);
        return mSet;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mSet = false;
};

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDriver = LoopbackDriver::get();
        ASSERT_NE(nullptr, mDriver.get()) << "the process does not run the loopback driver";
    }

    // Every process the test made dies, and all work it left is delivered.
    void TearDown() override {
        for (int process : mProcesses) mDriver->killProcess(process);
        mDriver->waitIdle();
    }

    int newProcess(const char* name, pid_t pid = -1, uid_t uid = (uid_t)-1) {
        const int process = mDriver->createProcess(name, pid, uid);
        mProcesses.push_back(process);
        return process;
    }

    // A service name no other test uses.
    static String16 uniqueName(const char* what) {
        static std::atomic<int> next{0};
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("test.") + info->name() + "." + what + "." +
                           std::to_string(next++);
        return String16(name.c_str());
    }

    // Sends `object` from simulated process `from` to process `to` in a
    // real transaction and returns what `to` received: a proxy, or the
    // local object when `to` owns it.
    sp<IBinder> transfer(const sp<IBinder>& object, int from, int to) {
        sp<Relay> relay = new Relay();
        const String16 name = uniqueName("relay");
        status_t status = UNKNOWN_ERROR;
        EXPECT_STATUS(OK, mDriver->runAs(to, [&] {
            status = defaultServiceManager()->addService(name, relay);
        }));
        EXPECT_STATUS(OK, status);
        EXPECT_STATUS(OK, mDriver->runAs(from, [&] {
            sp<IBinder> remote = defaultServiceManager()->checkService(name);
            ASSERT_NE(nullptr, remote.get());
            Parcel data, reply;
            data.writeStrongBinder(object);
            status = remote->transact(kCall, data, &reply);
        }));
        EXPECT_STATUS(OK, status);
        return relay->take();
    }

    sp<LoopbackDriver> mDriver;
    std::vector<int> mProcesses;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_BINDER_TEST_UTIL_H
