// IMediaCapture's wire format: the proxy that writes each request and reads
// its reply, and the stub that reads the request and writes the reply.
// Both sides follow one table of codes; the requests begin with the
// interface token, the replies carry none.

// These interfaces are written by hand rather than generated: the
// platform's newer releases accept a hand-written one only with this
// opt-out, defined before <binder/IInterface.h>.
#ifndef DO_NOT_CHECK_MANUAL_BINDER_INTERFACES
#define DO_NOT_CHECK_MANUAL_BINDER_INTERFACES 1
#endif

#include <media/IMediaCapture.h>

#include <fcntl.h>

#include <binder/Parcel.h>

namespace android {

namespace {

// Transaction codes, fixed by the wire contract. They follow the order of
// the operations except that stop (11) comes before pause (12).
enum : uint32_t {
    DISCONNECT = IBinder::FIRST_CALL_TRANSACTION,  // 1
    SET_DATA_SOURCE,                               // 2
    SET_OUTPUT_FILE,                               // 3
    SET_VIDEO_SURFACE_TEXTURE,                     // 4
    SET_START_END_TIME,                            // 5
    SET_CAPTURE_RANGE,                             // 6
    SET_PARAMETER,                                 // 7
    START_CAPTURE,                                 // 8
    PREPARE,                                       // 9
    START,                                         // 10
    STOP,                                          // 11
    PAUSE,                                         // 12
    RESET,                                         // 13
    STOP_CAPTURE,                                  // 14
    SEEK_TO,                                       // 15
    GET_CURRENT_POSITION,                          // 16
    GET_CAPTURE_FRAME,                             // 17
};
static_assert(STOP == 11 && PAUSE == 12 && GET_CAPTURE_FRAME == 17, "wire codes are fixed");

// Sends `data` and returns the reply's lone status. The transaction's own
// status is not looked at: a failed one leaves the reply empty, which
// reads as 0.
status_t transactForStatus(IBinder* remote, uint32_t code, const Parcel& data) {
    Parcel reply;
    remote->transact(code, data, &reply, 0);
    return reply.readInt32();
}

// A request of the token alone whose reply is a lone status.
status_t tokenOnlyRequest(IBinder* remote, uint32_t code) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::descriptor);
    return transactForStatus(remote, code, data);
}

// A request of the token and two int32s whose reply is a lone status.
status_t twoIntRequest(IBinder* remote, uint32_t code, int32_t first, int32_t second) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::descriptor);
    data.writeInt32(first);
    data.writeInt32(second);
    return transactForStatus(remote, code, data);
}

// The implementation's own copy of a request's descriptor, -1 when there
// is none. Close-on-exec, so that a service starting a helper program does
// not hand it the client's files.
int duplicate(int fd) {
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

}  // namespace

IMPLEMENT_META_INTERFACE(MediaCapture, "android.media.IMediaCapture")

// --- proxy -------------------------------------------------------------------

BpMediaCapture::BpMediaCapture(const sp<IBinder>& impl) : BpInterface<IMediaCapture>(impl) {}

void BpMediaCapture::disconnect() {
    // The reply is empty; waiting for it is what makes the call synchronous.
    Parcel data, reply;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    remote()->transact(DISCONNECT, data, &reply, 0);
}

status_t BpMediaCapture::setDataSource(int fd, int64_t offset, int64_t length) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    data.writeFileDescriptor(fd, false);
    data.writeInt64(offset);
    data.writeInt64(length);
    return transactForStatus(remote(), SET_DATA_SOURCE, data);
}

status_t BpMediaCapture::setOutputFile(int fd) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    data.writeFileDescriptor(fd, false);
    return transactForStatus(remote(), SET_OUTPUT_FILE, data);
}

status_t BpMediaCapture::setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    data.writeStrongBinder(IInterface::asBinder(bufferProducer));
    return transactForStatus(remote(), SET_VIDEO_SURFACE_TEXTURE, data);
}

status_t BpMediaCapture::setStartEndTime(int startTime, int endTime) {
    return twoIntRequest(remote(), SET_START_END_TIME, startTime, endTime);
}

status_t BpMediaCapture::setCaptureRange(int startTime, int endTime) {
    return twoIntRequest(remote(), SET_CAPTURE_RANGE, startTime, endTime);
}

status_t BpMediaCapture::setParameter(int key, int value) {
    return twoIntRequest(remote(), SET_PARAMETER, key, value);
}

status_t BpMediaCapture::startCapture() { return tokenOnlyRequest(remote(), START_CAPTURE); }
status_t BpMediaCapture::prepare() { return tokenOnlyRequest(remote(), PREPARE); }
status_t BpMediaCapture::start() { return tokenOnlyRequest(remote(), START); }
status_t BpMediaCapture::pause() { return tokenOnlyRequest(remote(), PAUSE); }
status_t BpMediaCapture::stop() { return tokenOnlyRequest(remote(), STOP); }
status_t BpMediaCapture::reset() { return tokenOnlyRequest(remote(), RESET); }
status_t BpMediaCapture::stopCapture() { return tokenOnlyRequest(remote(), STOP_CAPTURE); }

