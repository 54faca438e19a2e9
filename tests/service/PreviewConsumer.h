// PreviewConsumer: the consumer end of a buffer queue made in this process,
// as a client of the capture service makes one for its preview: a
// CpuConsumer that copies each frame it is told of, or that keeps the
// first one locked and never gives it back (a consumer that hangs).
//
// Owned by the test (or helper program) that made it. Frames arrive on a
// binder thread; every other call may come from any thread, and waits are
// bounded so that a failure ends the test.
#ifndef MC_TESTS_SERVICE_PREVIEW_CONSUMER_H
#define MC_TESTS_SERVICE_PREVIEW_CONSUMER_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <gui/CpuConsumer.h>
#include <gui/IGraphicBufferProducer.h>

namespace android {
namespace test {

// One frame the consumer took: its timestamp (ns), size and pixels (rows
// of width x 4 bytes, without the buffer's padding).
struct PreviewFrame {
    int64_t timestampNs = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

class PreviewConsumer : public ConsumerBase::FrameAvailableListener {
public:
    // `hold`: lock the first frame and never unlock it. 0 x 0 leaves the
    // queue's default size unset.
    static sp<PreviewConsumer> make(uint32_t defaultWidth = 0, uint32_t defaultHeight = 0,
                                    bool hold = false);

    sp<IGraphicBufferProducer> producer() const { return mProducer; }

    void onFrameAvailable(const BufferItem& item) override;
    void onFrameReplaced(const BufferItem& item) override;
    void onDisconnect() override;

    std::vector<PreviewFrame> frames();
    size_t frameCount();
    // Frames the queue told of (taken or not) and those it replaced.
    int available();
    int replaced();
    int disconnects();
    // Waits up to `timeout` for `done` to hold over the consumer's counts.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    PreviewConsumer() = default;

    sp<IGraphicBufferProducer> mProducer;
    sp<CpuConsumer> mCpu;
    bool mHold = false;

    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<PreviewFrame> mFrames;
    int mAvailable = 0;
    int mReplaced = 0;
    int mDisconnects = 0;
    bool mHolding = false;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_SERVICE_PREVIEW_CONSUMER_H
