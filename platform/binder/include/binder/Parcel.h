// Parcel: the container of one binder transaction's data, in the platform's
// published format: a byte buffer in which every value is padded to 4 bytes,
// plus a table of the offsets of the binder objects and file descriptors
// (flat_binder_object entries, 24 bytes each) that lie in the buffer.
//
// A Parcel owns what its objects refer to: it holds a strong reference to
// every binder written into it and closes every descriptor it owns when it
// is destroyed or its data is freed. A Parcel is not thread-safe: one thread
// at a time. Every read is bounds-checked: a read that does not fit in what
// is left yields 0 (null, -1 for a descriptor) and leaves the position where
// it was; an object is read only where the object table records one.
#ifndef ANDROID_PARCEL_H
#define ANDROID_PARCEL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <linux/android/binder.h>

#include <string>
#include <vector>

#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/String16.h>

namespace android {

class IBinder;
class String8;

class Parcel {
public:
    // Header of an interface token: the thread's strict-mode policy is
    // OR-ed with this flag.
    enum { STRICT_MODE_PENALTY_GATHER = 0x00400000 };

    Parcel();
    ~Parcel();

    // --- data size and position -------------------------------------------
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;
    const uint8_t* data() const;

    // Truncates or zero-extends the data. Objects that no longer fit whole
    // are released. BAD_VALUE when `size` is beyond the transaction limit.
    status_t setDataSize(size_t size);
    // Moves the read/write position; positions past dataSize() are clamped.
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);

    // Replaces the contents with a copy of `buffer` (plain bytes, no
    // objects) and rewinds. BAD_VALUE for a null buffer with a size.
    status_t setData(const uint8_t* buffer, size_t len);

    // Releases every object, frees the data and rewinds.
    void freeData();

    // Appends `len` bytes of `parcel` from `start`, with every object entry
    // that lies inside the range: binders gain a reference, descriptors are
    // duplicated and the copies belong to this Parcel. BAD_VALUE when the
    // range does not lie inside `parcel` or cuts through an object (nothing
    // is appended then); an error from dup() when a descriptor cannot be
    // copied (the bytes appended so far are dropped again).
    status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

    size_t objectsCount() const;
    bool hasFileDescriptors() const;

    // --- interface token ---------------------------------------------------
    // Writes the strict-mode header and the descriptor.
    status_t writeInterfaceToken(const String16& interface);
    // Reads a token and tells whether it names binder's descriptor; reading
    // goes on after the token either way.
    bool checkInterface(IBinder* binder) const;
    // Reads a token and tells whether it names `interface`.
    bool enforceInterface(const String16& interface) const;

    // --- writes --------------------------------------------------------------
    // Every write appends at the position (overwriting when the position is
    // inside the data) and pads to 4 bytes. Returns OK, NO_MEMORY, or
    // BAD_VALUE when it would overwrite part of an object entry or exceed
    // the transaction limit.
    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeFloat(float val);
    status_t writeDouble(double val);
    status_t writeCString(const char* str);
    status_t writeString8(const String8& str);
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    // A null string: count -1 and no data.
    status_t writeNullString16();

    // A local object as BINDER_TYPE_BINDER, a proxy as BINDER_TYPE_HANDLE,
    // null as a BINDER entry with binder and cookie 0. Takes a strong
    // reference to the binder for as long as the Parcel holds the entry.
    status_t writeStrongBinder(const sp<IBinder>& val);

    // BINDER_TYPE_FD. With takeOwnership the Parcel closes `fd` when it is
    // destroyed; otherwise the caller keeps it and must keep it open until
    // the Parcel is sent. BAD_VALUE for a negative descriptor.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    // Writes a duplicate that the Parcel owns.
    status_t writeDupFileDescriptor(int fd);

    // --- reads ---------------------------------------------------------------
    status_t read(void* outData, size_t len) const;
    // A pointer into the data, valid until the Parcel changes; null when
    // `len` bytes do not fit.
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    uint64_t readUint64() const;
    status_t readUint64(uint64_t* pArg) const;
    float readFloat() const;
    double readDouble() const;
    // Null when no terminated string fits in what is left.
    const char* readCString() const;
    String8 readString8() const;
    // An empty string for a null string or on error.
    String16 readString16() const;
    // OK; BAD_VALUE for a malformed length or a missing terminator;
    // NOT_ENOUGH_DATA when the string does not fit. A null string reads as
    // OK with an empty *pArg, and *isNull set when it is given.
    status_t readString16(String16* pArg, bool* isNull = nullptr) const;
    // Points into the data; null for a null string or an error.
    const char16_t* readString16Inplace(size_t* outLen) const;

    // Null past the end, where no object entry starts at the position, and
    // for an entry that is not a binder. Advances only when an entry is read.
    sp<IBinder> readStrongBinder() const;
    // OK (also for a null binder), BAD_TYPE when the position holds no
    // binder entry, NOT_ENOUGH_DATA past the end.
    status_t readStrongBinder(sp<IBinder>* val) const;

    // The descriptor of a BINDER_TYPE_FD entry at the position; it stays
    // the Parcel's (closed with it when owned). -1 (BAD_TYPE) otherwise.
    int readFileDescriptor() const;

    // --- for binder transports -------------------------------------------------
    // The object entry at index i, in offset order; null when out of range.
    const flat_binder_object* objectAt(size_t i, size_t* outOffset) const;
    // The local binder (or proxy) an entry refers to; null for descriptors
    // and null binders.
    sp<IBinder> objectBinderAt(size_t i) const;

    // Stores `obj` over the bytes at `offset` (which must lie inside the
    // data, 4-aligned, after every recorded entry) and records it. A
    // BINDER entry with a cookie must name `binder`, which the Parcel then
    // holds; a HANDLE entry gets the process's proxy for the handle; an FD
    // entry's descriptor becomes the Parcel's own (cookie 1). BAD_VALUE when
    // any of this does not hold (an FD entry's descriptor is closed then).
    status_t ipcAddObject(size_t offset, const flat_binder_object& obj,
                          const sp<IBinder>& binder = nullptr);

    // A readable dump of the bytes and objects, for failure messages.
    std::string toString() const;

private:
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    struct ObjectEntry;

    status_t growData(size_t len);
    status_t writeObject(const flat_binder_object& obj, sp<IBinder> binder, int ownedFd);
    bool overlapsObject_l(size_t begin, size_t end) const;
    // Index of the entry that starts at `offset`, or -1.
    ssize_t objectIndexAt(size_t offset) const;
    const flat_binder_object* readObject() const;
    void releaseObjectsFrom(size_t index);

    std::vector<uint8_t> mData;
    mutable size_t mDataPos;
    std::vector<ObjectEntry> mObjects;  // sorted by offset
};

} // namespace android

#endif // ANDROID_PARCEL_H
