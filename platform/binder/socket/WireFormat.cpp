/*
 * Turns frames into bytes and back, and checks what a peer sent before anything else uses it.
 * Receiving takes two steps: decodeHeader validates the fixed-size header and yields the length of
 * the body to read, then decodeBody checks that body against the same header and splits it into
 * data and object records. Sending is the single step encodeFrame, which derives the size and
 * count fields itself. The first failed check ends decoding with BAD_VALUE.
 */
#include "WireFormat.h"

#include <string.h>

// load and store copy integers byte for byte without swapping, so the little-endian wire format
// holds only on a little-endian host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frames are written in host order");

namespace android {
namespace wire {

namespace {

template <typename T>
T load(const uint8_t* p) {
    // Copied with memcpy because p may have no particular alignment inside a receive buffer; a
    // cast pointer would be undefined there.
    T value;
    memcpy(&value, p, sizeof(value));
    return value;
}

template <typename T>
void store(uint8_t* p, T value) {
    memcpy(p, &value, sizeof(value));
}

status_t reject(const char** why, const char* reason) {
    // The reason is optional, and callers pass string literals, so *why stays valid after the
    // frame is gone.
    if (why != nullptr) *why = reason;
    return BAD_VALUE;
}

} // namespace

status_t decodeHeader(const uint8_t* b, FrameHeader* out, size_t* bodySize, const char** why) {
    // Decoded into a local so that out and bodySize stay untouched when a header is rejected.
    FrameHeader h;
    h.magic = load<uint32_t>(b);
    h.type = load<uint16_t>(b + 4);
    h.fdCount = load<uint16_t>(b + 6);
    h.flags = load<uint32_t>(b + 8);
    h.code = load<uint32_t>(b + 12);
    h.dataSize = load<uint32_t>(b + 16);
    h.objectCount = load<uint32_t>(b + 20);
    h.target = load<uint64_t>(b + 24);

    if (h.magic != kMagic) return reject(why, "bad magic");
    if (h.dataSize > kMaxDataSize) return reject(why, "oversized data");
    // Each object occupies a whole 24-byte entry in the data: 50 bytes of data allow at most 2
    // objects. With dataSize already capped, this also bounds the body size computed below.
    if (h.objectCount > h.dataSize / kEntrySize) return reject(why, "more objects than fit");
    if (h.fdCount > kMaxFds || h.fdCount > h.objectCount) return reject(why, "too many descriptors");
    switch (h.type) {
        case FRAME_HELLO:
            // Up to 64 bytes of address could hold two entries, so a hello has to rule out objects
            // explicitly; that rules out descriptors too, since fdCount cannot exceed objectCount.
            if (h.dataSize == 0 || h.dataSize > kMaxAddressSize || h.objectCount != 0) {
                return reject(why, "malformed hello");
            }
            if (h.flags != HELLO_CALLS && h.flags != HELLO_EVENTS) return reject(why, "bad hello kind");
            break;
        case FRAME_TRANSACTION:
            if ((h.flags & ~1u) != 0) return reject(why, "unknown transaction flags");
            break;
        case FRAME_REPLY:
            if (h.flags != 0 || h.target != 0) return reject(why, "malformed reply header");
            break;
        case FRAME_RELEASE:
            // An empty data part already forces objectCount and fdCount to 0 through the checks
            // above, so a release is a bare header.
            if (h.dataSize != 0 || h.flags != 0 || h.code == 0 || h.target == kRegistryId) {
                return reject(why, "malformed release");
            }
            break;
        default:
            return reject(why, "unknown frame type");
    }
    *out = h;
    *bodySize = static_cast<size_t>(h.dataSize) + static_cast<size_t>(h.objectCount) * kObjectRecordSize;
    return OK;
}

status_t decodeBody(const FrameHeader& header, const uint8_t* body, size_t bodySize,
                    size_t fdCount, Frame* out, const char** why) {
    const size_t dataSize = header.dataSize;
    const size_t count = header.objectCount;
    // Repeats the header limits so that the arithmetic here and the record pointer below hold for
    // whatever header is passed in.
    if (dataSize > kMaxDataSize || count > dataSize / kEntrySize ||
        bodySize != dataSize + count * kObjectRecordSize) {
        return reject(why, "body does not match header");
    }
    if (fdCount != header.fdCount) return reject(why, "descriptors do not match header");
    out->header = header;
    // Borrowed, not copied: body must outlive the use of out. After a later rejection out is left
    // partly filled and must not be used.
    out->data = body;
    out->dataSize = dataSize;
    out->objects.clear();
    out->objects.reserve(count);
    size_t nextFree = 0;  // first offset a further entry may take
    size_t fdsSeen = 0;
    const uint8_t* rec = body + dataSize;
    for (size_t i = 0; i < count; i++, rec += kObjectRecordSize) {
        ObjectRecord r;
        r.offset = load<uint32_t>(rec);
        r.kind = load<uint32_t>(rec + 4);
        r.value = load<uint64_t>(rec + 8);
        const size_t offset = r.offset;
        if (offset % 4 != 0) return reject(why, "unaligned object");
        if (offset < nextFree) return reject(why, "objects out of order or overlapping");
        // The first test keeps the subtraction from wrapping. With 48 bytes of data, an entry at
        // 24 fits exactly, while one at 28 leaves only 20 bytes and is rejected.
        if (offset > dataSize || dataSize - offset < kEntrySize) return reject(why, "object outside the data");
        switch (r.kind) {
            case OBJECT_NULL:
                if (r.value != 0) return reject(why, "null binder with a value");
                break;
            case OBJECT_SENDER:
                if (r.value == kRegistryId) return reject(why, "sender object with the registry id");
                break;
            case OBJECT_RECEIVER:
                break;
            case OBJECT_FD:
                // Descriptor records must count 0, 1, 2 and so on, which ties each one to the
                // descriptor at that position.
                if (r.value != fdsSeen) return reject(why, "descriptor index out of order");
                fdsSeen++;
                break;
            default:
                return reject(why, "unknown object kind");
        }
        nextFree = offset + kEntrySize;
        out->objects.push_back(r);
    }
    if (fdsSeen != fdCount) return reject(why, "descriptor records do not match descriptors");
    return OK;
}

void encodeFrame(FrameHeader header, const uint8_t* data, size_t dataSize,
                 const std::vector<ObjectRecord>& objects, std::vector<uint8_t>* out) {
    size_t fds = 0;
    for (const ObjectRecord& r : objects) {
        if (r.kind == OBJECT_FD) fds++;
    }
    header.dataSize = static_cast<uint32_t>(dataSize);
    header.objectCount = static_cast<uint32_t>(objects.size());
    header.fdCount = static_cast<uint16_t>(fds);
    // Frames can be queued back to back in one buffer, so writing starts at the old end. The
    // pointer is taken after resize, which may move the storage; data must therefore not point
    // into out.
    const size_t start = out->size();
    out->resize(start + kHeaderSize + dataSize + objects.size() * kObjectRecordSize);
    uint8_t* p = out->data() + start;
    store<uint32_t>(p, header.magic);
    store<uint16_t>(p + 4, header.type);
    store<uint16_t>(p + 6, header.fdCount);
    store<uint32_t>(p + 8, header.flags);
    store<uint32_t>(p + 12, header.code);
    store<uint32_t>(p + 16, header.dataSize);
    store<uint32_t>(p + 20, header.objectCount);
    store<uint64_t>(p + 24, header.target);
    p += kHeaderSize;
    if (dataSize > 0) memcpy(p, data, dataSize);
    // Offsets count from the start of the data, so this has to run before p moves on to the
    // records.
    for (const ObjectRecord& r : objects) memset(p + r.offset, 0, kEntrySize);
    p += dataSize;
    for (const ObjectRecord& r : objects) {
        store<uint32_t>(p, r.offset);
        store<uint32_t>(p + 4, r.kind);
        store<uint64_t>(p + 8, r.value);
        p += kObjectRecordSize;
    }
}

} // namespace wire
} // namespace android
