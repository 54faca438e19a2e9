// Media for the service's tests, made at test time with the ffmpeg command
// (never committed), and per-frame checksums of full decodes to compare a
// clip with its source.
//
// Fixtures live in a temporary directory of the test process, removed at
// exit. Helpers are for the test's main thread.
#ifndef MC_TESTS_SERVICE_MEDIA_FIXTURES_H
#define MC_TESTS_SERVICE_MEDIA_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace test {

// The path of a fixture made by `ffmpeg -v error -y <args> <path>` on first
// use, under `name` (its extension picks the container). Empty, with the
// test failed, when ffmpeg fails.
std::string fixture(const std::string& name, const std::string& args);

// A few sources most tests use: 4 s of 320x240 at 25 fps, a keyframe every
// 12 frames, two B-frames between references, with a 44.1 kHz AAC (MP4,
// Matroska) or Opus (WebM) track.
std::string h264Mp4();   // H.264 + AAC in MP4
std::string h264Mkv();   // H.264 + AAC in Matroska
std::string openGopMp4();  // H.264 + AAC in MP4, open groups of pictures
std::string vp9Webm();   // VP9 + Opus in WebM
std::string vp8Webm();   // VP8 + Vorbis in WebM

// A new empty file in the fixture directory.
std::string scratchPath(const std::string& name);

// One decoded video frame: its presentation time in ms relative to the
// start of the file, and the checksum of its pixels.
struct FrameSum {
    double ptsMs = 0;
    std::string md5;
};

// Every frame of the main video stream of `path` that a full decode shows,
// in presentation order (a decode with libavcodec, as the ffmpeg command
// makes it).
std::vector<FrameSum> frameSums(const std::string& path);
// The checksums of `frames` with presentation times in [fromMs, toMs).
std::vector<std::string> sumsIn(const std::vector<FrameSum>& frames, double fromMs, double toMs);
std::vector<std::string> sumsOf(const std::vector<FrameSum>& frames);

// How long the main audio stream of `path` plays, from the samples a full
// decode gives (edit lists applied); -1 without one.
double audioMs(const std::string& path);

// Presentation times (ms) of the keyframes of the first video stream.
std::vector<double> keyframeTimes(const std::string& path);

// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status = nullptr);

} // namespace test
} // namespace android

#endif // MC_TESTS_SERVICE_MEDIA_FIXTURES_H
