#define LOG_TAG "PreviewOutput"

#include "PreviewOutput.h"

#include <deque>
#include <thread>

#include <gui/Surface.h>
#include <log/log.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

#include "RgbaConverter.h"

namespace android {

struct PreviewOutput::Shared {
    explicit Shared(const sp<IGraphicBufferProducer>& p) : producer(p), surface(new Surface(p)) {}

    // Constant after construction.
    const sp<IGraphicBufferProducer> producer;

    struct Item {
        FramePtr frame;
        DisplayTransform shown;
        int64_t timestampNs;
        nsecs_t dueAt;
    };

    mutable Mutex lock;
    Condition cond;
    // Handed over, in the order of their times: the frame due now and the
    // one after it at most.
    std::deque<Item> pending GUARDED_BY(lock);
    bool cancelWanted GUARDED_BY(lock) = false;  // the frame taken last is not to be queued
    bool disconnectWanted GUARDED_BY(lock) = false;
    bool quit GUARDED_BY(lock) = false;
    bool done GUARDED_BY(lock) = false;  // the thread has left the queue and ends
    Stats stats GUARDED_BY(lock);

    // The thread's own.
    sp<Surface> surface;  // a new one after each disconnect: it forgets a locked buffer
    RgbaConverter converter;
    bool connected = false;
    bool broken = false;  // the consumer went or abandoned the queue: nothing more is drawn
    bool held = false;    // `surface` holds a locked buffer, drawn and not queued
    ANativeWindow_Buffer buffer = {};
    int64_t heldTimestampNs = -1;  // of the frame drawn into it
    bool loggedSlow = false;
    bool loggedError = false;

    // Locks a buffer (or takes the one held) and draws the frame into it;
    // false when the queue gave none.
    bool draw(const AVFrame* frame, const DisplayTransform& t, int64_t timestampNs);
    bool post(int64_t timestampNs);
    void leave();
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
        ALOGW("the consumer took %lld ms to answer %s; frames are dropped while it is slow",
              (long long)tookMs, what);
    }
    if (status == OK) return true;
    if (status == DEAD_OBJECT || status == NO_INIT) {
        broken = true;
        ALOGW("the consumer is gone (%s: %d); nothing more is drawn for it", what, status);
        return false;
    }
    // WOULD_BLOCK: an async queue whose consumer holds every buffer; the
    // frame is dropped and the next one tries again.
    if (status != WOULD_BLOCK && !loggedError) {
        loggedError = true;
        ALOGW("the consumer refused %s (%d); frames it refuses are dropped", what, status);
    }
    return false;
}

bool PreviewOutput::Shared::draw(const AVFrame* frame, const DisplayTransform& t, int64_t ts) {
    // Drawn already, ahead of a start.
    if (held && heldTimestampNs == ts) return true;
    nsecs_t began = systemTime();
    if (!connected) {
        if (!note(surface->connect(NATIVE_WINDOW_API_CPU), "connect", began)) return false;
        connected = true;
        began = systemTime();
        if (!note(surface->setAsyncMode(true), "async mode", began)) return false;
    }
    int width = 0;
    int height = 0;
    if (held) {
        // Drawn for a frame that was not queued: this one takes it, at its size.
        width = buffer.width;
        height = buffer.height;
    } else {
        int boxWidth = 0;
        int boxHeight = 0;
        began = systemTime();
        if (!note(producer->query(NATIVE_WINDOW_DEFAULT_WIDTH, &boxWidth), "a query", began) ||
            !note(producer->query(NATIVE_WINDOW_DEFAULT_HEIGHT, &boxHeight), "a query", began)) {
            return false;
        }
        if (usableSide(boxWidth) && usableSide(boxHeight)) {
            RgbaConverter::fitSize(frame->width, frame->height, t, boxWidth, boxHeight, &width, &height);
        } else {
            RgbaConverter::shownSize(frame->width, frame->height, t, 0, &width, &height);
        }
        surface->setBuffersDimensions(uint32_t(width), uint32_t(height));
        surface->setBuffersFormat(PIXEL_FORMAT_RGBA_8888);
        surface->setUsage(GRALLOC_USAGE_SW_WRITE_OFTEN);
        began = systemTime();
        if (!note(surface->lock(&buffer, nullptr), "a buffer", began)) return false;
        held = true;
    }
    // The buffer passed GraphicBuffer's checks (its memory holds stride x
    // height pixels); a queue that hands out another size than asked gets
    // an undrawn buffer back.
    if (buffer.width == width && buffer.height == height && buffer.stride >= width &&
        buffer.format == PIXEL_FORMAT_RGBA_8888 && buffer.bits != nullptr) {
        int ffmpegError = 0;
        const status_t err = converter.convert(frame, t, width, height, static_cast<uint8_t*>(buffer.bits),
                                               size_t(buffer.stride) * 4, &ffmpegError);
        heldTimestampNs = err == OK ? ts : -1;
    } else if (!loggedError) {
        loggedError = true;
        ALOGW("the consumer gave a %dx%d buffer of format %d for a %dx%d RGBA frame", buffer.width,
              buffer.height, buffer.format, width, height);
    }
    return true;
}

