// The wire code of the socket transport on its own: the decoder against a
// table of malformed frames, and the frame reader over socket pairs
// (descriptors travelling with their frame, frames cut short, a frame
// larger than a stock send buffer).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "socket/FrameChannel.h"
#include "socket/WireFormat.h"

namespace android {
namespace wire {
namespace {

// Exercises the frame codec and the stream code without a service behind them. transaction()
// encodes a valid frame; the decoder tests overwrite header or record bytes with put() and check
// which results are refused, where decode() runs the header check before the body check. The
// reader tests write into one end of a socket pair and read from the other, through sendFrame or a
// FrameWriter and a FrameReader. A FrameReader keeps what it received between calls, so one reader
// belongs to one stream. Leaks show as a changed descriptor count.
size_t openDescriptors() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}

std::vector<uint8_t> transaction(size_t dataSize, std::vector<ObjectRecord> objects) {
    FrameHeader h;
    h.type = FRAME_TRANSACTION;
    h.code = 7;
    h.target = 3;
    std::vector<uint8_t> data(dataSize, 0xab);
    std::vector<uint8_t> out;
    encodeFrame(h, data.data(), data.size(), objects, &out);
    return out;
}

// T is named at each call because its width decides how much is overwritten: put with uint16_t at
// 6 changes bytes 6 and 7 and leaves the flags at 8 alone. memcpy allows any alignment. There is
// no bounds check, so at + sizeof(T) must lie within the bytes.
template <typename T>
void put(std::vector<uint8_t>* bytes, size_t at, T value) {
    memcpy(bytes->data() + at, &value, sizeof(value));
}

// Decodes a whole frame, as the reader would, with `fds` descriptors.
status_t decode(const std::vector<uint8_t>& bytes, size_t fds, Frame* frame, std::string* why) {
    FrameHeader h;
    size_t body = 0;
    // Starts as an empty text, not null, because it is assigned to a std::string even when nothing
    // was wrong.
    const char* reason = "";
    status_t status = decodeHeader(bytes.data(), &h, &body, &reason);
    if (status == OK) {
        // The whole body must be there before decodeBody is told its length, or that length would
        // reach past the vector. Surplus bytes are refused as well, with the same reason.
        if (bytes.size() != kHeaderSize + body) {
            reason = "cut short";
            status = BAD_VALUE;
        } else {
            status = decodeBody(h, bytes.data() + kHeaderSize, body, fds, frame, &reason);
        }
    }
    *why = reason;
    return status;
}

TEST(WireDecoderTest, AFrameRoundTripsWithItsObjectEntriesZeroed) {
    std::vector<uint8_t> bytes = transaction(
            96, {{0, OBJECT_SENDER, 9}, {24, OBJECT_FD, 0}, {48, OBJECT_NULL, 0}, {72, OBJECT_RECEIVER, 4}});
    Frame frame;
    std::string why;
    // Four entries of 24 bytes at 0, 24, 48 and 72 fill the 96 data bytes, so none of the 0xab
    // filler may be left. The 1 stands for the descriptor of the one OBJECT_FD record, whose value
    // 0 is its index.
    ASSERT_EQ(OK, decode(bytes, 1, &frame, &why)) << why;
    EXPECT_EQ(FRAME_TRANSACTION, frame.header.type);
    EXPECT_EQ(7u, frame.header.code);
    EXPECT_EQ(3u, frame.header.target);
    EXPECT_EQ(1u, frame.header.fdCount);
    ASSERT_EQ(96u, frame.dataSize);
    for (size_t i = 0; i < 96; i++) ASSERT_EQ(0, frame.data[i]) << "no sender bytes under an entry";
    ASSERT_EQ(4u, frame.objects.size());
    EXPECT_EQ(9u, frame.objects[0].value);
    EXPECT_EQ(OBJECT_RECEIVER, frame.objects[3].kind);
}

struct Malformed {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    size_t fds;
};

TEST(WireDecoderTest, EveryMalformedFrameIsRefused) {
    // Offsets into the header: magic 0, type 4, fdCount 6, flags 8, code 12,
    // dataSize 16, objectCount 20, target 24. Records start at 32 + 48.
    const size_t rec = kHeaderSize + 48;
    // A record is 16 bytes: the offset at 0, the kind at 4 and the value at 8. The first is
    // therefore at rec, which is 32 + 48 = 80, and the second at rec + 16 = 96.
    const std::vector<Malformed> cases = {
            {"bad magic", [](auto* b) { put<uint32_t>(b, 0, 0x12345678); }, 0},
            {"unknown type", [](auto* b) { put<uint16_t>(b, 4, 9); }, 0},
            {"oversized data", [](auto* b) { put<uint32_t>(b, 16, (1u << 20)); }, 0},
            {"more objects than fit", [](auto* b) { put<uint32_t>(b, 20, 3); }, 0},
            {"more descriptors than objects", [](auto* b) { put<uint16_t>(b, 6, 3); }, 3},
            {"254 descriptors", [](auto* b) { put<uint16_t>(b, 6, 254); }, 254},
            {"unknown transaction flags", [](auto* b) { put<uint32_t>(b, 8, 2); }, 0},
            {"a reply with a target", [](auto* b) { put<uint16_t>(b, 4, FRAME_REPLY); }, 0},
            {"a release with data", [](auto* b) { put<uint16_t>(b, 4, FRAME_RELEASE); }, 0},
            {"a hello with objects", [](auto* b) { put<uint16_t>(b, 4, FRAME_HELLO); }, 0},
            {"unaligned object", [&](auto* b) { put<uint32_t>(b, rec, 2); }, 0},
            {"overlapping objects", [&](auto* b) { put<uint32_t>(b, rec + 16, 12); }, 0},
            {"objects out of order", [&](auto* b) {
                 put<uint32_t>(b, rec, 24);
                 put<uint32_t>(b, rec + 16, 0);
             }, 0},
            {"object outside the data", [&](auto* b) { put<uint32_t>(b, rec + 16, 32); }, 0},
            {"unknown object kind", [&](auto* b) { put<uint32_t>(b, rec + 4, 77); }, 0},
            {"a null binder with a value", [&](auto* b) {
                 put<uint32_t>(b, rec + 4, OBJECT_NULL);
                 put<uint64_t>(b, rec + 8, 5);
             }, 0},
            {"a sender object with the registry id", [&](auto* b) { put<uint64_t>(b, rec + 8, 0); }, 0},
            {"a descriptor record with none sent", [&](auto* b) {
                 put<uint32_t>(b, rec + 4, OBJECT_FD);
                 put<uint64_t>(b, rec + 8, 0);
             }, 0},
            {"descriptors sent beside no record", [](auto*) {}, 1},
            {"a descriptor index out of order", [&](auto* b) {
                 // The header and the descriptors sent agree on 1, so what is wrong is the index
                 // 1, where the first descriptor must have 0.
                 put<uint16_t>(b, 6, 1);
                 put<uint32_t>(b, rec + 4, OBJECT_FD);
                 put<uint64_t>(b, rec + 8, 1);
             }, 1},
            {"a body cut short", [](auto* b) { b->pop_back(); }, 0},
    };
    for (const Malformed& c : cases) {
        // Built anew for each case, so no damage carries over. The entries cover bytes 0 to 23 and
        // 24 to 47: moving the second to 12 makes it overlap the first, and moving it to 32 makes
        // it end at 56, beyond the 48 bytes of data.
        std::vector<uint8_t> bytes = transaction(48, {{0, OBJECT_SENDER, 1}, {24, OBJECT_RECEIVER, 2}});
        c.damage(&bytes);
        Frame frame;
        std::string why;
        EXPECT_EQ(BAD_VALUE, decode(bytes, c.fds, &frame, &why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(WireDecoderTest, HeadersOfEachTypeAreCheckedForWhatThatTypeMayCarry) {
    struct Case {
        uint16_t type;
        uint32_t flags, code, dataSize;
        uint64_t target;
        uint32_t objects;
        uint16_t fds;
        bool valid;
    };
    // Room for as many entries as there are descriptors, so that only the
    // descriptor limit itself can refuse them.
    constexpr uint32_t kFdData = (kMaxFds + 1) * kEntrySize;
    // Several rows sit right at a limit: kMaxDataSize passes and one byte more does not, and a
    // release needs a code and a target other than 0. kMaxFds + 1 objects with kMaxFds descriptors
    // pass too, so that limit is on descriptors, not on objects.
    const Case cases[] = {
            {FRAME_HELLO, HELLO_CALLS, 1, 20, 0, 0, 0, true},
            {FRAME_HELLO, HELLO_EVENTS, 1, 20, 0, 0, 0, true},
            {FRAME_HELLO, 3, 1, 20, 0, 0, 0, false},
            {FRAME_HELLO, HELLO_CALLS, 1, 0, 0, 0, 0, false},
            {FRAME_HELLO, HELLO_CALLS, 1, 65, 0, 0, 0, false},
            {FRAME_RELEASE, 0, 2, 0, 5, 0, 0, true},
            {FRAME_RELEASE, 0, 0, 0, 5, 0, 0, false},
            {FRAME_RELEASE, 0, 1, 0, 0, 0, 0, false},
            {FRAME_REPLY, 0, 0xffffffe0, 8, 0, 0, 0, true},
            {FRAME_REPLY, 1, 0, 8, 0, 0, 0, false},
            {FRAME_TRANSACTION, 1, 1, 0, 0, 0, 0, true},
            {FRAME_TRANSACTION, 0, 1, kMaxDataSize, 1, 0, 0, true},
            {FRAME_TRANSACTION, 0, 1, kMaxDataSize + 1, 1, 0, 0, false},
            {FRAME_TRANSACTION, 0, 1, kFdData, 1, kMaxFds, kMaxFds, true},
            {FRAME_TRANSACTION, 0, 1, kFdData, 1, kMaxFds + 1, kMaxFds, true},
            {FRAME_TRANSACTION, 0, 1, kFdData, 1, kMaxFds + 1, kMaxFds + 1, false},
            {FRAME_REPLY, 0, 0, kFdData, 0, kMaxFds + 1, kMaxFds + 1, false},
    };
    for (const Case& c : cases) {
        FrameHeader h;
        h.type = c.type;
        h.flags = c.flags;
        h.code = c.code;
        h.target = c.target;
        std::vector<uint8_t> out;
        // Encoded without data or objects, so the wanted counts are patched in afterwards at
        // offsets 6, 16 and 20. The body they promise is missing, which does not matter, as only
        // the header is decoded.
        encodeFrame(h, nullptr, 0, {}, &out);
        put<uint16_t>(&out, 6, c.fds);
        put<uint32_t>(&out, 16, c.dataSize);
        put<uint32_t>(&out, 20, c.objects);
        FrameHeader decoded;
        size_t body = 0;
        const char* why = nullptr;
        EXPECT_EQ(c.valid ? OK : BAD_VALUE, decodeHeader(out.data(), &decoded, &body, &why))
                << "type " << c.type << " flags " << c.flags << " code " << c.code << " size "
                << c.dataSize << " objects " << c.objects << " descriptors " << c.fds;
    }
}

// mFds[0] is the sending end and mFds[1] the receiving one. A stream socket keeps no message
// boundaries, so the reader has to find each frame's end from its header.
class FrameReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, mFds)); }
    void TearDown() override {
        if (mFds[0] >= 0) close(mFds[0]);
        if (mFds[1] >= 0) close(mFds[1]);
    }
    void closeSender() {
        close(mFds[0]);
        mFds[0] = -1;
    }
    int mFds[2] = {-1, -1};
};

TEST_F(FrameReaderTest, DescriptorsArriveWithTheirFrameAsTheSameOpenFile) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    std::vector<uint8_t> plain = transaction(8, {});
    std::vector<uint8_t> withFd = transaction(24, {{0, OBJECT_FD, 0}});
    // Two frames in one write, then one with a descriptor, then one more.
    std::vector<uint8_t> first = plain;
    first.insert(first.end(), plain.begin(), plain.end());
    ASSERT_EQ(OK, sendFrame(mFds[0], first.data(), first.size(), nullptr, 0));
    ASSERT_EQ(OK, sendFrame(mFds[0], withFd.data(), withFd.size(), &pipeFds[1], 1));
    ASSERT_EQ(OK, sendFrame(mFds[0], plain.data(), plain.size(), nullptr, 0));

    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(OK, reader.readFrame(mFds[1], 1000, &in, &why)) << why;
        EXPECT_TRUE(in.fds.empty());
    }
    ASSERT_EQ(OK, reader.readFrame(mFds[1], 1000, &in, &why)) << why;
    ASSERT_EQ(1u, in.fds.size());
    struct stat a, b;
    ASSERT_EQ(0, fstat(pipeFds[1], &a));
    ASSERT_EQ(0, fstat(in.fds[0].get(), &b));
    EXPECT_EQ(a.st_ino, b.st_ino);
    // Close-on-exec belongs to a descriptor and does not travel with the open file, so the
    // receiving side has to set it.
    EXPECT_TRUE(fcntl(in.fds[0].get(), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(OK, reader.readFrame(mFds[1], 1000, &in, &why)) << why;
    EXPECT_TRUE(in.fds.empty());
    closeSender();
    EXPECT_EQ(DEAD_OBJECT, reader.readFrame(mFds[1], 1000, &in, &why));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(FrameReaderTest, DescriptorsOfARefusedFrameAreClosed) {
    const size_t before = openDescriptors();
    {
        int pipeFds[2];
        ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
        // A frame whose records claim no descriptor, sent with two.
        std::vector<uint8_t> bytes = transaction(8, {});
        // The header says 0 descriptors and 2 arrive. The sender's own copies are closed next, and
        // reader and in end with the block, so a higher count afterwards would mean that received
        // ones were left open.
        ASSERT_EQ(OK, sendFrame(mFds[0], bytes.data(), bytes.size(), pipeFds, 2));
        close(pipeFds[0]);
        close(pipeFds[1]);
        FrameReader reader;
        ReceivedFrame in;
        const char* why = nullptr;
        EXPECT_EQ(BAD_VALUE, reader.readFrame(mFds[1], 1000, &in, &why));
    }
    EXPECT_EQ(before, openDescriptors());
}

TEST_F(FrameReaderTest, AFrameCutShortOrStalledIsMalformedNotAnEnd) {
    std::vector<uint8_t> bytes = transaction(64, {});
    // The frame is 32 + 64 = 96 bytes. The 40 sent are the header and 8 bytes of data, and the
    // rest does not come within the 50 ms.
    ASSERT_EQ(OK, sendFrame(mFds[0], bytes.data(), 40, nullptr, 0));
    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    EXPECT_EQ(BAD_VALUE, reader.readFrame(mFds[1], 50, &in, &why));
    EXPECT_STREQ("frame not completed in time", why);

    FrameReader second;
    // The stream ends before even a header is full: that is BAD_VALUE, where an end between two
    // frames is DEAD_OBJECT.
    ASSERT_EQ(OK, sendFrame(mFds[0], bytes.data(), 10, nullptr, 0));
    closeSender();
    // The rest of the first frame is still queued, then a cut.
    EXPECT_EQ(BAD_VALUE, second.readFrame(mFds[1], 1000, &in, &why));
}

TEST_F(FrameReaderTest, AWaitForAFrameToBeginEndsOnlyWhenBounded) {
    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    // The last argument bounds the wait for a frame to begin to 10 ms; the 1000 applies to
    // completing one that has begun. Left out, as below, the wait for a beginning has no bound.
    EXPECT_EQ(WOULD_BLOCK, reader.readFrame(mFds[1], 1000, &in, &why, 10));
    EXPECT_EQ(WOULD_BLOCK, reader.receive(mFds[1], &why)) << "nothing there, and no wait";
    std::vector<uint8_t> bytes = transaction(8, {});
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(OK, sendFrame(mFds[0], bytes.data(), bytes.size(), nullptr, 0));
    });
    EXPECT_EQ(OK, reader.readFrame(mFds[1], 1000, &in, &why)) << "waits as long as it takes";
    late.join();
}

TEST_F(FrameReaderTest, FramesAreAssembledFromWhateverArrivesAndTheBufferShrinksBack) {
    // A large frame sent a few bytes at a time, then a small one: each
    // piece is taken as it comes, without waiting for the rest.
    std::vector<uint8_t> big = transaction(256 * 1024, {});
    std::vector<uint8_t> small = transaction(8, {});
    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    // The pieces stop at awkward places: inside the header, at its end (1 + 31 = 32), one byte
    // into the data and in the middle of it. The last one is 262176 - 4129 = 258047 bytes.
    const size_t pieces[] = {1, 31, 1, 4096, big.size() - 1 - 31 - 1 - 4096};
    // Writing and reading share one thread, so a blocking write of a large piece could wait
    // forever for a reader that never gets its turn.
    ASSERT_EQ(0, fcntl(mFds[0], F_SETFL, O_NONBLOCK));
    size_t sent = 0;
    for (size_t piece : pieces) {
        EXPECT_EQ(WOULD_BLOCK, reader.next(&in, &why));
        // The socket may take less than a piece: what it took is read first.
        for (size_t left = piece; left > 0;) {
            const ssize_t n = write(mFds[0], big.data() + sent, left);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                left -= static_cast<size_t>(n);
            }
            while (reader.receive(mFds[1], &why) == OK) {
            }
        }
        // inFrame() turns false as soon as the last byte is in, although next() has not yet handed
        // out the frame.
        EXPECT_EQ(sent < big.size(), reader.inFrame()) << sent;
    }
    EXPECT_GE(reader.bufferBytes(), big.size());
    ASSERT_EQ(OK, reader.next(&in, &why)) << why;
    EXPECT_EQ(256u * 1024, in.frame.dataSize);
    EXPECT_LE(reader.bufferBytes(), 64u * 1024) << "kept a large frame's buffer";
    ASSERT_EQ(small.size(), static_cast<size_t>(write(mFds[0], small.data(), small.size())));
    ASSERT_EQ(OK, reader.receive(mFds[1], &why));
    ASSERT_EQ(OK, reader.next(&in, &why)) << why;
    EXPECT_FALSE(reader.hasBuffered());
}

