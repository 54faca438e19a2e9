// IGraphicBufferProducer: the producer end of a buffer queue, into which a
// capture renders video. The queue lives in the consumer's process; the
// producer reaches it through this interface, usually from another process
// through the proxy. Surface wraps it for CPU drawing.
//
// Owned through strong pointers; any thread may call it (the queue
// serialises the calls). A call never waits for long: dequeueBuffer waits
// at most the dequeue timeout in sync mode and one frame interval in async
// mode. Every call returns, besides its own errors, NO_INIT once the
// consumer abandoned the queue (or before connect), and DEAD_OBJECT once the
// consumer's process is gone.
#ifndef ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H
#define ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H

#include <stdint.h>

#include <binder/IInterface.h>
#include <gui/IProducerListener.h>
#include <system/graphics.h>
#include <system/window.h>
#include <ui/Fence.h>
#include <ui/GraphicBuffer.h>
#include <ui/PixelFormat.h>
#include <ui/Rect.h>
#include <utils/Timers.h>

namespace android {

class IGraphicBufferProducer : public IInterface {
public:
    DECLARE_META_INTERFACE(GraphicBufferProducer)

    // Flags of a successful dequeueBuffer.
    enum {
        // The slot has a new buffer: call requestBuffer before using it.
        BUFFER_NEEDS_REALLOCATION = 0x1,
        // Forget every buffer cached from earlier requestBuffer calls.
        RELEASE_ALL_BUFFERS = 0x2,
    };

    enum class DisconnectMode { Api, AllLocal };

    // What the producer says about a frame it queues.
    struct QueueBufferInput {
        QueueBufferInput() = default;
        QueueBufferInput(int64_t timestamp, bool isAutoTimestamp, android_dataspace dataSpace,
                         const Rect& crop, int scalingMode, uint32_t transform,
                         const sp<Fence>& fence, uint32_t stickyTransform = 0)
            : timestamp(timestamp), isAutoTimestamp(isAutoTimestamp), dataSpace(dataSpace),
              crop(crop), scalingMode(scalingMode), transform(transform),
              stickyTransform(stickyTransform), fence(fence) {}

        void deflate(int64_t* outTimestamp, bool* outIsAutoTimestamp,
                     android_dataspace* outDataSpace, Rect* outCrop, int* outScalingMode,
                     uint32_t* outTransform, sp<Fence>* outFence,
                     uint32_t* outStickyTransform = nullptr) const {
            *outTimestamp = timestamp;
            *outIsAutoTimestamp = isAutoTimestamp;
            *outDataSpace = dataSpace;
            *outCrop = crop;
            *outScalingMode = scalingMode;
            *outTransform = transform;
            *outFence = fence;
            if (outStickyTransform != nullptr) *outStickyTransform = stickyTransform;
        }

        // Nanoseconds; the consumer gets it with the frame.
        int64_t timestamp = 0;
        bool isAutoTimestamp = false;
        android_dataspace dataSpace = HAL_DATASPACE_UNKNOWN;
        // Empty for the whole buffer; else it must lie inside the buffer.
        Rect crop;
        int scalingMode = NATIVE_WINDOW_SCALING_MODE_FREEZE;
        // NATIVE_WINDOW_TRANSFORM_* bits.
        uint32_t transform = 0;
        uint32_t stickyTransform = 0;
        // Must not be null; only NO_FENCE crosses binder.
        sp<Fence> fence = Fence::NO_FENCE;
    };

    // What the queue answers to connect and queueBuffer.
    struct QueueBufferOutput {
        uint32_t width = 0;   // the consumer's default size
        uint32_t height = 0;
        uint32_t transformHint = 0;
        uint32_t numPendingBuffers = 0;  // frames queued, not yet acquired
        uint64_t nextFrameNumber = 0;
        // The frame just queued took the place of one never acquired.
        bool bufferReplaced = false;
    };

    // The buffer of a slot the producer has dequeued. OK; BAD_VALUE for a
    // slot outside [0, 64) or not dequeued, or (proxy) a buffer that fails
    // GraphicBuffer's checks.
    virtual status_t requestBuffer(int slot, sp<GraphicBuffer>* buf) = 0;

    // How many buffers the producer may hold at once (default 1). BAD_VALUE
    // below 1, when the slots would not hold it, or when more are dequeued.
    virtual status_t setMaxDequeuedBufferCount(int maxDequeuedBuffers) = 0;

    // Async mode: a frame queued before the consumer acquired the previous
    // one replaces it (the older one is dropped), and dequeue never waits
    // more than one frame interval. BAD_VALUE when the slots would not hold
    // the extra buffer async mode needs.
    virtual status_t setAsyncMode(bool async) = 0;

