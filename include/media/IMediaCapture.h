// IMediaCapture: one remote capture, the object that the capture service
// makes for each client. Through it the client hands over the media source,
// the output file and the video surface, drives playback and captures
// frames or a time range.
//
// Ownership: held through sp<IMediaCapture>. A client holds a
// BpMediaCapture, made by asInterface from the binder that
// IMediaCaptureService::createMediaCapture returned; the service derives
// its remote capture from BnMediaCapture and keeps it alive for as long as
// it serves the client.
//
// Threads: any thread may call a proxy; each call is one synchronous
// transaction and blocks until the service has answered. A stub's
// operations run on the service's binder threads, several at once when
// several requests arrive together; neither proxy nor stub takes a lock, so
// the implementation serialises whatever it must.
#ifndef ANDROID_MEDIA_IMEDIA_CAPTURE_H
#define ANDROID_MEDIA_IMEDIA_CAPTURE_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <binder/IMemory.h>
#include <gui/IGraphicBufferProducer.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

// Statuses: unless said otherwise, an operation returns the status that the
// service's implementation returned, unchanged (0 for success). Through a
// proxy, a transaction that failed (dead service, refused request) reads as
// an empty reply, so the operation returns 0 (a null frame for
// getCaptureFrame): the loss of the service is learnt from its death
// notification, not from these results.
class IMediaCapture : public IInterface {
public:
    DECLARE_META_INTERFACE(MediaCapture)

    // Ends the client's use of the remote capture; waits until the service
    // has finished with it.
    virtual void disconnect() = 0;

    // The source: `length` bytes from `offset` of the open descriptor `fd`.
    // The caller keeps fd; the proxy neither checks, duplicates nor closes
    // it. A stub hands the implementation a duplicate of its own (-1 when
    // the request carried no valid descriptor), which the implementation
    // keeps or closes.
    virtual status_t setDataSource(int fd, int64_t offset, int64_t length) = 0;
    // The output file; descriptor ownership as for setDataSource.
    virtual status_t setOutputFile(int fd) = 0;
    // The producer end of the video surface; may be null. Takes a strong
    // reference for the length of the call only.
    virtual status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) = 0;

    // The time window and the range of a capture, and one parameter; the
    // values are the service's and pass through unchanged.
    virtual status_t setStartEndTime(int startTime, int endTime) = 0;
    virtual status_t setCaptureRange(int startTime, int endTime) = 0;
    virtual status_t setParameter(int key, int value) = 0;
    virtual status_t startCapture() = 0;

    // Playback.
    virtual status_t prepare() = 0;
    virtual status_t start() = 0;
    virtual status_t pause() = 0;
    virtual status_t stop() = 0;
    virtual status_t reset() = 0;
    virtual status_t stopCapture() = 0;
    virtual status_t seekTo(int msec) = 0;

    // Stores the current position through `msec` and returns the status.
    // The proxy stores the position whatever the status; it stores nothing
    // when `msec` is null (the request is still made). A stub hands the
    // implementation a position set to 0 beforehand.
    virtual status_t getCurrentPosition(int* msec) = 0;

    // The frame at `msec` milliseconds in shared memory, or null when the
    // service has none to give. The caller gets its own strong reference.
    virtual sp<IMemory> getCaptureFrame(int msec) = 0;
    // The same, with the reason when there is no frame: OK with *frame set,
    // or the service's status with *frame null (NO_MEMORY from the capture
    // service: the client holds as many of its frames as it gives). Through
    // a proxy, a failed transaction or a reply without a frame reads as
    // UNKNOWN_ERROR. This default asks getCaptureFrame and reads a null
    // frame as UNKNOWN_ERROR, so an implementation that has no reasons to
    // give need not override it.
    virtual status_t captureFrame(int msec, sp<IMemory>* frame);
};

// Server side. The service's remote capture derives from it and implements
// every operation; onTransact reads each request, calls the operation on a
// binder thread and writes its reply. onTransact returns 0 for a request of
// this interface that was answered (whatever the operation's own status),
// PERMISSION_DENIED (-1) with nothing read or written when the interface
// token is not this interface's, and BBinder::onTransact's answer for any
// other code.
class BnMediaCapture : public BnInterface<IMediaCapture> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;
};

// Client side: each operation is one transaction on the remote binder.
// Made only by IMediaCapture::asInterface; no state besides that binder.
class BpMediaCapture : public BpInterface<IMediaCapture> {
public:
    explicit BpMediaCapture(const sp<IBinder>& impl);

    void disconnect() override;
    status_t setDataSource(int fd, int64_t offset, int64_t length) override;
    status_t setOutputFile(int fd) override;
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) override;
    status_t setStartEndTime(int startTime, int endTime) override;
    status_t setCaptureRange(int startTime, int endTime) override;
    status_t setParameter(int key, int value) override;
    status_t startCapture() override;
    status_t prepare() override;
    status_t start() override;
    status_t pause() override;
    status_t stop() override;
    status_t reset() override;
    status_t stopCapture() override;
    status_t seekTo(int msec) override;
    status_t getCurrentPosition(int* msec) override;
    sp<IMemory> getCaptureFrame(int msec) override;
    status_t captureFrame(int msec, sp<IMemory>* frame) override;
};

}  // namespace android

#endif  // ANDROID_MEDIA_IMEDIA_CAPTURE_H
