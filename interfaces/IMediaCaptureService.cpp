// IMediaCaptureService's wire format: createMediaCapture sends the token,
// the client's pid and the client's binder; the reply is the binder of the
// new remote capture, null when none was made.

// These interfaces are written by hand rather than generated: the
// platform's newer releases accept a hand-written one only with this
// opt-out, defined before <binder/IInterface.h>.
#ifndef DO_NOT_CHECK_MANUAL_BINDER_INTERFACES
#define DO_NOT_CHECK_MANUAL_BINDER_INTERFACES 1
#endif

#include <media/IMediaCaptureService.h>

#include <binder/Parcel.h>

namespace android {

namespace {

enum : uint32_t {
    CREATE_MEDIA_CAPTURE = IBinder::FIRST_CALL_TRANSACTION,  // 1
};

}  // namespace

IMPLEMENT_META_INTERFACE(MediaCaptureService, "android.media.IMediaCaptureService")

// --- proxy -------------------------------------------------------------------

BpMediaCaptureService::BpMediaCaptureService(const sp<IBinder>& impl)
    : BpInterface<IMediaCaptureService>(impl) {}

sp<IMediaCapture> BpMediaCaptureService::createMediaCapture(
        pid_t pid, const sp<IMediaCaptureClient>& client) {
    Parcel data, reply;
    data.writeInterfaceToken(IMediaCaptureService::getInterfaceDescriptor());
    data.writeInt32(pid);
    data.writeStrongBinder(IInterface::asBinder(client));
    // A service that cannot be reached leaves the reply empty, which reads
    // as a null binder: the caller sees null either way.
    remote()->transact(CREATE_MEDIA_CAPTURE, data, &reply, 0);
    return interface_cast<IMediaCapture>(reply.readStrongBinder());
}

// --- stub --------------------------------------------------------------------

status_t BnMediaCaptureService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           uint32_t flags) {
    if (code != CREATE_MEDIA_CAPTURE) return BBinder::onTransact(code, data, reply, flags);
    if (!data.checkInterface(this)) return PERMISSION_DENIED;

    const pid_t pid = data.readInt32();
    const sp<IMediaCaptureClient> client =
            interface_cast<IMediaCaptureClient>(data.readStrongBinder());
    const sp<IMediaCapture> capture = createMediaCapture(pid, client);
    // A caller that gives no reply Parcel still has its capture made; the
    // answer goes nowhere.
    if (reply != nullptr) reply->writeStrongBinder(IInterface::asBinder(capture));
    return OK;
}

}  // namespace android
