// Implements the producer end of the queue: connect admits one producer at a time, dequeueBuffer
// hands out a slot, requestBuffer fetches its buffer, and queueBuffer passes the frame to the
// consumer or cancelBuffer gives the slot back. Slot states, limits and the frame queue live in
// the shared core and are changed under its mutex. Listener callbacks and the buffers let go of
// are left to a Deferred, handled once the mutex is released. disconnect and the death of a remote
// producer both end in disconnectProducerLocked, which resets the connection.
#define LOG_TAG "BufferQueueProducer"

#include <gui/BufferQueueProducer.h>

#include <log/log.h>

namespace android {

namespace {

bool knownApi(int api) {
    switch (api) {
        case NATIVE_WINDOW_API_EGL:
        case NATIVE_WINDOW_API_CPU:
        case NATIVE_WINDOW_API_MEDIA:
        case NATIVE_WINDOW_API_CAMERA:
            return true;
        default:
            return false;
    }
}

// A range check is enough because the scaling mode constants are consecutive, from FREEZE at 0 to
// NO_SCALE_CROP at 3.
bool knownScalingMode(int mode) {
    return mode >= NATIVE_WINDOW_SCALING_MODE_FREEZE &&
           mode <= NATIVE_WINDOW_SCALING_MODE_NO_SCALE_CROP;
}

// The bits queueBuffer accepts in a transform. Rotations by 180 and 270 degrees pass as well,
// since they are combinations of the two flips and ROT_90: 1 | 2 | 4 = 7 for 270.
constexpr uint32_t kTransformBits =
        NATIVE_WINDOW_TRANSFORM_FLIP_H | NATIVE_WINDOW_TRANSFORM_FLIP_V |
        NATIVE_WINDOW_TRANSFORM_ROT_90 | NATIVE_WINDOW_TRANSFORM_INVERSE_DISPLAY;

} // namespace

// Holds the producer weakly: the producer listener's binder keeps the
// recipient until the link is withdrawn, and must not keep the queue.
class BufferQueueProducer::DeathNotifier : public IBinder::DeathRecipient {
public:
    explicit DeathNotifier(const wp<BufferQueueProducer>& producer) : mProducer(producer) {}
    // A notice that comes after the producer object has gone is dropped. Otherwise producerDied
    // compares who with the binder of the current connection.
    void binderDied(const wp<IBinder>& who) override {
        sp<BufferQueueProducer> producer = mProducer.promote();
        if (producer != nullptr) producer->producerDied(who);
    }

private:
    const wp<BufferQueueProducer> mProducer;
};

BufferQueueProducer::BufferQueueProducer(const sp<BufferQueueCore>& core) : mCore(core) {}
BufferQueueProducer::~BufferQueueProducer() = default;

status_t BufferQueueProducer::requestBuffer(int slot, sp<GraphicBuffer>* buf) {
    if (buf == nullptr) return BAD_VALUE;
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned || mCore->mConnectedApi == BufferQueueCore::NO_CONNECTED_API) {
        return NO_INIT;
    }
    if (!mCore->validSlot(slot)) {
        ALOGW("requestBuffer: slot %d out of range", slot);
        return BAD_VALUE;
    }
    BufferSlot& s = mCore->mSlots[slot];
    if (s.mBufferState != BufferSlot::DEQUEUED) {
        ALOGW("requestBuffer: slot %d is %s, not dequeued", slot,
              BufferSlot::bufferStateName(s.mBufferState));
        return BAD_VALUE;
    }
    // queueBuffer refuses the slot until this is set. It is cleared again when the slot's buffer
    // is dropped or reallocated, so the producer cannot queue a buffer it has not fetched.
    s.mRequestBufferCalled = true;
    *buf = s.mGraphicBuffer;
    return OK;
}

