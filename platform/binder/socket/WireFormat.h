// WireFormat: the frames that the socket transport exchanges over a
// SOCK_STREAM connection, and their validation. Pure data: no sockets, no
// binder objects; the driver maps object records to and from its tables.
//
// A frame is a 32-byte header, the Parcel's data bytes (object entries
// zeroed: no address of the sender travels), then one 16-byte record per
// object entry. Descriptors travel beside the frame as SCM_RIGHTS, in the
// order of their records. Every integer is little-endian.
//
// Stateless functions: any thread.
#ifndef ANDROID_BINDER_SOCKET_WIRE_FORMAT_H
#define ANDROID_BINDER_SOCKET_WIRE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <utils/Errors.h>

namespace android {
namespace wire {

constexpr uint32_t kMagic = 0x31524e42;  // "BNR1"
constexpr uint32_t kProtocolVersion = 1;

enum FrameType : uint16_t {
    // First frame on every connection, from the side that connected: the
    // sender's address (data) and what the connection is for (flags).
    FRAME_HELLO = 1,
    // A call to object `target` (flags: IBinder::FLAG_ONEWAY or 0).
    FRAME_TRANSACTION = 2,
    // The answer to the last synchronous transaction on the connection;
    // `code` carries the status.
    FRAME_REPLY = 3,
    // The sender drops `code` references to object `target` of the receiver.
    FRAME_RELEASE = 4,
};

enum HelloKind : uint32_t {
    // The connector's synchronous calls, one at a time.
    HELLO_CALLS = 1,
    // The connector's one-way calls and releases; also how each side
    // learns of the other's death.
    HELLO_EVENTS = 2,
};

enum ObjectKind : uint32_t {
    OBJECT_NULL = 1,      // a null binder; value 0
    OBJECT_SENDER = 2,    // an object of the sender; value: the sender's id
    OBJECT_RECEIVER = 3,  // an object of the receiver it gave the sender; value: its id
    OBJECT_FD = 4,        // value: index of the descriptor, in record order
};

// The receiver's object of this id answers service lookups; every peer may
// call it, no one is given it.
constexpr uint64_t kRegistryId = 0;

constexpr size_t kHeaderSize = 32;
constexpr size_t kObjectRecordSize = 16;
// The bytes of one object entry in a Parcel.
constexpr size_t kEntrySize = 24;
// Largest request or reply data, as for the kernel's binder.
constexpr size_t kMaxDataSize = (1u << 20) - 2 * 4096;
// The kernel's limit on descriptors in one message (SCM_MAX_FD).
constexpr size_t kMaxFds = 253;
constexpr size_t kMaxAddressSize = 64;

struct FrameHeader {
    uint32_t magic = kMagic;
    uint16_t type = 0;
    uint16_t fdCount = 0;
    uint32_t flags = 0;
    uint32_t code = 0;
    uint32_t dataSize = 0;
    uint32_t objectCount = 0;
    uint64_t target = 0;
};

struct ObjectRecord {
    uint32_t offset = 0;
    uint32_t kind = 0;
    uint64_t value = 0;
};

// A decoded frame. `data` points into the buffer that was decoded.
struct Frame {
    FrameHeader header;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
    std::vector<ObjectRecord> objects;
};

// Reads and checks a header from kHeaderSize bytes. OK with the size of the
// body that follows; BAD_VALUE (and *why) for a header no peer may send.
status_t decodeHeader(const uint8_t* bytes, FrameHeader* out, size_t* bodySize, const char** why);

// Checks and splits a body for `header`, received with `fdCount`
// descriptors. OK; BAD_VALUE (and *why) for anything malformed: object
// records out of order, overlapping, unaligned or outside the data, an
// unknown kind, a descriptor index out of order, or descriptors that do not
// match the records.
status_t decodeBody(const FrameHeader& header, const uint8_t* body, size_t bodySize,
                    size_t fdCount, Frame* out, const char** why);

// Appends a whole frame to `out`: the header (its dataSize, objectCount and
// fdCount are filled in here), `data` with every object entry zeroed, and
// the records. The records must be sorted by offset, each entry inside the
// data; the caller has checked the sizes.
void encodeFrame(FrameHeader header, const uint8_t* data, size_t dataSize,
                 const std::vector<ObjectRecord>& objects, std::vector<uint8_t>* out);

} // namespace wire
} // namespace android

#endif // ANDROID_BINDER_SOCKET_WIRE_FORMAT_H
