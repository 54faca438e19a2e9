// Mutex is not recursive: tryLock fails while the mutex is held, whichever
// thread holds it.
#include <utils/Mutex.h>

#include <gtest/gtest.h>

#include <errno.h>

#include <thread>

namespace android {
namespace {

// These helpers probe a mutex the caller may hold, which the analysis
// rightly rejects in production code.
status_t probeHere(Mutex& mutex) NO_THREAD_SAFETY_ANALYSIS {
    const status_t status = mutex.tryLock();
    if (status == OK) mutex.unlock();
    return status;
}

status_t probeFromAnotherThread(Mutex& mutex) {
    status_t status = UNKNOWN_ERROR;
    std::thread([&] { status = probeHere(mutex); }).join();
    return status;
}

TEST(Mutex, TryLockFailsWhileHeldEvenByTheHoldingThread) {
    struct Case {
        const char* name;
        int type;
    };
    const Case cases[] = {{"private", Mutex::PRIVATE}, {"process-shared", Mutex::SHARED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mutex mutex(c.type, "probe");
        EXPECT_EQ(OK, probeHere(mutex));

        EXPECT_EQ(OK, mutex.lock());
        EXPECT_EQ(-EBUSY, probeHere(mutex));
        EXPECT_EQ(-EBUSY, probeFromAnotherThread(mutex));
        mutex.unlock();

        EXPECT_EQ(OK, probeFromAnotherThread(mutex));
        EXPECT_EQ(OK, probeHere(mutex));
    }
}

TEST(Mutex, AutolockHoldsForItsScope) {
    Mutex mutex("scoped");
    {
        Mutex::Autolock lock(mutex);
        EXPECT_EQ(-EBUSY, probeFromAnotherThread(mutex));
    }
    EXPECT_EQ(OK, probeFromAnotherThread(mutex));
    {
        AutoMutex lock(&mutex);
        EXPECT_EQ(-EBUSY, probeHere(mutex));
    }
    EXPECT_EQ(OK, probeHere(mutex));
}

}  // namespace
}  // namespace android
