// ObjectTranslator: turns the object entries of a Parcel into the records
// of a frame for one peer, and the records of a frame from a peer back into
// a Parcel: local binders by the id the peer knows them by (counted in its
// export table), the peer's own objects by the handle of their proxy
// (ImportTable), descriptors by their place beside the frame.
//
// Owned by the socket driver; stateless beyond the tables it is given, so
// any thread. Calls nothing with a lock held; the releases that building a
// Parcel owes the peer go through the callback given at construction.
#ifndef ANDROID_BINDER_SOCKET_OBJECT_TRANSLATOR_H
#define ANDROID_BINDER_SOCKET_OBJECT_TRANSLATOR_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <vector>

#include <binder/Parcel.h>
#include <utils/Errors.h>

#include "ExportTable.h"
#include "FrameChannel.h"
#include "ImportTable.h"
#include "WireFormat.h"

namespace android {

class ObjectTranslator {
public:
    using SendRelease = std::function<void(const ImportTable::Release&)>;

    // Neither `imports` nor the callback's target may go before the
    // translator.
    ObjectTranslator(ImportTable* imports, SendRelease sendRelease)
        : mImports(imports), mSendRelease(std::move(sendRelease)) {}

    // The records for `parcel` going to peer `peerId` (pid `peerPid`, for
    // log lines), whose export table is `exports`; every local binder sent
    // is counted there. OK; BAD_VALUE (logged) for what cannot go to that
    // peer (a proxy of another process, a handle with nothing behind it, a
    // closed descriptor, more than 253 descriptors); DEAD_OBJECT once the
    // peer is gone. On an error the exports made are undone.
    status_t encode(const Parcel& parcel, int peerId, pid_t peerPid, ExportTable* exports,
                    std::vector<wire::ObjectRecord>* records, std::vector<int>* fds);

    // The Parcel that frame `in` from peer `peerId` carries; its
    // descriptors move into it. BAD_VALUE (with *why) for an object id the
    // peer was never given or an entry the Parcel refuses.
    status_t decode(wire::ReceivedFrame& in, int peerId, ExportTable* exports, Parcel* out,
                    const char** why);

private:
    ImportTable* const mImports;
    const SendRelease mSendRelease;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_OBJECT_TRANSLATOR_H
