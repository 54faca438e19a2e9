// ImportTable: the objects of peer processes that this process holds
// proxies of. Each has a handle (what a BpBinder knows), the peer and the
// peer's id for it, how many times the peer has sent it (returned with the
// release, so a copy sent again meanwhile keeps the peer's object alive),
// the references that keep the entry (the proxy, and transit references
// while a received Parcel is being built), a dead flag and death links.
//
// Wire-independent bookkeeping, owned by the socket driver. Every
// operation takes the table's own lock and never calls out with it held:
// what must be sent or notified is handed back to the caller.
#ifndef ANDROID_BINDER_SOCKET_IMPORT_TABLE_H
#define ANDROID_BINDER_SOCKET_IMPORT_TABLE_H

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include <binder/BpBinder.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>

namespace android {

class ImportTable {
public:
    using PeerId = int;

    // A release the peer is owed: `count` references to its object `id`.
    struct Release {
        PeerId peer = 0;
        uint64_t id = 0;
        uint32_t count = 0;
    };

    // Handles start at 1: handle 0 is the context object.
    ImportTable() = default;

    // The peer sent (peer, id): its handle, with one transit reference for
    // the caller to give back with release() once the Parcel holds a proxy.
    int32_t receive(PeerId peer, uint64_t id) {
        Mutex::Autolock _l(mLock);
        auto found = mHandleOf.find(std::make_pair(peer, id));
        if (found != mHandleOf.end()) {
            Entry& entry = mEntries[found->second];
            entry.received++;
            entry.refs++;
            return found->second;
        }
        const int32_t handle = mNextHandle++;
        Entry& entry = mEntries[handle];
        entry.peer = peer;
        entry.id = id;
        entry.received = 1;
        entry.refs = 1;
        mHandleOf[std::make_pair(peer, id)] = handle;
        return handle;
    }

    // OK with the peer and id; BAD_VALUE for an unknown handle; DEAD_OBJECT
    // once the peer is gone (*peer still set).
    status_t lookup(int32_t handle, PeerId* peer, uint64_t* id) const {
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        if (it == mEntries.end()) return BAD_VALUE;
        *peer = it->second.peer;
        *id = it->second.id;
        return it->second.dead ? DEAD_OBJECT : OK;
    }

    bool isDead(int32_t handle) const {
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        return it != mEntries.end() && it->second.dead;
    }

    void acquire(int32_t handle) {
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        if (it != mEntries.end()) it->second.refs++;
    }

    // Drops one reference. When it was the last, the entry goes and, unless
    // its peer is dead, *out is the release owed: returns true then.
    bool release(int32_t handle, Release* out) {
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        if (it == mEntries.end() || it->second.refs == 0) return false;
        Entry& entry = it->second;
        if (--entry.refs != 0) return false;
        const bool owed = !entry.dead;
        out->peer = entry.peer;
        out->id = entry.id;
        out->count = entry.received;
        if (!entry.dead) mHandleOf.erase(std::make_pair(entry.peer, entry.id));
        mEntries.erase(it);
        return owed;
    }

    // OK; BAD_VALUE for an unknown handle; DEAD_OBJECT when already dead.
    status_t linkToDeath(int32_t handle, const wp<BpBinder>& proxy) {
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        if (it == mEntries.end()) return BAD_VALUE;
        if (it->second.dead) return DEAD_OBJECT;
        it->second.links.push_back(Link{proxy.unsafe_get(), proxy});
        return OK;
    }

    // The weak references withdrawn, to be let go of with no lock held.
    [[nodiscard]] std::vector<wp<BpBinder>> unlinkToDeath(int32_t handle, BpBinder* proxy) {
        std::vector<wp<BpBinder>> dropped;
        Mutex::Autolock _l(mLock);
        auto it = mEntries.find(handle);
        if (it == mEntries.end()) return dropped;
        std::vector<Link>& links = it->second.links;
        for (auto link = links.begin(); link != links.end();) {
            if (link->proxy == proxy) {
                dropped.push_back(std::move(link->ref));
                link = links.erase(link);
            } else {
                ++link;
            }
        }
        return dropped;
    }

    // `peer` is gone: each of its entries becomes dead (a later receive of
    // the same id cannot happen, as nothing more comes from it). Returns
    // the proxies still alive that asked to hear of it.
    [[nodiscard]] std::vector<sp<BpBinder>> peerDied(PeerId peer) {
        std::vector<sp<BpBinder>> notices;
        std::vector<wp<BpBinder>> links;
        Mutex::Autolock _l(mLock);
        for (auto& e : mEntries) {
            Entry& entry = e.second;
            if (entry.peer != peer || entry.dead) continue;
            entry.dead = true;
            mHandleOf.erase(std::make_pair(entry.peer, entry.id));
            for (Link& link : entry.links) {
                sp<BpBinder> proxy = link.ref.promote();
                if (proxy != nullptr) notices.push_back(std::move(proxy));
                links.push_back(std::move(link.ref));
            }
            entry.links.clear();
        }
        return notices;
    }

private:
    ImportTable(const ImportTable&) = delete;
    ImportTable& operator=(const ImportTable&) = delete;

    struct Link {
        BpBinder* proxy;  // identifies the link; never dereferenced
        wp<BpBinder> ref;
    };

    struct Entry {
        PeerId peer = 0;
        uint64_t id = 0;
        uint32_t received = 0;
        size_t refs = 0;
        bool dead = false;
        std::vector<Link> links;
    };

    mutable Mutex mLock;
    std::map<int32_t, Entry> mEntries GUARDED_BY(mLock);
    std::map<std::pair<PeerId, uint64_t>, int32_t> mHandleOf GUARDED_BY(mLock);
    int32_t mNextHandle GUARDED_BY(mLock) = 1;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_IMPORT_TABLE_H