status_t BufferQueueProducer::setMaxDequeuedBufferCount(int maxDequeuedBuffers) {
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    // The same bound as in setMaxAcquiredBufferCount, seen from the other side: whichever limit is
    // set last is checked against the other, so the sum fits the slot array.
    if (maxDequeuedBuffers < 1 ||
        maxDequeuedBuffers + mCore->mMaxAcquiredBufferCount + (mCore->mAsyncMode ? 1 : 0) >
                BufferQueueDefs::NUM_BUFFER_SLOTS) {
        return BAD_VALUE;
    }
    // The limit cannot go below what the producer holds now. With three slots dequeued, a limit of
    // 2 is refused until one is queued or cancelled.
    if (mCore->countLocked(BufferSlot::DEQUEUED) > maxDequeuedBuffers) return BAD_VALUE;
    mCore->mMaxDequeuedBufferCount = maxDequeuedBuffers;
    // A higher limit raises maxBufferCountLocked, so a waiting dequeueBuffer may now find room.
    mCore->mDequeueCondition.broadcast();
    return OK;
}

status_t BufferQueueProducer::setAsyncMode(bool async) {
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    // Async mode needs one slot more than the two limits together. Turning it off frees that slot,
    // so it needs no check.
    if (async && mCore->mMaxAcquiredBufferCount + mCore->mMaxDequeuedBufferCount + 1 >
                         BufferQueueDefs::NUM_BUFFER_SLOTS) {
        return BAD_VALUE;
    }
    // Frames already queued keep the mIsDroppable they were given; the new mode applies to frames
    // queued from now on.
    mCore->mAsyncMode = async;
    mCore->mDequeueCondition.broadcast();
    return OK;
}

status_t BufferQueueProducer::setDequeueTimeout(nsecs_t timeout) {
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    // Read when a dequeue starts to wait, so a wait in progress keeps its old deadline. Zero or
    // less makes dequeueBuffer fail at once when no slot is available.
    mCore->mDequeueTimeout = timeout;
    return OK;
}

