// Parcel: the data buffer, the object table that shadows it, and the reads
// and writes of the published encoding.
//
// Two invariants carry the safety of everything here:
//  - mDataPos <= mDataSize <= mDataCapacity <= kMaxDataSize, so every range
//    check is a subtraction that cannot wrap;
//  - the object table lists non-overlapping, whole entries inside the data,
//    each with an aligned copy of its bytes, and no plain read or write ever
//    touches those bytes, so the bytes and the table always agree and a
//    binder is only ever produced from the sp<> the table holds.
#include <binder/Parcel.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <limits>

#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <utils/String8.h>

#include "UniqueFd.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the Parcel format is written in the host's order, which must be little-endian");

namespace android {

namespace {

constexpr size_t kObjectSize = sizeof(flat_binder_object);
static_assert(kObjectSize == 24, "flat_binder_object of the 64-bit binder ABI");

// No input (a length from a peer, a setDataSize from a caller) can make a
// Parcel allocate more than this.
constexpr size_t kMaxDataSize = size_t(64) << 20;
constexpr size_t kMinCapacity = 64;

// Minimum scheduling priority and "accepts descriptors", on every entry
// this side writes.
constexpr uint32_t kObjectFlags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;

// len rounded up to a multiple of 4; false when that overflows.
bool padSize(size_t len, size_t* out) {
    // Adding 3 and clearing the low two bits gives 5 -> 8 and 8 -> 8; the test keeps that addition
    // from wrapping.
    if (len > std::numeric_limits<size_t>::max() - 3) return false;
    *out = (len + 3) & ~size_t(3);
    return true;
}

// Whether [pos, pos + len) lies inside [0, size), without overflow.
bool fits(size_t pos, size_t len, size_t size) {
    // The first comparison has to come first: it guarantees that size - pos does not wrap in the
    // second.
    return pos <= size && len <= size - pos;
}

// The offset of p inside [base, base + size), for sources that may point
// into the Parcel being written (and so move when it grows).
bool offsetInside(const void* p, const uint8_t* base, size_t size, size_t* out) {
    if (base == nullptr || p == nullptr) return false;
    const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    // The end is exclusive, so a pointer just past the data counts as outside.
    if (addr < start || addr - start >= size) return false;
    *out = addr - start;
    return true;
}

const char* objectTypeName(uint32_t type) {
    switch (type) {
        case BINDER_TYPE_BINDER: return "BINDER";
        case BINDER_TYPE_WEAK_BINDER: return "WEAK_BINDER";
        case BINDER_TYPE_HANDLE: return "HANDLE";
        case BINDER_TYPE_WEAK_HANDLE: return "WEAK_HANDLE";
        case BINDER_TYPE_FD: return "FD";
        default: return "?";
    }
}

}  // namespace

// One row of the object table. The UniqueFd member makes it move-only, so appendFrom() builds new
// rows for its copies, and a descriptor the Parcel owns closes when its row is destroyed.
struct Parcel::ObjectEntry {
    size_t offset;
    // The entry's bytes, kept here aligned: the data holds them only at a
    // 4-aligned offset, and they never change once written.
    flat_binder_object obj;
    // The local object or proxy the entry refers to; null for a null
    // binder and for descriptors.
    sp<IBinder> binder;
    // The descriptor when the Parcel owns it (cookie 1).
    UniqueFd ownedFd;
};

Parcel::Parcel() : mData(nullptr), mDataSize(0), mDataCapacity(0), mDataPos(0) {}

Parcel::~Parcel() {
    freeData();
}

// --- data size and position -------------------------------------------------

size_t Parcel::dataSize() const {
    return mDataSize;
}

size_t Parcel::dataAvail() const {
    return mDataSize - mDataPos;
}

size_t Parcel::dataPosition() const {
    return mDataPos;
}

size_t Parcel::dataCapacity() const {
    return mDataCapacity;
}

const uint8_t* Parcel::data() const {
    return mData;
}

// Makes room without changing mDataSize. Capacity grows by half, or to the requested size if that
// is larger: from 0, a request for 4 gives 64; from 64, a request for 65 gives 96 and one for 200
// gives 200. The buffer may move, so pointers into the data must be recomputed afterwards. When
// realloc fails, the old buffer and its contents stay as they were.
status_t Parcel::growData(size_t size) {
    if (size <= mDataCapacity) return OK;
    if (size > kMaxDataSize) return NO_MEMORY;
    size_t capacity = mDataCapacity + mDataCapacity / 2;
    capacity = std::max(capacity, std::max(size, kMinCapacity));
    capacity = std::min(capacity, kMaxDataSize);
    void* grown = realloc(mData, capacity);
    if (grown == nullptr) return NO_MEMORY;
    mData = static_cast<uint8_t*>(grown);
    mDataCapacity = capacity;
    return OK;
}

// Growing appends zeros; shrinking keeps the buffer, pulls the position back and drops each object
// whose last byte is cut off. An entry at offset 8 ends at 32, so it survives a size of 32 but not
// of 31. What remains of a dropped entry's bytes is plain data from then on.
status_t Parcel::setDataSize(size_t size) {
    if (size > kMaxDataSize) return BAD_VALUE;
    if (size > mDataSize) {
        const status_t status = growData(size);
        if (status != OK) return status;
        // The buffer may still hold bytes from before an earlier shrink, or fresh heap memory, and
        // neither may show up as data.
        memset(mData + mDataSize, 0, size - mDataSize);
        mDataSize = size;
    } else {
        mDataSize = size;
        if (mDataPos > size) mDataPos = size;
        // Entries are sorted and disjoint, so their ends are sorted too.
        auto firstCut = std::partition_point(
                mObjects.begin(), mObjects.end(),
                [size](const ObjectEntry& e) { return e.offset + kObjectSize <= size; });
        releaseObjectsFrom(static_cast<size_t>(firstCut - mObjects.begin()));
    }
    return OK;
}

// Positions past the end are clamped to it, which keeps dataAvail() from wrapping.
void Parcel::setDataPosition(size_t pos) const {
    mDataPos = std::min(pos, mDataSize);
}

// A request below the current capacity succeeds and changes nothing; the buffer is not made
// smaller.
status_t Parcel::setDataCapacity(size_t size) {
    if (size > kMaxDataSize) return BAD_VALUE;
    return growData(size);
}

// Replaces the contents with plain bytes and an empty object table. Bytes that look like a
// flat_binder_object stay plain data until ipcAddObject() registers their offset. If it fails, the
// old contents remain.
status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (buffer == nullptr && len > 0) return BAD_VALUE;
    if (len > kMaxDataSize) return BAD_VALUE;
    // A new buffer first: `buffer` may point into the old one.
    const size_t capacity = std::max(len, kMinCapacity);
    uint8_t* copy = static_cast<uint8_t*>(malloc(capacity));
    if (copy == nullptr) return NO_MEMORY;
    if (len > 0) memcpy(copy, buffer, len);
    releaseObjectsFrom(0);
    free(mData);
    mData = copy;
    mDataSize = len;
    mDataCapacity = capacity;
    mDataPos = 0;
    return OK;
}

