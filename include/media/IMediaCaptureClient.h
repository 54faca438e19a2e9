// IMediaCaptureClient: the channel through which the capture service sends
// the events of a remote capture (preparation finished, stream ready,
// capture complete, errors, information) back to its client.
//
// Ownership: the client object (MediaCapture) derives from
// BnMediaCaptureClient and hands itself to the service in
// IMediaCaptureService::createMediaCapture; the service keeps the
// BpMediaCaptureClient that it gets, through sp<IMediaCaptureClient>, for
// as long as it sends events.
//
// Threads: any thread may call a proxy. notify is one-way: the proxy
// returns once the event is handed to the transport, never waiting for the
// client. In the client process the stub calls notify on one of the
// process's binder threads.
#ifndef ANDROID_MEDIA_IMEDIA_CAPTURE_CLIENT_H
#define ANDROID_MEDIA_IMEDIA_CAPTURE_CLIENT_H

#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class IMediaCaptureClient : public IInterface {
public:
    DECLARE_META_INTERFACE(MediaCaptureClient)

    // One event: its code `msg`, two values whose meaning depends on msg,
    // and `obj`, further data or null. The caller keeps obj; it is valid
    // only during the call. Through the stub obj is never null (an empty
    // Parcel when the event carried nothing more) and reads from its start;
    // a direct call in the client's process may pass null. Reports nothing:
    // a client that cannot be reached loses the event.
    virtual void notify(int msg, int ext1, int ext2, const Parcel* obj) = 0;
};

// Server side, the base of the client object, which implements notify.
// onTransact returns 0 once an event was delivered, PERMISSION_DENIED (-1)
// without calling notify when the interface token is not this interface's,
// and BBinder::onTransact's answer for any other code. Being one-way, none
// of these reaches the sender.
class BnMediaCaptureClient : public BnInterface<IMediaCaptureClient> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

// Service side: notify as a one-way transaction on the client's binder.
// Made only by IMediaCaptureClient::asInterface; no state besides that
// binder.
class BpMediaCaptureClient : public BpInterface<IMediaCaptureClient> {
public:
    explicit BpMediaCaptureClient(const sp<IBinder>& impl);

    // Sends the whole of obj, from its first byte whatever its read
    // position, binders and descriptors included (the caller keeps them).
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;
};

}  // namespace android

#endif  // ANDROID_MEDIA_IMEDIA_CAPTURE_CLIENT_H
