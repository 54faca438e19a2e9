// MemoryHeapBase: a heap of anonymous shared memory (a memfd, so that
// another process can map it from the descriptor it receives), mapped
// read-write in this process.
//
// Owned through strong pointers; the mapping and the descriptor go with the
// object. Thread-safe: its state is fixed after construction.
#ifndef ANDROID_MEMORY_HEAP_BASE_H
#define ANDROID_MEMORY_HEAP_BASE_H

#include <binder/IMemory.h>

namespace android {

class MemoryHeapBase : public BnMemoryHeap {
public:
    // Makes and maps a region of `size` bytes (rounded up to whole pages).
    // On failure (size 0, out of memory) the heap is empty: getHeapID() -1,
    // getBase() null, getSize() 0. `name` labels the memfd (may be null).
    explicit MemoryHeapBase(size_t size, uint32_t flags = 0, const char* name = nullptr);
    // A heap over `size` bytes at `offset` (a multiple of the page size) of
    // the file behind `fd`, a descriptor received from a peer, say; 0 for
    // `size` means up to the end of the file. The caller keeps `fd`: the
    // heap maps and owns a duplicate of its own. Mapped read-write unless
    // `flags` holds READ_ONLY or the file is sealed against writing. The
    // descriptor is checked as a proxy heap checks the one it receives (a
    // regular file, sealed against shrinking, the range inside it); when
    // anything fails the heap is empty, as above.
    MemoryHeapBase(int fd, size_t size, uint32_t flags = 0, off_t offset = 0);

    int getHeapID() const override;
    void* getBase() const override;
    size_t getSize() const override;
    uint32_t getFlags() const override;
    off_t getOffset() const override;

protected:
    ~MemoryHeapBase() override;

private:
    int mFd;
    void* mBase;
    size_t mSize;
    uint32_t mFlags;
    off_t mOffset;
};

} // namespace android

#endif // ANDROID_MEMORY_HEAP_BASE_H