    // Takes a free slot for the producer, with a buffer of w x h pixels of
    // `format` (0 x 0 and 0: the consumer's defaults) and at least `usage`,
    // reallocating it when those changed. Returns the flags above (>= 0) or:
    // BAD_VALUE (a size out of range, only one of w and h 0, a format this
    // host cannot allocate), INVALID_OPERATION (the producer already holds
    // its maximum), TIMED_OUT (sync mode: no slot came free within the
    // dequeue timeout), WOULD_BLOCK (async mode: none within one frame
    // interval), NO_MEMORY. *outBufferAge is always 0 (unknown).
    virtual status_t dequeueBuffer(int* slot, sp<Fence>* fence, uint32_t w, uint32_t h,
                                   PixelFormat format, uint64_t usage,
                                   uint64_t* outBufferAge = nullptr) = 0;

    // Hands a dequeued (and requested) slot to the consumer. BAD_VALUE for
    // a slot not dequeued or never requested, a crop outside the buffer, an
    // unknown transform or scaling mode, a null fence or output.
    virtual status_t queueBuffer(int slot, const QueueBufferInput& input,
                                 QueueBufferOutput* output) = 0;

    // Gives a dequeued slot back unused. BAD_VALUE as for queueBuffer.
    virtual status_t cancelBuffer(int slot, const sp<Fence>& fence) = 0;

    // One of the NATIVE_WINDOW_* values. BAD_VALUE for one it does not know
    // or a null value.
    virtual int query(int what, int* value) = 0;

    // Connects the producer (one at a time). `listener` hears released
    // buffers; when it is a remote binder, the queue watches it and
    // disconnects the producer when its process dies. BAD_VALUE for an
    // unknown api, a second connect or a null output.
    virtual status_t connect(const sp<IProducerListener>& listener, int api,
                             bool producerControlledByApp, QueueBufferOutput* output) = 0;

    // Ends the connection made with `api`: queued frames are dropped and
    // buffers not acquired are freed. BAD_VALUE when `api` is not the
    // connected one.
    virtual status_t disconnect(int api, DisconnectMode mode = DisconnectMode::Api) = 0;

    // How long a sync-mode dequeueBuffer waits for a free slot (default 1 s;
    // 0 or less: not at all). OK, or NO_INIT once abandoned.
    virtual status_t setDequeueTimeout(nsecs_t timeout) = 0;

    // The transaction codes, for tests that play a peer speaking the wire.
    enum {
        REQUEST_BUFFER = IBinder::FIRST_CALL_TRANSACTION,
        DEQUEUE_BUFFER,
        QUEUE_BUFFER,
        CANCEL_BUFFER,
        QUERY,
        CONNECT,
        DISCONNECT,
        SET_MAX_DEQUEUED_BUFFER_COUNT,
        SET_ASYNC_MODE,
        SET_DEQUEUE_TIMEOUT,
    };
};

// Server side: the queue's producer end (BufferQueueProducer) derives from
// it. The operations default to INVALID_OPERATION, and a stub that does not
// say it serves them (implementsOperations) answers UNKNOWN_TRANSACTION to
// every operation code: a stand-in that only carries the interface's name
// (the test doubles of the capture interfaces) behaves as it always did.
class BnGraphicBufferProducer : public BnInterface<IGraphicBufferProducer> {
public:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags = 0) override;

    status_t requestBuffer(int slot, sp<GraphicBuffer>* buf) override;
    status_t setMaxDequeuedBufferCount(int maxDequeuedBuffers) override;
    status_t setAsyncMode(bool async) override;
    status_t dequeueBuffer(int* slot, sp<Fence>* fence, uint32_t w, uint32_t h,
                           PixelFormat format, uint64_t usage,
                           uint64_t* outBufferAge = nullptr) override;
    status_t queueBuffer(int slot, const QueueBufferInput& input,
                         QueueBufferOutput* output) override;
    status_t cancelBuffer(int slot, const sp<Fence>& fence) override;
    int query(int what, int* value) override;
    status_t connect(const sp<IProducerListener>& listener, int api,
                     bool producerControlledByApp, QueueBufferOutput* output) override;
    status_t disconnect(int api, DisconnectMode mode = DisconnectMode::Api) override;
    status_t setDequeueTimeout(nsecs_t timeout) override;

protected:
    virtual bool implementsOperations() const { return false; }
};

} // namespace android

#endif // ANDROID_GUI_IGRAPHIC_BUFFER_PRODUCER_H
