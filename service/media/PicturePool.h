// PicturePool: the memory of decoded pictures, shared by the decoders of the
// process. The planes a decoder lets go of serve the next decoder that asks
// for planes of the same size, in the same capture or another, instead of
// being mapped afresh and faulted in page by page for every decoder a new
// capture opens. A plane handed to another user (a grabber and the decoders
// it opens, say) than the one that last wrote it is zeroed first, as a fresh
// one is, so a capture never sees what another decoded; a user's own planes
// come back to it as they were, as with the pool each decoder keeps by
// default.
//
// Planes nobody uses are kept only up to the pool's byte bound (the rest go
// back to the system at once), and all of them go back once the pool has
// not been used for its idle time, so the service shrinks back after its
// captures end.
//
// One per process (shared()), never destroyed; tests may make their own.
// Any thread may call it: decoders ask for planes on their own threads
// (frame threads), and a plane comes back on whichever thread lets go of
// the last frame over it. Its lock guards only the lists and is never held
// while memory is zeroed or freed. A thread of its own, started when a
// plane is kept and ended when none is left, lets go of them when idle.
#ifndef ANDROID_MEDIA_PICTURE_POOL_H
#define ANDROID_MEDIA_PICTURE_POOL_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace android {

class PicturePool {
public:
    // Unused planes kept at most, in bytes (some ten 1080p pictures).
    static constexpr size_t kMaxIdleBytes = size_t(32) << 20;
    // Unused planes go back to the system once no plane was asked for or
    // let go of for this long.
    static constexpr int kIdleMs = 3000;

    // One user of the pool (a frame grabber, say): the decoders attached
    // through it take their planes from the pool, and the planes they
    // wrote come back to them unzeroed. Owned by the user; it must outlive
    // every decoder attached through it (the frames they made may outlive
    // both: a plane goes back to the pool, not to its user). Used on the
    // threads of its decoders.
    class User {
    public:
        explicit User(PicturePool& pool = shared());
        User(const User&) = delete;
        User& operator=(const User&) = delete;

        // Makes `decoder` (allocated, not yet opened) take the planes of
        // its video pictures from the pool: sets its get_buffer2 and its
        // opaque, which nobody else may use then. Codecs that cannot decode
        // into memory of the caller's, and pixel formats with a palette, of
        // bits or of hardware, keep FFmpeg's own buffers.
        void attach(AVCodecContext* decoder) const;

    private:
        friend class PicturePool;
        PicturePool& mPool;
        const uint64_t mId;
    };

    static PicturePool& shared();

    PicturePool(size_t maxIdleBytes, int idleMs);
    // Only once every plane it handed out has come back.
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    struct Stats {
        int64_t fresh = 0;     // planes allocated
        int64_t reused = 0;    // planes handed out again
        int64_t zeroed = 0;    // of those, planes another user had written
        size_t idleBytes = 0;  // kept unused now
        size_t idlePlanes = 0;
        size_t outPlanes = 0;  // handed out and not yet back
    };
    Stats stats() const;
    // Lets go of every unused plane now.
    void clear();

private:
    struct Plane;

    static int getBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);
    static void release(void* opaque, uint8_t* data);
    // A buffer over a plane of `size` bytes for user `owner`; null when out
    // of memory.
    AVBufferRef* get(size_t size, uint64_t owner);
    void giveBack(Plane* plane);
    void reaperLoop();
    static void freePlanes(std::vector<Plane*>* planes);

    // Constant after construction.
    const size_t mMaxIdleBytes;
    const nsecs_t mIdleNs;

    mutable Mutex mLock;
    Condition mCond;
    std::vector<Plane*> mIdle GUARDED_BY(mLock);  // the latest given back last
    Stats mStats GUARDED_BY(mLock);
    nsecs_t mLastUse GUARDED_BY(mLock) = 0;
    bool mReaping GUARDED_BY(mLock) = false;
    bool mQuit GUARDED_BY(mLock) = false;
    std::atomic<uint64_t> mNextUser{1};
};

}  // namespace android

#endif  // ANDROID_MEDIA_PICTURE_POOL_H
