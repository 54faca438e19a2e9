// Reference counting under contention: promote() racing the last release
// must never bring back an object being destroyed, and counts stay exact.
// Meant to run under ThreadSanitizer and AddressSanitizer too.
#include <utils/RefBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace android {
namespace {

struct Counters {
    std::atomic<int> firstRefs{0};
    std::atomic<int> destroyed{0};
};

class Shared : public virtual RefBase {
public:
    explicit Shared(Counters* counters) : mCounters(counters) {}
    ~Shared() override {
        mAlive.store(false);
        mCounters->destroyed.fetch_add(1);
    }
    bool alive() const { return mAlive.load(); }

protected:
    void onFirstRef() override { mCounters->firstRefs.fetch_add(1); }

private:
    Counters* const mCounters;
    std::atomic<bool> mAlive{true};
};

void waitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) std::this_thread::yield();
}

TEST(RefBaseConcurrency, PromoteNeverResurrectsAnObjectDuringItsLastRelease) {
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    constexpr int kAttempts = 200;
    for (int round = 0; round < kRounds; ++round) {
        Counters counters;
        sp<Shared> owner = new Shared(&counters);
        const std::vector<wp<Shared>> weaks(kThreads, wp<Shared>(owner));
        std::atomic<bool> go{false};
        std::atomic<int> resurrections{0};
        std::atomic<int> deadObjectsSeen{0};

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                waitFor(go);
                bool failedBefore = false;
                // Each success takes and drops a strong reference, so the last
                // release may happen on any of these threads.
                for (int i = 0; i < kAttempts; ++i) {
                    sp<Shared> strong = weaks[t].promote();
                    if (strong == nullptr) {
                        failedBefore = true;
                        continue;
                    }
                    if (failedBefore) resurrections.fetch_add(1);
                    if (!strong->alive()) deadObjectsSeen.fetch_add(1);
                    sp<Shared> copy = strong;
                }
            });
        }
        go.store(true);
        owner.clear();
        for (auto& thread : threads) thread.join();

        ASSERT_EQ(0, resurrections.load()) << "round " << round;
        ASSERT_EQ(0, deadObjectsSeen.load()) << "round " << round;
        ASSERT_EQ(1, counters.destroyed.load()) << "round " << round;
        ASSERT_EQ(1, counters.firstRefs.load()) << "round " << round;
        ASSERT_EQ(nullptr, weaks[0].promote());
    }
}

TEST(RefBaseConcurrency, FirstReferenceFromManyThreadsCallsOnFirstRefOnce) {
    // The object starts with weak references only; every thread tries to
    // make the first strong one at the same moment.
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        Counters counters;
        auto* object = new Shared(&counters);
        const std::vector<wp<Shared>> weaks(kThreads, wp<Shared>(object));
        std::atomic<bool> go{false};
        std::vector<sp<Shared>> held(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                waitFor(go);
                if (t % 2 == 0) {
                    held[t] = weaks[t].promote();
                } else {
                    held[t] = object;  // incStrong racing promote
                }
            });
        }
        go.store(true);
        for (auto& thread : threads) thread.join();

        // No release happened before every thread held its reference, so
        // each one succeeded.
        for (const auto& strong : held) ASSERT_EQ(object, strong) << "round " << round;
        ASSERT_EQ(1, counters.firstRefs.load()) << "round " << round;
        ASSERT_EQ(kThreads, object->getStrongCount());
        held.clear();
        ASSERT_EQ(1, counters.destroyed.load()) << "round " << round;
    }
}

TEST(RefBaseConcurrency, CountsStayExactUnderConcurrentCopies) {
    constexpr int kThreads = 8;
    constexpr int kIterations = 5000;
    Counters counters;
    sp<Shared> shared = new Shared(&counters);
    const wp<Shared> weak = shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIterations; ++i) {
                sp<Shared> copy = shared;
                wp<Shared> weakCopy = copy;
                sp<Shared> promoted = weakCopy.promote();
                EXPECT_EQ(shared, promoted);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(1, shared->getStrongCount());
    EXPECT_EQ(2, weak.get_refs()->getWeakCount());  // shared's and weak
    shared.clear();
    EXPECT_EQ(1, counters.destroyed.load());
}

}  // namespace
}  // namespace android
