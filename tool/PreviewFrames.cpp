/*
 * Sets up a buffer queue, keeps its consumer end and lends out the producer end, so that a
 * producer's frames can be drawn by a callback. A queued buffer only triggers the wake function;
 * the pixels stay in the queue until drawNewest() locks the newest buffer, describes its cropped
 * area to the callback and unlocks it. The two free functions at the end are plain geometry: one
 * fits a picture into a window, the other uses that fit to choose a first window size.
 */
#include "PreviewFrames.h"

#include <algorithm>

#include <gui/BufferQueue.h>
#include <utils/String8.h>

namespace android {
namespace tool {

sp<PreviewFrames> PreviewFrames::create(uint32_t width, uint32_t height, std::function<void()> wake,
                                        status_t* error) {
    sp<IGraphicBufferProducer> producer;
    sp<IGraphicBufferConsumer> consumer;
    BufferQueue::createBufferQueue(&producer, &consumer);
    if (producer == nullptr || consumer == nullptr) {
        *error = NO_MEMORY;
        return nullptr;
    }
    sp<PreviewFrames> frames = new PreviewFrames(std::move(wake));
    // One locked at a time: a frame is copied out and given back at once.
    frames->mConsumer = new CpuConsumer(consumer, 1);
    frames->mProducer = producer;
    status_t err = frames->mConsumer->setDefaultBufferSize(width, height);
    if (err == OK) err = frames->mConsumer->setDefaultBufferFormat(PIXEL_FORMAT_RGBA_8888);
    if (err != OK) {
        frames->mConsumer->abandon();
        *error = err;
        return nullptr;
    }
    frames->mConsumer->setName(String8("mediacapture play"));
    // Attached last, after the final failure return; from here on a queued buffer can call mWake
    // from another thread.
    frames->mConsumer->setFrameAvailableListener(frames);
    *error = OK;
    return frames;
}

PreviewFrames::~PreviewFrames() {
    if (mConsumer != nullptr) mConsumer->abandon();
}

void PreviewFrames::abandon() {
    if (mConsumer != nullptr) mConsumer->abandon();
}

status_t PreviewFrames::drawNewest(const std::function<void(const PreviewPicture&)>& draw) {
    CpuConsumer::LockedBuffer locked;
    const status_t err = mConsumer->lockNewestBuffer(&locked);
    // Nothing is locked on this path, so there is nothing to unlock.
    if (err != OK) return err;

    status_t result = OK;
    const bool drawable = locked.format == PIXEL_FORMAT_RGBA_8888 || locked.format == PIXEL_FORMAT_RGBX_8888 ||
                          locked.format == PIXEL_FORMAT_BGRA_8888;
    if (!drawable || locked.data == nullptr) {
        result = INVALID_OPERATION;
    } else {
        // The queue checked the crop against the buffer when it was queued;
        // it is intersected again so that no row is read past the buffer.
        Rect crop(locked.width, locked.height);
        // An empty crop means the whole buffer. A 1920 x 1088 buffer cropped to 0,0,1920,1080
        // gives 1080 rows.
        if (!locked.crop.isEmpty()) {
            crop.left = std::max(locked.crop.left, 0);
            crop.top = std::max(locked.crop.top, 0);
            crop.right = std::min<int32_t>(locked.crop.right, int32_t(locked.width));
            crop.bottom = std::min<int32_t>(locked.crop.bottom, int32_t(locked.height));
            if (crop.isEmpty()) crop = Rect(locked.width, locked.height);
        }
        PreviewPicture picture;
        picture.strideBytes = locked.stride * 4;
        // The stride counts pixels of 4 bytes. With stride 1920, top 2 and left 8, the picture
        // starts 2 * 7680 + 32 = 15392 bytes in.
        picture.pixels = locked.data + size_t(crop.top) * picture.strideBytes + size_t(crop.left) * 4;
        picture.width = uint32_t(crop.width());
        picture.height = uint32_t(crop.height());
        picture.format = locked.format;
        picture.timestampNs = locked.timestamp;
        picture.frameNumber = locked.frameNumber;
        draw(picture);
        mDrawn++;
    }
    // Undrawable frames come through here too: the consumer allows one locked buffer, so one kept
    // would block the next lock.
    mConsumer->unlockBuffer(locked);
    return result;
}

void PreviewFrames::onFrameAvailable(const BufferItem& /*item*/) {
    mWake();
}

void PreviewFrames::onFrameReplaced(const BufferItem& /*item*/) {
    mWake();
}

void PreviewFrames::onDisconnect() {
    mWake();
}

LetterboxRect letterbox(int32_t winW, int32_t winH, int32_t picW, int32_t picH) {
    LetterboxRect r;
    if (winW <= 0 || winH <= 0) return r;
    if (picW <= 0 || picH <= 0) {
        r.width = winW;
        r.height = winH;
        return r;
    }
    // Compare winW / winH with picW / picH without rounding first.
    if (int64_t(winW) * picH <= int64_t(winH) * picW) {
        r.width = winW;
        // Adding half the divisor rounds to nearest. For 1920 x 800 in 1280 x 720, the height is
        // (1024000 + 960) / 1920 = 533, and y becomes 93.
        r.height = int32_t((int64_t(winW) * picH + picW / 2) / picW);
    } else {
        r.height = winH;
        r.width = int32_t((int64_t(winH) * picW + picH / 2) / picH);
    }
    // A very flat picture can round to 0: 10000 x 1 in 100 x 100 does, and is kept 1 pixel high.
    r.width = std::max(1, std::min(r.width, winW));
    r.height = std::max(1, std::min(r.height, winH));
    r.x = (winW - r.width) / 2;
    r.y = (winH - r.height) / 2;
    return r;
}

void initialWindowSize(int32_t requestedW, int32_t requestedH, int32_t videoW, int32_t videoH,
                       int32_t rotation, int32_t maxW, int32_t maxH, int32_t* outW, int32_t* outH) {
    if (requestedW > 0 && requestedH > 0) {
        *outW = requestedW;
        *outH = requestedH;
        return;
    }
    int32_t w = videoW > 0 && videoH > 0 ? videoW : 640;
    int32_t h = videoW > 0 && videoH > 0 ? videoH : 360;
    // Brings negative turns into 0..359, so -90 becomes 270.
    const int32_t quarter = ((rotation % 360) + 360) % 360;
    if (quarter == 90 || quarter == 270) std::swap(w, h);
    // Tested first because letterbox() would also enlarge a small video. 3840 x 2160 within 1920 x
    // 1040 becomes 1849 x 1040.
    if (maxW > 0 && maxH > 0 && (w > maxW || h > maxH)) {
        const LetterboxRect fit = letterbox(maxW, maxH, w, h);
        w = fit.width;
        h = fit.height;
    }
    *outW = w;
    *outH = h;
}

}  // namespace tool
}  // namespace android
