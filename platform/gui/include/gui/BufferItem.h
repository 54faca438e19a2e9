// BufferItem: one queued frame, as the queue holds it and as the consumer
// acquires it: the slot, the buffer, and what the producer said about it.
// A value type; one thread at a time per object.
#ifndef ANDROID_GUI_BUFFER_ITEM_H
#define ANDROID_GUI_BUFFER_ITEM_H

#include <stdint.h>

#include <system/graphics.h>
#include <system/window.h>
#include <ui/Fence.h>
#include <ui/GraphicBuffer.h>
#include <ui/Rect.h>

namespace android {

struct BufferItem {
    enum { INVALID_BUFFER_SLOT = -1 };

    // The slot's buffer; set on every acquire (the consumer lives in the
    // queue's process, so there is nothing to save by leaving it out).
    sp<GraphicBuffer> mGraphicBuffer;
    sp<Fence> mFence = Fence::NO_FENCE;
    Rect mCrop;
    uint32_t mTransform = 0;
    uint32_t mScalingMode = NATIVE_WINDOW_SCALING_MODE_FREEZE;
    // Nanoseconds, as the producer gave it (or the queueing time).
    int64_t mTimestamp = 0;
    bool mIsAutoTimestamp = false;
    android_dataspace mDataSpace = HAL_DATASPACE_UNKNOWN;
    // 1 for the first frame queued after the queue was made, then counting up.
    uint64_t mFrameNumber = 0;
    int mSlot = INVALID_BUFFER_SLOT;
    // May be replaced by a newer frame before it is acquired (async mode).
    bool mIsDroppable = false;
    bool mAcquireCalled = false;
    uint32_t mTransformToDisplayInverse = 0;
};

} // namespace android

#endif // ANDROID_GUI_BUFFER_ITEM_H
