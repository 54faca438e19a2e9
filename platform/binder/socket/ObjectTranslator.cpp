// Turns the object entries of a Parcel into wire records and back, for one peer at a time.
// encode() counts a copy of each local binder in the ExportTable and writes a proxy of the peer's
// own object as the id that peer gave it. decode() reverses this: what the peer owns becomes a
// handle from the ImportTable, and what this process owns is looked up by id. A failure midway
// undoes the references taken so far, through the fail lambda in each method.
#define LOG_TAG "SocketDriver"

#include "ObjectTranslator.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <binder/Binder.h>
#include <log/log.h>

namespace android {

using wire::ObjectRecord;

namespace {

constexpr uint32_t kObjectFlags = 0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS;

} // namespace

status_t ObjectTranslator::encode(const Parcel& parcel, int peerId, pid_t peerPid,
                                  ExportTable* exports, std::vector<ObjectRecord>* records,
                                  std::vector<int>* fds) {
    const size_t count = parcel.objectsCount();
    if (count == 0) return OK;
    size_t fdCount = 0;
    // Counted before anything is exported, so too many descriptors are refused with nothing to
    // undo.
    for (size_t i = 0; i < count; i++) {
        const flat_binder_object* obj = parcel.objectAt(i, nullptr);
        if (obj != nullptr && obj->hdr.type == BINDER_TYPE_FD) fdCount++;
    }
    if (fdCount > wire::kMaxFds) {
        ALOGE("a transaction carries %zu descriptors; at most %zu fit", fdCount, wire::kMaxFds);
        return BAD_VALUE;
    }
    std::vector<uint64_t> exported;
    auto fail = [&](status_t status) {
        for (uint64_t id : exported) {
            sp<IBinder> dropped;
            // Takes back one copy for each add(); an object found twice in the Parcel is listed
            // twice. dropped lets go of it at the end of each turn, when the table's lock is no
            // longer held.
            exports->release(id, 1, &dropped);
        }
        records->clear();
        fds->clear();
        return status;
    };
    records->reserve(count);
    for (size_t i = 0; i < count; i++) {
        size_t offset = 0;
        const flat_binder_object* obj = parcel.objectAt(i, &offset);
        if (obj == nullptr) return fail(BAD_VALUE);
        ObjectRecord record;
        record.offset = static_cast<uint32_t>(offset);
        switch (obj->hdr.type) {
            case BINDER_TYPE_BINDER: {
                if (obj->cookie == 0) {
                    record.kind = wire::OBJECT_NULL;
                    break;
                }
                sp<IBinder> local = parcel.objectBinderAt(i);
                // Refuses a binder entry that is not a local object, so what is exported here has
                // the localBinder() that decode() later takes from it.
                if (local == nullptr || local->localBinder() == nullptr) return fail(BAD_VALUE);
                const uint64_t id = exports->add(local);
                if (id == 0) return fail(DEAD_OBJECT);
                exported.push_back(id);
                record.kind = wire::OBJECT_SENDER;
                record.value = id;
                break;
            }
            case BINDER_TYPE_HANDLE: {
                const int32_t handle = static_cast<int32_t>(obj->handle);
                int owner = 0;
                uint64_t id = 0;
                // Handle 0 has no entry in the ImportTable, whose handles start at 1. lookup()
                // also fails for a handle whose peer has died.
                if (handle == 0 || mImports->lookup(handle, &owner, &id) != OK) {
                    ALOGE("cannot send handle %d: %s", handle,
                          handle == 0 ? "the service manager stays in its process"
                                      : "no live object behind it");
                    return fail(BAD_VALUE);
                }
                // An id has meaning only between the owner and this process. A proxy can therefore
                // go back to its owner, but a third process could not resolve it.
                if (owner != peerId) {
                    ALOGE("cannot pass a proxy of another process on to pid %d",
                          static_cast<int>(peerPid));
                    return fail(BAD_VALUE);
                }
                record.kind = wire::OBJECT_RECEIVER;
                record.value = id;
                break;
            }
            case BINDER_TYPE_FD: {
                const int fd = static_cast<int>(obj->handle);
                // F_GETFD only tests that the descriptor is open; a closed one would make the
                // later sendmsg fail.
                if (fcntl(fd, F_GETFD) < 0) {
                    ALOGE("cannot send descriptor %d: %s", fd, strerror(errno));
                    return fail(BAD_VALUE);
                }
                record.kind = wire::OBJECT_FD;
                // The index is read before the push, so the first descriptor gets 0 and the second
                // 1; decode() uses it to index in.fds.
                record.value = fds->size();
                // Not duplicated here, so the descriptor must stay open until the frame has been
                // sent or queued.
                fds->push_back(fd);
                break;
            }
            default:
                ALOGE("entry %zu has type 0x%x, which cannot be sent", i, obj->hdr.type);
                return fail(BAD_VALUE);
        }
        records->push_back(record);
    }
    return OK;
}

status_t ObjectTranslator::decode(wire::ReceivedFrame& in, int peerId, ExportTable* exports,
                                  Parcel* out, const char** why) {
    const wire::Frame& frame = in.frame;
    std::vector<int32_t> transit;
    auto releaseTransit = [&]() {
        for (int32_t handle : transit) {
            ImportTable::Release release;
            // True means the last reference went while the peer is alive, so the peer must hear
            // how many copies are returned.
            if (mImports->release(handle, &release)) mSendRelease(release);
        }
        transit.clear();
    };
    auto fail = [&](const char* reason) {
        *why = reason;
        // Emptied before the transit references go, so that no entry left in the Parcel names a
        // handle already dropped.
        out->freeData();
        releaseTransit();
        return BAD_VALUE;
    };
    out->freeData();
    if (out->setData(frame.data, frame.dataSize) != OK) return fail("no memory for its data");
    for (const ObjectRecord& record : frame.objects) {
        flat_binder_object obj;
        memset(&obj, 0, sizeof(obj));
        obj.flags = kObjectFlags;
        sp<IBinder> binder;
        switch (record.kind) {
            case wire::OBJECT_NULL:
                obj.hdr.type = BINDER_TYPE_BINDER;
                break;
            case wire::OBJECT_SENDER: {
                // The same id sent twice gives the same handle with two transit references;
                // transit lists it twice, so both are returned.
                const int32_t handle = mImports->receive(peerId, record.value);
                transit.push_back(handle);
                obj.hdr.type = BINDER_TYPE_HANDLE;
                obj.handle = static_cast<uint32_t>(handle);
                break;
            }
            case wire::OBJECT_RECEIVER: {
                if (exports->find(record.value, &binder) != OK) {
                    return fail("an object id it was never given");
                }
                obj.hdr.type = BINDER_TYPE_BINDER;
                // Released and gone since: it arrives as a null binder.
                if (binder == nullptr) break;
                BBinder* local = binder->localBinder();
                // The peer sent back an object of this process, so the entry carries the object's
                // own pointers and the receiver reaches it directly, not through a proxy.
                obj.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
                obj.cookie = reinterpret_cast<uintptr_t>(local);
                break;
            }
            case wire::OBJECT_FD:
                obj.hdr.type = BINDER_TYPE_FD;
                obj.cookie = 1;
                obj.handle = static_cast<uint32_t>(in.fds[record.value].release());
                break;
            default:
                return fail("an unknown object kind");
        }
        if (out->ipcAddObject(record.offset, obj, binder) != OK) {
            return fail("an object entry the Parcel refuses");
        }
    }
    out->setDataPosition(0);
    // Comes after the last entry is added: returned earlier, a handle received for the first time
    // would fall to 0 references, and its entry would go and a release be sent to the peer.
    releaseTransit();
    return OK;
}

} // namespace android
