// The socket transport's wire code against arbitrary bytes from a peer:
// the header and body decoder on the bytes as they are, then the frame
// reader over a socket pair (buffering, frames split across reads, the
// descriptors that arrive beside them). A crash, a sanitizer report, a
// leaked descriptor or a hang is a fault; which frames are refused is not
// judged.
//
// Input: u8 descriptors to send along (mod 4), then the bytes of the
// stream. make_wire_seeds.py writes the seed corpus in this layout.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "socket/FrameChannel.h"
#include "socket/WireFormat.h"

using namespace android;
using namespace android::wire;

namespace {

void decodeAll(const uint8_t* data, size_t size, size_t fds) {
    while (size >= kHeaderSize) {
        FrameHeader header;
        size_t body = 0;
        const char* why = nullptr;
        if (decodeHeader(data, &header, &body, &why) != OK) return;
        if (size - kHeaderSize < body) return;
        Frame frame;
        decodeBody(header, data + kHeaderSize, body, fds, &frame, &why);
        for (const ObjectRecord& r : frame.objects) {
            if (r.offset + kEntrySize > frame.dataSize) abort();  // the decoder let it through
        }
        data += kHeaderSize + body;
        size -= kHeaderSize + body;
    }
}

void readAll(const uint8_t* data, size_t size, size_t fdCount) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    int fds[3];
    size_t made = 0;
    for (; made < fdCount; made++) {
        fds[made] = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fds[made] < 0) break;
    }
    // Inputs stay far below a socket buffer, so one write never blocks.
    if (size > 0) sendFrame(sv[0], data, size, fds, made);
    for (size_t i = 0; i < made; i++) close(fds[i]);
    shutdown(sv[0], SHUT_WR);
    {
        FrameReader reader;
        for (int frames = 0; frames < 1024; frames++) {
            ReceivedFrame in;
            const char* why = nullptr;
            if (reader.readFrame(sv[1], 0, &in, &why) != OK) break;
        }
    }
    close(sv[0]);
    close(sv[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const size_t fds = data[0] % 4;
    decodeAll(data + 1, size - 1, fds);
    readAll(data + 1, size - 1, fds);
    return 0;
}
