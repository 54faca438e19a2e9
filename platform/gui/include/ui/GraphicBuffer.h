// GraphicBuffer: the pixels of one frame, in a memfd that the process that
// allocates it and every process it is sent to map. The queue's consumer
// end allocates buffers; producers receive them through requestBuffer().
//
// Owned through strong pointers. Immutable once made (or once unflattened
// into an empty one), and mapped for its whole life, so any thread may use
// it; the mapping and the descriptor go with the last reference.
//
// The memory is sealed against shrinking and growing before it is shared,
// so that nobody can pull pages from under a mapping. A buffer received
// from a peer is checked before it is mapped: a regular file with both
// seals, at least stride x height x bytesPerPixel(format) bytes, 1 to
// MAX_DIMENSION pixels on each side, stride >= width, a format this host
// allocates. Anything else is refused with BAD_VALUE, so a lying peer can
// neither crash the receiver nor make it write past the memory.
#ifndef ANDROID_UI_GRAPHIC_BUFFER_H
#define ANDROID_UI_GRAPHIC_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <hardware/gralloc.h>
#include <ui/PixelFormat.h>
#include <ui/Rect.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class Parcel;

class GraphicBuffer : public virtual RefBase {
public:
    enum {
        USAGE_SW_READ_NEVER = GRALLOC_USAGE_SW_READ_NEVER,
        USAGE_SW_READ_RARELY = GRALLOC_USAGE_SW_READ_RARELY,
        USAGE_SW_READ_OFTEN = GRALLOC_USAGE_SW_READ_OFTEN,
        USAGE_SW_READ_MASK = GRALLOC_USAGE_SW_READ_MASK,
        USAGE_SW_WRITE_NEVER = GRALLOC_USAGE_SW_WRITE_NEVER,
        USAGE_SW_WRITE_RARELY = GRALLOC_USAGE_SW_WRITE_RARELY,
        USAGE_SW_WRITE_OFTEN = GRALLOC_USAGE_SW_WRITE_OFTEN,
        USAGE_SW_WRITE_MASK = GRALLOC_USAGE_SW_WRITE_MASK,
    };

    // The largest width, height or stride a buffer may have.
    static constexpr uint32_t MAX_DIMENSION = 16384;
    // The flattened form: this many bytes (nine uint32: magic, width,
    // height, stride, format, usage low and high, id low and high) and one
    // descriptor, the memfd.
    static constexpr uint32_t FLATTENED_MAGIC = 0x47424d46;  // 'GBMF'
    static constexpr size_t FLATTENED_SIZE = 9 * sizeof(uint32_t);

    // An empty buffer (initCheck() NO_INIT), to unflatten or read into.
    GraphicBuffer();
    // Allocates width x height pixels of `format` (rows of getStride()
    // pixels). initCheck() tells whether it worked: BAD_VALUE for a size or
    // format out of range, NO_MEMORY when the memory cannot be had.
    GraphicBuffer(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                  uint32_t inLayerCount, uint64_t inUsage,
                  std::string requestorName = "<Unknown>");
    GraphicBuffer(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat, uint64_t inUsage);

    status_t initCheck() const { return mInitCheck; }

    uint32_t getWidth() const { return mWidth; }
    uint32_t getHeight() const { return mHeight; }
    uint32_t getStride() const { return mStride; }
    uint64_t getUsage() const { return mUsage; }
    PixelFormat getPixelFormat() const { return mFormat; }
    uint32_t getLayerCount() const { return 1; }
    Rect getBounds() const { return Rect(mWidth, mHeight); }
    // Unique in this process for buffers it allocated; a received buffer
    // keeps its sender's id.
    uint64_t getId() const { return mId; }
    // Whether this buffer has the given size, format and every usage bit.
    bool needsReallocation(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                           uint32_t inLayerCount, uint64_t inUsage) const;

    // The first pixel, for reading and (with a SW_WRITE bit in inUsage)
    // writing. BAD_VALUE for a rectangle outside the buffer or a null
    // vaddr; INVALID_OPERATION for an empty buffer, or for writing into
    // memory that its sender sealed against writes. The pointer stays
    // valid while the buffer lives; unlock() only ends the access.
    status_t lock(uint32_t inUsage, void** vaddr);
    status_t lock(uint32_t inUsage, const Rect& rect, void** vaddr);
    status_t unlock();

    // --- flattening, for binder ---------------------------------------------
    size_t getFlattenedSize() const { return FLATTENED_SIZE; }
    size_t getFdCount() const { return 1; }
    // Writes the flattened form and the descriptor (still this buffer's;
    // the caller duplicates it to send it) and advances the cursors.
    // NO_MEMORY when size or count is too small, NO_INIT for an empty buffer.
    status_t flatten(void*& buffer, size_t& size, int*& fds, size_t& count) const;
    // Reads a flattened buffer into this empty one, after the checks above;
    // the descriptor stays the caller's (the buffer maps a duplicate).
    // BAD_VALUE for anything that does not hold, NO_MEMORY when too few
    // bytes or descriptors are given, INVALID_OPERATION when this buffer is
    // not empty.
    status_t unflatten(void const*& buffer, size_t& size, int const*& fds, size_t& count);

    // The Parcel form: int32 byte count, int32 descriptor count, the
    // flattened bytes, then the descriptor (the Parcel owns a duplicate).
    status_t writeToParcel(Parcel* parcel) const;
    // As unflatten, from what writeToParcel wrote; BAD_VALUE for anything
    // else.
    status_t readFromParcel(const Parcel& parcel);

protected:
    ~GraphicBuffer() override;

private:
    GraphicBuffer(const GraphicBuffer&) = delete;
    GraphicBuffer& operator=(const GraphicBuffer&) = delete;

    status_t allocate(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat,
                      uint64_t inUsage, const std::string& name);
    // Maps `fd` (kept by the caller) after checking it against the fields;
    // adopts a duplicate on success.
    status_t adopt(int fd);
    void release();

    // Fixed once initCheck() is OK.
    status_t mInitCheck;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mStride;
    PixelFormat mFormat;
    uint64_t mUsage;
    uint64_t mId;
    int mFd;
    void* mBase;
    size_t mSize;
    bool mWritable;
};

} // namespace android

#endif // ANDROID_UI_GRAPHIC_BUFFER_H
