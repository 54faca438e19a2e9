/*
 * Carries shared memory across processes: a memory object names a heap, an offset and a size, and
 * the heap names a descriptor that the receiver maps for itself. The Bn classes answer the single
 * transaction of each interface, and the Bp classes send it on first use and keep the answer. A
 * received heap binder goes through a process-wide cache, so several memory objects in one heap
 * share one mapping. The pointer arithmetic at the end checks the range against the mapped heap
 * before any address is given out.
 */
#include <binder/IMemory.h>

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include <binder/Parcel.h>
#include <utils/Mutex.h>

#include "HeapMapping.h"

namespace android {

namespace {

// One proxy heap per remote heap in this process, so that a heap sent
// again (the transport gives back the same binder) reuses its mapping. An
// entry lasts while its proxy heap is strongly held: the proxy forgets
// itself when the last strong reference goes, which lets its mapping go.
class HeapCache {
public:
    static sp<IMemoryHeap> heapFor(const sp<IBinder>& binder);
    static void forget(const IMemoryHeap* heap);

private:
    static Mutex& lock() {
        // Never destroyed, so a proxy heap released while the process exits still finds the lock
        // and the map.
        static Mutex* const made = new Mutex();
        return *made;
    }
    // A proxy heap holds its binder, so a key is not reused while its
    // entry stands.
    static std::map<const IBinder*, wp<IMemoryHeap>>& heaps() {
        static auto* const made = new std::map<const IBinder*, wp<IMemoryHeap>>();
        return *made;
    }
};

// The getters call map() first and then read under mLock. Once mFetched is set, mMapping is not
// replaced, so the address from getBase() stays good as long as the proxy heap itself; a caller
// has to hold the heap while using it. The descriptor from getHeapID() stays owned by the mapping
// and is not the caller's to close.
class BpMemoryHeap : public BpInterface<IMemoryHeap> {
public:
    explicit BpMemoryHeap(const sp<IBinder>& impl) : BpInterface<IMemoryHeap>(impl) {}

    int getHeapID() const override {
        map();
        Mutex::Autolock _l(mLock);
        return mMapping.fd.get();
    }
    void* getBase() const override {
        map();
        Mutex::Autolock _l(mLock);
        return mMapping.base;
    }
    size_t getSize() const override {
        map();
        Mutex::Autolock _l(mLock);
        return mMapping.size;
    }
    uint32_t getFlags() const override {
        map();
        Mutex::Autolock _l(mLock);
        return mMapping.flags;
    }
    off_t getOffset() const override {
        map();
        Mutex::Autolock _l(mLock);
        return mMapping.offset;
    }

protected:
    void onLastStrongRef(const void* id) override {
        // The entry goes while this object still holds its binder, so that the binder's address
        // cannot come back as a key under a stale entry.
        HeapCache::forget(this);
        BpInterface<IMemoryHeap>::onLastStrongRef(id);
    }

private:
    // Maps the heap on first use. The transaction runs with no lock held;
    // when two threads race, the first mapping installed wins and the
    // other is undone.
    void map() const {
        {
            Mutex::Autolock _l(mLock);
            if (mFetched) return;
        }
        HeapMapping mapping;
        Parcel data, reply;
        data.writeInterfaceToken(IMemoryHeap::descriptor);
        if (remote()->transact(HEAP_ID, data, &reply) == OK) {
            const int fd = reply.readFileDescriptor();
            uint64_t size = 0, offset = 0;
            uint32_t flags = 0;
            // The order of these reads has to match the writes in BnMemoryHeap::onTransact:
            // descriptor, size, flags, offset. mapHeap duplicates the descriptor, so the mapping
            // does not depend on the one in the reply.
            if (fd >= 0 && reply.readUint64(&size) == OK && reply.readUint32(&flags) == OK &&
                reply.readUint64(&offset) == OK) {
                mapping = mapHeap(fd, size, flags, offset);
            }
        }
        // Declared outside the locked block, so the losing thread unmaps its region after mLock is
        // released.
        HeapMapping loser;
        {
            Mutex::Autolock _l(mLock);
            if (!mFetched) {
                // A failed transaction or a refused mapping is installed too, as an empty one. It
                // is not tried again: this proxy then keeps reporting a null base and size 0.
                mMapping = std::move(mapping);
                mFetched = true;
            } else {
                loser = std::move(mapping);
            }
        }
    }

