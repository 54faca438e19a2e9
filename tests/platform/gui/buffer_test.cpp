// GraphicBuffer: allocation, and what a receiver accepts of a buffer a
// peer sends. Every lie in the flattened fields or the descriptor is
// refused with BAD_VALUE before anything is mapped, and leaves nothing open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <binder/Parcel.h>
#include <ui/GraphicBuffer.h>

#include "GuiTestSupport.h"

// Compares the codes as text, so a failure prints status names instead of bare numbers.
#define EXPECT_STATUS(expected, actual) \
    EXPECT_EQ(::android::statusToString(expected), ::android::statusToString(actual))

namespace android {
namespace guitest {
namespace {

// Checks a buffer's geometry, locking and cleanup first, then the arguments the allocator must
// refuse. Width 33 is no multiple of 16, so the stride has to be padded, to 48 at least.
TEST(GraphicBufferTest, AllocatesSealedMemoryWithAPaddedStride) {
    const Holdings before = Holdings::now();
    {
        // The inner scope drops the last reference, so the comparison after it sees what the
        // destructor leaves behind.
        sp<GraphicBuffer> buffer = new GraphicBuffer(
                33, 7, PIXEL_FORMAT_RGBA_8888, 1, GRALLOC_USAGE_SW_WRITE_OFTEN);
        EXPECT_STATUS(OK, buffer->initCheck());
        EXPECT_EQ(33u, buffer->getWidth());
        EXPECT_EQ(7u, buffer->getHeight());
        EXPECT_GE(buffer->getStride(), 33u);
        EXPECT_EQ(0u, buffer->getStride() % 16) << "rows are padded";
        void* bits = nullptr;
        EXPECT_STATUS(OK, buffer->lock(GRALLOC_USAGE_SW_WRITE_OFTEN, &bits));
        ASSERT_NE(nullptr, bits);
        // Writes the row padding as well, to show that the mapping covers stride x height x 4
        // bytes: 1344 with a stride of 48.
        memset(bits, 0xab, buffer->getStride() * 7 * 4);
        // The right edge, 34, is one past the width but still inside the padded stride, so the
        // bound tested is the width.
        EXPECT_STATUS(BAD_VALUE, buffer->lock(GRALLOC_USAGE_SW_READ_OFTEN, Rect(0, 0, 34, 7), &bits));
        EXPECT_EQ(1, bufferFdCount() - before.bufferFds);
        EXPECT_EQ(1, bufferMappingCount() - before.bufferMappings);
    }
    EXPECT_EQ(before.toString(), Holdings::now().toString());

    struct Refused {
        uint32_t w, h;
        PixelFormat format;
        uint32_t layers;
    };
    // Each row breaks a single argument. The oversized ones keep the other side at 1, so the side
    // limit is tested with a small total area.
    for (const Refused& r : {Refused{0, 8, PIXEL_FORMAT_RGBA_8888, 1},
                             Refused{8, 0, PIXEL_FORMAT_RGBA_8888, 1},
                             Refused{16385, 1, PIXEL_FORMAT_RGBA_8888, 1},
                             Refused{1, 16385, PIXEL_FORMAT_RGBA_8888, 1},
                             Refused{8, 8, PIXEL_FORMAT_RGB_565, 1},
                             Refused{8, 8, PIXEL_FORMAT_NONE, 1},
                             Refused{8, 8, PIXEL_FORMAT_RGBA_8888, 2}}) {
        sp<GraphicBuffer> buffer = new GraphicBuffer(r.w, r.h, r.format, r.layers, 0);
        EXPECT_STATUS(BAD_VALUE, buffer->initCheck())
                << r.w << "x" << r.h << " format " << r.format << " layers " << r.layers;
    }
}

// What a peer may put in the descriptor's place.
enum class FdKind { kMemfd, kPipe, kDirectory, kNone };

// The defaults describe an acceptable buffer of 32 x 10 x 4 = 1280 bytes. A case changes only what
// its name says, so that a refusal can be traced to that field; keep the defaults valid when
// adding one.
struct LyingBuffer {
    const char* what;
    uint32_t magic = GraphicBuffer::FLATTENED_MAGIC;
    uint32_t width = 20, height = 10, stride = 32;
    int32_t format = PIXEL_FORMAT_RGBA_8888;
    int32_t length = GraphicBuffer::FLATTENED_SIZE;
    int32_t fdCount = 1;
    FdKind fd = FdKind::kMemfd;
    // The marker is negative because 0 is a size of its own, used by the empty memfd case.
    int64_t fileBytes = -1;  // -1: exactly stride x height x 4
    int seals = F_SEAL_SHRINK | F_SEAL_GROW;
    bool truncated = false;  // the Parcel ends inside the flattened bytes
};

// A descriptor of the given kind; the caller closes it.
int makeFd(const LyingBuffer& c) {
    switch (c.fd) {
        case FdKind::kMemfd: {
            // Without MFD_ALLOW_SEALING the kernel refuses to add seals later. The name isn't that
            // of a GraphicBuffer, so a leaked descriptor shows in the total count and not in the
            // buffer count.
            const int fd = memfd_create("lie", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            const int64_t bytes = c.fileBytes >= 0
                                          ? c.fileBytes
                                          : static_cast<int64_t>(c.stride) * c.height * 4;
            // The size is set before the seals, since F_SEAL_GROW would make the kernel refuse to
            // extend the empty file.
            if (ftruncate(fd, bytes) != 0) ADD_FAILURE() << "ftruncate";
            if (c.seals != 0 && fcntl(fd, F_ADD_SEALS, c.seals) != 0) ADD_FAILURE() << "seal";
            return fd;
        }
        case FdKind::kPipe: {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) return -1;
            // Only the read end is handed out; the write end is closed here so that it doesn't
            // disturb the descriptor count.
            close(fds[1]);
            return fds[0];
        }
        case FdKind::kDirectory:
            return open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        case FdKind::kNone:
            return -1;
    }
    return -1;
}

// Writes the byte count, the descriptor count, nine words and then the descriptor, and rewinds so
// that readFromParcel starts at the first field. This order has to follow what GraphicBuffer
// reads.
void writeLie(const LyingBuffer& c, Parcel* parcel) {
    parcel->writeInt32(c.length);
    parcel->writeInt32(c.fdCount);
    const uint32_t words[9] = {c.magic, c.width, c.height, c.stride,
                               static_cast<uint32_t>(c.format), 0x33, 0, 7, 0};
    // A truncated case stops after 5 of the 9 words, 20 of 36 bytes, while the length written
    // before still announces the whole.
    parcel->write(words, c.truncated ? 5 * sizeof(uint32_t) : sizeof(words));
    const int fd = makeFd(c);
    // `true` gives the descriptor to the Parcel, which closes it when destroyed. For kNone nothing
    // is written, though fdCount still announces one.
    if (fd >= 0) parcel->writeFileDescriptor(fd, true);
    parcel->setDataPosition(0);
}

// Runs each lie through a fresh buffer and compares the process's holdings with one baseline, then
// shows that the untouched defaults are accepted, so the refusals don't come from the way the
// Parcel is built.
TEST(GraphicBufferTest, AReceivedBufferIsCheckedBeforeItIsMapped) {
    auto lie = [](const char* what) {
        LyingBuffer c;
        c.what = what;
        return c;
    };
    std::vector<LyingBuffer> cases;
    cases.push_back(lie("a wrong magic"));
    cases.back().magic = 0x12345678;
    cases.push_back(lie("width 0"));
    cases.back().width = 0;
    cases.push_back(lie("height 0"));
    cases.back().height = 0;
    cases.push_back(lie("width beyond 16384"));
    // The stride is raised with the width; left at 32 it would be below the width, which is a
    // different lie.
    cases.back().width = cases.back().stride = 16385;
    cases.push_back(lie("height beyond 16384"));
    cases.back().height = 16385;
    cases.push_back(lie("stride below width"));
    // One less than the default width of 20.
    cases.back().stride = 19;
    cases.push_back(lie("stride beyond 16384"));
    // The file size follows the stride, 16385 x 10 x 4 bytes, so the memfd is large enough and
    // only the limit is broken.
    cases.back().stride = 16385;
    cases.push_back(lie("a format with no allocator"));
    cases.back().format = PIXEL_FORMAT_RGB_565;
    cases.push_back(lie("format 0"));
    cases.back().format = PIXEL_FORMAT_NONE;
    cases.push_back(lie("a negative format"));
    cases.back().format = -1;
    cases.push_back(lie("a byte count that is not the flattened size"));
    cases.back().length = GraphicBuffer::FLATTENED_SIZE - 4;
    cases.push_back(lie("two descriptors announced"));
    cases.back().fdCount = 2;
    cases.push_back(lie("flattened bytes cut short"));
    cases.back().truncated = true;
    cases.push_back(lie("no descriptor"));
    cases.back().fd = FdKind::kNone;
    cases.push_back(lie("a pipe"));
    cases.back().fd = FdKind::kPipe;
    cases.push_back(lie("a directory"));
    cases.back().fd = FdKind::kDirectory;
    cases.push_back(lie("a memfd without seals"));
    cases.back().seals = 0;
    cases.push_back(lie("a memfd that may still shrink"));
    // This case and the next each leave out one of the two seals, so a check for just one of them
    // would fail here.
    cases.back().seals = F_SEAL_GROW;
    cases.push_back(lie("a memfd that may still grow"));
    cases.back().seals = F_SEAL_SHRINK;
    cases.push_back(lie("one byte fewer than stride x height x 4"));
    // 1279 bytes, one short of the last pixel's end.
    cases.back().fileBytes = 32 * 10 * 4 - 1;
    cases.push_back(lie("an empty memfd"));
    cases.back().fileBytes = 0;
    cases.push_back(lie("the largest geometry over one page"));
    // Each side is just within its limit, but together they need 1 GiB. Were it mapped, touching
    // pixels beyond the file's single page would raise SIGBUS.
    cases.back().width = cases.back().height = cases.back().stride = 16384;
    cases.back().fileBytes = 4096;

    const Holdings before = Holdings::now();
    for (const LyingBuffer& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The Parcel owns the descriptor it carries, so both it and the buffer must be gone
            // before the holdings are compared.
            Parcel parcel;
            writeLie(c, &parcel);
            sp<GraphicBuffer> buffer = new GraphicBuffer();
            EXPECT_STATUS(BAD_VALUE, buffer->readFromParcel(parcel));
            // A refused read leaves the buffer as if never filled: lock() fails too and doesn't
            // set `bits`.
            EXPECT_STATUS(NO_INIT, buffer->initCheck());
            void* bits = nullptr;
            EXPECT_STATUS(INVALID_OPERATION, buffer->lock(GRALLOC_USAGE_SW_READ_OFTEN, &bits));
            EXPECT_EQ(nullptr, bits);
        }
        EXPECT_EQ(before.toString(), Holdings::now().toString()) << "left something open";
    }

