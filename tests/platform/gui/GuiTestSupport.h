// Helpers of the buffer queue tests: what a process holds of graphic
// buffers (descriptors and mappings), a pixel pattern that names its frame
// and position, and a frame listener with bounded waits.
#ifndef MC_TESTS_GUI_TEST_SUPPORT_H
#define MC_TESTS_GUI_TEST_SUPPORT_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include <android/native_window.h>
#include <gui/CpuConsumer.h>

namespace android {
namespace guitest {

// Every descriptor of this process; those that are a GraphicBuffer's
// memfd; the mappings of such memfds.
int openFdCount();
int bufferFdCount();
int bufferMappingCount();

// What this process holds, compared as one value so a failure shows all.
struct Holdings {
    int fds = 0;
    int bufferFds = 0;
    int bufferMappings = 0;
    static Holdings now();
    bool operator==(const Holdings& o) const {
        return fds == o.fds && bufferFds == o.bufferFds && bufferMappings == o.bufferMappings;
    }
    std::string toString() const;
};

// The pixel (RGBA 8888) at x, y of the frame with timestamp `ts`.
uint32_t patternAt(int64_t ts, uint32_t x, uint32_t y);
// Fills a locked Surface buffer with the pattern of `ts`.
void fillFrame(const ANativeWindow_Buffer& buffer, int64_t ts);
// Whether every pixel of a locked consumer buffer is the pattern of its
// own timestamp; *why says where it is not.
bool frameMatches(const CpuConsumer::LockedBuffer& buffer, std::string* why);

// Counts what the queue tells a consumer; waits are bounded (10 s) so a
// failure ends the test.
class FrameListener : public ConsumerBase::FrameAvailableListener {
public:
    void onFrameAvailable(const BufferItem& item) override;
    void onFrameReplaced(const BufferItem& item) override;
    void onDisconnect() override;

    bool waitForFrames(int available, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int available();
    int replaced();
    int disconnects();

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mAvailable = 0;
    int mReplaced = 0;
    int mDisconnects = 0;
};

} // namespace guitest
} // namespace android

#endif // MC_TESTS_GUI_TEST_SUPPORT_H
