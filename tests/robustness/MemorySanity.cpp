/*
 * Checks a heap or a frame by asking it for its base, size, descriptor and offset, comparing those
 * with each other and with the real size of the file, and only then touching bytes. checkFrame
 * first proves that the frame lies inside its heap and then hands the heap to checkHeap, so one
 * call covers both. Outcomes are counted in the caller's Seen before the assertions run, so a
 * failed check is counted too.
 */
#include "MemorySanity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace android {
namespace robustness {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kTouchedPages = 16;

// Reads (and, when `writable`, writes back) a byte of each of the first
// pages and the last byte.
void touch(uint8_t* p, size_t size, bool writable) {
    if (size == 0) return;
    volatile uint8_t* v = p;
    // Rounds up: 4097 bytes make 2 pages, so offsets 0 and 4096 are read. The cap keeps huge heaps
    // cheap, and the last byte still proves the far end.
    const size_t pages = (size + kPage - 1) / kPage;
    for (size_t i = 0; i < pages && i < kTouchedPages; ++i) {
        const uint8_t b = v[i * kPage];
        if (writable) v[i * kPage] = b;
    }
    const uint8_t last = v[size - 1];
    if (writable) v[size - 1] = last;
}

}  // namespace

void checkHeap(const sp<IMemoryHeap>& heap, Seen* seen) {
    if (heap == nullptr) return;
    uint8_t* base = static_cast<uint8_t*>(heap->getBase());
    const size_t size = heap->getSize();
    const int fd = heap->getHeapID();
    const uint32_t flags = heap->getFlags();
    const off_t offset = heap->getOffset();
    if (base == nullptr) {
        EXPECT_EQ(0u, size) << "an unmapped heap reports a size";
        return;
    }
    seen->heapsMapped++;
    ASSERT_GT(size, 0u);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st)) << "a mapped heap's descriptor is not open";
    ASSERT_GE(offset, 0);
    ASSERT_GE(static_cast<uint64_t>(st.st_size), static_cast<uint64_t>(offset) + size)
            << "the mapping reaches past the end of its file";
    touch(base, size, (flags & IMemoryHeap::READ_ONLY) == 0);
}

void checkFrame(const sp<IMemory>& frame, Seen* seen) {
    if (frame == nullptr) return;
    ssize_t offset = 0;
    size_t size = 0;
    const sp<IMemoryHeap> heap = frame->getMemory(&offset, &size);
    uint8_t* p = static_cast<uint8_t*>(frame->pointer());
    if (p == nullptr) {
        seen->framesNull++;
        EXPECT_EQ(0u, frame->size()) << "a frame without a pointer reports a size";
        checkHeap(heap, seen);
        return;
    }
    seen->framesInside++;
    ASSERT_NE(nullptr, heap.get());
    uint8_t* base = static_cast<uint8_t*>(heap->getBase());
    const size_t heapSize = heap->getSize();
    ASSERT_NE(nullptr, base);
    ASSERT_GE(p, base);
    const size_t start = static_cast<size_t>(p - base);
    // With start at most heapSize, the subtraction in the next check cannot wrap round to a huge
    // size.
    ASSERT_LE(start, heapSize);
    ASSERT_LE(frame->size(), heapSize - start) << "the frame reaches past its heap";
    EXPECT_EQ(size, frame->size());
    EXPECT_EQ(offset, static_cast<ssize_t>(start));
    touch(p, frame->size(), false);
    checkHeap(heap, seen);
}

}  // namespace robustness
}  // namespace android
