// WarmSources: what the service keeps of sources that sessions let go of,
// so that the next session over the same bytes starts where the last one
// stopped: the source (its descriptor), the frame grabber with its open
// demuxer, decoder and frame heaps, and the media description the probe
// made. A script that asks one file for frame after frame then pays the
// open, the probe and the decoder's run-up once.
//
// An entry is keyed by the file's identity as fstat gives it for the
// client's descriptor (device, inode, size, modification and change times)
// and the byte range; a file changed since (new bytes, a new time) has
// another key and is never served from what was kept. Entries leave after
// kIdleMs unused, and the oldest first whenever the estimated memory of all
// would pass kBudgetBytes. A taken entry belongs to its taker alone. An
// entry whose session wrote a clip gets a spare demuxer opened for it in
// the background, so that the next clip of the same bytes starts copying
// without opening one.
//
// One per process (shared()), never destroyed. Any thread may call it; its
// lock guards only the table and is never held while an entry is made or
// let go of. A thread of its own, started with the first entry and ended
// when the table is empty, lets go of entries that went idle.
#ifndef ANDROID_MEDIA_WARM_SOURCES_H
#define ANDROID_MEDIA_WARM_SOURCES_H

#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <thread>
#include <vector>

#include <media/MediaCaptureTypes.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "FrameGrabber.h"
#include "MediaSource.h"

namespace android {

class WarmSources {
public:
    // Entries unused for this long are let go of.
    static constexpr int kIdleMs = 10000;
    // The estimated memory of all entries together stays at or below this.
    static constexpr int64_t kBudgetBytes = int64_t(256) << 20;

    struct Key {
        dev_t device = 0;
        ino_t inode = 0;
        int64_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        int64_t offset = 0;  // the source's range in the file
        int64_t length = 0;
        bool operator==(const Key& o) const;
    };
    // The key of [offset, offset + length) of `fd` (the caller keeps fd).
    // False when fstat fails.
    static bool keyOf(int fd, int64_t offset, int64_t length, Key* out);

    struct Entry {
        sp<MediaSource> source;
        // The flag the grabber's demuxer was opened with; false again once
        // kept, for its next owner to set when it gives up.
        MediaSource::CancelFlag cancel;
        std::unique_ptr<FrameGrabber> grabber;  // may be null
        bool described = false;  // `info` holds the probe's description
        CaptureMediaInfo info;
        // Positions (ms) from which the stream check found the stream to
        // decode: the same bytes decode the same again.
        std::vector<int64_t> decodesFrom;
        // A demuxer over the source whose streams were found and that was
        // never read, for the next clip (ClipWriter takes no other); null
        // for none. With `clips`, one is opened for the entry while it is
        // kept, on the reaper's thread, once the last was used.
        InputFormatPtr spare;
        bool clips = false;
    };

    struct Stats {
        int64_t hits = 0;     // takes that found an entry
        int64_t misses = 0;   // takes that found none
        int64_t kept = 0;     // entries put
        int64_t evicted = 0;  // let go of for the budget or idleness
        int64_t bytes = 0;    // estimated memory of the entries now
        size_t entries = 0;
    };

    static WarmSources& shared();

    WarmSources(int64_t budgetBytes, int idleMs);
    ~WarmSources();
    WarmSources(const WarmSources&) = delete;
    WarmSources& operator=(const WarmSources&) = delete;

    // Takes the entry kept under `key` into *out; false (a miss) when there
    // is none.
    bool take(const Key& key, Entry* out);
    // Keeps `entry` under `key`, replacing one kept there before. Takes
    // ownership; an entry larger than the whole budget is let go of at once.
    void put(const Key& key, Entry entry);
    // Lets go of every entry (tests, and a service asked to free memory).
    void clear();
    Stats stats() const;

private:
    struct Slot {
        Key key;
        Entry entry;
        int64_t bytes = 0;
        nsecs_t lastUse = 0;
    };

    void reaperLoop();
    // Opens a spare demuxer for one entry that wants one, with the lock
    // released meanwhile; false when none wants one.
    bool refillOne_l() REQUIRES(mLock);
    // Moves the slots past the budget or idle into *gone, oldest first.
    void trim_l(nsecs_t now, std::vector<Slot>* gone) REQUIRES(mLock);

    // Constant after construction.
    const int64_t mBudgetBytes;
    const nsecs_t mIdleNs;

    mutable Mutex mLock;
    Condition mCond;
    std::vector<Slot> mSlots GUARDED_BY(mLock);  // oldest use first
    Stats mStats GUARDED_BY(mLock);
    bool mReaping GUARDED_BY(mLock) = false;
    bool mQuit GUARDED_BY(mLock) = false;
    std::thread mReaper GUARDED_BY(mLock);
};

}  // namespace android

#endif  // ANDROID_MEDIA_WARM_SOURCES_H
