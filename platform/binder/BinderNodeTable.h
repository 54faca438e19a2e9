// BinderNodeTable: the wire-independent bookkeeping of a binder driver:
// the nodes (objects reachable through a handle), the process that owns
// each, how many references keep it, whether it is dead, and which proxies
// asked to hear of its death. It knows nothing of how Parcels travel.
//
// Owned by one driver: the loopback keeps one table for all its simulated
// processes (the socket transport, whose objects live in real processes,
// keeps an ImportTable and per-peer exports instead). Every operation may be
// called from any thread: each takes the table's own lock and never calls
// out with it held. What must be released or notified is handed back to
// the caller, which lets it go with no lock held.
#ifndef ANDROID_BINDER_NODE_TABLE_H
#define ANDROID_BINDER_NODE_TABLE_H

#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include <binder/BpBinder.h>
#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/Mutex.h>

namespace android {

class BinderNodeTable {
public:
    // Identifies the process that owns a node (a simulated process of the
    // loopback, or a peer of a real transport).
    using Owner = int;

    // A death notice due: `proxy`->sendObituary() on a binder thread of
    // `linker`. The proxy is held strongly so the notice reaches it.
    struct DeathNotice {
        Owner linker;
        sp<BpBinder> proxy;
    };

    // What a process's death leaves for the caller to let go of and to
    // deliver, with no lock held.
    struct Remains {
        std::vector<sp<IBinder>> objects;
        std::vector<DeathNotice> notices;
    };

    BinderNodeTable() = default;

    // Makes handle 0 (the context object) for `object`, owned by `owner`.
    // Unlike other nodes it stays while no proxy refers to it.
    void setContextObject(Owner owner, const sp<IBinder>& object) {
        Mutex::Autolock _l(mLock);
        Node& node = mNodes[0];
        node.owner = owner;
        node.object = object;
        node.pinned = true;
        node.dead = mDeadOwners.count(owner) != 0;
        if (!node.dead) mHandleOf[object.get()] = 0;
    }

    // The owner and object of `handle`. OK; BAD_VALUE for an unknown
    // handle; DEAD_OBJECT once its owner has died (*owner is still set).
    status_t lookup(int32_t handle, Owner* owner, sp<IBinder>* object) const {
        Mutex::Autolock _l(mLock);
        auto it = mNodes.find(handle);
        if (it == mNodes.end()) return BAD_VALUE;
        *owner = it->second.owner;
        if (it->second.dead) return DEAD_OBJECT;
        *object = it->second.object;
        return OK;
    }

    // The handle of `object` (a local object on its way out of a process),
    // with one transit reference that the caller returns with release()
    // once the receiver holds a proxy of its own. A node is made when the
    // object has none, owned by `newOwner`; *owner receives the node's
    // owner. A node made for an owner that has died is dead at once.
    int32_t exportObject(const sp<IBinder>& object, Owner newOwner, Owner* owner) {
        Mutex::Autolock _l(mLock);
        auto found = mHandleOf.find(object.get());
        if (found != mHandleOf.end()) {
            Node& node = mNodes[found->second];
            node.refs++;
            *owner = node.owner;
            return found->second;
        }
        const int32_t handle = mNextHandle++;
        Node& node = mNodes[handle];
        node.owner = newOwner;
        node.refs = 1;
        node.dead = mDeadOwners.count(newOwner) != 0;
        if (!node.dead) {
            node.object = object;
            mHandleOf[object.get()] = handle;
        }
        *owner = newOwner;
        return handle;
    }

