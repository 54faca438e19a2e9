// PreviewOutput: the preview's side of one consumer's buffer queue. It
// draws the frames a PreviewRenderer hands it into the queue's buffers
// (through a Surface, CPU API, async mode) and queues each with its
// presentation time.
//
// Owned by one PreviewRenderer, for as long as the producer it was made for
// is the capture's surface; any thread may call it. Every call to the
// producer (often a proxy of a queue in the consumer's process, which may
// stop answering) is made on the output's own thread, never on the
// caller's: present() only hands a frame over, replacing one not drawn yet,
// so a slow or stuck consumer costs the renderer nothing and frames are
// dropped instead. Its destructor waits at most kCloseWaitMs for that
// thread to disconnect from the queue, and otherwise leaves it to finish on
// its own (it holds what it uses).
#ifndef ANDROID_MEDIA_PREVIEW_OUTPUT_H
#define ANDROID_MEDIA_PREVIEW_OUTPUT_H

#include <stdint.h>

#include <memory>

#include <gui/IGraphicBufferProducer.h>

#include "DisplayRotation.h"
#include "FFmpegPtr.h"

namespace android {

class PreviewOutput {
public:
    // Takes a strong reference to `producer`; connects on the first frame.
    explicit PreviewOutput(const sp<IGraphicBufferProducer>& producer);
    ~PreviewOutput();
    PreviewOutput(const PreviewOutput&) = delete;
    PreviewOutput& operator=(const PreviewOutput&) = delete;

    // Hands `frame` (taken over) over to be drawn as `shown` says and queued
    // with `timestampNs`, in place of a frame handed over and not drawn yet.
    // It is drawn at the size of the consumer's default buffer size when the
    // consumer set one (scaled down to fit inside it, aspect kept), else at
    // the displayed size.
    void present(FramePtr frame, const DisplayTransform& shown, int64_t timestampNs);
    // A frame handed over and not drawn yet is not drawn.
    void dropPending();
    // Leaves the queue (frames queued and not taken are dropped there); the
    // next frame connects again.
    void disconnect();

    // What the output has done so far, for tests and benchmarks.
    struct Stats {
        uint64_t queued = 0;    // frames the queue took
        uint64_t replaced = 0;  // handed over and replaced before they were drawn
        uint64_t failed = 0;    // refused on their way (a full or broken queue)
    };
    Stats stats() const;

    // A producer call slower than this is logged (once per output).
    static constexpr int kSlowCallMs = 200;
    // How long the destructor waits for the thread to leave the queue.
    static constexpr int kCloseWaitMs = 500;

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared>& shared);

    const std::shared_ptr<Shared> mShared;
};

}  // namespace android

#endif  // ANDROID_MEDIA_PREVIEW_OUTPUT_H
