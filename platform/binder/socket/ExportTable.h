// ExportTable: the objects of this process that one peer has been sent,
// by the id that peer knows them by, with the count of copies sent and not
// yet released; the counterpart of ImportTable on the owner's side. A
// release carries the count it releases, so a copy sent again while a
// release was on its way keeps the object.
//
// Wire-independent bookkeeping, one per peer, owned by the peer's record in
// the socket driver. Thread-safe: its own lock, never held while anything
// is called; objects that go are handed back to be dropped with no lock
// held.
#ifndef ANDROID_BINDER_SOCKET_EXPORT_TABLE_H
#define ANDROID_BINDER_SOCKET_EXPORT_TABLE_H

#include <stdint.h>

#include <map>
#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>

namespace android {

class ExportTable {
public:
    ExportTable() = default;

    // Counts one more copy of `object` sent: its id (a new one the first
    // time); 0 once the table is closed (the peer is gone).
    uint64_t add(const sp<IBinder>& object);

    // Drops `count` references to export `id`. False when the peer does not
    // hold that many (nothing changes then). The object, when it goes, is
    // moved to *dropped for the caller to let go of.
    bool release(uint64_t id, uint64_t count, sp<IBinder>* dropped);

    // The object of export `id`: OK (null when it was released and has gone
    // since); NAME_NOT_FOUND for an id never given to this peer.
    status_t find(uint64_t id, sp<IBinder>* object);

    // The peer is gone: no more exports. What it held is handed back.
    void close(std::vector<sp<IBinder>>* held, std::vector<wp<IBinder>>* released);

private:
    ExportTable(const ExportTable&) = delete;
    ExportTable& operator=(const ExportTable&) = delete;

    struct Export {
        sp<IBinder> object;
        uint64_t count;  // copies sent and not yet released
    };

    Mutex mLock;
    bool mClosed GUARDED_BY(mLock) = false;
    std::map<uint64_t, Export> mExports GUARDED_BY(mLock);
    std::map<const IBinder*, uint64_t> mIds GUARDED_BY(mLock);
    uint64_t mNextId GUARDED_BY(mLock) = 1;
    // Exports the peer has released. A message of the peer that names one
    // may still be on its way on another connection than the release (the
    // peer sent it back, then let go), so such an id still finds its object
    // while something here keeps it alive.
    std::map<uint64_t, wp<IBinder>> mReleased GUARDED_BY(mLock);
    size_t mPruneAt GUARDED_BY(mLock) = 64;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_EXPORT_TABLE_H
