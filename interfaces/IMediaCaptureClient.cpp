// IMediaCaptureClient's wire format: notify as a one-way request of the
// token, msg, ext1, ext2 and then the bytes of obj, if any.

// These interfaces are written by hand rather than generated: the
// platform's newer releases accept a hand-written one only with this
// opt-out, defined before <binder/IInterface.h>.
#ifndef DO_NOT_CHECK_MANUAL_BINDER_INTERFACES
#define DO_NOT_CHECK_MANUAL_BINDER_INTERFACES 1
#endif

#include <media/IMediaCaptureClient.h>

#include <binder/Parcel.h>

namespace android {

namespace {

enum : uint32_t {
    NOTIFY = IBinder::FIRST_CALL_TRANSACTION,  // 1
};

}  // namespace

IMPLEMENT_META_INTERFACE(MediaCaptureClient, "android.media.IMediaCaptureClient")

// --- proxy -------------------------------------------------------------------

BpMediaCaptureClient::BpMediaCaptureClient(const sp<IBinder>& impl)
    : BpInterface<IMediaCaptureClient>(impl) {}

void BpMediaCaptureClient::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    Parcel data, reply;
    data.writeInterfaceToken(IMediaCaptureClient::getInterfaceDescriptor());
    data.writeInt32(msg);
    data.writeInt32(ext1);
    data.writeInt32(ext2);
    // A null obj and an empty one send the same request: nothing after ext2.
    if (obj != nullptr && obj->dataSize() != 0) {
        data.appendFrom(obj, 0, obj->dataSize());
    }
    // One-way: the sender never waits for the client, and a client that is
    // gone loses the event without anyone being told.
    remote()->transact(NOTIFY, data, &reply, IBinder::FLAG_ONEWAY);
}

// --- stub --------------------------------------------------------------------

status_t BnMediaCaptureClient::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                          uint32_t flags) {
    if (code != NOTIFY) return BBinder::onTransact(code, data, reply, flags);
    if (!data.checkInterface(this)) return PERMISSION_DENIED;

    const int msg = data.readInt32();
    const int ext1 = data.readInt32();
    const int ext2 = data.readInt32();
    // Whatever follows ext2 is the proxy's obj; the implementation gets it
    // in a Parcel of its own, read from its start, and never a null one.
    Parcel obj;
    if (data.dataAvail() != 0) {
        obj.appendFrom(&data, data.dataPosition(), data.dataAvail());
        obj.setDataPosition(0);
    }
    notify(msg, ext1, ext2, &obj);
    return OK;
}

}  // namespace android
