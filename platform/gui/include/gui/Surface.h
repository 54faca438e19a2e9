// Surface: the producer-side helper over an IGraphicBufferProducer (usually
// a proxy of a queue in another process), for drawing with the CPU: lock()
// dequeues a buffer and hands out its pixels, unlockAndPost() queues it.
//
// Owned through strong pointers by the producer. Any thread may call it;
// one lock()/unlockAndPost() pair is in progress at a time. No lock of its
// own is held while it calls the producer. Once a call finds the queue's
// process dead (DEAD_OBJECT), the Surface lets go of every buffer it holds,
// the locked one included once it is posted or the Surface goes.
#ifndef ANDROID_GUI_SURFACE_H
#define ANDROID_GUI_SURFACE_H

#include <stdint.h>

#include <android/native_window.h>
#include <gui/BufferQueueDefs.h>
#include <gui/IGraphicBufferProducer.h>
#include <gui/IProducerListener.h>
#include <system/window.h>
#include <ui/GraphicBuffer.h>
#include <ui/Rect.h>
#include <utils/Mutex.h>

namespace android {

class Surface : public virtual RefBase {
public:
    // Takes a strong reference to the producer.
    explicit Surface(const sp<IGraphicBufferProducer>& bufferProducer,
                     bool controlledByApp = false);

    sp<IGraphicBufferProducer> getIGraphicBufferProducer() const { return mGraphicBufferProducer; }

    // Connects as `api` (a StubProducerListener when none is given, so the
    // queue can see this process die). The producer's status.
    int connect(int api);
    int connect(int api, const sp<IProducerListener>& listener);
    // Ends the connection and drops every buffer cached from the queue.
    int disconnect(int api);

    // CPU drawing. lock() connects with NATIVE_WINDOW_API_CPU first if
    // needed, dequeues a buffer and fills *outBuffer with its pixels
    // (valid until unlockAndPost). The whole buffer counts as dirty:
    // *inOutDirtyBounds (may be null) becomes the buffer's bounds.
    // INVALID_OPERATION while a buffer is locked; the producer's error
    // otherwise (DEAD_OBJECT, TIMED_OUT, WOULD_BLOCK, BAD_VALUE for a queue
    // that answers nonsense...).
    status_t lock(ANativeWindow_Buffer* outBuffer, ARect* inOutDirtyBounds);
    // Queues the locked buffer with the timestamp, crop and transform set
    // below. INVALID_OPERATION when nothing is locked.
    status_t unlockAndPost();

    // NATIVE_WINDOW_CONCRETE_TYPE is answered here; the rest by the queue.
    int query(int what, int* value) const;

    // What the next buffers are asked for (0 x 0 and format 0: the
    // consumer's defaults) and queued with.
    int setBuffersDimensions(uint32_t width, uint32_t height);
    int setBuffersFormat(PixelFormat format);
    int setUsage(uint64_t reqUsage);
    // NATIVE_WINDOW_TIMESTAMP_AUTO (the default): the time of queueing.
    int setBuffersTimestamp(int64_t timestamp);
    // Null or empty: the whole buffer.
    int setCrop(Rect const* rect);
    int setBuffersTransform(uint32_t transform);
    int setScalingMode(int mode);
    int setMaxDequeuedBufferCount(int maxDequeuedBuffers);
    int setAsyncMode(bool async);

protected:
    ~Surface() override;

private:
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    // Forgets every cached buffer; the GraphicBuffers go after the lock.
    void freeAllBuffers();
    // What a producer status means for the cache.
    status_t noteResult(status_t status);

    // Constant after construction.
    const sp<IGraphicBufferProducer> mGraphicBufferProducer;
    const bool mControlledByApp;

    mutable Mutex mMutex;
    sp<GraphicBuffer> mSlots[BufferQueueDefs::NUM_BUFFER_SLOTS] GUARDED_BY(mMutex);
    uint32_t mReqWidth GUARDED_BY(mMutex) = 0;
    uint32_t mReqHeight GUARDED_BY(mMutex) = 0;
    PixelFormat mReqFormat GUARDED_BY(mMutex) = PIXEL_FORMAT_NONE;
    uint64_t mReqUsage GUARDED_BY(mMutex) = 0;
    int64_t mTimestamp GUARDED_BY(mMutex) = NATIVE_WINDOW_TIMESTAMP_AUTO;
    Rect mCrop GUARDED_BY(mMutex);
    uint32_t mTransform GUARDED_BY(mMutex) = 0;
    int mScalingMode GUARDED_BY(mMutex) = NATIVE_WINDOW_SCALING_MODE_FREEZE;
    int mConnectedApi GUARDED_BY(mMutex) = 0;
    // The buffer between lock() and unlockAndPost(), and its slot.
    sp<GraphicBuffer> mLockedBuffer GUARDED_BY(mMutex);
    int mLockedSlot GUARDED_BY(mMutex) = -1;
    // A lock() is under way with the mutex released.
    bool mLockInProgress GUARDED_BY(mMutex) = false;
};

} // namespace android

#endif // ANDROID_GUI_SURFACE_H