bool PreviewOutput::Shared::post(int64_t ts) {
    held = false;
    heldTimestampNs = -1;
    surface->setBuffersTimestamp(ts);
    const nsecs_t began = systemTime();
    return note(surface->unlockAndPost(), "a frame", began);
}

void PreviewOutput::Shared::leave() {
    if (connected) surface->disconnect(NATIVE_WINDOW_API_CPU);
    connected = false;
    if (held) {
        // The queue freed the buffer; the Surface would still count it as
        // locked and refuse the next lock.
        held = false;
        heldTimestampNs = -1;
        surface = new Surface(producer);
    }
}

void PreviewOutput::run(const std::shared_ptr<Shared>& s) {
    Mutex::Autolock _l(s->lock);
    for (;;) {
        while (!s->quit && s->pending.empty() && !s->disconnectWanted) s->cond.wait(s->lock);
        if (s->quit) break;
        if (s->disconnectWanted) {
            s->disconnectWanted = false;
            s->lock.unlock();
            s->leave();
            s->lock.lock();
            continue;
        }
        FramePtr frame = std::move(s->pending.front().frame);
        const DisplayTransform shown = s->pending.front().shown;
        const int64_t ts = s->pending.front().timestampNs;
        const nsecs_t due = s->pending.front().dueAt;
        s->pending.pop_front();
        s->cancelWanted = false;
        s->lock.unlock();
        const bool drawn = !s->broken && s->draw(frame.get(), shown, ts);
        frame.reset();
        s->lock.lock();
        if (!drawn) {
            s->stats.failed++;
            continue;
        }
        // Until its time. The next frame handed over waits behind it, unless
        // it is due as soon (a seek); then, or after a pause or a
        // disconnect, the buffer is taken over.
        auto superseded = [&s, due]() REQUIRES(s->lock) {
            return s->quit || s->disconnectWanted || s->cancelWanted ||
                   (!s->pending.empty() && s->pending.front().dueAt <= due);
        };
        for (;;) {
            if (superseded()) break;
            const nsecs_t left = due - systemTime();
            if (left <= 0) break;
            s->cond.waitRelative(s->lock, left);
        }
        if (superseded()) continue;
        s->lock.unlock();
        const bool queued = s->post(ts);
        s->lock.lock();
        if (queued) {
            s->stats.queued++;
        } else {
            s->stats.failed++;
        }
    }
    s->lock.unlock();
    s->leave();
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
    std::deque<Shared::Item> dropped;
    Mutex::Autolock _l(mShared->lock);
    mShared->quit = true;
    dropped.swap(mShared->pending);
    mShared->cond.broadcast();
    const nsecs_t deadline = systemTime() + nsecs_t(kCloseWaitMs) * 1000000;
    while (!mShared->done) {
        const nsecs_t left = deadline - systemTime();
        if (left <= 0) break;
        mShared->cond.waitRelative(mShared->lock, left);
    }
    if (!mShared->done) {
        ALOGW("the consumer has not answered for %d ms; its output is left to end on its own",
              kCloseWaitMs);
    }
}

void PreviewOutput::present(FramePtr frame, const DisplayTransform& shown, int64_t timestampNs,
                            nsecs_t dueAt) {
    std::deque<Shared::Item> replaced;  // freed after the lock
    Mutex::Autolock _l(mShared->lock);
    std::deque<Shared::Item>& pending = mShared->pending;
    // A frame due no later than frames handed before (after a seek) takes
    // their place; one due later waits behind the frame due before it.
    while (!pending.empty() && pending.back().dueAt >= dueAt) {
        replaced.push_back(std::move(pending.back()));
        pending.pop_back();
    }
    if (pending.size() >= 2) {
        replaced.push_back(std::move(pending.front()));
        pending.pop_front();
    }
    mShared->stats.replaced += replaced.size();
    pending.push_back(Shared::Item{std::move(frame), shown, timestampNs, dueAt});
    mShared->cond.broadcast();
}

void PreviewOutput::dropPending() {
    std::deque<Shared::Item> dropped;
    Mutex::Autolock _l(mShared->lock);
    dropped.swap(mShared->pending);
    mShared->cancelWanted = true;
    mShared->cond.broadcast();
}

void PreviewOutput::disconnect() {
    std::deque<Shared::Item> dropped;
    Mutex::Autolock _l(mShared->lock);
    dropped.swap(mShared->pending);
    mShared->disconnectWanted = true;
    mShared->cond.broadcast();
}

PreviewOutput::Stats PreviewOutput::stats() const {
    Mutex::Autolock _l(mShared->lock);
    return mShared->stats;
}

}  // namespace android