    mutable Mutex mLock;
    mutable bool mFetched GUARDED_BY(mLock) = false;
    mutable HeapMapping mMapping GUARDED_BY(mLock);
};

sp<IMemoryHeap> HeapCache::heapFor(const sp<IBinder>& binder) {
    // A binder that lives in this process is its own heap object and needs neither a mapping nor
    // an entry.
    if (binder == nullptr || binder->remoteBinder() == nullptr) {
        return interface_cast<IMemoryHeap>(binder);
    }
    // Declared ahead of the lock so that a strong reference it drops goes after unlocking;
    // dropping the last one runs forget(), which takes the same lock.
    sp<IMemoryHeap> heap;
    Mutex::Autolock _l(lock());
    auto it = heaps().find(binder.get());
    if (it != heaps().end()) heap = it->second.promote();
    // Promotion fails when the last strong reference is gone but forget() has not run yet. The new
    // proxy then takes over the entry.
    if (heap == nullptr) {
        heap = interface_cast<IMemoryHeap>(binder);
        heaps()[binder.get()] = heap;
    }
    return heap;
}

void HeapCache::forget(const IMemoryHeap* heap) {
    wp<IMemoryHeap> dropped;
    Mutex::Autolock _l(lock());
    for (auto it = heaps().begin(); it != heaps().end(); ++it) {
        // Matched by heap and not by binder: heapFor may already have put a newer proxy under the
        // same key, and that entry must stay.
        if (it->second.unsafe_get() == heap) {
            dropped = std::move(it->second);
            heaps().erase(it);
            return;
        }
    }
}

class BpMemory : public BpInterface<IMemory> {
public:
    explicit BpMemory(const sp<IBinder>& impl) : BpInterface<IMemory>(impl) {}

    sp<IMemoryHeap> getMemory(ssize_t* offset, size_t* size) const override {
        // The fetch comes before the lock because it takes mLock itself. The heap is returned as a
        // strong pointer, so it outlives the lock and the caller can go on using it.
        fetch();
        Mutex::Autolock _l(mLock);
        if (offset != nullptr) *offset = mOffset;
        if (size != nullptr) *size = mSize;
        return mHeap;
    }

private:
    // Asks once, with no lock held; the first answer stored wins.
    void fetch() const {
        {
            Mutex::Autolock _l(mLock);
            if (mFetched) return;
        }
        sp<IMemoryHeap> heap;
        int64_t offset = 0;
        uint64_t size = 0;
        Parcel data, reply;
        data.writeInterfaceToken(IMemory::descriptor);
        if (remote()->transact(GET_MEMORY, data, &reply) == OK) {
            sp<IBinder> binder = reply.readStrongBinder();
            // Values that do not fit this process's types leave the heap null. In a 32-bit process
            // an offset of 3221225472 is above SSIZE_MAX (2147483647) and is refused here instead
            // of turning negative in the cast below.
            if (reply.readInt64(&offset) == OK && reply.readUint64(&size) == OK &&
                offset >= 0 && size <= SIZE_MAX &&
                static_cast<uint64_t>(offset) <= static_cast<uint64_t>(SSIZE_MAX)) {
                heap = HeapCache::heapFor(binder);
            }
        }
        if (heap == nullptr) {
            offset = 0;
            size = 0;
        }
        // Destroyed after _l, being declared before it, so a surplus heap reference is released
        // with mLock no longer held.
        sp<IMemoryHeap> loser;
        Mutex::Autolock _l(mLock);
        if (mFetched) {
            loser = std::move(heap);
            return;
        }
        mHeap = std::move(heap);
        mOffset = static_cast<ssize_t>(offset);
        mSize = static_cast<size_t>(size);
        mFetched = true;
    }

