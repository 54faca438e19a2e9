#define LOG_TAG "Surface"

#include <gui/Surface.h>

#include <log/log.h>
#include <utils/Timers.h>

namespace android {

Surface::Surface(const sp<IGraphicBufferProducer>& bufferProducer, bool controlledByApp)
    : mGraphicBufferProducer(bufferProducer), mControlledByApp(controlledByApp) {}

Surface::~Surface() {
    int api = 0;
    {
        Mutex::Autolock lock(mMutex);
        api = mConnectedApi;
    }
    if (api != 0 && mGraphicBufferProducer != nullptr) mGraphicBufferProducer->disconnect(api);
}

void Surface::freeAllBuffers() {
    sp<GraphicBuffer> dropped[BufferQueueDefs::NUM_BUFFER_SLOTS];
    Mutex::Autolock lock(mMutex);
    for (int i = 0; i < BufferQueueDefs::NUM_BUFFER_SLOTS; ++i) {
        dropped[i] = std::move(mSlots[i]);
        mSlots[i].clear();
    }
    // `dropped` outlives the lock: declared before it.
}

status_t Surface::noteResult(status_t status) {
    if (status == DEAD_OBJECT) {
        freeAllBuffers();
        Mutex::Autolock lock(mMutex);
        mConnectedApi = 0;
    }
    return status;
}

int Surface::connect(int api) {
    // One for the process, never destroyed: peers may hold it until the end.
    static const sp<IProducerListener>* const listener =
            new sp<IProducerListener>(new StubProducerListener());
    return connect(api, *listener);
}

int Surface::connect(int api, const sp<IProducerListener>& listener) {
    if (mGraphicBufferProducer == nullptr) return NO_INIT;
    IGraphicBufferProducer::QueueBufferOutput output;
    const status_t status =
            mGraphicBufferProducer->connect(listener, api, mControlledByApp, &output);
    if (status == OK) {
        Mutex::Autolock lock(mMutex);
        mConnectedApi = api;
    }
    return noteResult(status);
}

int Surface::disconnect(int api) {
    if (mGraphicBufferProducer == nullptr) return NO_INIT;
    const status_t status = mGraphicBufferProducer->disconnect(api);
    if (status == OK) {
        freeAllBuffers();
        Mutex::Autolock lock(mMutex);
        mConnectedApi = 0;
    }
    return noteResult(status);
}

status_t Surface::lock(ANativeWindow_Buffer* outBuffer, ARect* inOutDirtyBounds) {
    if (outBuffer == nullptr || mGraphicBufferProducer == nullptr) return BAD_VALUE;
    uint32_t width, height;
    PixelFormat format;
    uint64_t usage;
    bool connected;
    {
        Mutex::Autolock lock(mMutex);
        if (mLockedBuffer != nullptr || mLockInProgress) return INVALID_OPERATION;
        mLockInProgress = true;
        connected = mConnectedApi == NATIVE_WINDOW_API_CPU;
        width = mReqWidth;
        height = mReqHeight;
        format = mReqFormat;
        usage = mReqUsage | GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN;
    }
    auto fail = [this](status_t status) {
        {
            Mutex::Autolock lock(mMutex);
            mLockInProgress = false;
        }
        return noteResult(status);
    };
    if (!connected) {
        const int status = connect(NATIVE_WINDOW_API_CPU);
        if (status != OK) return fail(status);
    }

    int slot = -1;
    sp<Fence> fence;
    const status_t flags =
            mGraphicBufferProducer->dequeueBuffer(&slot, &fence, width, height, format, usage);
    if (flags < 0) return fail(flags);
    if (slot < 0 || slot >= BufferQueueDefs::NUM_BUFFER_SLOTS) return fail(BAD_VALUE);
    if ((flags & IGraphicBufferProducer::RELEASE_ALL_BUFFERS) != 0) freeAllBuffers();

    sp<GraphicBuffer> buffer;
    {
        Mutex::Autolock lock(mMutex);
        buffer = mSlots[slot];
    }
    if (buffer == nullptr || (flags & IGraphicBufferProducer::BUFFER_NEEDS_REALLOCATION) != 0) {
        const status_t status = mGraphicBufferProducer->requestBuffer(slot, &buffer);
        if (status != OK || buffer == nullptr) {
            mGraphicBufferProducer->cancelBuffer(slot, Fence::NO_FENCE);
            return fail(status != OK ? status : BAD_VALUE);
        }
        sp<GraphicBuffer> old;
        Mutex::Autolock lock(mMutex);
        old = std::move(mSlots[slot]);
        mSlots[slot] = buffer;
    }

    void* vaddr = nullptr;
    const status_t locked = buffer->lock(GRALLOC_USAGE_SW_READ_OFTEN | GRALLOC_USAGE_SW_WRITE_OFTEN,
                                         &vaddr);
    if (locked != OK) {
        mGraphicBufferProducer->cancelBuffer(slot, Fence::NO_FENCE);
        return fail(locked);
    }
    outBuffer->width = static_cast<int32_t>(buffer->getWidth());
    outBuffer->height = static_cast<int32_t>(buffer->getHeight());
    outBuffer->stride = static_cast<int32_t>(buffer->getStride());
    outBuffer->format = buffer->getPixelFormat();
    outBuffer->bits = vaddr;
    if (inOutDirtyBounds != nullptr) {
        inOutDirtyBounds->left = 0;
        inOutDirtyBounds->top = 0;
        inOutDirtyBounds->right = outBuffer->width;
        inOutDirtyBounds->bottom = outBuffer->height;
    }
    Mutex::Autolock lock(mMutex);
    mLockedBuffer = buffer;
    mLockedSlot = slot;
    mLockInProgress = false;
    return OK;
}

status_t Surface::unlockAndPost() {
    sp<GraphicBuffer> buffer;
    int slot;
    IGraphicBufferProducer::QueueBufferInput input;
    {
        Mutex::Autolock lock(mMutex);
        if (mLockedBuffer == nullptr) return INVALID_OPERATION;
        buffer = std::move(mLockedBuffer);
        mLockedBuffer.clear();
        slot = mLockedSlot;
        mLockedSlot = -1;
        const bool isAuto = mTimestamp == NATIVE_WINDOW_TIMESTAMP_AUTO;
        input = IGraphicBufferProducer::QueueBufferInput(
                isAuto ? systemTime(SYSTEM_TIME_MONOTONIC) : mTimestamp, isAuto,
                HAL_DATASPACE_UNKNOWN, mCrop, mScalingMode, mTransform, Fence::NO_FENCE);
    }
    buffer->unlock();
    IGraphicBufferProducer::QueueBufferOutput output;
    const status_t status = mGraphicBufferProducer->queueBuffer(slot, input, &output);
    buffer.clear();
    return noteResult(status);
}

int Surface::query(int what, int* value) const {
    if (value == nullptr) return BAD_VALUE;
    if (what == NATIVE_WINDOW_CONCRETE_TYPE) {
        *value = NATIVE_WINDOW_SURFACE;
        return OK;
    }
    if (mGraphicBufferProducer == nullptr) return NO_INIT;
    const status_t status = mGraphicBufferProducer->query(what, value);
    return const_cast<Surface*>(this)->noteResult(status);
}

int Surface::setBuffersDimensions(uint32_t width, uint32_t height) {
    if ((width == 0) != (height == 0) || width > GraphicBuffer::MAX_DIMENSION ||
        height > GraphicBuffer::MAX_DIMENSION) {
        return BAD_VALUE;
    }
    Mutex::Autolock lock(mMutex);
    mReqWidth = width;
    mReqHeight = height;
    return OK;
}

int Surface::setBuffersFormat(PixelFormat format) {
    if (format != PIXEL_FORMAT_NONE && bytesPerPixel(format) == 0) return BAD_VALUE;
    Mutex::Autolock lock(mMutex);
    mReqFormat = format;
    return OK;
}

int Surface::setUsage(uint64_t reqUsage) {
    Mutex::Autolock lock(mMutex);
    mReqUsage = reqUsage;
    return OK;
}

int Surface::setBuffersTimestamp(int64_t timestamp) {
    Mutex::Autolock lock(mMutex);
    mTimestamp = timestamp;
    return OK;
}

int Surface::setCrop(Rect const* rect) {
    Mutex::Autolock lock(mMutex);
    if (rect == nullptr || rect->isEmpty()) {
        mCrop = Rect();
    } else {
        mCrop = *rect;
    }
    return OK;
}

int Surface::setBuffersTransform(uint32_t transform) {
    Mutex::Autolock lock(mMutex);
    mTransform = transform;
    return OK;
}

int Surface::setScalingMode(int mode) {
    if (mode < NATIVE_WINDOW_SCALING_MODE_FREEZE || mode > NATIVE_WINDOW_SCALING_MODE_NO_SCALE_CROP) {
        return BAD_VALUE;
    }
    Mutex::Autolock lock(mMutex);
    mScalingMode = mode;
    return OK;
}

int Surface::setMaxDequeuedBufferCount(int maxDequeuedBuffers) {
    if (mGraphicBufferProducer == nullptr) return NO_INIT;
    return noteResult(mGraphicBufferProducer->setMaxDequeuedBufferCount(maxDequeuedBuffers));
}

int Surface::setAsyncMode(bool async) {
    if (mGraphicBufferProducer == nullptr) return NO_INIT;
    return noteResult(mGraphicBufferProducer->setAsyncMode(async));
}

} // namespace android