    // One more / one less reference (a proxy or a transit reference) to
    // `handle`; unknown handles are ignored. When the last goes, the node
    // is dropped and its object returned, for the caller to let go of.
    void acquire(int32_t handle) {
        Mutex::Autolock _l(mLock);
        auto it = mNodes.find(handle);
        if (it != mNodes.end()) it->second.refs++;
    }
    [[nodiscard]] sp<IBinder> release(int32_t handle) {
        sp<IBinder> dropped;
        Mutex::Autolock _l(mLock);
        auto it = mNodes.find(handle);
        if (it == mNodes.end() || it->second.refs == 0) return dropped;
        Node& node = it->second;
        if (--node.refs != 0 || node.pinned) return dropped;
        dropped = std::move(node.object);
        if (dropped != nullptr) mHandleOf.erase(dropped.get());
        mNodes.erase(it);
        return dropped;
    }

    // Records that `proxy` (held weakly) wants to hear of the death of
    // `handle`, on a binder thread of `linker`. OK; BAD_VALUE for an
    // unknown handle; DEAD_OBJECT when the node is already dead.
    status_t linkToDeath(int32_t handle, Owner linker, const wp<BpBinder>& proxy) {
        Mutex::Autolock _l(mLock);
        auto it = mNodes.find(handle);
        if (it == mNodes.end()) return BAD_VALUE;
        if (it->second.dead) return DEAD_OBJECT;
        it->second.links.push_back(DeathLink{linker, proxy.unsafe_get(), proxy});
        return OK;
    }

    // Withdraws the links of `proxy` to `handle`. The weak references are
    // returned so that they go with no lock held.
    [[nodiscard]] std::vector<wp<BpBinder>> unlinkToDeath(int32_t handle, BpBinder* proxy) {
        std::vector<wp<BpBinder>> dropped;
        Mutex::Autolock _l(mLock);
        auto it = mNodes.find(handle);
        if (it == mNodes.end()) return dropped;
        std::vector<DeathLink>& links = it->second.links;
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

    // `owner` has died: each of its nodes becomes dead, loses its object
    // and its links. Returns the objects and the death notices due (for
    // proxies still alive). Later nodes of this owner are dead from the
    // start.
    [[nodiscard]] Remains ownerDied(Owner owner) {
        Remains remains;
        std::vector<wp<BpBinder>> links;
        {
            Mutex::Autolock _l(mLock);
            mDeadOwners.insert(owner);
            for (auto& entry : mNodes) {
                Node& node = entry.second;
                if (node.owner != owner || node.dead) continue;
                node.dead = true;
                if (node.object != nullptr) {
                    mHandleOf.erase(node.object.get());
                    remains.objects.push_back(std::move(node.object));
                    node.object.clear();
                }
                for (DeathLink& link : node.links) {
                    sp<BpBinder> proxy = link.ref.promote();
                    if (proxy != nullptr) {
                        remains.notices.push_back(DeathNotice{link.linker, std::move(proxy)});
                    }
                    links.push_back(std::move(link.ref));
                }
                node.links.clear();
            }
        }
        return remains;
    }

    bool isOwnerDead(Owner owner) const {
        Mutex::Autolock _l(mLock);
        return mDeadOwners.count(owner) != 0;
    }

private:
    BinderNodeTable(const BinderNodeTable&) = delete;
    BinderNodeTable& operator=(const BinderNodeTable&) = delete;

    struct DeathLink {
        Owner linker;
        BpBinder* proxy;  // identifies the link; never dereferenced
        wp<BpBinder> ref;
    };

    struct Node {
        Owner owner = 0;
        // Null once the node is dead.
        sp<IBinder> object;
        // Proxies and transit references.
        size_t refs = 0;
        bool dead = false;
        // The context object outlives its proxies.
        bool pinned = false;
        std::vector<DeathLink> links;
    };

    mutable Mutex mLock;
    std::map<int32_t, Node> mNodes GUARDED_BY(mLock);
    // One object, one handle. The node's strong reference keeps the address
    // from being reused while it is a key here.
    std::map<const IBinder*, int32_t> mHandleOf GUARDED_BY(mLock);
    std::set<Owner> mDeadOwners GUARDED_BY(mLock);
    int32_t mNextHandle GUARDED_BY(mLock) = 1;
};

} // namespace android

#endif // ANDROID_BINDER_NODE_TABLE_H