    mutable Mutex mLock;
    mutable bool mFetched GUARDED_BY(mLock) = false;
    mutable sp<IMemoryHeap> mHeap GUARDED_BY(mLock);
    mutable ssize_t mOffset GUARDED_BY(mLock) = 0;
    mutable size_t mSize GUARDED_BY(mLock) = 0;
};

} // namespace

IMPLEMENT_META_INTERFACE(MemoryHeap, "android.utils.IMemoryHeap")
IMPLEMENT_META_INTERFACE(Memory, "android.utils.IMemory")

BnMemoryHeap::BnMemoryHeap() = default;
BnMemoryHeap::~BnMemoryHeap() = default;

status_t BnMemoryHeap::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                  uint32_t flags) {
    if (code != HEAP_ID) return BBinder::onTransact(code, data, reply, flags);
    if (!data.checkInterface(this)) return PERMISSION_DENIED;
    const int fd = getHeapID();
    // A heap that has no region has nothing to share.
    if (fd < 0) return NO_INIT;
    // A caller of onTransact itself may give no reply; the answer goes
    // nowhere.
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;
    // The descriptor is written without giving it away (false), so the heap still owns it after
    // the reply is gone.
    status_t status = out->writeFileDescriptor(fd, false);
    if (status == OK) status = out->writeUint64(getSize());
    if (status == OK) status = out->writeUint32(getFlags());
    if (status == OK) status = out->writeUint64(static_cast<uint64_t>(getOffset()));
    return status;
}

BnMemory::BnMemory() = default;
BnMemory::~BnMemory() = default;

status_t BnMemory::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                              uint32_t flags) {
    if (code != GET_MEMORY) return BBinder::onTransact(code, data, reply, flags);
    if (!data.checkInterface(this)) return PERMISSION_DENIED;
    ssize_t offset = 0;
    size_t size = 0;
    sp<IMemoryHeap> heap = getMemory(&offset, &size);
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;
    // BpMemory::fetch reads these in the same order and widths: binder, signed 64-bit offset,
    // unsigned 64-bit size. A null heap is sent as a null binder.
    status_t status = out->writeStrongBinder(IInterface::asBinder(heap));
    if (status == OK) status = out->writeInt64(static_cast<int64_t>(offset));
    if (status == OK) status = out->writeUint64(static_cast<uint64_t>(size));
    return status;
}

void* IMemory::pointer() const {
    return unsecurePointer();
}

void* IMemory::unsecurePointer() const {
    ssize_t offset = 0;
    size_t size = 0;
    sp<IMemoryHeap> heap = getMemory(&offset, &size);
    if (heap == nullptr || offset < 0) return nullptr;
    uint8_t* base = static_cast<uint8_t*>(heap->getBase());
    if (base == nullptr) return nullptr;
    const size_t heapSize = heap->getSize();
    const size_t start = static_cast<size_t>(offset);
    // Subtracting avoids the wrap that start + size could have. With a heap of 4096 bytes and an
    // offset of 4000, 96 bytes remain: size 96 passes and size 200 gives null.
    if (start > heapSize || size > heapSize - start) return nullptr;
    return base + start;
}

size_t IMemory::size() const {
    size_t size = 0;
    getMemory(nullptr, &size);
    // The reported size counts only when the whole range lies in a mapped heap, so a caller that
    // loops up to size() does nothing when the pointer is null.
    return unsecurePointer() != nullptr ? size : 0;
}

ssize_t IMemory::offset() const {
    ssize_t offset = 0;
    // Unlike size(), this gives the offset as getMemory reports it, without checking it against
    // the heap.
    getMemory(&offset, nullptr);
    return offset;
}

} // namespace android
