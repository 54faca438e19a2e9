// IMediaCaptureService: the capture service itself, published with the
// service manager under "media.mediacapture". It makes one remote capture
// (IMediaCapture) for each client that asks.
//
// Ownership: a client holds a BpMediaCaptureService, made by asInterface
// from the binder the service manager returned, through
// sp<IMediaCaptureService>; the service process derives its
// implementation from BnMediaCaptureService and publishes it.
//
// Threads: any thread may call a proxy; the call blocks until the service
// has answered. The stub calls createMediaCapture on the service's binder
// threads, several at once when several clients ask together; it takes no
// lock.
#ifndef ANDROID_MEDIA_IMEDIA_CAPTURE_SERVICE_H
#define ANDROID_MEDIA_IMEDIA_CAPTURE_SERVICE_H

#include <sys/types.h>

#include <binder/IInterface.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class IMediaCaptureService : public IInterface {
public:
    DECLARE_META_INTERFACE(MediaCaptureService)

    // A new remote capture for the client process `pid`, which receives its
    // events through `client` (may be null). Takes a strong reference to
    // client for the length of the call; the service keeps what it needs
    // of it. Returns the remote capture, or null when none was made; through
    // a proxy, also null when the service could not be reached or refused
    // the request. There is no status: null is the only failure.
    virtual sp<IMediaCapture> createMediaCapture(pid_t pid,
                                                 const sp<IMediaCaptureClient>& client) = 0;
};

// Server side: the service's implementation derives from it. onTransact
// returns 0 once a request was answered (a null result included),
// PERMISSION_DENIED (-1) with nothing read or written when the interface
// token is not this interface's, and BBinder::onTransact's answer for any
// other code.
class BnMediaCaptureService : public BnInterface<IMediaCaptureService> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

// Client side: createMediaCapture as a transaction on the service's binder.
// Made only by IMediaCaptureService::asInterface; no state besides that
// binder.
class BpMediaCaptureService : public BpInterface<IMediaCaptureService> {
public:
    explicit BpMediaCaptureService(const sp<IBinder>& impl);

    sp<IMediaCapture> createMediaCapture(pid_t pid,
                                         const sp<IMediaCaptureClient>& client) override;
};

}  // namespace android

#endif  // ANDROID_MEDIA_IMEDIA_CAPTURE_SERVICE_H
