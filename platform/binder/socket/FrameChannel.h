// FrameChannel: moves whole frames over one connected SOCK_STREAM socket.
//  - sendFrame writes one frame and its descriptors (SCM_RIGHTS, with the
//    first byte) and waits, bounded, while the peer takes nothing;
//  - FrameWriter queues frames for a socket that must not be waited on and
//    writes what the socket takes now, the rest when it is writable again;
//  - FrameReader assembles frames from whatever bytes have arrived, hands
//    out one checked frame at a time with exactly the descriptors sent with
//    it, and owns every received descriptor until a frame takes it (any
//    left over close with the reader). Its buffer grows only as a frame
//    needs and shrinks back once the frame is out.
//
// Wire code only: it knows frames, not binder objects. A FrameReader or a
// FrameWriter is used by one thread at a time (the caller serialises);
// sendFrame needs the caller to keep other writers of the socket out.
#ifndef ANDROID_BINDER_SOCKET_FRAME_CHANNEL_H
#define ANDROID_BINDER_SOCKET_FRAME_CHANNEL_H

#include <stdint.h>

#include <deque>
#include <vector>

#include <utils/Errors.h>

#include "../UniqueFd.h"
#include "WireFormat.h"

namespace android {
namespace wire {

// Writes `bytes` (one encoded frame) with `fds` attached, on a blocking or
// a non-blocking socket. While the socket takes nothing, waits at most
// `stallTimeoutMs` (-1: no limit) for it to take more. OK; DEAD_OBJECT when
// the connection is gone; TIMED_OUT when the peer took nothing for that
// long; -errno otherwise (nothing was sent when that happens before the
// first byte).
status_t sendFrame(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount,
                   int stallTimeoutMs = -1);

// Frames waiting for a non-blocking socket, in order.
class FrameWriter {
public:
    FrameWriter() = default;

    // Queues a frame behind those already waiting and writes what the
    // socket takes now. Descriptors that cannot go at once are duplicated
    // (close-on-exec), so the caller keeps `fds`. OK (the frame may still be
    // waiting: see pending()); DEAD_OBJECT when the connection is gone;
    // -errno when a descriptor cannot be duplicated (nothing was queued).
    status_t send(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount);

    // Queues a frame without writing (the socket is not connected yet).
    status_t queue(const uint8_t* bytes, size_t size, const int* fds, size_t fdCount);

    // Writes what the socket takes now. OK (see pending()); DEAD_OBJECT
    // when the connection is gone. *progressed says whether any byte went.
    status_t flush(int socket, bool* progressed = nullptr);

    // Bytes still waiting.
    size_t pending() const { return mPendingBytes; }
    // Bytes given to the writer so far, and of those the bytes the socket
    // has taken: a frame has gone once written() reaches queued() as it
    // was just after the frame was given.
    uint64_t queued() const { return mQueued; }
    uint64_t written() const { return mQueued - mPendingBytes; }

    // Drops everything waiting (its descriptors close).
    void clear();

private:
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    struct Waiting {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        std::vector<UniqueFd> fds;  // go with the first byte
    };

    std::deque<Waiting> mWaiting;
    size_t mPendingBytes = 0;
    uint64_t mQueued = 0;
};

// One frame as received: its bytes (header and body) and its descriptors.
struct ReceivedFrame {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    Frame frame;  // points into `bytes`
};

class FrameReader {
public:
    FrameReader() = default;

    // Reads what the socket holds now, without waiting (with `wait`, on a
    // blocking socket, waits for the first byte), until at least one frame
    // is whole or the socket is empty. OK when bytes arrived;
    // WOULD_BLOCK when none were there; DEAD_OBJECT when the peer closed or
    // reset the connection between frames; BAD_VALUE (with *why) for
    // truncated or foreign ancillary data, descriptors without data, a
    // connection that ended inside a frame, or a header no peer may send.
    status_t receive(int socket, const char** why, bool wait = false);

    // Takes the next whole frame. OK; WOULD_BLOCK when no frame is whole
    // yet; BAD_VALUE (with *why) for anything malformed, including
    // descriptors that do not belong to the frame they came with.
    status_t next(ReceivedFrame* out, const char** why);

    // Waits for the next frame, for threads that wait on their own
    // connection. Once a frame has begun, the rest must arrive within
    // `restTimeoutMs` (-1: no limit); before, waits up to `beginTimeoutMs`
    // (-1: no limit). OK; DEAD_OBJECT as receive; WOULD_BLOCK when no
    // frame began in time; BAD_VALUE (with *why) for anything malformed,
    // a frame cut short or one not completed in time.
    status_t readFrame(int socket, int restTimeoutMs, ReceivedFrame* out, const char** why,
                       int beginTimeoutMs = -1);

    // Whether bytes have arrived that no frame has taken yet.
    bool hasBuffered() const { return mEnd > mStart; }
    // Whether the bytes buffered end inside a frame.
    bool inFrame() const;
    // What the reader holds: its buffer's capacity and the descriptors it
    // keeps for frames not yet taken.
    size_t bufferBytes() const { return mBuffer.capacity(); }
    size_t heldDescriptors() const;

private:
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Descriptors of one recvmsg, which belong to the frame holding the
    // last byte that recvmsg returned (the kernel ends a read with the
    // message that carries them, and a sender attaches them to a frame's
    // first byte).
    struct FdBatch {
        uint64_t lastByte;
        std::vector<UniqueFd> fds;
    };

    // How many bytes the frame at mStart needs in all, once its header is
    // there (0 before); BAD_VALUE for a header no peer may send.
    status_t frameSize(size_t* total, const char** why) const;
    // Gives memory back once a large frame is out.
    void shrink();

    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;        // first unconsumed byte
    size_t mEnd = 0;          // end of received bytes
    uint64_t mStreamPos = 0;  // stream offset of mBuffer[mStart]
    std::deque<FdBatch> mBatches;
};

} // namespace wire
} // namespace android

#endif // ANDROID_BINDER_SOCKET_FRAME_CHANNEL_H
