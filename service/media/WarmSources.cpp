// Parks released sources in a table sorted by last use and hands them back on a matching key.
// put() appends an entry, trims the front and starts a reaper thread if none runs; take() moves an
// entry out and erases its slot. The reaper opens spare demuxers, evicts idle slots and sleeps
// until the front one expires. Slots being dropped are first moved into local vectors, so their
// destructors run after mLock is released.
#define LOG_TAG "WarmSources"

#include "WarmSources.h"

#include <sys/stat.h>

#include <algorithm>

#include <log/log.h>

namespace android {

namespace {

// Widened before multiplying, so the product is 64-bit even where time_t is 32 bits.
int64_t nsOf(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

// The change time also catches a file rewritten and then given its old modification time back.
bool WarmSources::Key::operator==(const Key& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs && offset == o.offset && length == o.length;
}

bool WarmSources::keyOf(int fd, int64_t offset, int64_t length, Key* out) {
    struct stat st = {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    out->device = st.st_dev;
    out->inode = st.st_ino;
    out->size = st.st_size;
    out->mtimeNs = nsOf(st.st_mtim);
    out->ctimeNs = nsOf(st.st_ctim);
    out->offset = offset;
    out->length = length;
    return true;
}

WarmSources& WarmSources::shared() {
    // Never destroyed: sessions may hand entries over while the process
    // exits, and the reaper may still run then.
    static WarmSources* const sources = new WarmSources(kBudgetBytes, kIdleMs);
    return *sources;
}

// The cast comes first because 10000 ms is 10,000,000,000 ns, too large for a 32-bit int.
WarmSources::WarmSources(int64_t budgetBytes, int idleMs)
    : mBudgetBytes(budgetBytes), mIdleNs(nsecs_t(idleMs) * 1000000) {}

WarmSources::~WarmSources() {
    std::thread reaper;
    std::vector<Slot> gone;
    {
        Mutex::Autolock _l(mLock);
        mQuit = true;
        mCond.broadcast();
        // Moved out so the join happens without mLock, which the reaper needs to leave its loop.
        // An openDemuxer() in progress is waited for.
        reaper = std::move(mReaper);
        gone.swap(mSlots);
    }
    if (reaper.joinable()) reaper.join();
}

bool WarmSources::take(const Key& key, Entry* out) {
    Mutex::Autolock _l(mLock);
    for (auto it = mSlots.begin(); it != mSlots.end(); ++it) {
        if (it->key == key) {
            *out = std::move(it->entry);
            mStats.bytes -= it->bytes;
            mSlots.erase(it);
            mStats.hits++;
            mStats.entries = mSlots.size();
            return true;
        }
    }
    mStats.misses++;
    return false;
}

void WarmSources::put(const Key& key, Entry entry) {
    if (entry.source == nullptr) return;
    if (entry.cancel != nullptr) entry.cancel->store(false);
    if (entry.grabber != nullptr) entry.grabber->park();
    Slot slot;
    slot.key = key;
    // Measured once and stored, so removal subtracts exactly what was added. A spare demuxer is
    // not counted.
    slot.bytes = entry.grabber != nullptr ? int64_t(entry.grabber->memoryBytes()) : 0;
    slot.entry = std::move(entry);
    slot.lastUse = systemTime();
    std::vector<Slot> gone;
    std::thread finished;
    {
        Mutex::Autolock _l(mLock);
        for (auto it = mSlots.begin(); it != mSlots.end(); ++it) {
            if (it->key == key) {
                mStats.bytes -= it->bytes;
                gone.push_back(std::move(*it));
                mSlots.erase(it);
                break;
            }
        }
        mSlots.push_back(std::move(slot));
        mStats.bytes += mSlots.back().bytes;
        mStats.kept++;
        // Runs after the append, so the new entry counts too: with a budget of 100 and slots of 60
        // and 30, adding 50 makes 140, and dropping the 60 leaves 80.
        trim_l(mSlots.back().lastUse, &gone);
        mStats.entries = mSlots.size();
        if (!mSlots.empty() && !mReaping) {
            // The reaper of an earlier run has left its loop; it is joined
            // here before another starts.
            finished = std::move(mReaper);
            // Set under the lock, so a concurrent put() cannot start a second reaper. The old
            // handle had to be moved out first, since assigning to a joinable std::thread
            // terminates the process.
            mReaping = true;
            mReaper = std::thread([this] { reaperLoop(); });
        }
        mCond.broadcast();
    }
    if (finished.joinable()) finished.join();
    // `gone` lets go of its sources and grabbers here, outside the lock.
}

void WarmSources::trim_l(nsecs_t now, std::vector<Slot>* gone) {
    // mSlots is in order of last use, oldest first.
    while (!mSlots.empty() && (mStats.bytes > mBudgetBytes || now - mSlots.front().lastUse >= mIdleNs)) {
        mStats.bytes -= mSlots.front().bytes;
        mStats.evicted++;
        gone->push_back(std::move(mSlots.front()));
        mSlots.erase(mSlots.begin());
    }
}

void WarmSources::reaperLoop() {
    Mutex::Autolock _l(mLock);
    while (!mQuit && !mSlots.empty()) {
        if (refillOne_l()) continue;
        std::vector<Slot> gone;
        const nsecs_t now = systemTime();
        trim_l(now, &gone);
        mStats.entries = mSlots.size();
        if (!gone.empty()) {
            ALOGV("let go of %zu idle sources", gone.size());
            mLock.unlock();
            gone.clear();
            // Retaken because the loop and the Autolock destructor both expect it held.
            mLock.lock();
            continue;
        }
        if (mSlots.empty()) break;
        // trim_l() left only slots younger than mIdleNs, so the wait is positive: last used 4 s
        // ago with a 10 s limit sleeps 6 s. A put() wakes it early to look for a spare to open.
        mCond.waitRelative(mLock, mSlots.front().lastUse + mIdleNs - now);
    }
    // Cleared under the same lock hold that saw the table empty, so a later put() knows to start a
    // new thread.
    mReaping = false;
}

bool WarmSources::refillOne_l() {
    for (const Slot& slot : mSlots) {
        if (!slot.entry.clips || slot.entry.spare != nullptr || slot.entry.source == nullptr) continue;
        // Copies, because `slot` may dangle once the lock is released.
        const Key key = slot.key;
        const sp<MediaSource> source = slot.entry.source;
        const MediaSource::CancelFlag cancel = slot.entry.cancel;
        InputFormatPtr spare;
        mLock.unlock();
        const int err = source->openDemuxer(&spare, cancel);
        mLock.lock();
        for (Slot& still : mSlots) {
            // The key alone is not enough: the entry may have been taken and another source put
            // under the same key meanwhile.
            if (still.key == key && still.entry.source == source && still.entry.spare == nullptr) {
                if (err < 0) {
                    // Otherwise the reaper would pick this entry again at once and spin without
                    // sleeping.
                    still.entry.clips = false;  // it opened before; no retry
                } else {
                    still.entry.spare = std::move(spare);
                }
                return true;
            }
        }
        // Taken meanwhile: `spare` closes here, which reads nothing.
        mLock.unlock();
        spare.reset();
        mLock.lock();
        return true;
    }
    return false;
}

void WarmSources::clear() {
    std::vector<Slot> gone;
    {
        Mutex::Autolock _l(mLock);
        gone.swap(mSlots);
        mStats.bytes = 0;
        mStats.entries = 0;
        // Wakes the reaper, which finds the table empty and ends.
        mCond.broadcast();
    }
}

WarmSources::Stats WarmSources::stats() const {
    Mutex::Autolock _l(mLock);
    return mStats;
}

}  // namespace android
