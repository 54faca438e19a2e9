// BufferQueueCore: the state a queue's producer and consumer ends share:
// the fixed array of slots with the owner of each, the FIFO of queued
// frames, the limits and the connected producer. Made by
// BufferQueue::createBufferQueue and held by both ends.
//
// Everything is guarded by mMutex, which only BufferQueueProducer and
// BufferQueueConsumer take, for short stretches, and never while they call
// a listener, a remote object or each other. Any thread.
#ifndef ANDROID_GUI_BUFFER_QUEUE_CORE_H
#define ANDROID_GUI_BUFFER_QUEUE_CORE_H

#include <stdint.h>

#include <deque>
#include <vector>

#include <binder/IBinder.h>
#include <gui/BufferItem.h>
#include <gui/BufferQueueDefs.h>
#include <gui/BufferSlot.h>
#include <gui/IConsumerListener.h>
#include <gui/IProducerListener.h>
#include <ui/PixelFormat.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/RefBase.h>
#include <utils/String8.h>
#include <utils/Timers.h>

namespace android {

class BufferQueueCore : public virtual RefBase {
public:
    enum { NO_CONNECTED_API = 0 };
    // A sync-mode dequeue waits this long for a free slot unless told
    // otherwise.
    static constexpr nsecs_t kDefaultDequeueTimeout = s2ns(1);
    // An async-mode dequeue waits one frame interval at most: the last
    // interval between queued timestamps, within these bounds.
    static constexpr nsecs_t kDefaultFrameInterval = ms2ns(33);
    static constexpr nsecs_t kMinFrameInterval = ms2ns(1);
    static constexpr nsecs_t kMaxFrameInterval = ms2ns(100);

    BufferQueueCore();

protected:
    ~BufferQueueCore() override;

private:
    friend class BufferQueueProducer;
    friend class BufferQueueConsumer;

    // What must happen once mMutex is released: listeners to call and
    // buffers to let go (so that no destructor runs under the lock).
    struct Deferred {
        sp<IConsumerListener> consumer;
        bool frameAvailable = false;
        bool frameReplaced = false;
        bool buffersReleased = false;
        bool disconnected = false;
        BufferItem item;
        sp<IProducerListener> producer;
        int releasedToProducer = 0;
        sp<IBinder> unlinkFrom;
        sp<IBinder::DeathRecipient> unlinkRecipient;
        std::vector<sp<GraphicBuffer>> buffers;
        sp<IProducerListener> droppedListener;

        // Runs it all; no lock may be held.
        void run();
    };

    bool validSlot(int slot) const { return slot >= 0 && slot < BufferQueueDefs::NUM_BUFFER_SLOTS; }
    int maxBufferCountLocked() const REQUIRES(mMutex);
    int countLocked(BufferSlot::BufferState state) const REQUIRES(mMutex);
    // Frees a slot, keeping its buffer for reuse unless `dropBuffer`.
    void freeSlotLocked(int slot, bool dropBuffer, Deferred* deferred) REQUIRES(mMutex);
    // Drops every queued frame and every buffer not acquired; acquired
    // slots lose theirs on release.
    void freeAllBuffersLocked(Deferred* deferred) REQUIRES(mMutex);
    // Ends the producer's connection: as freeAllBuffersLocked, and the
    // death link is withdrawn.
    void disconnectProducerLocked(Deferred* deferred) REQUIRES(mMutex);

    mutable Mutex mMutex;
    // Signalled whenever a slot may have come free or the queue went away.
    Condition mDequeueCondition;

    bool mIsAbandoned GUARDED_BY(mMutex) = false;
    sp<IConsumerListener> mConsumerListener GUARDED_BY(mMutex);
    bool mConsumerControlledByApp GUARDED_BY(mMutex) = false;
    String8 mConsumerName GUARDED_BY(mMutex);
    uint64_t mConsumerUsageBits GUARDED_BY(mMutex) = 0;

    int mConnectedApi GUARDED_BY(mMutex) = NO_CONNECTED_API;
    sp<IProducerListener> mConnectedProducerListener GUARDED_BY(mMutex);
    bool mProducerNeedsReleaseNotify GUARDED_BY(mMutex) = false;
    // The producer listener's remote binder and the recipient linked to it.
    sp<IBinder> mLinkedToDeath GUARDED_BY(mMutex);
    sp<IBinder::DeathRecipient> mDeathNotifier GUARDED_BY(mMutex);

    BufferSlot mSlots[BufferQueueDefs::NUM_BUFFER_SLOTS] GUARDED_BY(mMutex);
    std::deque<BufferItem> mQueue GUARDED_BY(mMutex);

    uint32_t mDefaultWidth GUARDED_BY(mMutex) = 1;
    uint32_t mDefaultHeight GUARDED_BY(mMutex) = 1;
    PixelFormat mDefaultBufferFormat GUARDED_BY(mMutex) = PIXEL_FORMAT_RGBA_8888;
    android_dataspace mDefaultBufferDataSpace GUARDED_BY(mMutex) = HAL_DATASPACE_UNKNOWN;
    int mMaxAcquiredBufferCount GUARDED_BY(mMutex) = 1;
    int mMaxDequeuedBufferCount GUARDED_BY(mMutex) = 1;
    bool mAsyncMode GUARDED_BY(mMutex) = false;
    nsecs_t mDequeueTimeout GUARDED_BY(mMutex) = kDefaultDequeueTimeout;
    nsecs_t mFrameInterval GUARDED_BY(mMutex) = kDefaultFrameInterval;
    int64_t mLastQueuedTimestamp GUARDED_BY(mMutex) = 0;
    bool mHaveQueuedTimestamp GUARDED_BY(mMutex) = false;

    uint64_t mFrameCounter GUARDED_BY(mMutex) = 0;
    uint64_t mDroppedFrames GUARDED_BY(mMutex) = 0;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_QUEUE_CORE_H
