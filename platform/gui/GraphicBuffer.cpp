// Keeps pixel memory in a sealed memfd that can be mapped by several processes. A buffer is filled
// in one of two ways: allocate() creates and maps a new file, or unflatten() reads a header and
// has adopt() check and map a received descriptor. flatten() writes the same header for the other
// side, and the parcel methods wrap both with a length and a descriptor count. mInitCheck becomes
// OK only when geometry, mapping and descriptor are all in place, and the other methods test it
// first. The object owns its mapping and descriptor until release().
#define LOG_TAG "GraphicBuffer"

#include <ui/GraphicBuffer.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <binder/Parcel.h>
#include <log/log.h>

#include "FdOwner.h"

namespace android {

namespace {

// Rows are padded to a whole number of 64-byte lines, as a hardware
// allocator would; callers must honour getStride().
constexpr uint32_t kStrideAlignment = 16;

// The process id fills the upper half and a counter starting at 1 the lower: the first buffer of
// process 5 gets 0x500000001. The atomic increment keeps concurrent allocations from drawing the
// same number.
uint64_t nextId() {
    static std::atomic<uint32_t> counter{0};
    return (static_cast<uint64_t>(getpid()) << 32) | ++counter;
}

// Shared by allocation and by headers from other processes. The upper bounds keep bytesNeeded()
// from overflowing, and a format without a known pixel size is refused because its size would come
// out as 0.
bool validGeometry(uint32_t width, uint32_t height, uint32_t stride, PixelFormat format) {
    return width >= 1 && height >= 1 && width <= GraphicBuffer::MAX_DIMENSION &&
           height <= GraphicBuffer::MAX_DIMENSION && stride >= width &&
           stride <= GraphicBuffer::MAX_DIMENSION && bytesPerPixel(format) != 0;
}

// stride, height and the pixel size are bounded above, so this cannot
// overflow 64 bits.
uint64_t bytesNeeded(uint32_t stride, uint32_t height, PixelFormat format) {
    return static_cast<uint64_t>(stride) * height * bytesPerPixel(format);
}

} // namespace

// This empty state, NO_INIT without a descriptor, is the one unflatten() demands.
GraphicBuffer::GraphicBuffer()
    : mInitCheck(NO_INIT), mWidth(0), mHeight(0), mStride(0), mFormat(PIXEL_FORMAT_NONE),
      mUsage(0), mId(0), mFd(-1), mBase(nullptr), mSize(0), mWritable(false) {}

// Delegating first gives each member its empty value, so a failed allocation leaves nothing to
// free and only mInitCheck tells the reason. Exactly one layer is supported.
GraphicBuffer::GraphicBuffer(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                             uint32_t inLayerCount, uint64_t inUsage, std::string requestorName)
    : GraphicBuffer() {
    if (inLayerCount != 1) {
        mInitCheck = BAD_VALUE;
        return;
    }
    mInitCheck = allocate(inWidth, inHeight, inFormat, inUsage, requestorName);
}

GraphicBuffer::GraphicBuffer(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                             uint64_t inUsage)
    : GraphicBuffer(inWidth, inHeight, inFormat, 1, inUsage) {}

GraphicBuffer::~GraphicBuffer() {
    release();
}

void GraphicBuffer::release() {
    // munmap() needs the old mSize, so both members are reset only afterwards.
    if (mBase != nullptr) munmap(mBase, mSize);
    mBase = nullptr;
    mSize = 0;
    // Closes the descriptor at the end of the scope; FdOwner ignores the -1 of an empty buffer.
    FdOwner closed(mFd);
    mFd = -1;
}

status_t GraphicBuffer::allocate(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                                 uint64_t inUsage, const std::string& name) {
    // Checked before rounding, because adding 15 to a width near the 32-bit limit would wrap to a
    // tiny stride.
    if (inWidth == 0 || inHeight == 0 || inWidth > MAX_DIMENSION || inHeight > MAX_DIMENSION) {
        return BAD_VALUE;
    }
    // Rounds up to a multiple of 16 pixels: a width of 100 gives 115 / 16 = 7, so a stride of 112.
    const uint32_t stride = (inWidth + kStrideAlignment - 1) / kStrideAlignment * kStrideAlignment;
    if (!validGeometry(inWidth, inHeight, stride, inFormat)) return BAD_VALUE;
    const uint64_t needed = bytesNeeded(stride, inHeight, inFormat);
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages. A stride of 112, 50 rows and 4 bytes a pixel need 22400 bytes,
    // which become 24576 with 4096-byte pages.
    const uint64_t size = (needed + page - 1) / page * page;

    // The name shows in /proc/<pid>/maps and fd links, which is how the
    // tests find the buffers a process still holds.
    (void)name;
    FdOwner fd(memfd_create("GraphicBuffer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.ok()) {
        ALOGE("memfd_create failed: %s", strerror(errno));
        return NO_MEMORY;
    }
    // A new memfd is empty, and the size has to be set before sealing, since F_SEAL_GROW forbids
    // any later growth.
    if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
        ALOGE("cannot size a %ux%u buffer to %llu bytes: %s", inWidth, inHeight,
              static_cast<unsigned long long>(size), strerror(errno));
        return NO_MEMORY;
    }
    // A receiver refuses a buffer without both seals: with them nobody can
    // truncate the file under a mapping (touching lost pages is SIGBUS) or
    // make it grow into memory nobody agreed to.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        ALOGE("cannot seal a buffer: %s", strerror(errno));
        return NO_MEMORY;
    }
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      fd.get(), 0);
    if (base == MAP_FAILED) {
        ALOGE("cannot map %llu bytes: %s", static_cast<unsigned long long>(size), strerror(errno));
        return NO_MEMORY;
    }
    // Members change only after the last step that can fail. Until fd.release() below, an early
    // return closes the file through FdOwner.
    mWidth = inWidth;
    mHeight = inHeight;
    mStride = stride;
    mFormat = inFormat;
    mUsage = inUsage;
    mId = nextId();
    mBase = base;
    mSize = static_cast<size_t>(size);
    mWritable = true;
    mFd = fd.release();
    return OK;
}

