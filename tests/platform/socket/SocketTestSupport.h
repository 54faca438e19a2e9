// Helpers of the socket transport tests: a private service directory for
// the test program, child processes that are this same program started
// again in a role (so each child begins with fresh binder state), and the
// test service those children publish.
#ifndef MC_TESTS_SOCKET_TEST_SUPPORT_H
#define MC_TESTS_SOCKET_TEST_SUPPORT_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>

#define EXPECT_STATUS(expected, actual) \
    EXPECT_EQ(::android::statusToString(expected), ::android::statusToString(actual))
#define ASSERT_STATUS(expected, actual) \
    ASSERT_EQ(::android::statusToString(expected), ::android::statusToString(actual))

namespace android {
namespace sockettest {

// Codes of the test service.
enum : uint32_t {
    ECHO = IBinder::FIRST_CALL_TRANSACTION,  // int32, string16 -> the same
    CALLER,          // -> calling pid, calling uid
    CALL_BACK,       // binder, int32 depth -> calls binder CALL_BACK(self, depth-1) while depth > 0
    HOLD,            // binder -> kept
    DROP,            // the kept binder goes, releases flushed
    RETURN,          // binder -> the same binder
    ANSWER_DEAD,     // -> DEAD_OBJECT from a living object
    BLOCK,           // never returns
    COUNT_FDS,       // n descriptors -> n, and whether each is open
    BIG_REPLY,       // int32 n -> n bytes
    RECORD,          // one-way: int32 -> appended
    RECORDED,        // -> count, then each recorded value
    MAKE_OBJECT,     // -> a new local object of the service
    DIE,             // the service process exits at once
    MEMORY,          // -> the same IMemory of 1 MiB every time
    POKE,            // int32 offset, int32 byte -> written into that memory
    FORK,            // int32 ms -> pid of a child that holds copies of every descriptor, then exit()s
    GATHER,          // int32 n -> OK once n such calls have come (TIMED_OUT after 10 s); once per process
};

// A role a child can run: it gets the name to publish under.
using Role = std::function<int(const std::string& name)>;

// Registers `role` under `roleName`; a test program does this for each
// role from a static initialiser, before main.
bool registerRole(const char* roleName, Role role);

// Starts this program again as `roleName` publishing `name`; returns its
// pid, or -1.
pid_t spawnChild(const char* roleName, const std::string& name);
// SIGKILLs and reaps a child.
void killChild(pid_t pid);
// Reaps a child that is ending; its exit status, or -1.
int waitChild(pid_t pid);

// Kills and reaps its child when it goes, so that a test that fails half
// way leaves no child behind (one that holds the output pipe would keep
// ctest waiting long after the test has given up). A child also dies when
// the test program does.
class ScopedChild {
public:
    explicit ScopedChild(pid_t pid) : mPid(pid) {}
    ~ScopedChild() { killChild(mPid); }
    pid_t get() const { return mPid; }

private:
    ScopedChild(const ScopedChild&) = delete;
    ScopedChild& operator=(const ScopedChild&) = delete;
    const pid_t mPid;
};

// The binder published under `name`, waiting up to 10 s.
sp<IBinder> waitService(const std::string& name);

// A service name no other test uses.
std::string uniqueName(const char* base);

// The test service: answers the codes above. `onDestroyed` runs in its
// destructor.
class TestService : public BBinder {
public:
    explicit TestService(std::function<void()> onDestroyed = nullptr)
        : mOnDestroyed(std::move(onDestroyed)) {}
    const String16& getInterfaceDescriptor() const override;

protected:
    ~TestService() override;
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override;

private:
    std::function<void()> mOnDestroyed;
};

// Polls `done` every millisecond for up to `timeout`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace sockettest
} // namespace android

#endif // MC_TESTS_SOCKET_TEST_SUPPORT_H