TEST_F(FrameReaderTest, AHeaderNoPeerMaySendIsRefusedAsSoonAsItArrives) {
    std::vector<uint8_t> bytes = transaction(8, {});
    const uint32_t huge = 0x7fffffff;
    memcpy(bytes.data() + 16, &huge, 4);
    // Only the 32 header bytes are sent, and receive() itself reports the error, so the refusal
    // needs neither a body nor a call to next().
    ASSERT_EQ(32, write(mFds[0], bytes.data(), 32));
    FrameReader reader;
    const char* why = nullptr;
    EXPECT_EQ(BAD_VALUE, reader.receive(mFds[1], &why));
    EXPECT_STREQ("oversized data", why);
    EXPECT_LE(reader.bufferBytes(), 64u * 1024) << "grew for a length nobody may send";
}

TEST_F(FrameReaderTest, AWriterKeepsWhatTheSocketDoesNotTakeAndItsDescriptors) {
    const int small = 4096;
    ASSERT_EQ(0, setsockopt(mFds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
    ASSERT_EQ(0, fcntl(mFds[0], F_SETFL, O_NONBLOCK));
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    FrameWriter writer;
    std::vector<uint8_t> big = transaction(64 * 1024, {});
    std::vector<uint8_t> withFd = transaction(24, {{0, OBJECT_FD, 0}});
    // OK means that the writer has taken charge of the frame, not that the socket has: the rest
    // waits in the writer for flush().
    ASSERT_EQ(OK, writer.send(mFds[0], big.data(), big.size(), nullptr, 0));
    EXPECT_GT(writer.pending(), 0u) << "the socket took a whole 64 KiB frame";
    // Queued behind it; the caller may close its descriptor at once.
    ASSERT_EQ(OK, writer.send(mFds[0], withFd.data(), withFd.size(), &pipeFds[1], 1));
    close(pipeFds[1]);
    {
        // A second pair, because a send that times out leaves part of a frame in the stream, which
        // would spoil the one under test.
        int other[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other));
        ASSERT_EQ(0, setsockopt(other[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
        EXPECT_EQ(TIMED_OUT, sendFrame(other[0], big.data(), big.size(), nullptr, 0, 20))
                << "a peer that takes nothing is waited for only as long as asked";
        close(other[0]);
        close(other[1]);
    }

    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    int frames = 0;
    // The round limit turns a stuck transfer into a failed check instead of an endless loop.
    // Reading stops at the second frame, so in still holds its descriptor.
    for (int round = 0; round < 10000 && frames < 2; round++) {
        writer.flush(mFds[0]);
        reader.receive(mFds[1], &why);
        while (frames < 2 && reader.next(&in, &why) == OK) frames++;
    }
    ASSERT_EQ(2, frames);
    EXPECT_EQ(0u, writer.pending());
    ASSERT_EQ(1u, in.fds.size());
    ASSERT_EQ(1, write(in.fds[0].get(), "x", 1)) << "the descriptor is the pipe's write end";
    char c = 0;
    EXPECT_EQ(1, read(pipeFds[0], &c, 1));
    close(pipeFds[0]);
}

TEST_F(FrameReaderTest, AFrameLargerThanAStockSendBufferGoesThrough) {
    // What an unprivileged process may have at most on a stock kernel.
    const int small = 212992 / 4;
    ASSERT_EQ(0, setsockopt(mFds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
    ASSERT_EQ(0, setsockopt(mFds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)));
    std::vector<uint8_t> big = transaction(kMaxDataSize, {{4096, OBJECT_NULL, 0}});
    // The frame is larger than the socket buffers, so sending can finish only while something
    // reads; on a single thread sendFrame would wait for a read that comes after it.
    std::thread sender([&] { EXPECT_EQ(OK, sendFrame(mFds[0], big.data(), big.size(), nullptr, 0)); });
    FrameReader reader;
    ReceivedFrame in;
    const char* why = nullptr;
    ASSERT_EQ(OK, reader.readFrame(mFds[1], 5000, &in, &why)) << why;
    sender.join();
    EXPECT_EQ(kMaxDataSize, in.frame.dataSize);
    EXPECT_EQ(0xab, in.frame.data[kMaxDataSize - 1]);
}

} // namespace
} // namespace wire
} // namespace android