// Picks a free slot, waiting for one if the limits are reached, and gives it a buffer that fits
// the request. Besides OK and errors it can return the BUFFER_NEEDS_REALLOCATION flag, which is a
// success: the caller must then call requestBuffer before it can queue the slot.
status_t BufferQueueProducer::dequeueBuffer(int* outSlot, sp<Fence>* outFence, uint32_t width,
                                            uint32_t height, PixelFormat format, uint64_t usage,
                                            uint64_t* outBufferAge) {
    if (outSlot == nullptr || outFence == nullptr) return BAD_VALUE;
    *outSlot = BufferItem::INVALID_BUFFER_SLOT;
    if (outBufferAge != nullptr) *outBufferAge = 0;
    // Width and height are either both zero, which selects the queue's default size, or both set.
    // A request for 0 by 480 is refused.
    if ((width == 0) != (height == 0) || width > GraphicBuffer::MAX_DIMENSION ||
        height > GraphicBuffer::MAX_DIMENSION) {
        return BAD_VALUE;
    }
    // Declared before the lock so that it is destroyed after the mutex is released, which also
    // covers the early returns that leave buffers in it.
    BufferQueueCore::Deferred deferred;
    status_t result = OK;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mIsAbandoned || mCore->mConnectedApi == BufferQueueCore::NO_CONNECTED_API) {
            return NO_INIT;
        }
        if (width == 0) {
            width = mCore->mDefaultWidth;
            height = mCore->mDefaultHeight;
        }
        if (format == PIXEL_FORMAT_NONE) format = mCore->mDefaultBufferFormat;
        if (bytesPerPixel(format) == 0) return BAD_VALUE;
        // The consumer's bits take part in needsReallocation below, so a buffer made before they
        // were added is replaced.
        usage |= mCore->mConsumerUsageBits;

        // Waits for a free slot within the bound of the mode. The bound is
        // fixed when the wait starts, so that wake-ups do not extend it.
        nsecs_t deadline = -1;
        int found = -1;
        for (;;) {
            // Checked on every pass, because the wait lets go of the mutex and either side may
            // disconnect meanwhile.
            if (mCore->mIsAbandoned ||
                mCore->mConnectedApi == BufferQueueCore::NO_CONNECTED_API) {
                return NO_INIT;
            }
            // The consumer cannot lower this count short of disconnecting, so the call fails at
            // once instead of waiting for it.
            if (mCore->countLocked(BufferSlot::DEQUEUED) >= mCore->mMaxDequeuedBufferCount) {
                ALOGW("dequeueBuffer: the producer already holds %d buffers",
                      mCore->mMaxDequeuedBufferCount);
                return INVALID_OPERATION;
            }
            // Counts every slot that is dequeued, queued or acquired. With limits of one acquired
            // and two dequeued in sync mode, one slot in each state makes 3, which is not below 3,
            // so the call has to wait.
            const int active = BufferQueueDefs::NUM_BUFFER_SLOTS -
                               mCore->countLocked(BufferSlot::FREE);
            if (active < mCore->maxBufferCountLocked()) {
                // A free slot: one whose buffer fits first, then one with a
                // buffer (so slots are reused), then an empty one.
                int withBuffer = -1, empty = -1;
                for (int i = 0; i < BufferQueueDefs::NUM_BUFFER_SLOTS; ++i) {
                    const BufferSlot& s = mCore->mSlots[i];
                    if (s.mBufferState != BufferSlot::FREE) continue;
                    if (s.mGraphicBuffer != nullptr) {
                        if (!s.mGraphicBuffer->needsReallocation(width, height, format, 1,
                                                                 usage)) {
                            // A fitting buffer ends the search; the other two candidates are only
                            // remembered, in case no later slot fits.
                            found = i;
                            break;
                        }
                        if (withBuffer < 0) withBuffer = i;
                    } else if (empty < 0) {
                        empty = i;
                    }
                }
                if (found < 0) found = withBuffer >= 0 ? withBuffer : empty;
                if (found >= 0) break;
            }
            if (mCore->mAsyncMode && !mCore->mQueue.empty()) {
                // The consumer holds everything it may: the oldest frame
                // it has not taken gives up its slot.
                BufferItem dropped = std::move(mCore->mQueue.front());
                mCore->mQueue.pop_front();
                mCore->mDroppedFrames++;
                mCore->freeSlotLocked(dropped.mSlot, false, &deferred);
                deferred.buffers.push_back(std::move(dropped.mGraphicBuffer));
                // The freed slot still has its buffer, so the next pass can pick it. One frame may
                // not bring the count below the limit, in which case the next pass drops another.
                continue;
            }
            const nsecs_t now = systemTime(SYSTEM_TIME_MONOTONIC);
            if (deadline < 0) {
                // Async mode waits no longer than one frame interval. With an interval of 16 ms
                // and a timeout of 100 ms the wait ends after 16 ms, in sync mode after 100 ms. A
                // negative bound counts as zero.
                const nsecs_t bound = mCore->mAsyncMode
                                              ? std::min(mCore->mFrameInterval,
                                                         mCore->mDequeueTimeout)
                                              : mCore->mDequeueTimeout;
                deadline = now + std::max<nsecs_t>(bound, 0);
            }
            // Reached only after this pass has looked for a slot, so one freed just as the time
            // ran out is still taken.
            if (now >= deadline) {
                return mCore->mAsyncMode ? WOULD_BLOCK : TIMED_OUT;
            }
            // The result is not needed: after a wake-up, a timeout or a spurious return, the loop
            // checks the state and the deadline again.
            mCore->mDequeueCondition.waitRelative(mCore->mMutex, deadline - now);
        }

        BufferSlot& s = mCore->mSlots[found];
        if (s.mGraphicBuffer == nullptr ||
            s.mGraphicBuffer->needsReallocation(width, height, format, 1, usage)) {
            sp<GraphicBuffer> buffer =
                    new GraphicBuffer(width, height, format, 1, usage, "BufferQueue");
            const status_t status = buffer->initCheck();
            if (status != OK) {
                // The slot has not been touched yet, so after a failed allocation it is still free
                // and keeps its old buffer. The failed one is destroyed after the mutex is
                // released.
                deferred.buffers.push_back(std::move(buffer));
                return status == BAD_VALUE ? BAD_VALUE : NO_MEMORY;
            }
            // The old buffer is parked here so that its destructor does not run under the lock.
            if (s.mGraphicBuffer != nullptr) deferred.buffers.push_back(s.mGraphicBuffer);
            s.mGraphicBuffer = std::move(buffer);
            s.mRequestBufferCalled = false;
            result |= BUFFER_NEEDS_REALLOCATION;
        }
        s.mBufferState = BufferSlot::DEQUEUED;
        *outSlot = found;
        *outFence = Fence::NO_FENCE;
    }
    deferred.run();
    return result;
}