// Drops the held binders, closes the owned descriptors and returns to the state of a new Parcel. A
// second call does nothing.
void Parcel::freeData() {
    releaseObjectsFrom(0);
    free(mData);
    mData = nullptr;
    mDataSize = 0;
    mDataCapacity = 0;
    mDataPos = 0;
}

// Removes the rows from `index` to the end of the table and leaves the data bytes alone; the
// caller decides what becomes of those.
void Parcel::releaseObjectsFrom(size_t index) {
    if (index >= mObjects.size()) return;
    // Dropping a reference can run any destructor; by then this Parcel no
    // longer lists the entries.
    std::vector<ObjectEntry> dropped(std::make_move_iterator(mObjects.begin() + index),
                                     std::make_move_iterator(mObjects.end()));
    mObjects.erase(mObjects.begin() + index, mObjects.end());
}

// Appends at the end of the data, wherever the position is, and leaves the position at the new
// end. Binders are shared with the source, while descriptors are duplicated so that each Parcel
// can close its own.
status_t Parcel::appendFrom(const Parcel* parcel, size_t start, size_t len) {
    if (parcel == nullptr) return BAD_VALUE;
    if (!fits(start, len, parcel->mDataSize)) return BAD_VALUE;
    if (len == 0) return OK;
    const size_t base = mDataSize;
    if (!fits(base, len, kMaxDataSize)) return NO_MEMORY;

    // Everything that can fail happens before this Parcel changes; the
    // duplicated descriptors close again if it does.
    std::vector<ObjectEntry> added;
    const auto& source = parcel->mObjects;
    auto it = std::partition_point(source.begin(), source.end(), [start](const ObjectEntry& e) {
        return e.offset + kObjectSize <= start;
    });
    for (; it != source.end() && it->offset < start + len; ++it) {
        // A range may not cut through an object. With an entry at 4 to 28, start 0 and length 28
        // copies it, while length 20 or start 8 gives BAD_VALUE.
        if (it->offset < start || it->offset + kObjectSize > start + len) return BAD_VALUE;
        // The entry keeps its distance from the start of the range: with base 100 and start 8, an
        // entry at 12 lands at 104. `base` can be any number, since setDataSize() and earlier
        // appends accept unaligned lengths, hence the test that follows.
        const size_t offset = base + (it->offset - start);
        if (offset % 4 != 0) return BAD_VALUE;
        ObjectEntry entry{offset, it->obj, it->binder, UniqueFd()};
        if (it->obj.hdr.type == BINDER_TYPE_FD) {
            const int fd = fcntl(static_cast<int>(it->obj.handle), F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return -errno;
            entry.ownedFd.reset(fd);
            entry.obj.handle = static_cast<uint32_t>(fd);
            // The copy belongs to this Parcel even when the source merely borrowed its descriptor.
            entry.obj.cookie = 1;
        }
        added.push_back(std::move(entry));
    }

    const status_t status = growData(base + len);
    if (status != OK) return status;
    // Taken after growing: `parcel` may be this Parcel, whose buffer may
    // just have moved. The source range lies below `base`, so no overlap.
    memcpy(mData + base, parcel->mData + start, len);
    for (ObjectEntry& entry : added) {
        // Written over the bytes just copied, because a duplicated descriptor has a new number and
        // the data must match the table.
        memcpy(mData + entry.offset, &entry.obj, kObjectSize);
        mObjects.push_back(std::move(entry));
    }
    mDataSize = base + len;
    mDataPos = mDataSize;
    return OK;
}

size_t Parcel::objectsCount() const {
    return mObjects.size();
}

bool Parcel::hasFileDescriptors() const {
    return std::any_of(mObjects.begin(), mObjects.end(), [](const ObjectEntry& e) {
        return e.obj.hdr.type == BINDER_TYPE_FD;
    });
}

// --- object table -------------------------------------------------------------

bool Parcel::overlapsObject(size_t begin, size_t len) const {
    if (len == 0) return false;
    auto it = std::partition_point(mObjects.begin(), mObjects.end(), [begin](const ObjectEntry& e) {
        return e.offset + kObjectSize <= begin;
    });
    // `it` is the first entry that ends after `begin`; callers have checked
    // that begin + len does not wrap.
    return it != mObjects.end() && it->offset < begin + len;
}

// Matches the first byte of an entry only; an offset in the middle of one gives -1.
ssize_t Parcel::objectIndexAt(size_t offset) const {
    auto it = std::lower_bound(mObjects.begin(), mObjects.end(), offset,
                               [](const ObjectEntry& e, size_t off) { return e.offset < off; });
    if (it == mObjects.end() || it->offset != offset) return -1;
    return it - mObjects.begin();
}

// The pointer refers to the table's aligned copy and is good only until the table changes.
const flat_binder_object* Parcel::objectAt(size_t i, size_t* outOffset) const {
    if (i >= mObjects.size()) return nullptr;
    if (outOffset != nullptr) *outOffset = mObjects[i].offset;
    return &mObjects[i].obj;
}

// Null can mean an index out of range, a null binder or a descriptor entry.
sp<IBinder> Parcel::objectBinderAt(size_t i) const {
    if (i >= mObjects.size()) return nullptr;
    return mObjects[i].binder;
}

// Puts the entry's bytes at the position and its row in the table as one step. `ownedFd` is taken
// by value, so it closes on an error return.
status_t Parcel::writeObject(const flat_binder_object& obj, const sp<IBinder>& binder,
                             UniqueFd ownedFd) {
    const size_t offset = mDataPos;
    // Offsets that are multiples of 4 are what a transport can rebuild
    // (ipcAddObject) and what every platform writer produces.
    if (offset % 4 != 0) return BAD_VALUE;
    uint8_t* dst = nullptr;
    const status_t status = reserveWrite(kObjectSize, &dst);
    if (status != OK) return status;
    memcpy(dst, &obj, kObjectSize);
    // The position may have been moved back over plain data in front of later objects, so the row
    // is inserted in order and not simply appended. reserveWrite() has already refused an overlap.
    auto at = std::lower_bound(mObjects.begin(), mObjects.end(), offset,
                               [](const ObjectEntry& e, size_t off) { return e.offset < off; });
    mObjects.insert(at, ObjectEntry{offset, obj, binder, std::move(ownedFd)});
    return OK;
}

// Registers an entry in data that setData() has already placed here; the read position does not
// move. Entries have to come in ascending order, and the reference passed in must agree with the
// bytes.
status_t Parcel::ipcAddObject(size_t offset, const flat_binder_object& obj,
                              const sp<IBinder>& binder) {
    // An FD entry's descriptor is ours from here on, whatever happens.
    UniqueFd fd;
    if (obj.hdr.type == BINDER_TYPE_FD && static_cast<int32_t>(obj.handle) >= 0) {
        fd.reset(static_cast<int>(obj.handle));
    }
    if (offset % 4 != 0 || !fits(offset, kObjectSize, mDataSize)) return BAD_VALUE;
    // With the last entry at 8, the next may start at 32 or later. Comparing with the last row is
    // enough because the table is sorted.
    if (!mObjects.empty() && offset < mObjects.back().offset + kObjectSize) return BAD_VALUE;

    flat_binder_object stored = obj;
    sp<IBinder> ref;
    switch (obj.hdr.type) {
        case BINDER_TYPE_BINDER:
            // A null binder has to be null throughout: no cookie, no weak reference address and no
            // object passed along.
            if (obj.cookie == 0) {
                if (obj.binder != 0 || binder != nullptr) return BAD_VALUE;
            } else {
                BBinder* local = binder != nullptr ? binder->localBinder() : nullptr;
                // The addresses in the entry are not followed. They are compared with the object
                // the caller really holds, and the weak reference address is then written anew
                // from that object.
                if (local == nullptr || obj.cookie != reinterpret_cast<uintptr_t>(local)) {
                    return BAD_VALUE;
                }
                stored.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
                ref = binder;
            }
            break;
        case BINDER_TYPE_HANDLE:
            // A proxy that is passed in must carry the handle the entry names. Without one,
            // ProcessState supplies the proxy, so a handle row does not enter the table with a
            // null reference.
            if (binder != nullptr) {
                BpBinder* proxy = binder->remoteBinder();
                if (proxy == nullptr || proxy->handle() != static_cast<int32_t>(obj.handle)) {
                    return BAD_VALUE;
                }
                ref = binder;
            } else {
                ref = ProcessState::self()->getStrongProxyForHandle(
                        static_cast<int32_t>(obj.handle));
                if (ref == nullptr) return BAD_VALUE;
            }
            break;
        case BINDER_TYPE_FD:
            if (!fd.ok() || binder != nullptr) return BAD_VALUE;
            stored.cookie = 1;
            break;
        default:
            return BAD_VALUE;
    }
    // `stored` can differ from the bytes setData() copied, so the data is rewritten to match the
    // row. Until the row takes `fd` over, an early return closes it.
    memcpy(mData + offset, &stored, kObjectSize);
    mObjects.push_back(ObjectEntry{offset, stored, std::move(ref), std::move(fd)});
    return OK;
}

// --- interface token ----------------------------------------------------------

status_t Parcel::writeInterfaceToken(const String16& interface) {
    const int32_t policy = IPCThreadState::self()->getStrictModePolicy();
    const status_t status = writeInt32(policy | STRICT_MODE_PENALTY_GATHER);
    if (status != OK) return status;
    return writeString16(interface);
}

bool Parcel::checkInterface(IBinder* binder) const {
    if (binder == nullptr) return false;
    return enforceInterface(binder->getInterfaceDescriptor());
}

// Reads the policy word but does not use it. If the name cannot be read, the position goes back to
// before the token; after a mismatch it stays behind the token. A null name matches nothing, not
// even an empty descriptor.
bool Parcel::enforceInterface(const String16& interface) const {
    const size_t start = mDataPos;
    int32_t header = 0;
    if (readInt32(&header) != OK) return false;
    String16 name;
    bool isNull = false;
    if (readString16(&name, &isNull) != OK) {
        mDataPos = start;
        return false;
    }
    return !isNull && name == interface;
}

// --- writes -------------------------------------------------------------------

status_t Parcel::reserveWrite(size_t len, uint8_t** out) {
    // Has to precede overlapsObject(), which adds position and length without checking for a wrap.
    if (!fits(mDataPos, len, kMaxDataSize)) return NO_MEMORY;
    if (overlapsObject(mDataPos, len)) return BAD_VALUE;
    const size_t end = mDataPos + len;
    if (end > mDataSize) {
        const status_t status = growData(end);
        if (status != OK) return status;
        // A caller of writeInplace() that leaves part of newly added space unfilled then sends
        // zeros and not old heap contents.
        memset(mData + mDataSize, 0, end - mDataSize);
        mDataSize = end;
    }
    *out = mData + mDataPos;
    mDataPos = end;
    return OK;
}

// Stores the bytes followed by zeros up to a multiple of 4, so 5 bytes take 8. Length 0 succeeds
// without writing, even with a null pointer.
status_t Parcel::write(const void* data, size_t len) {
    if (len == 0) return OK;
    if (data == nullptr) return BAD_VALUE;
    size_t padded = 0;
    if (!padSize(len, &padded)) return NO_MEMORY;
    // The source may lie in this Parcel's own data, which reserveWrite() can move. Its offset is
    // taken beforehand and turned back into a pointer afterwards; memmove covers the case where
    // both ranges overlap.
    size_t sourceOffset = 0;
    const bool inside = offsetInside(data, mData, mDataSize, &sourceOffset);
    uint8_t* dst = nullptr;
    const status_t status = reserveWrite(padded, &dst);
    if (status != OK) return status;
    const void* src = inside ? mData + sourceOffset : data;
    memmove(dst, src, len);
    memset(dst + len, 0, padded - len);
    return OK;
}

// Reserves space for the caller to fill and zeroes only the padding behind it. The caller has to
// write its `len` bytes before the next write, which may move the buffer.
void* Parcel::writeInplace(size_t len) {
    size_t padded = 0;
    if (!padSize(len, &padded)) return nullptr;
    if (padded == 0) {
        // Still a usable pointer for an empty reservation.
        if (growData(mDataPos + 1) != OK) return nullptr;
        return mData + mDataPos;
    }
    uint8_t* dst = nullptr;
    if (reserveWrite(padded, &dst) != OK) return nullptr;
    memset(dst + len, 0, padded - len);
    return dst;
}

status_t Parcel::writeInt32(int32_t val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeUint32(uint32_t val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeInt64(int64_t val) {
    // Eight-byte values get no alignment beyond that of the position; this works because both
    // write() and read() copy bytes.
    return write(&val, sizeof(val));
}

status_t Parcel::writeUint64(uint64_t val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeFloat(float val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeDouble(double val) {
    return write(&val, sizeof(val));
}

status_t Parcel::writeCString(const char* str) {
    if (str == nullptr) return BAD_VALUE;
    // The terminator is stored and no length is, so the reader searches for the 0. "abcd" is 5
    // bytes and takes 8.
    return write(str, strlen(str) + 1);
}

status_t Parcel::writeString8(const String8& str) {
    // int32 length in bytes, the bytes and a 0, padded: one reservation,
    // so a failure leaves nothing half-written.
    const size_t len = str.size();
    // Keeps the length within the int32 on the wire, where negative values are not lengths. "abcd"
    // takes 4 bytes for the count and 8 for the padded body, 12 in all.
    if (len >= size_t(std::numeric_limits<int32_t>::max())) return BAD_VALUE;
    size_t padded = 0;
    if (!padSize(len + 1, &padded)) return NO_MEMORY;
    uint8_t* dst = nullptr;
    const status_t status = reserveWrite(sizeof(int32_t) + padded, &dst);
    if (status != OK) return status;
    const int32_t count = static_cast<int32_t>(len);
    memcpy(dst, &count, sizeof(count));
    memcpy(dst + sizeof(count), str.string(), len);
    memset(dst + sizeof(count) + len, 0, padded - len);
    return OK;
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

// Writes a count of 16-bit units, the units and a terminating unit, padded. Two units take 4 + 8 =
// 12 bytes, since the 6-byte body is rounded up. A null pointer becomes the null marker whatever
// `len` says.
status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeNullString16();
    if (len >= size_t(std::numeric_limits<int32_t>::max())) return BAD_VALUE;
    // Bounds the length before it is doubled, so `bytes` cannot overflow even with a 32-bit
    // size_t.
    if (len > kMaxDataSize) return NO_MEMORY;
    const size_t bytes = len * sizeof(char16_t);
    size_t padded = 0;
    if (!padSize(bytes + sizeof(char16_t), &padded)) return NO_MEMORY;
    size_t sourceOffset = 0;
    const bool inside = offsetInside(str, mData, mDataSize, &sourceOffset);
    uint8_t* dst = nullptr;
    const status_t status = reserveWrite(sizeof(int32_t) + padded, &dst);
    if (status != OK) return status;
    const void* src = inside ? static_cast<const void*>(mData + sourceOffset)
                             : static_cast<const void*>(str);
    const int32_t count = static_cast<int32_t>(len);
    // The units move before the count is stored: a source inside this Parcel may overlap the place
    // of the count, which would overwrite it.
    memmove(dst + sizeof(count), src, bytes);
    memcpy(dst, &count, sizeof(count));
    // The terminating unit and the padding.
    memset(dst + sizeof(count) + bytes, 0, padded - bytes);
    return OK;
}

// A count of -1 with no body, 4 bytes. An empty string is different: count 0 plus a padded
// terminator, 8 bytes.
status_t Parcel::writeNullString16() {
    return writeInt32(-1);
}

// A null binder is written as a BINDER entry with zero addresses, a local object by its addresses
// and a proxy by its handle; an object that is neither gives BAD_VALUE. The table row keeps `val`
// alive for as long as the entry exists.
status_t Parcel::writeStrongBinder(const sp<IBinder>& val) {
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_BINDER;
    obj.flags = kObjectFlags;
    if (val != nullptr) {
        if (BBinder* local = val->localBinder()) {
            obj.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
            obj.cookie = reinterpret_cast<uintptr_t>(local);
        } else if (BpBinder* proxy = val->remoteBinder()) {
            obj.hdr.type = BINDER_TYPE_HANDLE;
            obj.handle = static_cast<uint32_t>(proxy->handle());
        } else {
            return BAD_VALUE;
        }
    }
    return writeObject(obj, val, UniqueFd());
}

status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    // Made before the first check, so with takeOwnership the descriptor is taken over on failure
    // as well and the caller must not close it. Without it, the caller has to keep the descriptor
    // open while the Parcel refers to it.
    UniqueFd owned(takeOwnership ? fd : -1);
    if (fd < 0) return BAD_VALUE;
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = BINDER_TYPE_FD;
    obj.flags = kObjectFlags;
    obj.handle = static_cast<uint32_t>(fd);
    obj.cookie = takeOwnership ? 1 : 0;
    return writeObject(obj, nullptr, std::move(owned));
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    if (fd < 0) return BAD_VALUE;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return -errno;
    // Gives the copy away even on failure, so nothing is left to close here.
    return writeFileDescriptor(copy, true);
}

// --- reads --------------------------------------------------------------------

status_t Parcel::peekData(size_t pos, size_t len, const uint8_t** out) const {
    if (!fits(pos, len, mDataSize)) return NOT_ENOUGH_DATA;
    if (overlapsObject(pos, len)) return BAD_TYPE;
    *out = mData + pos;
    return OK;
}

status_t Parcel::read(void* outData, size_t len) const {
    if (len == 0) return OK;
    if (outData == nullptr) return BAD_VALUE;
    size_t padded = 0;
    if (!padSize(len, &padded)) return NOT_ENOUGH_DATA;
    const uint8_t* src = nullptr;
    // The padding has to be present too: reading 5 bytes when 6 remain gives NOT_ENOUGH_DATA,
    // because 8 are needed. The position stays put on an error.
    const status_t status = peekData(mDataPos, padded, &src);
    if (status != OK) return status;
    memcpy(outData, src, len);
    mDataPos += padded;
    return OK;
}

// Returns a pointer into the buffer itself, which writes that grow the data, setData() and
// freeData() can invalidate.
const void* Parcel::readInplace(size_t len) const {
    size_t padded = 0;
    if (!padSize(len, &padded)) return nullptr;
    const uint8_t* src = nullptr;
    if (peekData(mDataPos, padded, &src) != OK) return nullptr;
    mDataPos += padded;
    return src;
}

namespace {

// Turns a failed read into zero, which looks the same as a stored zero. The overloads that return
// a status tell the two apart.
template <typename T>
T readValue(const Parcel& parcel) {
    T value{};
    if (parcel.read(&value, sizeof(value)) != OK) return T{};
    return value;
}

}  // namespace

int32_t Parcel::readInt32() const {
    return readValue<int32_t>(*this);
}

status_t Parcel::readInt32(int32_t* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    return read(pArg, sizeof(*pArg));
}

uint32_t Parcel::readUint32() const {
    return readValue<uint32_t>(*this);
}

status_t Parcel::readUint32(uint32_t* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    return read(pArg, sizeof(*pArg));
}

int64_t Parcel::readInt64() const {
    return readValue<int64_t>(*this);
}

status_t Parcel::readInt64(int64_t* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    return read(pArg, sizeof(*pArg));
}

uint64_t Parcel::readUint64() const {
    return readValue<uint64_t>(*this);
}

status_t Parcel::readUint64(uint64_t* pArg) const {
    if (pArg == nullptr) return BAD_VALUE;
    return read(pArg, sizeof(*pArg));
}

float Parcel::readFloat() const {
    return readValue<float>(*this);
}

double Parcel::readDouble() const {
    return readValue<double>(*this);
}

const char* Parcel::readCString() const {
    const size_t avail = dataAvail();
    if (avail == 0) return nullptr;
    const uint8_t* start = mData + mDataPos;
    // The search may run across object bytes; peekData() below rejects the string if its padded
    // range touches an object. For "abcd" the 0 is at index 4, and the position advances by 8.
    const void* nul = memchr(start, 0, avail);
    if (nul == nullptr) return nullptr;
    const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    size_t padded = 0;
    const uint8_t* src = nullptr;
    if (!padSize(len + 1, &padded) || peekData(mDataPos, padded, &src) != OK) return nullptr;
    mDataPos += padded;
    return reinterpret_cast<const char*>(src);
}

// Each failure gives an empty string and leaves the position before the count, as does a negative
// count. The position moves once, after length, range and terminator have been checked.
String8 Parcel::readString8() const {
    const uint8_t* src = nullptr;
    if (peekData(mDataPos, sizeof(int32_t), &src) != OK) return String8();
    int32_t count = 0;
    memcpy(&count, src, sizeof(count));
    if (count < 0) return String8();
    const size_t len = static_cast<size_t>(count);
    size_t padded = 0;
    if (!padSize(len + 1, &padded)) return String8();
    const size_t bodyPos = mDataPos + sizeof(int32_t);
    if (peekData(bodyPos, padded, &src) != OK || src[len] != 0) return String8();
    mDataPos = bodyPos + padded;
    return String8(reinterpret_cast<const char*>(src), len);
}

// Checks a string for both readers without consuming it; they set the position to `*outEnd` when
// they accept the result. At position 0, a count of 2 has a body of (2 + 1) * 2 = 6 bytes, padded
// to 8, so the end is 12. For a null string the units are null and the end is just behind the
// count.
status_t Parcel::locateString16(const uint8_t** outUnits, size_t* outLen, size_t* outEnd) const {
    const uint8_t* src = nullptr;
    status_t status = peekData(mDataPos, sizeof(int32_t), &src);
    if (status != OK) return status;
    int32_t count = 0;
    memcpy(&count, src, sizeof(count));
    const size_t bodyPos = mDataPos + sizeof(int32_t);
    if (count == -1) {
        *outUnits = nullptr;
        *outLen = 0;
        *outEnd = bodyPos;
        return OK;
    }
    if (count < -1) return BAD_VALUE;
    const size_t len = static_cast<size_t>(count);
    // The units and the terminator; cannot wrap for an int32 count on a
    // 64-bit size_t, and is checked where size_t is narrower.
    if (len >= std::numeric_limits<size_t>::max() / sizeof(char16_t) - 1) return NOT_ENOUGH_DATA;
    size_t padded = 0;
    if (!padSize((len + 1) * sizeof(char16_t), &padded)) return NOT_ENOUGH_DATA;
    status = peekData(bodyPos, padded, &src);
    if (status != OK) return status;
    char16_t terminator = 1;
    // Copied out because the units may sit at an odd address.
    memcpy(&terminator, src + len * sizeof(char16_t), sizeof(terminator));
    if (terminator != 0) return BAD_VALUE;
    *outUnits = src;
    *outLen = len;
    *outEnd = bodyPos + padded;
    return OK;
}

String16 Parcel::readString16() const {
    String16 str;
    readString16(&str);
    return str;
}

// Null and empty strings both give an empty String16, and `isNull` tells them apart. On an error
// neither output is written and the position stays.
status_t Parcel::readString16(String16* pArg, bool* isNull) const {
    if (pArg == nullptr) return BAD_VALUE;
    const uint8_t* units = nullptr;
    size_t len = 0;
    size_t end = 0;
    const status_t status = locateString16(&units, &len, &end);
    if (status != OK) return status;
    if (units == nullptr) {
        *pArg = String16();
    } else if (reinterpret_cast<uintptr_t>(units) % alignof(char16_t) == 0) {
        *pArg = String16(reinterpret_cast<const char16_t*>(units), len);
    } else {
        // Units at an odd position: copy them out before treating them as
        // char16_t.
        std::u16string aligned(len, u'\0');
        memcpy(&aligned[0], units, len * sizeof(char16_t));
        *pArg = String16(aligned.data(), len);
    }
    if (isNull != nullptr) *isNull = (units == nullptr);
    mDataPos = end;
    return OK;
}

// The result points into the buffer and shares its lifetime. Units at an odd address cannot be
// handed out as char16_t, so this returns null where readString16() would copy them.
const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    if (outLen != nullptr) *outLen = 0;
    const uint8_t* units = nullptr;
    size_t len = 0;
    size_t end = 0;
    if (locateString16(&units, &len, &end) != OK || units == nullptr) return nullptr;
    if (reinterpret_cast<uintptr_t>(units) % alignof(char16_t) != 0) return nullptr;
    if (outLen != nullptr) *outLen = len;
    mDataPos = end;
    return reinterpret_cast<const char16_t*>(units);
}

// Null can mean a null binder or a failed read; the overload below distinguishes them.
sp<IBinder> Parcel::readStrongBinder() const {
    sp<IBinder> binder;
    readStrongBinder(&binder);
    return binder;
}

status_t Parcel::readStrongBinder(sp<IBinder>* val) const {
    if (val == nullptr) return BAD_VALUE;
    if (dataAvail() < kObjectSize) return NOT_ENOUGH_DATA;
    // The object comes from the table row that starts exactly here, not from addresses in the
    // data, so plain bytes shaped like an entry give BAD_TYPE. A null binder entry is a success
    // with a null result.
    const ssize_t index = objectIndexAt(mDataPos);
    if (index < 0) return BAD_TYPE;
    const ObjectEntry& entry = mObjects[static_cast<size_t>(index)];
    if (entry.obj.hdr.type != BINDER_TYPE_BINDER && entry.obj.hdr.type != BINDER_TYPE_HANDLE) {
        return BAD_TYPE;
    }
    *val = entry.binder;
    mDataPos += kObjectSize;
    return OK;
}

// The descriptor is lent, not handed over: one the Parcel owns closes with its entry, so a caller
// that wants to keep it has to duplicate it.
int Parcel::readFileDescriptor() const {
    const ssize_t index = objectIndexAt(mDataPos);
    if (index < 0) return -1;
    const ObjectEntry& entry = mObjects[static_cast<size_t>(index)];
    if (entry.obj.hdr.type != BINDER_TYPE_FD) return -1;
    mDataPos += kObjectSize;
    return static_cast<int>(entry.obj.handle);
}

// --- debugging ----------------------------------------------------------------

std::string Parcel::toString() const {
    constexpr size_t kMaxDumped = 1024;
    std::string out;
    char line[128];
    snprintf(line, sizeof(line), "Parcel: %zu bytes, position %zu, %zu objects\n", mDataSize,
             mDataPos, mObjects.size());
    out += line;
    const size_t dumped = std::min(mDataSize, kMaxDumped);
    // Rows of 16 bytes in groups of four, up to the first 1024 bytes; the object list below still
    // covers the whole table.
    for (size_t row = 0; row < dumped; row += 16) {
        snprintf(line, sizeof(line), "  %04zx:", row);
        out += line;
        for (size_t i = row; i < std::min(row + 16, dumped); ++i) {
            snprintf(line, sizeof(line), "%s%02x", i % 4 == 0 ? "  " : " ", mData[i]);
            out += line;
        }
        out += '\n';
    }
    if (dumped < mDataSize) out += "  ...\n";
    for (const ObjectEntry& e : mObjects) {
        snprintf(line, sizeof(line), "  object @%zu: %s flags 0x%x %s 0x%llx cookie 0x%llx\n",
                 e.offset, objectTypeName(e.obj.hdr.type), e.obj.flags,
                 e.obj.hdr.type == BINDER_TYPE_BINDER ? "binder" : "handle",
                 e.obj.hdr.type == BINDER_TYPE_BINDER
                         ? static_cast<unsigned long long>(e.obj.binder)
                         : static_cast<unsigned long long>(e.obj.handle),
                 static_cast<unsigned long long>(e.obj.cookie));
        out += line;
    }
    return out;
}

}  // namespace android
