// Holds a shared memory mapping together with its descriptor, made either from a new memfd or from
// a descriptor passed in. Both constructors set the base, size and descriptor only after the
// mapping has succeeded, so a failed heap shows a null base, size 0 and descriptor -1. The
// destructor unmaps the memory and closes the descriptor.
#define LOG_TAG "MemoryHeapBase"

#include <binder/MemoryHeapBase.h>

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <log/log.h>

#include "HeapMapping.h"
#include "UniqueFd.h"

namespace android {

MemoryHeapBase::MemoryHeapBase(size_t size, uint32_t flags, const char* name)
    : mFd(-1), mBase(nullptr), mSize(0), mFlags(flags), mOffset(0) {
    if (size == 0) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // This test keeps the rounding from wrapping, and the one after it keeps the result within a
    // signed 64-bit file size. With 4096-byte pages, 5000 becomes 8192.
    if (size > SIZE_MAX - (page - 1)) return;
    const size_t rounded = (size + page - 1) & ~(page - 1);
    if (rounded > static_cast<size_t>(INT64_MAX)) return;

    UniqueFd fd(memfd_create(name != nullptr ? name : "MemoryHeapBase",
                             MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.ok()) {
        ALOGE("memfd_create failed: %s", strerror(errno));
        return;
    }
    if (ftruncate(fd.get(), static_cast<off_t>(rounded)) != 0) {
        ALOGE("cannot size the heap to %zu bytes: %s", rounded, strerror(errno));
        return;
    }
    // The owner writes what its peers read, so it always maps read-write.
    void* base = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (base == MAP_FAILED) {
        ALOGE("cannot map %zu bytes: %s", rounded, strerror(errno));
        return;
    }
    // A peer that receives the descriptor must not be able to shrink the
    // file under our mapping (every access past the new end would fault),
    // nor, for a read-only heap, map it for writing.
    int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
    // Added after mmap on purpose: this seal refuses later writable mappings but leaves the
    // existing one working.
    if ((flags & READ_ONLY) != 0) seals |= F_SEAL_FUTURE_WRITE;
    if (fcntl(fd.get(), F_ADD_SEALS, seals) != 0) {
        ALOGW("cannot seal the heap: %s", strerror(errno));
    }
    mBase = base;
    mSize = rounded;
    mFd = fd.release();
}

MemoryHeapBase::MemoryHeapBase(int fd, size_t size, uint32_t flags, off_t offset)
    : mFd(-1), mBase(nullptr), mSize(0), mFlags(flags), mOffset(0) {
    if (fd < 0 || offset < 0) return;
    uint64_t length = size;
    // Size 0 asks for the rest of the file: 8192 bytes at offset 4096 give 4096. An offset at or
    // past the end leaves the heap empty.
    if (length == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size <= offset) return;
        length = static_cast<uint64_t>(st.st_size - offset);
    }
    HeapMapping mapping = mapHeap(fd, length, flags, static_cast<uint64_t>(offset));
    if (mapping.base == nullptr) {
        ALOGE("cannot make a heap of %" PRIu64 " bytes at %lld over descriptor %d", length,
              static_cast<long long>(offset), fd);
        return;
    }
    // What the mapping reports is stored in place of the arguments, because the destructor unmaps
    // exactly mBase and mSize.
    mBase = mapping.base;
    mSize = mapping.size;
    mFlags = mapping.flags;
    mOffset = mapping.offset;
    mFd = mapping.release();
}

MemoryHeapBase::~MemoryHeapBase() {
    if (mBase != nullptr) munmap(mBase, mSize);
    UniqueFd closed(mFd);
}

int MemoryHeapBase::getHeapID() const {
    return mFd;
}

void* MemoryHeapBase::getBase() const {
    return mBase;
}

size_t MemoryHeapBase::getSize() const {
    return mSize;
}

uint32_t MemoryHeapBase::getFlags() const {
    return mFlags;
}

off_t MemoryHeapBase::getOffset() const {
    return mOffset;
}

} // namespace android