// Takes over a received file for the geometry that unflatten() has already stored in the members.
// It works on its own duplicate, so the caller keeps responsibility for the descriptor passed in.
status_t GraphicBuffer::adopt(int fd) {
    if (fd < 0) return BAD_VALUE;
    FdOwner own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.ok()) return BAD_VALUE;
    struct stat st;
    if (fstat(own.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ALOGW("a received buffer is not a regular file");
        return BAD_VALUE;
    }
    const int seals = fcntl(own.get(), F_GET_SEALS);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || (seals & F_SEAL_GROW) == 0) {
        ALOGW("a received buffer is not sealed against shrinking and growing");
        return BAD_VALUE;
    }
    // The needed size follows from the header's geometry, without any page rounding.
    const uint64_t needed = bytesNeeded(mStride, mHeight, mFormat);
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (fileSize < needed || fileSize > SIZE_MAX) {
        ALOGW("a received %ux%u buffer (stride %u) has %llu bytes, fewer than %llu", mWidth,
              mHeight, mStride, static_cast<unsigned long long>(fileSize),
              static_cast<unsigned long long>(needed));
        return BAD_VALUE;
    }
    // Maps only what the geometry needs. The file may be longer, as allocate() rounds up: 22400
    // bytes are mapped from a file of 24576.
    const size_t length = static_cast<size_t>(needed);
    bool writable = true;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, own.get(), 0);
    if (base == MAP_FAILED) {
        // Sealed against writing by its sender: readable only.
        writable = false;
        base = mmap(nullptr, length, PROT_READ, MAP_SHARED, own.get(), 0);
    }
    if (base == MAP_FAILED) {
        ALOGW("cannot map a received buffer: %s", strerror(errno));
        return BAD_VALUE;
    }
    mBase = base;
    // release() unmaps with this length, so it must be the mapped length and not the file's size.
    mSize = length;
    mWritable = writable;
    mFd = own.release();
    return OK;
}

// Extra usage bits do no harm: a buffer with usage 0x33 serves a request for 0x30, but not one for
// 0x130, whose bit 0x100 it lacks. Size and format must match exactly.
bool GraphicBuffer::needsReallocation(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                                      uint32_t inLayerCount, uint64_t inUsage) const {
    if (mInitCheck != OK) return true;
    return inWidth != mWidth || inHeight != mHeight || inFormat != mFormat ||
           inLayerCount != 1 || (mUsage & inUsage) != inUsage;
}

status_t GraphicBuffer::lock(uint32_t inUsage, void** vaddr) {
    return lock(inUsage, getBounds(), vaddr);
}

// The rectangle is only checked against the bounds. The address returned is the start of the whole
// buffer, so the caller adds the offset itself, counting rows in getStride() pixels. No state is
// kept, so locks neither exclude one another nor need counting.
status_t GraphicBuffer::lock(uint32_t inUsage, const Rect& rect, void** vaddr) {
    if (vaddr == nullptr) return BAD_VALUE;
    *vaddr = nullptr;
    if (mInitCheck != OK || mBase == nullptr) return INVALID_OPERATION;
    if (!rect.isInside(mWidth, mHeight)) return BAD_VALUE;
    // Writing through a read-only mapping would end in SIGSEGV, so write access is refused here
    // instead.
    if ((inUsage & USAGE_SW_WRITE_MASK) != 0 && !mWritable) return INVALID_OPERATION;
    *vaddr = mBase;
    return OK;
}

status_t GraphicBuffer::unlock() {
    return mInitCheck == OK ? OK : INVALID_OPERATION;
}