// Turns a dequeued slot into a frame for the consumer. The frame is appended to the queue, or
// takes the place of the newest waiting frame if that one is droppable, and the consumer's
// listener is told which of the two happened.
status_t BufferQueueProducer::queueBuffer(int slot, const QueueBufferInput& input,
                                          QueueBufferOutput* output) {
    if (output == nullptr || input.fence == nullptr) return BAD_VALUE;
    if (!knownScalingMode(input.scalingMode) || (input.transform & ~kTransformBits) != 0) {
        return BAD_VALUE;
    }
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mIsAbandoned || mCore->mConnectedApi == BufferQueueCore::NO_CONNECTED_API) {
            return NO_INIT;
        }
        if (!mCore->validSlot(slot)) {
            ALOGW("queueBuffer: slot %d out of range", slot);
            return BAD_VALUE;
        }
        BufferSlot& s = mCore->mSlots[slot];
        if (s.mBufferState != BufferSlot::DEQUEUED) {
            ALOGW("queueBuffer: slot %d is %s, not dequeued", slot,
                  BufferSlot::bufferStateName(s.mBufferState));
            return BAD_VALUE;
        }
        if (!s.mRequestBufferCalled) {
            ALOGW("queueBuffer: slot %d was queued before its buffer was requested", slot);
            return BAD_VALUE;
        }
        // An empty crop passes without a bounds check; any other must lie inside the buffer.
        if (!input.crop.isEmpty() && !input.crop.isInside(s.mGraphicBuffer->getWidth(),
                                                           s.mGraphicBuffer->getHeight())) {
            return BAD_VALUE;
        }

        BufferItem item;
        item.mGraphicBuffer = s.mGraphicBuffer;
        item.mCrop = input.crop;
        item.mTransform = input.transform;
        item.mScalingMode = static_cast<uint32_t>(input.scalingMode);
        item.mTimestamp = input.timestamp;
        item.mIsAutoTimestamp = input.isAutoTimestamp;
        item.mDataSpace = input.dataSpace;
        // The number is also stored in the slot, where releaseBuffer compares it with the caller's
        // to detect a stale release.
        item.mFrameNumber = ++mCore->mFrameCounter;
        item.mSlot = slot;
        item.mIsDroppable = mCore->mAsyncMode;
        s.mBufferState = BufferSlot::QUEUED;
        s.mFrameNumber = item.mFrameNumber;

        // Learns the producer's pace, which bounds the wait of an async dequeueBuffer. Timestamps
        // of 100 ms and 116 ms give 16 ms, kept within the minimum and maximum. A timestamp that
        // does not advance leaves the interval as it was.
        if (mCore->mHaveQueuedTimestamp && input.timestamp > mCore->mLastQueuedTimestamp) {
            mCore->mFrameInterval = std::min(
                    std::max(input.timestamp - mCore->mLastQueuedTimestamp,
                             BufferQueueCore::kMinFrameInterval),
                    BufferQueueCore::kMaxFrameInterval);
        }
        mCore->mLastQueuedTimestamp = input.timestamp;
        mCore->mHaveQueuedTimestamp = true;

        bool replaced = false;
        // In async mode, if frame A is still waiting when B is queued, B takes its place: the
        // queue keeps its length, A counts as dropped and its slot becomes free with its buffer
        // still in it.
        if (!mCore->mQueue.empty() && mCore->mQueue.back().mIsDroppable) {
            BufferItem& last = mCore->mQueue.back();
            mCore->freeSlotLocked(last.mSlot, false, &deferred);
            deferred.buffers.push_back(std::move(last.mGraphicBuffer));
            mCore->mDroppedFrames++;
            last = item;
            replaced = true;
            // Only this branch frees a slot, so only here can a waiting dequeueBuffer gain from a
            // wake-up.
            mCore->mDequeueCondition.broadcast();
        } else {
            mCore->mQueue.push_back(item);
        }

        // Must come before bufferReplaced is set, because it resets that field to false. The
        // pending count it reports includes the new frame.
        fillOutputLocked(output);
        output->bufferReplaced = replaced;
        deferred.consumer = mCore->mConsumerListener;
        deferred.item = item;
        // The listener gets the frame's description without the buffer, which the consumer obtains
        // through acquireBuffer.
        deferred.item.mGraphicBuffer.clear();
        deferred.frameAvailable = !replaced;
        deferred.frameReplaced = replaced;
    }
    deferred.run();
    return OK;
}

