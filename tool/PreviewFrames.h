// PreviewFrames: the player's end of the buffer queue that the capture
// service renders the video into. It makes the queue (RGBA 8888, a default
// buffer size of the player's choosing), hands out the producer end for
// MediaCapture::setVideoSurfaceTexture, and on the main thread gives the
// newest queued frame to whoever draws it. It knows nothing of windows:
// the drawing is a callback, so the frame path runs without a display.
//
// Also the letterbox geometry, pure functions.
//
// Owned through sp by the play command. create() and drawNewest() on the
// main thread; onFrameAvailable (the queue's listener) on whatever thread
// the producer queued from, a binder thread for a service in another
// process: it only calls `wake`, which must therefore be safe on any
// thread and must not block.
#ifndef MEDIACAPTURE_TOOL_PREVIEW_FRAMES_H
#define MEDIACAPTURE_TOOL_PREVIEW_FRAMES_H

#include <stdint.h>

#include <atomic>
#include <functional>

#include <gui/CpuConsumer.h>
#include <gui/IGraphicBufferProducer.h>
#include <utils/Errors.h>

namespace android {
namespace tool {

// One frame as the drawing code gets it: `height` rows of `width` pixels,
// `strideBytes` apart, the crop the producer asked for already applied.
// Valid only during the draw callback.
struct PreviewPicture {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t strideBytes = 0;
    PixelFormat format = PIXEL_FORMAT_NONE;  // RGBA, RGBX or BGRA 8888
    int64_t timestampNs = 0;
    uint64_t frameNumber = 0;
};

class PreviewFrames : public ConsumerBase::FrameAvailableListener {
public:
    // A queue whose producer gets width x height RGBA 8888 buffers when it
    // asks for the defaults. Null with *error: the queue's own status.
    static sp<PreviewFrames> create(uint32_t width, uint32_t height, std::function<void()> wake,
                                    status_t* error);

    sp<IGraphicBufferProducer> producer() const { return mProducer; }

    // Locks the newest queued frame (older ones are dropped unseen), hands
    // it to `draw` and gives it back to the queue. OK when a frame was
    // drawn; BAD_VALUE when none was queued since the last one; NO_INIT
    // once the queue is abandoned; INVALID_OPERATION for a frame that
    // cannot be read or is of a format the player cannot show (dropped).
    status_t drawNewest(const std::function<void(const PreviewPicture&)>& draw);

    // Frames drawn so far.
    uint64_t framesDrawn() const { return mDrawn; }

    // Withdraws from the queue: the producer gets NO_INIT from then on.
    void abandon();

    // ConsumerBase::FrameAvailableListener
    void onFrameAvailable(const BufferItem& item) override;
    void onFrameReplaced(const BufferItem& item) override;
    void onDisconnect() override;

protected:
    ~PreviewFrames() override;

private:
    PreviewFrames(std::function<void()> wake) : mWake(std::move(wake)) {}

    // Constant after create().
    const std::function<void()> mWake;
    sp<IGraphicBufferProducer> mProducer;
    sp<CpuConsumer> mConsumer;
    // Counted by drawNewest (the main thread); read by anyone.
    std::atomic<uint64_t> mDrawn{0};
};

// Where a picture of picW x picH lands in a window of winW x winH: as large
// as fits with its aspect kept, centred, bars on the two other sides.
struct LetterboxRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};
LetterboxRect letterbox(int32_t winW, int32_t winH, int32_t picW, int32_t picH);

// The window's first size: `requested` (--size) when given, else the
// video's size as shown (turned by `rotation` degrees clockwise),
// scaled down with its aspect kept to fit maxW x maxH (the usable screen;
// 0 for no bound). A source without a video size gets 640 x 360.
void initialWindowSize(int32_t requestedW, int32_t requestedH, int32_t videoW, int32_t videoH,
                       int32_t rotation, int32_t maxW, int32_t maxH, int32_t* outW, int32_t* outH);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PREVIEW_FRAMES_H
