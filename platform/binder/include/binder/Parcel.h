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
// it was; an object is read only where the object table records one, and
// the bytes of an object entry are never read or written as plain data.
// No input makes a Parcel hold more than 64 MiB; the transport enforces the
// (much smaller) transaction limit when the Parcel is sent.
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
class UniqueFd;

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
    // are released. BAD_VALUE when `size` is beyond the size cap,
    // NO_MEMORY when the memory cannot be had.
    status_t setDataSize(size_t size);
    // Moves the read/write position; positions past dataSize() are clamped.
    void setDataPosition(size_t pos) const;
    // Reserves room; never shrinks below dataSize(). OK, BAD_VALUE beyond
    // the size cap, NO_MEMORY.
    status_t setDataCapacity(size_t size);

    // Replaces the contents with a copy of `buffer` (plain bytes, no
    // objects: whatever they hold reads as plain data) and rewinds. The
    // caller keeps `buffer`, which may point into this Parcel. BAD_VALUE for
    // a null buffer with a size or a size beyond the cap, NO_MEMORY.
    status_t setData(const uint8_t* buffer, size_t len);

    // Releases every object, frees the data and rewinds.
    void freeData();

    // Appends `len` bytes of `parcel` from `start` at the end of the data
    // (the position moves to the new end), with every object entry that
    // lies inside the range: binders gain a reference, descriptors are
    // duplicated (close-on-exec) and the copies belong to this Parcel;
    // `parcel` may be this Parcel. Nothing is appended on an error:
    // BAD_VALUE when `parcel` is null, the range does not lie inside it,
    // cuts through an object, or would put an object at an offset that is
    // not a multiple of 4; NO_MEMORY past the size cap; -errno when a
    // descriptor cannot be duplicated.
    status_t appendFrom(const Parcel* parcel, size_t start, size_t len);

    size_t objectsCount() const;
    bool hasFileDescriptors() const;

    // --- interface token ---------------------------------------------------
    // Writes the strict-mode header and the descriptor.
    status_t writeInterfaceToken(const String16& interface);
    // Reads a token and tells whether it names binder's descriptor; reading
    // goes on after a well-formed token either way (a malformed one leaves
    // the position alone). False for a null binder or a null descriptor.
    bool checkInterface(IBinder* binder) const;
    // Reads a token and tells whether it names `interface`.
    bool enforceInterface(const String16& interface) const;

    // --- writes --------------------------------------------------------------
    // Every write appends at the position (overwriting when the position is
    // inside the data) and pads to 4 bytes with zeros; a failed write
    // changes nothing. Returns OK, NO_MEMORY when the data would grow past
    // the size cap (or memory runs out), or BAD_VALUE when it would
    // overwrite part of an object entry (or for a null pointer with a size).
    // The source may point into this Parcel. writeInplace returns null
    // where the others return an error; its pointer is valid until the
    // Parcel changes.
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
    // Objects go only at positions that are a multiple of 4 (BAD_VALUE
    // otherwise); BAD_VALUE also for an IBinder that is neither a BBinder
    // nor a BpBinder.
    status_t writeStrongBinder(const sp<IBinder>& val);

    // BINDER_TYPE_FD. With takeOwnership the descriptor is the Parcel's
    // from the call on: closed when the Parcel is destroyed, or at once if
    // the write fails. Otherwise the caller keeps it and must keep it open
    // until the Parcel is sent. BAD_VALUE for a negative descriptor.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    // Writes a duplicate (close-on-exec) that the Parcel owns; the caller
    // keeps `fd`. -errno when it cannot be duplicated.
    status_t writeDupFileDescriptor(int fd);

    // --- reads ---------------------------------------------------------------
    // Plain reads (everything but binders and descriptors) return
    // NOT_ENOUGH_DATA (0 for the value forms) when the value and its padding
    // do not fit in what is left, and BAD_TYPE when they would cover part of
    // an object entry; the position moves only on success.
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
    // Points into the data (valid until the Parcel changes); null, with
    // *outLen 0, for a null string, an error, or units at an odd address.
    const char16_t* readString16Inplace(size_t* outLen) const;

    // Null past the end, where no object entry starts at the position, and
    // for an entry that is not a binder. Advances only when an entry is read.
    sp<IBinder> readStrongBinder() const;
    // OK (also for a null binder), BAD_TYPE when the position holds no
    // binder entry, NOT_ENOUGH_DATA when fewer bytes than an entry are
    // left; *val is left alone on an error. The binder returned is the one
    // the entry holds: bytes are never turned into a pointer.
    status_t readStrongBinder(sp<IBinder>* val) const;

    // The descriptor of a BINDER_TYPE_FD entry at the position; it stays
    // the Parcel's (closed with it when owned): dup it to keep it. -1
    // otherwise, without moving.
    int readFileDescriptor() const;

    // --- for binder transports -------------------------------------------------
    // The object entry at index i, in offset order, and its offset; null
    // when out of range. The pointer is to the Parcel's own aligned copy of
    // the entry (the same as its bytes), valid until the table changes.
    const flat_binder_object* objectAt(size_t i, size_t* outOffset) const;
    // The local binder (or proxy) an entry refers to; null for descriptors
    // and null binders.
    sp<IBinder> objectBinderAt(size_t i) const;

    // Stores `obj` over the bytes at `offset` (which must lie inside the
    // data, 4-aligned, after every recorded entry) and records it. A
    // BINDER entry with a cookie must name `binder` (cookie = its
    // localBinder()), which the Parcel then holds; its binder field is
    // stored as writeStrongBinder writes it. A null BINDER entry has binder
    // and cookie 0 and no `binder`. A HANDLE entry holds `binder` when given
    // (it must be the proxy for that handle), else the process's proxy for
    // the handle. An FD entry's descriptor becomes the Parcel's own
    // (cookie 1) whatever the outcome. BAD_VALUE when any of this does not
    // hold, and for any other type (an FD entry's descriptor is closed then).
    status_t ipcAddObject(size_t offset, const flat_binder_object& obj,
                          const sp<IBinder>& binder = nullptr);

    // A readable dump of the bytes and objects, for failure messages.
    std::string toString() const;