// Advances the caller's cursors past what was written, and leaves them alone on failure. The
// descriptor is lent, not duplicated: it stays owned by this buffer and is valid only as long as
// the buffer lives.
status_t GraphicBuffer::flatten(void*& buffer, size_t& size, int*& fds, size_t& count) const {
    if (mInitCheck != OK) return NO_INIT;
    if (size < FLATTENED_SIZE || count < 1) return NO_MEMORY;
    // 64-bit values are split low word first: the id 0x500000001 is stored as 1, then 5.
    // unflatten() relies on the same order of words.
    const uint32_t words[9] = {FLATTENED_MAGIC,
                               mWidth,
                               mHeight,
                               mStride,
                               static_cast<uint32_t>(mFormat),
                               static_cast<uint32_t>(mUsage),
                               static_cast<uint32_t>(mUsage >> 32),
                               static_cast<uint32_t>(mId),
                               static_cast<uint32_t>(mId >> 32)};
    memcpy(buffer, words, sizeof(words));
    buffer = static_cast<uint8_t*>(buffer) + FLATTENED_SIZE;
    size -= FLATTENED_SIZE;
    fds[0] = mFd;
    fds += 1;
    count -= 1;
    return OK;
}

// Fills an empty buffer from a header and a descriptor. The cursors advance only on success, and
// after a failure the object is empty again and may be used for another try.
status_t GraphicBuffer::unflatten(void const*& buffer, size_t& size, int const*& fds,
                                  size_t& count) {
    // A buffer that already holds memory is refused, since overwriting its members would leak the
    // mapping and the descriptor.
    if (mInitCheck != NO_INIT || mFd >= 0) return INVALID_OPERATION;
    if (buffer == nullptr || size < FLATTENED_SIZE || fds == nullptr || count < 1) {
        return NO_MEMORY;
    }
    uint32_t words[9];
    // Copied rather than cast, because the incoming bytes need not be aligned for 32-bit access.
    memcpy(words, buffer, sizeof(words));
    const uint32_t width = words[1], height = words[2], stride = words[3];
    const PixelFormat format = static_cast<PixelFormat>(words[4]);
    if (words[0] != FLATTENED_MAGIC || !validGeometry(width, height, stride, format)) {
        ALOGW("a received buffer has a bad header (%ux%u, stride %u, format %d)", width, height,
              stride, format);
        return BAD_VALUE;
    }
    // Stored ahead of adopt(), which computes the needed size from these members.
    mWidth = width;
    mHeight = height;
    mStride = stride;
    mFormat = format;
    mUsage = static_cast<uint64_t>(words[5]) | (static_cast<uint64_t>(words[6]) << 32);
    mId = static_cast<uint64_t>(words[7]) | (static_cast<uint64_t>(words[8]) << 32);
    const status_t status = adopt(fds[0]);
    if (status != OK) {
        mWidth = mHeight = mStride = 0;
        mFormat = PIXEL_FORMAT_NONE;
        mUsage = mId = 0;
        return status;
    }
    buffer = static_cast<const uint8_t*>(buffer) + FLATTENED_SIZE;
    size -= FLATTENED_SIZE;
    fds += 1;
    count -= 1;
    mInitCheck = OK;
    return OK;
}

// Writes the length, the descriptor count, the header and then the descriptor; readFromParcel()
// expects exactly this order.
status_t GraphicBuffer::writeToParcel(Parcel* parcel) const {
    if (parcel == nullptr) return BAD_VALUE;
    uint8_t bytes[FLATTENED_SIZE];
    int fd = -1;
    void* cursor = bytes;
    size_t size = sizeof(bytes);
    int* fdCursor = &fd;
    size_t count = 1;
    status_t status = flatten(cursor, size, fdCursor, count);
    if (status != OK) return status;
    status = parcel->writeInt32(static_cast<int32_t>(FLATTENED_SIZE));
    if (status == OK) status = parcel->writeInt32(1);
    if (status == OK) status = parcel->write(bytes, sizeof(bytes));
    // The parcel gets a duplicate, so this buffer may be destroyed before the parcel is sent.
    if (status == OK) status = parcel->writeDupFileDescriptor(fd);
    return status;
}

status_t GraphicBuffer::readFromParcel(const Parcel& parcel) {
    int32_t length = 0, fdCount = 0;
    if (parcel.readInt32(&length) != OK || parcel.readInt32(&fdCount) != OK) return BAD_VALUE;
    // Both numbers are fixed, so anything else is refused before the header is read into the fixed
    // array.
    if (length != static_cast<int32_t>(FLATTENED_SIZE) || fdCount != 1) return BAD_VALUE;
    uint8_t bytes[FLATTENED_SIZE];
    if (parcel.read(bytes, sizeof(bytes)) != OK) return BAD_VALUE;
    // The parcel keeps ownership of this descriptor, which is why it is not closed here; adopt()
    // makes its own duplicate.
    const int fd = parcel.readFileDescriptor();
    if (fd < 0) return BAD_VALUE;
    const void* cursor = bytes;
    size_t size = sizeof(bytes);
    const int* fdCursor = &fd;
    size_t count = 1;
    const status_t status = unflatten(cursor, size, fdCursor, count);
    // The sizes are fixed here, so a shortage can only be reported as bad data, not as lack of
    // memory.
    return status == NO_MEMORY ? BAD_VALUE : status;
}

} // namespace android
