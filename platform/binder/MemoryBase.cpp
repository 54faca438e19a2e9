/*
 * Ties an offset and a size to a heap it keeps alive, and reports the three through one call.
 */
#include <binder/MemoryBase.h>

namespace android {

MemoryBase::MemoryBase(const sp<IMemoryHeap>& heap, ssize_t offset, size_t size)
    : mSize(size), mOffset(offset), mHeap(heap) {}

MemoryBase::~MemoryBase() = default;

sp<IMemoryHeap> MemoryBase::getMemory(ssize_t* offset, size_t* size) const {
    if (offset != nullptr) *offset = mOffset;
    if (size != nullptr) *size = mSize;
    return mHeap;
}

} // namespace android
