// FrameHeapReserve: a take is served by a heap made beforehand when one of
// that size is ready, and another is made for the next; every heap it hands
// out is new, whatever the one before held; sizes it does not keep, and an
// idle reserve, hold nothing ready.
#include "FrameHeapReserve.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace android {
namespace {

// Waits until `done` holds, up to a deadline far longer than any make.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool allZero(const sp<MemoryHeapBase>& heap) {
    const auto* bytes = static_cast<const uint8_t*>(heap->getBase());
    for (size_t i = 0; i < heap->getSize(); i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(FrameHeapReserveTest, TakesAreServedByAHeapMadeBeforehand) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    FrameHeapReserve reserve(size_t(1) << 20, 60000);
    struct Case {
        const char* what;
        size_t size;
        bool ready;  // served by the heap made after the take before
    } cases[] = {
            {"the first of a size", 100000, false},
            {"the same size again", 100000, true},
            {"the same whole pages", 100000 + 1, true},
            {"another size", 3 * page, false},
            {"that size again", 3 * page, true},
            {"larger than it keeps", (size_t(1) << 20) + page, false},
            {"that size again, not kept", (size_t(1) << 20) + page, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameHeapReserve::Stats before = reserve.stats();
        sp<MemoryHeapBase> heap = reserve.take(c.size);
        ASSERT_NE(nullptr, heap);
        EXPECT_GE(heap->getSize(), c.size);
        EXPECT_EQ(0u, heap->getSize() % page);
        EXPECT_EQ(1, heap->getStrongCount()) << "the taker holds it alone";
        EXPECT_TRUE(allZero(heap));
        EXPECT_EQ(before.ready + (c.ready ? 1 : 0), reserve.stats().ready);
        // What a taker writes never reaches the next.
        memset(heap->getBase(), 0x5a, heap->getSize());
        if (c.size <= (size_t(1) << 20)) {
            EXPECT_TRUE(waitUntil([&] { return reserve.stats().readyBytes == heap->getSize(); }));
        } else {
            // The heap ready for the size before stays.
            EXPECT_EQ(before.readyBytes, reserve.stats().readyBytes);
        }
        heap.clear();
    }
}

TEST(FrameHeapReserveTest, AnIdleReserveLetsGoOfItsHeap) {
    FrameHeapReserve reserve(size_t(1) << 20, 50);
    sp<MemoryHeapBase> heap = reserve.take(65536);
    ASSERT_NE(nullptr, heap);
    EXPECT_TRUE(waitUntil([&] { return reserve.stats().made == 1; }));
    EXPECT_TRUE(waitUntil([&] { return reserve.stats().readyBytes == 0; }));
    // And makes one again once asked.
    const int64_t ready = reserve.stats().ready;
    heap = reserve.take(65536);
    ASSERT_NE(nullptr, heap);
    EXPECT_EQ(ready, reserve.stats().ready);
    EXPECT_TRUE(waitUntil([&] { return reserve.stats().made == 2; }));
}

// Takers on many threads at once each get a heap of their own.
TEST(FrameHeapReserveTest, TakersAtOnceGetHeapsOfTheirOwn) {
    FrameHeapReserve reserve(size_t(1) << 20, 60000);
    std::vector<std::thread> takers;
    std::vector<sp<MemoryHeapBase>> heaps(8);
    for (size_t t = 0; t < heaps.size(); t++) {
        takers.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) heaps[t] = reserve.take(32768);
        });
    }
    for (std::thread& t : takers) t.join();
    for (size_t a = 0; a < heaps.size(); a++) {
        ASSERT_NE(nullptr, heaps[a]);
        EXPECT_EQ(1, heaps[a]->getStrongCount());
        for (size_t b = a + 1; b < heaps.size(); b++) EXPECT_NE(heaps[a]->getBase(), heaps[b]->getBase());
    }
    EXPECT_EQ(160, reserve.stats().takes);
}

}  // namespace
}  // namespace android
