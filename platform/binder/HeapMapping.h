// HeapMapping a heap from a descriptor that came from elsewhere (a peer, or
// the caller of MemoryHeapBase's descriptor constructor), after checking the
// descriptor itself. Private to the binder library.
#ifndef ANDROID_BINDER_HEAP_MAPPING_H
#define ANDROID_BINDER_HEAP_MAPPING_H

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

#include <binder/IMemory.h>

#include "UniqueFd.h"

namespace android {

// A region mapped from a descriptor that came from elsewhere; unmapped and
// closed with its owner unless released. Move-only.
class HeapMapping {
public:
    HeapMapping() = default;
    ~HeapMapping() { reset(); }
    HeapMapping(HeapMapping&& other) noexcept { *this = std::move(other); }
    HeapMapping& operator=(HeapMapping&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::move(other.fd);
            base = other.base;
            size = other.size;
            flags = other.flags;
            offset = other.offset;
            other.base = nullptr;
            other.size = 0;
        }
        return *this;
    }
    HeapMapping(const HeapMapping&) = delete;
    HeapMapping& operator=(const HeapMapping&) = delete;

    void reset() {
        if (base != nullptr) munmap(base, size);
        base = nullptr;
        size = 0;
        fd.reset();
    }

    // The caller now unmaps `base` and closes the descriptor returned.
    [[nodiscard]] int release() {
        base = nullptr;
        size = 0;
        return fd.release();
    }

    UniqueFd fd;
    void* base = nullptr;
    size_t size = 0;
    uint32_t flags = 0;
    off_t offset = 0;
};

// Maps what a peer reported about a heap, after checking it against the
// descriptor itself. An empty mapping when any of it does not hold: no
// descriptor, size 0, a descriptor that is not a regular file (a memfd is
// one), a file not sealed against shrinking (its sender could truncate it
// under the mapping, and touching the lost pages would kill this process),
// a range beyond the end of the file, or a mapping the kernel refuses.
// `fd` stays the caller's.
inline HeapMapping mapHeap(int fd, uint64_t size, uint32_t flags, uint64_t offset) {
    HeapMapping mapping;
    if (fd < 0 || size == 0 || size > SIZE_MAX) return mapping;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return mapping;
    UniqueFd own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.ok()) return mapping;
    struct stat st;
    if (fstat(own.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return mapping;
    const int seals = fcntl(own.get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0) return mapping;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (offset > fileSize || size > fileSize - offset) return mapping;

    int prot = PROT_READ;
    if ((flags & IMemoryHeap::READ_ONLY) == 0) prot |= PROT_WRITE;
    void* base = mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, own.get(),
                      static_cast<off_t>(offset));
    if (base == MAP_FAILED && (prot & PROT_WRITE) != 0) {
        // A descriptor sealed against writing can still be read.
        base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, own.get(),
                    static_cast<off_t>(offset));
        flags |= IMemoryHeap::READ_ONLY;
    }
    if (base == MAP_FAILED) return mapping;
    mapping.fd = std::move(own);
    mapping.base = base;
    mapping.size = static_cast<size_t>(size);
    mapping.flags = flags;
    mapping.offset = static_cast<off_t>(offset);
    return mapping;
}

} // namespace android

#endif // ANDROID_BINDER_HEAP_MAPPING_H
