// Shared memory: memfd heaps, pieces of them, and the proxies that map a
// heap from the descriptor they receive, checking everything the peer
// reports before anything is mapped or handed out.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <binder/IMemory.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>

#include "binder_test_util.h"

namespace android {
namespace test {
namespace {

using MemoryTest = LoopbackTest;

// Checks shared memory from both sides: heaps and pieces made locally, and the proxies a peer gets
// for them through transfer(), some of them backed by stubs that report false values. A heap holds
// a descriptor and a mapping, and a piece is an offset and a size within a heap. A heap that could
// not be mapped shows one empty state, a null base, size 0 and descriptor -1, and a piece that
// does not fit has a null pointer and size 0. Sizes are multiples of kPage, read from the system,
// because file mappings must start on a page.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

TEST(MemoryHeapBaseTest, MakesAPageRoundedMemfd) {
    sp<MemoryHeapBase> heap = new MemoryHeapBase(100, 0, "frames");
    ASSERT_NE(nullptr, heap->getBase());
    EXPECT_EQ(kPage, heap->getSize());
    EXPECT_EQ(0, heap->getOffset());
    EXPECT_EQ(0u, heap->getFlags());
    // The fill runs to the last byte of the page, not just the 100 bytes asked for, so a mapping
    // shorter than the reported size would fault here.
    memset(heap->getBase(), 0xab, heap->getSize());

    const int fd = heap->getHeapID();
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(static_cast<off_t>(kPage), st.st_size);
    // This fcntl fails on files that do not support seals.
    EXPECT_NE(-1, fcntl(fd, F_GET_SEALS)) << "not a memfd";
    EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
    char link[64];
    char path[PATH_MAX] = {};
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink() adds no terminator; the zeroed buffer and the byte held back from its size
    // provide one.
    ASSERT_GT(readlink(link, path, sizeof(path) - 1), 0);
    // Thirteen characters cover "/memfd:" (7) and "frames" (6). The system adds a suffix to the
    // link, so the whole string would not match.
    EXPECT_EQ(0, strncmp(path, "/memfd:frames", 13)) << path;

    sp<MemoryHeapBase> empty = new MemoryHeapBase(0);
    EXPECT_EQ(-1, empty->getHeapID());
    EXPECT_EQ(nullptr, empty->getBase());
    EXPECT_EQ(0u, empty->getSize());
}

TEST(MemoryHeapBaseTest, LocalPieces) {
    sp<MemoryHeapBase> heap = new MemoryHeapBase(2 * kPage);
    sp<IMemory> piece = new MemoryBase(heap, 16, 32);
    // A local piece is the object itself.
    EXPECT_EQ(piece.get(), interface_cast<IMemory>(IInterface::asBinder(piece)).get());
    EXPECT_EQ(static_cast<uint8_t*>(heap->getBase()) + 16, piece->pointer());
    EXPECT_EQ(piece->pointer(), piece->unsecurePointer());
    EXPECT_EQ(32u, piece->size());
    EXPECT_EQ(16, piece->offset());

    // The end of the heap is a valid place for a piece of size 0, but one byte there is too many.
    // In the last row the sum wraps: kPage + SIZE_MAX comes out as kPage - 1, which looks inside
    // the heap unless the check allows for overflow.
    struct Case {
        ssize_t offset;
        size_t size;
        bool inside;
    } cases[] = {
            {0, 2 * kPage, true},
            {static_cast<ssize_t>(2 * kPage), 0, true},
            {-1, 1, false},
            {static_cast<ssize_t>(2 * kPage), 1, false},
            {static_cast<ssize_t>(kPage), SIZE_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        sp<IMemory> memory = new MemoryBase(heap, c.offset, c.size);
        EXPECT_EQ(c.inside, memory->pointer() != nullptr);
        // A rejected piece reports 0 and not the size it was made with, so a caller that goes by
        // the size touches nothing.
        EXPECT_EQ(c.inside ? c.size : 0u, memory->size());
    }
}

// A heap over a descriptor that came from elsewhere: mapped from a copy of
// its own (the caller keeps the descriptor), at the page offset given, and
// only when the descriptor passes the checks a proxy heap makes.
TEST(MemoryHeapBaseTest, OverADescriptor) {
    sp<MemoryHeapBase> source = new MemoryHeapBase(3 * kPage, 0, "source");
    ASSERT_NE(nullptr, source->getBase());
    uint8_t* sourceBytes = static_cast<uint8_t*>(source->getBase());
    // Pages 0, 1 and 2 begin with 'a', 'b' and 'c', so the first byte seen through a heap tells
    // which page it was mapped from.
    for (size_t n = 0; n < 3; n++) sourceBytes[n * kPage] = static_cast<uint8_t>('a' + n);
    // READ_ONLY seals this file against writing. The matching row below passes flags 0 and must
    // still end up read-only, because of the seal alone.
    sp<MemoryHeapBase> writeSealed = new MemoryHeapBase(kPage, IMemoryHeap::READ_ONLY);
    ASSERT_NE(nullptr, writeSealed->getBase());

    // A memfd made without MFD_ALLOW_SEALING accepts no seals, so this file can still be shrunk
    // and has to be refused.
    const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(0, ftruncate(unsealed, static_cast<off_t>(kPage)));
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));