    // The same fields told truthfully are taken, and map what was written.
    LyingBuffer truth = lie("the truth");
    // More than the 1280 bytes needed: the file may be larger than the geometry, only not smaller.
    truth.fileBytes = 8192;
    Parcel parcel;
    writeLie(truth, &parcel);
    sp<GraphicBuffer> buffer = new GraphicBuffer();
    EXPECT_STATUS(OK, buffer->readFromParcel(parcel));
    EXPECT_EQ(20u, buffer->getWidth());
    EXPECT_EQ(10u, buffer->getHeight());
    EXPECT_EQ(32u, buffer->getStride());
    // The sixth word written by writeLie.
    EXPECT_EQ(0x33u, buffer->getUsage());
    void* bits = nullptr;
    EXPECT_STATUS(OK, buffer->lock(GRALLOC_USAGE_SW_WRITE_OFTEN, &bits));
    ASSERT_NE(nullptr, bits);
    // Index 319 is the last pixel of the last padded row, bytes 1276 to 1279, so the write reaches
    // the end of the geometry.
    static_cast<uint32_t*>(bits)[32 * 10 - 1] = 0x01020304;
}

TEST(GraphicBufferTest, ABufferSurvivesFlatteningWithItsPixels) {
    sp<GraphicBuffer> original = new GraphicBuffer(5, 3, PIXEL_FORMAT_BGRA_8888, 1, 0x30);
    ASSERT_EQ(OK, original->initCheck());
    void* bits = nullptr;
    ASSERT_EQ(OK, original->lock(GRALLOC_USAGE_SW_WRITE_OFTEN, &bits));
    // Row 2, column 4 is the last visible pixel of the 5 x 3 buffer; finding it again needs the
    // stride to have travelled correctly.
    static_cast<uint32_t*>(bits)[original->getStride() * 2 + 4] = 0xcafe;

    Parcel parcel;
    ASSERT_EQ(OK, original->writeToParcel(&parcel));
    // Writing left the position at the end, where a read would find nothing.
    parcel.setDataPosition(0);
    sp<GraphicBuffer> copy = new GraphicBuffer();
    EXPECT_STATUS(OK, copy->readFromParcel(parcel));
    EXPECT_EQ(original->getId(), copy->getId());
    EXPECT_EQ(PIXEL_FORMAT_BGRA_8888, copy->getPixelFormat());
    EXPECT_EQ(original->getStride(), copy->getStride());
    void* copied = nullptr;
    ASSERT_EQ(OK, copy->lock(GRALLOC_USAGE_SW_READ_OFTEN, &copied));
    // Both buffers are alive in one process, so differing addresses show that the copy made a
    // second mapping and doesn't borrow the original's.
    EXPECT_NE(bits, copied) << "a mapping of its own";
    EXPECT_EQ(0xcafeu, static_cast<uint32_t*>(copied)[copy->getStride() * 2 + 4]);
    // A buffer is filled once.
    parcel.setDataPosition(0);
    // The Parcel was rewound to the same valid data that was accepted before, so the refusal comes
    // from the buffer being filled already.
    EXPECT_STATUS(INVALID_OPERATION, copy->readFromParcel(parcel));
}

} // namespace
} // namespace guitest
} // namespace android
