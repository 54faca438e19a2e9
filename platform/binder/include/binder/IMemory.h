// IMemoryHeap: a region of shared memory, passed between processes as a
// file descriptor and mapped by each; IMemory: a piece of a heap (offset
// and size).
//
// Both are binder interfaces, owned through strong pointers and callable
// from any thread. A proxy heap maps the region on first use and unmaps it
// when the proxy goes. What a peer reports about a heap (descriptor, size,
// offset) is checked against the descriptor itself before anything is
// mapped or handed out: a lie yields an unmapped heap, never a fault.
#ifndef ANDROID_IMEMORY_H
#define ANDROID_IMEMORY_H

#include <stdint.h>
#include <sys/types.h>

#include <binder/IInterface.h>

namespace android {

class IMemoryHeap : public IInterface {
public:
    DECLARE_META_INTERFACE(MemoryHeap)

    enum {
        READ_ONLY = 0x00000001,
    };

    // The descriptor of the region (owned by the heap), or -1.
    virtual int getHeapID() const = 0;
    // The mapped base address, or null when the heap could not be mapped.
    virtual void* getBase() const = 0;
    virtual size_t getSize() const = 0;
    virtual uint32_t getFlags() const = 0;
    virtual off_t getOffset() const = 0;

    enum { HEAP_ID = IBinder::FIRST_CALL_TRANSACTION };
};

class BnMemoryHeap : public BnInterface<IMemoryHeap> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

protected:
    BnMemoryHeap();
    ~BnMemoryHeap() override;
};

class IMemory : public IInterface {
public:
    DECLARE_META_INTERFACE(Memory)

    // The heap this piece lies in, with its offset and size in the heap.
    virtual sp<IMemoryHeap> getMemory(ssize_t* offset = nullptr,
                                      size_t* size = nullptr) const = 0;

    // The piece's first byte in this process's mapping, or null when the
    // heap is not mapped or the piece does not lie inside it. The memory
    // may be shared with a peer that changes it at any moment: read what
    // matters once, and check it, before acting on it.
    void* unsecurePointer() const;
    // The same; the platform's newer releases keep only unsecurePointer().
    void* pointer() const;
    // 0 when pointer() is null.
    size_t size() const;
    ssize_t offset() const;

    enum { GET_MEMORY = IBinder::FIRST_CALL_TRANSACTION };
};

class BnMemory : public BnInterface<IMemory> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

protected:
    BnMemory();
    ~BnMemory() override;
};

} // namespace android

#endif // ANDROID_IMEMORY_H