private:
    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    struct ObjectEntry;

    // Makes room for `size` bytes in all. OK or NO_MEMORY.
    status_t growData(size_t size);
    // Claims `len` bytes at the position for a write (zero-filled where
    // they extend the data), advances past them and points *out at them.
    // NO_MEMORY past the size cap, BAD_VALUE over an object entry.
    status_t reserveWrite(size_t len, uint8_t** out);
    // Points *out at [pos, pos+len) for a plain read. NOT_ENOUGH_DATA when
    // the range does not lie inside the data, BAD_TYPE when it touches an
    // object entry.
    status_t peekData(size_t pos, size_t len, const uint8_t** out) const;
    // Validates the String16 at the position without moving: its units
    // (null for a null string), length in units, and the position after it.
    status_t locateString16(const uint8_t** outUnits, size_t* outLen, size_t* outEnd) const;
    // Stores `obj` at the position and records it with `binder` and the
    // descriptor it owns (closed on failure).
    status_t writeObject(const flat_binder_object& obj, const sp<IBinder>& binder,
                         UniqueFd ownedFd);
    bool overlapsObject(size_t begin, size_t len) const;
    // Index of the entry that starts at `offset`, or -1.
    ssize_t objectIndexAt(size_t offset) const;
    // Drops the entries from `index` on; their references and descriptors
    // are released after the table no longer lists them.
    void releaseObjectsFrom(size_t index);

    // The data buffer (malloc'ed, so growth can fail with NO_MEMORY rather
    // than abort); mDataSize bytes are in use out of mDataCapacity.
    uint8_t* mData;
    size_t mDataSize;
    size_t mDataCapacity;
    // Always <= mDataSize.
    mutable size_t mDataPos;
    std::vector<ObjectEntry> mObjects;  // sorted by offset, never overlapping
};

} // namespace android

#endif // ANDROID_PARCEL_H
