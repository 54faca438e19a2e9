// PreviewOutput: the preview's side of one consumer's buffer queue. It
// draws each frame a PreviewRenderer hands it into a buffer of the queue
// (through a Surface, CPU API, async mode) as soon as it gets it, and
// queues that buffer with the frame's presentation time when the frame's
// time comes, so that what a frame costs to draw does not make it late.
//
// Owned by one PreviewRenderer, for as long as the producer it was made for
// is the capture's surface; any thread may call it. Every call to the
// producer (often a proxy of a queue in the consumer's process, which may
// stop answering) is made on the output's own thread, never on the
// caller's: present() only hands a frame over, replacing one not queued
// yet, so a slow or stuck consumer costs the renderer nothing and frames
// are dropped instead. Its destructor waits at most kCloseWaitMs for that
// thread to disconnect from the queue, and otherwise leaves it to finish on
// its own (it holds what it uses).
#ifndef ANDROID_MEDIA_PREVIEW_OUTPUT_H
#define ANDROID_MEDIA_PREVIEW_OUTPUT_H

#include <stdint.h>

#include <memory>

#include <gui/IGraphicBufferProducer.h>
#include <utils/Timers.h>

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
    // at `dueAt` (systemTime; at once when past, never for kNever: drawn
    // ahead, for a frame handed again later) with `timestampNs`, in
    // place of a frame handed over and not queued yet. It is drawn at the
    // consumer's default buffer size when the consumer set one (scaled down
    // to fit inside it, aspect kept), else at the displayed size.
    void present(FramePtr frame, const DisplayTransform& shown, int64_t timestampNs, nsecs_t dueAt);
    // A frame handed over and not queued yet is not queued.
    void dropPending();
    // Leaves the queue (frames queued and not taken are dropped there); the
    // next frame connects again.
    void disconnect();

    // What the output has done so far, for tests and benchmarks.
    struct Stats {
        uint64_t queued = 0;    // frames the queue took
        uint64_t replaced = 0;  // handed over and replaced before they were queued
        uint64_t failed = 0;    // refused on their way (a full or broken queue)
    };
    Stats stats() const;

    static constexpr nsecs_t kNever = INT64_MAX;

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