status_t BufferQueueProducer::cancelBuffer(int slot, const sp<Fence>& fence) {
    if (fence == nullptr) return BAD_VALUE;
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned || mCore->mConnectedApi == BufferQueueCore::NO_CONNECTED_API) {
        return NO_INIT;
    }
    if (!mCore->validSlot(slot)) {
        ALOGW("cancelBuffer: slot %d out of range", slot);
        return BAD_VALUE;
    }
    BufferSlot& s = mCore->mSlots[slot];
    if (s.mBufferState != BufferSlot::DEQUEUED) {
        ALOGW("cancelBuffer: slot %d is %s, not dequeued", slot,
              BufferSlot::bufferStateName(s.mBufferState));
        return BAD_VALUE;
    }
    // The buffer stays in the slot, so no destructor runs here.
    BufferQueueCore::Deferred unused;
    // The slot also keeps its request flag, so it can be dequeued and queued again without another
    // requestBuffer if the buffer still fits.
    mCore->freeSlotLocked(slot, false, &unused);
    mCore->mDequeueCondition.broadcast();
    return OK;
}

int BufferQueueProducer::query(int what, int* value) {
    if (value == nullptr) return BAD_VALUE;
    Mutex::Autolock lock(mCore->mMutex);
    if (mCore->mIsAbandoned) return NO_INIT;
    int v = 0;
    switch (what) {
        case NATIVE_WINDOW_WIDTH:
        case NATIVE_WINDOW_DEFAULT_WIDTH:
            v = static_cast<int>(mCore->mDefaultWidth);
            break;
        case NATIVE_WINDOW_HEIGHT:
        case NATIVE_WINDOW_DEFAULT_HEIGHT:
            v = static_cast<int>(mCore->mDefaultHeight);
            break;
        case NATIVE_WINDOW_FORMAT:
            v = mCore->mDefaultBufferFormat;
            break;
        case NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS:
            // The slots the producer cannot count on: one acquired buffer in async mode gives 1 +
            // 1 = 2.
            v = mCore->mMaxAcquiredBufferCount + (mCore->mAsyncMode ? 1 : 0);
            break;
        case NATIVE_WINDOW_QUEUES_TO_WINDOW_COMPOSER:
        case NATIVE_WINDOW_TRANSFORM_HINT:
        case NATIVE_WINDOW_STICKY_TRANSFORM:
        case NATIVE_WINDOW_BUFFER_AGE:
            v = 0;
            break;
        case NATIVE_WINDOW_CONCRETE_TYPE:
            v = NATIVE_WINDOW_SURFACE;
            break;
        case NATIVE_WINDOW_CONSUMER_RUNNING_BEHIND:
            // One waiting frame is normal; a second means the consumer has not kept up.
            v = mCore->mQueue.size() >= 2 ? 1 : 0;
            break;
        case NATIVE_WINDOW_CONSUMER_USAGE_BITS:
            v = static_cast<int>(mCore->mConsumerUsageBits);
            break;
        case NATIVE_WINDOW_DEFAULT_DATASPACE:
            v = mCore->mDefaultBufferDataSpace;
            break;
        case NATIVE_WINDOW_MAX_BUFFER_COUNT:
            v = BufferQueueDefs::NUM_BUFFER_SLOTS;
            break;
        default:
            return BAD_VALUE;
    }
    *value = v;
    return OK;
}

