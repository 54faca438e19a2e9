#define LOG_TAG "MemoryHeapBase"

#include <binder/MemoryHeapBase.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <log/log.h>

#include "UniqueFd.h"

namespace android {

MemoryHeapBase::MemoryHeapBase(size_t size, uint32_t flags, const char* name)
    : mFd(-1), mBase(nullptr), mSize(0), mFlags(flags) {
    if (size == 0) return;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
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
    if ((flags & READ_ONLY) != 0) seals |= F_SEAL_FUTURE_WRITE;
    if (fcntl(fd.get(), F_ADD_SEALS, seals) != 0) {
        ALOGW("cannot seal the heap: %s", strerror(errno));
    }
    mBase = base;
    mSize = rounded;
    mFd = fd.release();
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
    return 0;
}

} // namespace android
