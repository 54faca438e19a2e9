// FrameChannel: moves whole frames over one connected SOCK_STREAM socket.
// sendFrame writes a frame and its descriptors (SCM_RIGHTS, with the first
// byte); FrameReader buffers what arrives, hands out one checked frame at a
// time with exactly the descriptors sent with it, and owns every received
// descriptor until a frame takes it (any left over close with the reader).
//
// Wire code only: it knows frames, not binder objects. A FrameReader is
// used by one thread at a time (whoever serves the connection); sendFrame
// needs the caller to keep other writers of the socket out meanwhile.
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

// Writes `bytes` (one encoded frame) with `fds` attached. OK;
// DEAD_OBJECT when the connection is gone; -errno otherwise (nothing was
// sent when that happens before the first byte).
status_t sendFrame(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount);

// One frame as received: its bytes (header and body) and its descriptors.
struct ReceivedFrame {
    std::vector<uint8_t> bytes;
    std::vector<UniqueFd> fds;
    Frame frame;  // points into `bytes`
};

class FrameReader {
public:
    FrameReader();

    // Reads the next frame into *out. Blocks until one begins; once it has,
    // the rest must arrive within `restTimeoutMs` (-1: no limit).
    // OK; DEAD_OBJECT when the peer closed or reset the connection between
    // frames; BAD_VALUE (with *why) for anything malformed, including a
    // frame cut short, a timeout inside one, truncated ancillary data or
    // descriptors that do not belong to the frame they came with. With
    // `mayTimeOut`, WOULD_BLOCK when no frame began within the socket's
    // receive timeout (SO_RCVTIMEO); without, such a timeout waits on.
    status_t readFrame(int socket, int restTimeoutMs, ReceivedFrame* out, const char** why,
                       bool mayTimeOut = false);

    // Whether bytes of a further frame are already buffered (so waiting on
    // the socket would not see them).
    bool hasBuffered() const { return mEnd > mStart; }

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

    // Receives more bytes. OK; DEAD_OBJECT at EOF or reset; BAD_VALUE for
    // bad ancillary data; TIMED_OUT when `timeoutMs` (>= 0) passed;
    // WOULD_BLOCK when the socket's receive timeout passed and `mayTimeOut`.
    status_t fill(int socket, int timeoutMs, const char** why, bool mayTimeOut = false);

    std::vector<uint8_t> mBuffer;
    size_t mStart = 0;  // first unconsumed byte
    size_t mEnd = 0;    // end of received bytes
    uint64_t mStreamPos = 0;  // stream offset of mBuffer[mStart]
    std::deque<FdBatch> mBatches;
};

} // namespace wire
} // namespace android

#endif // ANDROID_BINDER_SOCKET_FRAME_CHANNEL_H