// Works in two locked steps with the listener calls between them. The first step only rejects
// hopeless calls early; the second repeats the checks and records the connection.
status_t BufferQueueProducer::connect(const sp<IProducerListener>& listener, int api,
                                      bool producerControlledByApp, QueueBufferOutput* output) {
    (void)producerControlledByApp;
    if (output == nullptr || !knownApi(api)) return BAD_VALUE;
    {
        Mutex::Autolock lock(mCore->mMutex);
        if (mCore->mIsAbandoned || mCore->mConsumerListener == nullptr) return NO_INIT;
        if (mCore->mConnectedApi != BufferQueueCore::NO_CONNECTED_API) {
            ALOGW("connect: already connected (api %d)", mCore->mConnectedApi);
            return BAD_VALUE;
        }
    }
    // The listener may be remote: ask it and link to it with no lock held.
    bool needsReleaseNotify = false;
    sp<IBinder> binder;
    sp<IBinder::DeathRecipient> notifier;
    if (listener != nullptr) {
        binder = IInterface::asBinder(listener);
        // Only a listener in another process can die separately, so only a remote binder is
        // linked. For a local one binder is cleared, and producerDied then finds no link to act
        // on.
        if (binder != nullptr && binder->remoteBinder() != nullptr) {
            notifier = new DeathNotifier(this);
            const status_t linked = binder->linkToDeath(notifier);
            if (linked != OK) return linked == DEAD_OBJECT ? DEAD_OBJECT : BAD_VALUE;
        } else {
            binder.clear();
        }
        needsReleaseNotify = listener->needsReleaseNotify();
    }
    BufferQueueCore::Deferred deferred;
    status_t result = OK;
    {
        Mutex::Autolock lock(mCore->mMutex);
        // While the mutex was free the consumer may have left or another producer may have
        // connected, so the first check no longer holds.
        if (mCore->mIsAbandoned || mCore->mConsumerListener == nullptr) {
            result = NO_INIT;
        } else if (mCore->mConnectedApi != BufferQueueCore::NO_CONNECTED_API) {
            result = BAD_VALUE;
        } else {
            mCore->mConnectedApi = api;
            mCore->mConnectedProducerListener = listener;
            mCore->mProducerNeedsReleaseNotify = needsReleaseNotify;
            mCore->mLinkedToDeath = binder;
            mCore->mDeathNotifier = notifier;
            // The frame interval is measured between frames of this connection only.
            mCore->mHaveQueuedTimestamp = false;
            fillOutputLocked(output);
        }
    }
    // The connection was not recorded, so no later disconnect would withdraw this link.
    if (result != OK && binder != nullptr) binder->unlinkToDeath(notifier);
    return result;
}

status_t BufferQueueProducer::disconnect(int api, DisconnectMode mode) {
    (void)mode;
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        // Nothing to end once the consumer has gone.
        if (mCore->mIsAbandoned) return OK;
        // Comparing with the connected api is not enough: on an unconnected queue,
        // NO_CONNECTED_API would match itself.
        if (!knownApi(api) || api != mCore->mConnectedApi) {
            ALOGW("disconnect: api %d is not connected (%d is)", api, mCore->mConnectedApi);
            return BAD_VALUE;
        }
        mCore->disconnectProducerLocked(&deferred);
    }
    deferred.run();
    return OK;
}

void BufferQueueProducer::producerDied(const wp<IBinder>& who) {
    BufferQueueCore::Deferred deferred;
    {
        Mutex::Autolock lock(mCore->mMutex);
        // A notice counts only for the binder of the current connection. One for an earlier
        // producer must not disconnect its successor, so the addresses are compared; the pointer
        // from unsafe_get is never dereferenced.
        if (mCore->mIsAbandoned || mCore->mLinkedToDeath == nullptr ||
            mCore->mLinkedToDeath.get() != who.unsafe_get()) {
            return;
        }
        ALOGI("the producer's process died; disconnecting it");
        mCore->disconnectProducerLocked(&deferred);
        // The notice is being delivered: there is no link left to withdraw.
        deferred.unlinkFrom.clear();
    }
    deferred.run();
}

// Called by connect and queueBuffer with the mutex held, so the values describe one moment.
void BufferQueueProducer::fillOutputLocked(QueueBufferOutput* output) const {
    output->width = mCore->mDefaultWidth;
    output->height = mCore->mDefaultHeight;
    output->transformHint = 0;
    output->numPendingBuffers = static_cast<uint32_t>(mCore->mQueue.size());
    // queueBuffer increments the counter before using it, so after frame 7 the next is 8.
    output->nextFrameNumber = mCore->mFrameCounter + 1;
    output->bufferReplaced = false;
}

} // namespace android
