#define LOG_TAG "PreviewOutput"

#include "PreviewOutput.h"

#include <thread>

#include <gui/Surface.h>
#include <log/log.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "RgbaConverter.h"

namespace android {

struct PreviewOutput::Shared {
    explicit Shared(const sp<IGraphicBufferProducer>& p) : producer(p), surface(new Surface(p)) {}

    // Constant after construction.
    const sp<IGraphicBufferProducer> producer;
    const sp<Surface> surface;

    mutable Mutex lock;
    Condition cond;
    FramePtr pending GUARDED_BY(lock);
    DisplayTransform shown GUARDED_BY(lock);
    int64_t timestampNs GUARDED_BY(lock) = 0;
    bool disconnectWanted GUARDED_BY(lock) = false;
    bool quit GUARDED_BY(lock) = false;
    bool done GUARDED_BY(lock) = false;  // the thread has left the queue and ends
    Stats stats GUARDED_BY(lock);

    // The thread's own.
    RgbaConverter converter;
    bool connected = false;
    bool broken = false;  // the consumer went or abandoned the queue: nothing more is drawn
    bool loggedSlow = false;
    bool loggedError = false;

    // Draws and queues one frame; false when the queue did not take it.
    bool draw(const AVFrame* frame, const DisplayTransform& t, int64_t ts);
    // What a producer status means for the output; false for a failure.
    bool note(status_t status, const char* what, nsecs_t began);
};

namespace {

// A default size the consumer set: the queue answers 1 x 1 until then.
bool usableSide(int side) {
    return side > 1 && side <= kCaptureMaxFrameSide;
}

}  // namespace

bool PreviewOutput::Shared::note(status_t status, const char* what, nsecs_t began) {
    const nsecs_t tookMs = (systemTime() - began) / 1000000;
    if (tookMs > kSlowCallMs && !loggedSlow) {
        loggedSlow = true;
        ALOGW("preview: the consumer took %lld ms to answer %s; frames are dropped while it is slow",
              (long long)tookMs, what);
    }
    if (status == OK) return true;
    if (status == DEAD_OBJECT || status == NO_INIT) {
        broken = true;
        ALOGW("preview: the consumer is gone (%s: %d); nothing more is drawn for it", what, status);
        return false;
    }
    // WOULD_BLOCK: an async queue whose consumer holds every buffer; the
    // frame is dropped and the next one tries again.
    if (status != WOULD_BLOCK && !loggedError) {
        loggedError = true;
        ALOGW("preview: the consumer refused %s (%d); frames it refuses are dropped", what, status);
    }
    return false;
}

bool PreviewOutput::Shared::draw(const AVFrame* frame, const DisplayTransform& t, int64_t ts) {
    nsecs_t began = systemTime();
    if (!connected) {
        if (!note(surface->connect(NATIVE_WINDOW_API_CPU), "connect", began)) return false;
        connected = true;
        began = systemTime();
        if (!note(surface->setAsyncMode(true), "async mode", began)) return false;
    }
    int boxWidth = 0;
    int boxHeight = 0;
    began = systemTime();
    if (!note(producer->query(NATIVE_WINDOW_DEFAULT_WIDTH, &boxWidth), "a query", began) ||
        !note(producer->query(NATIVE_WINDOW_DEFAULT_HEIGHT, &boxHeight), "a query", began)) {
        return false;
    }
    int width = 0;
    int height = 0;
    if (usableSide(boxWidth) && usableSide(boxHeight)) {
        RgbaConverter::fitSize(frame->width, frame->height, t, boxWidth, boxHeight, &width, &height);
    } else {
        RgbaConverter::shownSize(frame->width, frame->height, t, 0, &width, &height);
    }
    surface->setBuffersDimensions(uint32_t(width), uint32_t(height));
    surface->setBuffersFormat(PIXEL_FORMAT_RGBA_8888);
    surface->setUsage(GRALLOC_USAGE_SW_WRITE_OFTEN);
    surface->setBuffersTimestamp(ts);
    ANativeWindow_Buffer buffer;
    began = systemTime();
    if (!note(surface->lock(&buffer, nullptr), "a buffer", began)) return false;
    // The buffer passed GraphicBuffer's checks (its memory holds stride x
    // height pixels); a queue that hands out another size than asked gets
    // an undrawn buffer back.
    if (buffer.width == width && buffer.height == height && buffer.stride >= width &&
        buffer.format == PIXEL_FORMAT_RGBA_8888 && buffer.bits != nullptr) {
        int ffmpegError = 0;
        converter.convert(frame, t, width, height, static_cast<uint8_t*>(buffer.bits),
                          size_t(buffer.stride) * 4, &ffmpegError);
    } else if (!loggedError) {
        loggedError = true;
        ALOGW("preview: the consumer gave a %dx%d buffer of format %d for a %dx%d RGBA frame",
              buffer.width, buffer.height, buffer.format, width, height);
    }
    began = systemTime();
    return note(surface->unlockAndPost(), "a frame", began);
}

void PreviewOutput::run(const std::shared_ptr<Shared>& s) {
    Mutex::Autolock _l(s->lock);
    for (;;) {
        while (!s->quit && s->pending == nullptr && !s->disconnectWanted) s->cond.wait(s->lock);
        if (s->quit) break;
        if (s->disconnectWanted) {
            s->disconnectWanted = false;
            if (!s->connected) continue;
            s->lock.unlock();
            s->surface->disconnect(NATIVE_WINDOW_API_CPU);
            s->connected = false;
            s->lock.lock();
            continue;
        }
        FramePtr frame = std::move(s->pending);
        const DisplayTransform shown = s->shown;
        const int64_t ts = s->timestampNs;
        s->lock.unlock();
        const bool queued = !s->broken && s->draw(frame.get(), shown, ts);
        frame.reset();
        s->lock.lock();
        if (queued) {
            s->stats.queued++;
        } else {
            s->stats.failed++;
        }
    }
    s->lock.unlock();
    if (s->connected) s->surface->disconnect(NATIVE_WINDOW_API_CPU);
    s->connected = false;
    s->lock.lock();
    s->done = true;
    s->cond.broadcast();
}

PreviewOutput::PreviewOutput(const sp<IGraphicBufferProducer>& producer)
    : mShared(std::make_shared<Shared>(producer)) {
    std::shared_ptr<Shared> shared = mShared;
    std::thread([shared] { run(shared); }).detach();
}

PreviewOutput::~PreviewOutput() {
    Mutex::Autolock _l(mShared->lock);
    mShared->quit = true;
    mShared->pending.reset();
    mShared->cond.broadcast();
    const nsecs_t deadline = systemTime() + nsecs_t(kCloseWaitMs) * 1000000;
    while (!mShared->done) {
        const nsecs_t left = deadline - systemTime();
        if (left <= 0) break;
        mShared->cond.waitRelative(mShared->lock, left);
    }
    if (!mShared->done) {
        ALOGW("preview: the consumer has not answered for %d ms; its output is left to end on its own",
              kCloseWaitMs);
    }
}

void PreviewOutput::present(FramePtr frame, const DisplayTransform& shown, int64_t timestampNs) {
    FramePtr replaced;  // freed after the lock
    Mutex::Autolock _l(mShared->lock);
    if (mShared->pending != nullptr) {
        mShared->stats.replaced++;
        replaced = std::move(mShared->pending);
    }
    mShared->pending = std::move(frame);
    mShared->shown = shown;
    mShared->timestampNs = timestampNs;
    mShared->cond.broadcast();
}

void PreviewOutput::dropPending() {
    FramePtr dropped;
    Mutex::Autolock _l(mShared->lock);
    dropped = std::move(mShared->pending);
}

void PreviewOutput::disconnect() {
    Mutex::Autolock _l(mShared->lock);
    mShared->pending.reset();
    mShared->disconnectWanted = true;
    mShared->cond.broadcast();
}

PreviewOutput::Stats PreviewOutput::stats() const {
    Mutex::Autolock _l(mShared->lock);
    return mShared->stats;
}

}  // namespace android
