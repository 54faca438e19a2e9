// ClipOutput: the output descriptor of a capture seen as a media library
// I/O context that writes (and, where the descriptor allows, seeks) with
// positional writes, starting at the descriptor's offset when the capture
// began. The descriptor's own file offset is never moved, so the
// application that handed it over sees it unchanged. Its buffer holds
// 1 MiB; into a regular file, writeback to the disk is started every few
// MiB as the file grows (never waited for).
//
// Owned by the one capture that writes through it (not shared, not
// thread-safe); it does not own the descriptor, which must outlive it.
#ifndef ANDROID_SERVICE_CLIP_OUTPUT_H
#define ANDROID_SERVICE_CLIP_OUTPUT_H

#include <stdint.h>

#include <vector>

#include <utils/Errors.h>

struct AVIOContext;

namespace android {

class ClipOutput {
public:
    // What a descriptor allows, from its access mode and whether it seeks.
    // BAD_VALUE for a descriptor that is not open for writing (or is open
    // for appending, where positional writes land at the end).
    static status_t check(int fd, bool* seekable);

    explicit ClipOutput(int fd);
    ~ClipOutput();
    ClipOutput(const ClipOutput&) = delete;
    ClipOutput& operator=(const ClipOutput&) = delete;

    // Makes the I/O context. BAD_VALUE as check(); NO_MEMORY.
    status_t open();
    AVIOContext* context() const { return mContext; }
    bool seekable() const { return mSeekable; }

    // The first write error (a negative errno-based media library code), 0
    // when every write succeeded.
    int writeError() const { return mWriteError; }

    // Ends the output at what was written: for a regular file, cuts away
    // whatever an earlier, longer content left after it. `keep` false cuts
    // it back to nothing (a capture that failed leaves no half file).
    void finish(bool keep);

    // Reads `size` bytes at `pos` of what was written, for a small fix-up
    // of a written header. False when they cannot be read.
    // From now on keeps a copy of every byte written at `pos` or later, so
    // that a header the muxer writes last can be read back and mended even
    // through a descriptor open for writing only.
    void recordFrom(int64_t pos);
    const std::vector<uint8_t>& recorded() const { return mRecorded; }
    int64_t recordedFrom() const { return mRecordFrom; }
    // Overwrites `size` bytes at `pos`, inside what was written. False when
    // that fails or lies outside.
    bool writeAt(int64_t pos, const void* data, int size);
    int64_t size() const { return mSize; }

private:
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void record(int64_t pos, const uint8_t* buf, int size);
    void startWriteback();

    const int mFd;
    int64_t mBase = 0;  // the descriptor's offset when the capture began
    int64_t mPos = 0;   // relative to mBase
    int64_t mSize = 0;  // the end of what was written, relative to mBase
    bool mSeekable = false;
    bool mRegular = false;
    bool mWriteback = false;  // writeback is started as the file grows
    int64_t mWrittenBack = 0;  // writeback started up to here, relative to mBase
    int mWriteError = 0;
    int64_t mRecordFrom = -1;
    std::vector<uint8_t> mRecorded;
    AVIOContext* mContext = nullptr;
};

} // namespace android

#endif // ANDROID_SERVICE_CLIP_OUTPUT_H
