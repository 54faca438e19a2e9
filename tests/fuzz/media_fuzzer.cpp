// The capture service's media work against arbitrary bytes as a source:
// the media source and its demuxer, the probe, the frame grabber (exact and
// keyframe grabs, forwards, backwards and past the end) and the clip writer
// into a scratch file. A crash, a sanitizer report, a leak or a hang is a
// fault; whether the bytes are media, and what comes out, is not judged.
//
// The whole input is the source. The seeds are tiny media files that
// tests/fuzz/CMakeLists.txt makes with the ffmpeg command at configure time.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <binder/IMemory.h>
#include <media/MediaCaptureTypes.h>

#include "ClipWriter.h"
#include "FFmpegPtr.h"
#include "FrameGrabber.h"
#include "MediaProber.h"
#include "MediaSource.h"

namespace android {
namespace {

// Small pictures only: a header may claim any size, and the fuzzer's
// memory limit is not what is being tested.
constexpr int64_t kMaxFramePixels = 512 * 512;

int memfdWith(const uint8_t* data, size_t size) {
    const int fd = memfd_create("media-fuzz", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += size_t(n);
    }
    return fd;
}

void grabFrames(const sp<MediaSource>& source) {
    FrameGrabber grabber(source);
    const struct {
        int64_t ms;
        int mode;
        int maxSide;
    } grabs[] = {
        {300, CAPTURE_FRAME_MODE_EXACT, 0},      {320, CAPTURE_FRAME_MODE_EXACT, 16},
        {0, CAPTURE_FRAME_MODE_EXACT, 64},       {250, CAPTURE_FRAME_MODE_KEYFRAME, 0},
        {int64_t(1) << 40, CAPTURE_FRAME_MODE_EXACT, 0},
    };
    for (const auto& g : grabs) {
        sp<IMemory> memory;
        int ffmpegError = 0;
        if (grabber.grab(g.ms, g.mode, g.maxSide, &memory, &ffmpegError) == OK) {
            CaptureFrame frame;
            if (memory == nullptr || !parseCaptureFrame(memory->pointer(), memory->size(), &frame)) abort();
        }
    }
}

void writeClip(AVFormatContext* demuxer, size_t size) {
    const int out = memfd_create("media-fuzz-clip", MFD_CLOEXEC);
    if (out < 0) return;
    ClipRequest request;
    request.startMs = 100;
    request.endMs = 500;
    request.outputFormat = int32_t(size % 3);  // by the source, MP4, Matroska
    ClipWriter writer;
    writer.write(demuxer, out, request, [](int) {});
    close(out);
}

}  // namespace
}  // namespace android

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    setenv("ANDROID_LOG_TAGS", "*:f", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace android;
    const int fd = memfdWith(data, size);
    if (fd < 0) return 0;
    sp<MediaSource> source;
    if (MediaSource::create(fd, 0, int64_t(size), &source, kMaxFramePixels) != OK) return 0;
    InputFormatPtr demuxer;
    if (source->openDemuxer(&demuxer) < 0) return 0;
    CaptureMediaInfo info;
    ProbeFailure failure;
    const bool media = probeMedia(demuxer.get(), int64_t(size), &info, &failure);
    grabFrames(source);
    if (media) writeClip(demuxer.get(), size);
    return 0;
}
