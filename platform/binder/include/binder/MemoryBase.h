// MemoryBase: a piece (offset, size) of a heap, as an IMemory.
//
// Takes a strong reference to the heap. Immutable after construction, so
// any thread may use it.
#ifndef ANDROID_MEMORY_BASE_H
#define ANDROID_MEMORY_BASE_H

#include <binder/IMemory.h>

namespace android {

class MemoryBase : public BnMemory {
public:
    MemoryBase(const sp<IMemoryHeap>& heap, ssize_t offset, size_t size);

    sp<IMemoryHeap> getMemory(ssize_t* offset = nullptr, size_t* size = nullptr) const override;

protected:
    ~MemoryBase() override;

private:
    const size_t mSize;
    const ssize_t mOffset;
    const sp<IMemoryHeap> mHeap;
};

} // namespace android

#endif // ANDROID_MEMORY_BASE_H
