/*
 * Keeps local objects alive under ids that start at 1 and are never reused, with mExports and mIds
 * as two views of the same live set. add() counts copies sent and release() subtracts them; at
 * zero the object leaves both maps and only a weak reference stays in mReleased, where find() can
 * still reach it. close() empties all three maps, after which add() gives 0 and release() accepts
 * any id.
 */
#include "ExportTable.h"

namespace android {

uint64_t ExportTable::add(const sp<IBinder>& object) {
    Mutex::Autolock _l(mLock);
    if (mClosed) return 0;
    auto found = mIds.find(object.get());
    if (found != mIds.end()) {
        mExports[found->second].count++;
        return found->second;
    }
    const uint64_t id = mNextId++;
    mExports[id] = Export{object, 1};
    mIds[object.get()] = id;
    return id;
}

bool ExportTable::release(uint64_t id, uint64_t count, sp<IBinder>* dropped) {
    Mutex::Autolock _l(mLock);
    // A peer already gone holds nothing here any more.
    if (mClosed) return true;
    auto it = mExports.find(id);
    if (it == mExports.end() || it->second.count < count) return false;
    it->second.count -= count;
    if (it->second.count != 0) return true;
    *dropped = std::move(it->second.object);
    // mIds is keyed by raw address, so the key goes while *dropped still keeps the object alive;
    // left behind, it could match a later object at the same address.
    mIds.erase(dropped->get());
    mExports.erase(it);
    if (mReleased.size() >= mPruneAt) {
        for (auto r = mReleased.begin(); r != mReleased.end();) {
            if (r->second.promote() == nullptr) {
                r = mReleased.erase(r);
            } else {
                ++r;
            }
        }
        // Makes full walks rare: with 100 survivors the next one waits for 264 entries.
        mPruneAt = 2 * mReleased.size() + 64;
    }
    mReleased[id] = *dropped;
    return true;
}

status_t ExportTable::find(uint64_t id, sp<IBinder>* object) {
    Mutex::Autolock _l(mLock);
    auto it = mExports.find(id);
    if (it != mExports.end()) {
        *object = it->second.object;
        return OK;
    }
    if (id == 0 || id >= mNextId) return NAME_NOT_FOUND;
    auto r = mReleased.find(id);
    *object = r != mReleased.end() ? r->second.promote() : nullptr;
    return OK;
}

void ExportTable::close(std::vector<sp<IBinder>>* held, std::vector<wp<IBinder>>* released) {
    Mutex::Autolock _l(mLock);
    mClosed = true;
    for (auto& entry : mExports) held->push_back(std::move(entry.second.object));
    for (auto& entry : mReleased) released->push_back(std::move(entry.second));
    mExports.clear();
    mIds.clear();
    mReleased.clear();
}

} // namespace android