status_t BpMediaCapture::seekTo(int msec) {
    Parcel data;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    data.writeInt32(msec);
    return transactForStatus(remote(), SEEK_TO, data);
}

status_t BpMediaCapture::getCurrentPosition(int* msec) {
    Parcel data, reply;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    remote()->transact(GET_CURRENT_POSITION, data, &reply, 0);
    // The stub puts the position first in every reply it fills for this
    // code, so it is passed on whatever the status says.
    const int32_t position = reply.readInt32();
    if (msec != nullptr) *msec = position;
    return reply.readInt32();
}

sp<IMemory> BpMediaCapture::getCaptureFrame(int msec) {
    sp<IMemory> frame;
    captureFrame(msec, &frame);
    return frame;
}

status_t BpMediaCapture::captureFrame(int msec, sp<IMemory>* frame) {
    Parcel data, reply;
    data.writeInterfaceToken(IMediaCapture::getInterfaceDescriptor());
    data.writeInt32(msec);
    sp<IMemory> received;
    status_t status = remote()->transact(GET_CAPTURE_FRAME, data, &reply, 0);
    // Only a successful reply carries a frame; whatever follows a failure
    // is not the frame and is not read.
    if (status == OK) status = reply.readInt32();
    if (status == OK) received = interface_cast<IMemory>(reply.readStrongBinder());
    if (status == OK && received == nullptr) status = UNKNOWN_ERROR;
    if (frame != nullptr) *frame = received;
    return status;
}

status_t IMediaCapture::captureFrame(int msec, sp<IMemory>* frame) {
    sp<IMemory> received = getCaptureFrame(msec);
    const status_t status = received != nullptr ? OK : UNKNOWN_ERROR;
    if (frame != nullptr) *frame = std::move(received);
    return status;
}

// --- stub --------------------------------------------------------------------

status_t BnMediaCapture::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
    if (code < DISCONNECT || code > GET_CAPTURE_FRAME) {
        return BBinder::onTransact(code, data, reply, flags);
    }
    if (!data.checkInterface(this)) return PERMISSION_DENIED;

    // A caller that gives no reply Parcel still gets its operation called;
    // the answer goes nowhere.
    Parcel discarded;
    Parcel* out = reply != nullptr ? reply : &discarded;

    // Missing fields read as 0, a null binder, or no descriptor (then the
    // duplicate is -1): the operation is called all the same and judges them.
    switch (code) {
        case DISCONNECT:
            disconnect();
            break;
        case SET_DATA_SOURCE: {
            // The request's descriptor is closed with the request; the
            // implementation gets a copy of its own.
            const int fd = duplicate(data.readFileDescriptor());
            const int64_t offset = data.readInt64();
            const int64_t length = data.readInt64();
            out->writeInt32(setDataSource(fd, offset, length));
            break;
        }
        case SET_OUTPUT_FILE:
            out->writeInt32(setOutputFile(duplicate(data.readFileDescriptor())));
            break;
        case SET_VIDEO_SURFACE_TEXTURE:
            out->writeInt32(setVideoSurfaceTexture(
                    interface_cast<IGraphicBufferProducer>(data.readStrongBinder())));
            break;
        case SET_START_END_TIME: {
            const int startTime = data.readInt32();
            const int endTime = data.readInt32();
            out->writeInt32(setStartEndTime(startTime, endTime));
            break;
        }
        case SET_CAPTURE_RANGE: {
            const int startTime = data.readInt32();
            const int endTime = data.readInt32();
            out->writeInt32(setCaptureRange(startTime, endTime));
            break;
        }
        case SET_PARAMETER: {
            const int key = data.readInt32();
            const int value = data.readInt32();
            out->writeInt32(setParameter(key, value));
            break;
        }
        case START_CAPTURE:
            out->writeInt32(startCapture());
            break;
        case PREPARE:
            out->writeInt32(prepare());
            break;
        case START:
            out->writeInt32(start());
            break;
        case STOP:
            out->writeInt32(stop());
            break;
        case PAUSE:
            out->writeInt32(pause());
            break;
        case RESET:
            out->writeInt32(reset());
            break;
        case STOP_CAPTURE:
            out->writeInt32(stopCapture());
            break;
        case SEEK_TO:
            out->writeInt32(seekTo(data.readInt32()));
            break;
        case GET_CURRENT_POSITION: {
            int position = 0;
            const status_t result = getCurrentPosition(&position);
            out->writeInt32(position);
            out->writeInt32(result);
            break;
        }
        case GET_CAPTURE_FRAME: {
            sp<IMemory> frame;
            status_t status = captureFrame(data.readInt32(), &frame);
            if (status == OK && frame == nullptr) status = UNKNOWN_ERROR;
            if (status == OK) {
                out->writeInt32(OK);
                out->writeStrongBinder(IInterface::asBinder(frame));
            } else {
                out->writeInt32(status);
            }
            break;
        }
    }
    return OK;
}

}  // namespace android
