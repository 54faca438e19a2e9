// CpuConsumer: a consumer that reads queued frames on the CPU. It locks
// the next (or newest) queued frame, hands out its pixels, and gives the
// buffer back to the queue when it is unlocked.
//
// Owned through strong pointers by the process that made the queue; any
// thread may call it. No lock of its own is held while it calls the queue. A locked buffer stays mapped and readable until it
// is unlocked, whatever happens to the producer or the queue meanwhile.
#ifndef ANDROID_GUI_CPU_CONSUMER_H
#define ANDROID_GUI_CPU_CONSUMER_H

#include <stdint.h>

#include <vector>

#include <gui/BufferQueueDefs.h>
#include <gui/ConsumerBase.h>
#include <system/graphics.h>
#include <ui/PixelFormat.h>
#include <ui/Rect.h>

namespace android {

class CpuConsumer : public ConsumerBase {
public:
    struct LockedBuffer {
        uint8_t* data = nullptr;
        uint32_t width = 0;
        uint32_t height = 0;
        PixelFormat format = PIXEL_FORMAT_NONE;
        uint32_t stride = 0;  // pixels
        Rect crop;
        uint32_t transform = 0;
        uint32_t scalingMode = 0;
        int64_t timestamp = 0;  // ns, as the producer queued it
        android_dataspace dataSpace = HAL_DATASPACE_UNKNOWN;
        uint64_t frameNumber = 0;
        // No planar formats on this host: always null and 0.
        uint8_t* dataCb = nullptr;
        uint8_t* dataCr = nullptr;
        uint32_t chromaStride = 0;
        uint32_t chromaStep = 0;
    };

    // At most `maxLockedBuffers` (>= 1) frames locked at once.
    CpuConsumer(const sp<IGraphicBufferConsumer>& bq, size_t maxLockedBuffers,
                bool controlledByApp = false);

    // Locks the next queued frame. OK; BAD_VALUE when none is queued;
    // NOT_ENOUGH_DATA when maxLockedBuffers are locked already; NO_INIT
    // once abandoned; INVALID_OPERATION when its buffer cannot be read.
    status_t lockNextBuffer(LockedBuffer* nativeBuffer);
    // The same, but frames queued before the newest are dropped first.
    status_t lockNewestBuffer(LockedBuffer* nativeBuffer);
    // Gives a locked frame back to the queue. BAD_VALUE when it was not
    // locked here.
    status_t unlockBuffer(const LockedBuffer& nativeBuffer);

protected:
    ~CpuConsumer() override;

private:
    struct AcquiredBuffer {
        int slot;
        uint64_t frameNumber;
        sp<GraphicBuffer> buffer;
        void* pointer;
    };

    status_t lock(LockedBuffer* nativeBuffer, nsecs_t presentWhen);

    // Constant after construction.
    const size_t mMaxLockedBuffers;
    std::vector<AcquiredBuffer> mAcquiredBuffers GUARDED_BY(mMutex);
    // Locks under way, between their check of the bound and their acquire.
    size_t mPendingLocks GUARDED_BY(mMutex) = 0;
};

} // namespace android

#endif // ANDROID_GUI_CPU_CONSUMER_H