    const off_t page = static_cast<off_t>(kPage);
    // A size of 0 asks for the rest of the file from the offset: of three pages, offset 2 * page
    // leaves one page, and offset 3 * page leaves nothing and is refused. Where mappedSize is 0,
    // the remaining expectations are not looked at.
    struct Case {
        const char* what;
        int fd;
        size_t size;
        uint32_t flags;
        off_t offset;
        size_t mappedSize;  // 0: the heap stays empty
        uint32_t mappedFlags;
        char first;  // the first byte seen through the heap
    } cases[] = {
            {"the whole file", source->getHeapID(), 0, 0, 0, 3 * kPage, 0, 'a'},
            {"one page at a page", source->getHeapID(), kPage, 0, page, kPage, 0, 'b'},
            {"the rest from an offset", source->getHeapID(), 0, 0, 2 * page, kPage, 0, 'c'},
            {"read-only when asked", source->getHeapID(), kPage, IMemoryHeap::READ_ONLY, 0, kPage,
             IMemoryHeap::READ_ONLY, 'a'},
            {"read-only when sealed against writing", writeSealed->getHeapID(), 0, 0, 0, kPage,
             IMemoryHeap::READ_ONLY, 0},
            {"a range past the end", source->getHeapID(), 4 * kPage, 0, 0, 0, 0, 0},
            {"an offset at the end", source->getHeapID(), 0, 0, 3 * page, 0, 0, 0},
            {"an offset off a page", source->getHeapID(), 100, 0, 1, 0, 0, 0},
            {"a negative offset", source->getHeapID(), kPage, 0, -page, 0, 0, 0},
            {"no descriptor", -1, kPage, 0, 0, 0, 0, 0},
            {"a file not sealed against shrinking", unsealed, 0, 0, 0, 0, 0, 0},
            {"a pipe", pipeFds[0], kPage, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sp<MemoryHeapBase> heap = new MemoryHeapBase(c.fd, c.size, c.flags, c.offset);
        if (c.mappedSize == 0) {
            EXPECT_EQ(-1, heap->getHeapID());
            EXPECT_EQ(nullptr, heap->getBase());
            EXPECT_EQ(0u, heap->getSize());
            continue;
        }
        ASSERT_NE(nullptr, heap->getBase());
        EXPECT_EQ(c.mappedSize, heap->getSize());
        EXPECT_EQ(c.mappedFlags, heap->getFlags());
        EXPECT_EQ(c.offset, heap->getOffset());
        EXPECT_EQ(c.first, static_cast<const char*>(heap->getBase())[0]);
        const int own = heap->getHeapID();
        // The heap has to hold a duplicate, since it closes its descriptor when it goes while the
        // caller goes on using the original.
        EXPECT_NE(c.fd, own);
        EXPECT_NE(0, fcntl(own, F_GETFD) & FD_CLOEXEC);
        // A write through a read-only mapping would crash the test. The writable rows all map
        // source, so sourceBytes is the right place to look, and writing byte 1 of a page leaves
        // its marker in byte 0 for later rows.
        if ((c.mappedFlags & IMemoryHeap::READ_ONLY) == 0) {
            // One region: a write through either mapping shows in the other.
            static_cast<uint8_t*>(heap->getBase())[1] = 0x5a;
            EXPECT_EQ(0x5a, sourceBytes[c.offset + 1]);
        }
        // The heap is destroyed first, so that the next check sees the state after it has closed
        // its own copy.
        heap.clear();
        EXPECT_NE(-1, fcntl(c.fd, F_GETFD)) << "the caller's descriptor went with the heap";
    }
    close(unsealed);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST_F(MemoryTest, SharedAcrossProcesses) {
    const int server = newProcess("server");
    sp<MemoryHeapBase> heap = new MemoryHeapBase(2 * kPage, 0, "shared");
    ASSERT_NE(nullptr, heap->getBase());
    uint8_t* serverBytes = static_cast<uint8_t*>(heap->getBase());
    // The pattern 0 to 99 starts on the second page, where the piece begins. A peer that ignored
    // the offset would see the zeros of the first page.
    for (size_t i = 0; i < 100; i++) serverBytes[kPage + i] = static_cast<uint8_t>(i);
    sp<IMemory> piece = new MemoryBase(heap, static_cast<ssize_t>(kPage), 100);

    sp<IBinder> binder = transfer(IInterface::asBinder(piece), server, 0);
    ASSERT_NE(nullptr, binder.get());
    ASSERT_NE(nullptr, binder->remoteBinder());
    sp<IMemory> memory = interface_cast<IMemory>(binder);
    ASSERT_NE(nullptr, memory.get());
    EXPECT_EQ(String16("android.utils.IMemory"), binder->getInterfaceDescriptor());

    uint8_t* bytes = static_cast<uint8_t*>(memory->pointer());
    ASSERT_NE(nullptr, bytes);
    // The simulated processes share one address space, so the two pointers can be compared, and a
    // different one proves a second mapping.
    EXPECT_NE(serverBytes + kPage, bytes) << "the piece was not mapped anew";
    EXPECT_EQ(100u, memory->size());
    EXPECT_EQ(static_cast<ssize_t>(kPage), memory->offset());
    EXPECT_EQ(0, memcmp(serverBytes + kPage, bytes, 100));

    ssize_t offset = -1;
    size_t size = 0;
    sp<IMemoryHeap> remoteHeap = memory->getMemory(&offset, &size);
    ASSERT_NE(nullptr, remoteHeap.get());
    EXPECT_NE(nullptr, IInterface::asBinder(remoteHeap)->remoteBinder());
    // The peer's heap covers both pages although the piece spans just 100 bytes: the heap is
    // mapped whole, and the piece narrows it down.
    EXPECT_EQ(2 * kPage, remoteHeap->getSize());
    EXPECT_EQ(0u, remoteHeap->getFlags());
    EXPECT_GE(remoteHeap->getHeapID(), 0);
    EXPECT_NE(heap->getHeapID(), remoteHeap->getHeapID());

    // Writes go both ways: it is one region.
    bytes[0] = 0xee;
    EXPECT_EQ(0xee, serverBytes[kPage]);
    serverBytes[kPage + 1] = 0x77;
    // The owner's write must show up without another transaction, which a copied buffer could not
    // do.
    EXPECT_EQ(0x77, bytes[1]);

    // The peer cannot shrink the region under its owner.
    EXPECT_NE(0, ftruncate(remoteHeap->getHeapID(), 0));
}

// A heap made over a descriptor is shared as any other: a peer maps the
// same range of the same file.
TEST_F(MemoryTest, AHeapOverADescriptorIsSharedLikeAnyOther) {
    const int server = newProcess("server");
    sp<MemoryHeapBase> file = new MemoryHeapBase(2 * kPage);
    ASSERT_NE(nullptr, file->getBase());
    static_cast<char*>(file->getBase())[kPage] = 'q';
    // This heap covers just the second page, so its base is where 'q' was written. The offset has
    // to travel with the descriptor: a peer that mapped the file from its start would read 0
    // there.
    sp<MemoryHeapBase> heap =
            new MemoryHeapBase(file->getHeapID(), kPage, 0, static_cast<off_t>(kPage));
    ASSERT_NE(nullptr, heap->getBase());

    sp<IMemoryHeap> remote =
            interface_cast<IMemoryHeap>(transfer(IInterface::asBinder(heap), server, 0));
    ASSERT_NE(nullptr, remote.get());
    ASSERT_NE(nullptr, remote->getBase());
    EXPECT_EQ(kPage, remote->getSize());
    EXPECT_EQ(static_cast<off_t>(kPage), remote->getOffset());
    EXPECT_EQ('q', static_cast<const char*>(remote->getBase())[0]);
}

TEST_F(MemoryTest, ReadOnlyHeapIsMappedReadOnlyByPeers) {
    const int server = newProcess("server");
    sp<MemoryHeapBase> heap = new MemoryHeapBase(kPage, IMemoryHeap::READ_ONLY);
    ASSERT_NE(nullptr, heap->getBase());
    // READ_ONLY restricts the peers; the owner still fills the heap through its own mapping.
    static_cast<char*>(heap->getBase())[0] = 'r';

    sp<IMemoryHeap> remote =
            interface_cast<IMemoryHeap>(transfer(IInterface::asBinder(heap), server, 0));
    ASSERT_NE(nullptr, remote.get());
    ASSERT_NE(nullptr, remote->getBase());
    EXPECT_EQ('r', static_cast<const char*>(remote->getBase())[0]);
    EXPECT_NE(0u, remote->getFlags() & IMemoryHeap::READ_ONLY);
    // Nor can the peer map it for writing on its own.
    void* writable = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED,
                          remote->getHeapID(), 0);
    EXPECT_EQ(MAP_FAILED, writable);
    if (writable != MAP_FAILED) munmap(writable, kPage);
}

// A heap stub that reports whatever it is told to.
class LyingHeap : public BnMemoryHeap {
public:
    // Takes over fd, which the destructor closes, so the creator must not close it as well. A
    // value of -1 means there is none.
    LyingHeap(int fd, size_t size, off_t offset) : mFd(fd), mSize(size), mOffset(offset) {}
    int getHeapID() const override { return mFd; }
    // The stub has no mapping. The truthful rows are still mapped on the other side, because a
    // proxy builds its base from the descriptor and not from this pointer.
    void* getBase() const override { return nullptr; }
    size_t getSize() const override { return mSize; }
    uint32_t getFlags() const override { return 0; }
    off_t getOffset() const override { return mOffset; }

protected:
    ~LyingHeap() override {
        if (mFd >= 0) close(mFd);
    }

private:
    const int mFd;
    const size_t mSize;
    const off_t mOffset;
};

TEST_F(MemoryTest, LiesAboutAHeapLeaveItUnmapped) {
    const int server = newProcess("server");
    const off_t page = static_cast<off_t>(kPage);
    // The file is two pages long. One page at offset page ends exactly at its end and is mapped,
    // while two pages from there would end at three and are refused. With offset -page the end
    // comes to one page, which looks fine unless the start is checked too.
    struct Case {
        const char* what;
        bool pipe;
        bool noFd;
        size_t size;
        off_t offset;
        bool mapped;
        // The default lets a row leave this out; the last row alone sets it.
        bool shrinkable = false;
    } cases[] = {
            {"the truth", false, false, 2 * kPage, 0, true},
            {"a window at a page", false, false, kPage, page, true},
            {"no descriptor", false, true, kPage, 0, false},
            {"size 0", false, false, 0, 0, false},
            {"larger than the file", false, false, 3 * kPage, 0, false},
            {"window past the end", false, false, 2 * kPage, page, false},
            {"offset that wraps", false, false, 2 * kPage, -page, false},
            {"offset not on a page", false, false, kPage, 100, false},
            {"not a file", true, false, kPage, 0, false},
            {"a file its sender can shrink", false, false, 2 * kPage, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        if (c.pipe) {
            int fds[2];
            ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
            // The read end is enough to stand for a descriptor that is not a regular file.
            close(fds[1]);
            fd = fds[0];
        } else if (!c.noFd) {
            // MFD_ALLOW_SEALING is needed for the F_ADD_SEALS below to succeed.
            fd = memfd_create("lying", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(0, ftruncate(fd, static_cast<off_t>(2 * kPage)));
            // The seal promises that the file will not get shorter. Without it the sender could
            // cut the file after the peer has mapped it, and touching the lost pages would raise
            // SIGBUS in the peer.
            if (!c.shrinkable) {
                ASSERT_EQ(0, fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK));
            }
        }
        sp<IBinder> stub = new LyingHeap(fd, c.size, c.offset);
        sp<IMemoryHeap> heap = interface_cast<IMemoryHeap>(transfer(stub, server, 0));
        // The cast succeeds for a false stub as well; the refusal shows in what the proxy's
        // getters return.
        ASSERT_NE(nullptr, heap.get());
        EXPECT_EQ(c.mapped, heap->getBase() != nullptr);
        if (!c.mapped) {
            EXPECT_EQ(0u, heap->getSize());
            EXPECT_EQ(-1, heap->getHeapID());
        } else {
            EXPECT_EQ(c.size, heap->getSize());
            EXPECT_EQ(c.offset, heap->getOffset());
        }
        // A piece of an unmapped heap has no bytes.
        sp<IMemory> piece = new MemoryBase(heap, 0, 16);
        EXPECT_EQ(c.mapped, piece->pointer() != nullptr);
        EXPECT_EQ(c.mapped ? 16u : 0u, piece->size());
    }
}

// A piece stub that reports whatever offset and size it is told to.
class LyingPiece : public BnMemory {
public:
    LyingPiece(const sp<IMemoryHeap>& heap, ssize_t offset, size_t size)
        : mHeap(heap), mOffset(offset), mSize(size) {}
    // Either out pointer may be null. The values go out unchecked, so judging them is left to the
    // receiving proxy.
    sp<IMemoryHeap> getMemory(ssize_t* offset, size_t* size) const override {
        if (offset != nullptr) *offset = mOffset;
        if (size != nullptr) *size = mSize;
        return mHeap;
    }

private:
    const sp<IMemoryHeap> mHeap;
    const ssize_t mOffset;
    const size_t mSize;
};

TEST_F(MemoryTest, LiesAboutAPieceYieldNoPointer) {
    const int server = newProcess("server");
    sp<MemoryHeapBase> heap = new MemoryHeapBase(kPage);
    // With a page of 4096 bytes, offset 8 and size 4096 end at 4104, past the heap. Offset 8 and
    // size SIZE_MAX - 4 wrap round to 3, which would pass a plain comparison of the sum. An offset
    // beyond the heap is refused even for size 0.
    struct Case {
        const char* what;
        bool noHeap;
        ssize_t offset;
        size_t size;
        bool valid;
    } cases[] = {
            {"the truth", false, 8, 64, true},
            {"the whole heap", false, 0, kPage, true},
            {"negative offset", false, -8, 16, false},
            {"offset past the heap", false, static_cast<ssize_t>(kPage) + 8, 0, false},
            {"end past the heap", false, 8, kPage, false},
            {"size that wraps", false, 8, SIZE_MAX - 4, false},
            {"no heap", true, 0, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sp<IBinder> stub = new LyingPiece(c.noHeap ? nullptr : heap, c.offset, c.size);
        sp<IMemory> memory = interface_cast<IMemory>(transfer(stub, server, 0));
        ASSERT_NE(nullptr, memory.get());
        EXPECT_EQ(c.valid, memory->pointer() != nullptr);
        // Both accessors must agree, so unsecurePointer() is no way around the range check.
        EXPECT_EQ(memory->pointer(), memory->unsecurePointer());
        EXPECT_EQ(c.valid ? c.size : 0u, memory->size());
    }
}

TEST_F(MemoryTest, ProxiesOfADeadHeapAreEmpty) {
    const int server = newProcess("server");
    sp<MemoryHeapBase> heap = new MemoryHeapBase(kPage);
    sp<IMemoryHeap> remote =
            interface_cast<IMemoryHeap>(transfer(IInterface::asBinder(heap), server, 0));
    ASSERT_NE(nullptr, remote.get());
    // No getter has been called on remote before the kill, so this covers a proxy that has to ask
    // a dead peer, not one that was mapped earlier.
    ASSERT_STATUS(OK, mDriver->killProcess(server));
    EXPECT_EQ(nullptr, remote->getBase());
    EXPECT_EQ(0u, remote->getSize());
    EXPECT_EQ(-1, remote->getHeapID());
}

TEST_F(MemoryTest, StubsRefuseAWrongToken) {
    sp<IBinder> heap = IInterface::asBinder(sp<IMemoryHeap>(new MemoryHeapBase(kPage)));
    sp<IBinder> piece = IInterface::asBinder(sp<IMemory>(new MemoryBase(
            interface_cast<IMemoryHeap>(heap), 0, 1)));
    for (const sp<IBinder>& stub : {heap, piece}) {
        Parcel data, reply;
        // The token names the interface the caller believes it is talking to. It is checked before
        // the code is served, so a mismatch must leave the reply empty.
        data.writeInterfaceToken(String16("android.utils.INotMemory"));
        EXPECT_STATUS(PERMISSION_DENIED, stub->transact(IBinder::FIRST_CALL_TRANSACTION, data,
                                                        &reply));
        EXPECT_EQ(0u, reply.dataSize());
    }
}

// A caller of onTransact itself may give no reply Parcel: the stub answers
// into nothing, as a one-way call through transact() would.
TEST_F(MemoryTest, StubsCalledWithoutAReplyAnswerIntoNothing) {
    sp<MemoryHeapBase> heap = new MemoryHeapBase(kPage);
    sp<MemoryBase> piece = new MemoryBase(heap, 0, 1);
    Parcel heapRequest, pieceRequest;
    heapRequest.writeInterfaceToken(IMemoryHeap::descriptor);
    pieceRequest.writeInterfaceToken(IMemory::descriptor);
    // transact() would rewind the request before handing it on. Calling onTransact() directly
    // leaves that to the caller: after the write the position is at the end, and the stub would
    // find no token there.
    heapRequest.setDataPosition(0);
    pieceRequest.setDataPosition(0);
    EXPECT_STATUS(OK, heap->onTransact(IMemoryHeap::HEAP_ID, heapRequest, nullptr, 0));
    EXPECT_STATUS(OK, piece->onTransact(IMemory::GET_MEMORY, pieceRequest, nullptr, 0));
}

}  // namespace
}  // namespace test
}  // namespace android
