// MediaFixtures: small media files made at test time with the ffmpeg
// command (never committed), in one temporary directory of the test
// process that is removed when it ends, and the helpers the media and
// service tests share to make, read and compare them.
//
// For a test's main thread. Each fixture is made once per process, under
// its name, and then reused by every test that asks for it.
#ifndef MC_TESTS_SUPPORT_MEDIA_FIXTURES_H
#define MC_TESTS_SUPPORT_MEDIA_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace test {

// The message a test skips with when the ffmpeg command is not installed.
extern const char kNoFFmpegMessage[];

// True when the `ffmpeg` and `ffprobe` commands can be run.
bool ffmpegAvailable();

// The process's temporary directory (made on first use).
const std::string& fixtureDir();

// Runs `argv` (argv[0] looked up on PATH, no shell) with stdin from
// /dev/null. Its standard output goes to *out when given, else away;
// standard error goes to fixtureDir()/commands.log. True when it exits
// with status 0.
bool runCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

// Makes fixtureDir()/name with `ffmpeg -y <args...> <path>` unless made
// already (its extension picks the container); the path, or "" with the
// test failed when ffmpeg could not make it.
std::string makeFixture(const std::string& name, const std::vector<std::string>& args);

// The sources most tests use: 320x240 at 25 fps, a keyframe every 12
// frames, two B-frames between references, no scene-cut keyframes.
std::string h264Mp4();       // 4 s testsrc, H.264 (no B-pyramid) + 44.1 kHz AAC, MP4
std::string h264Mkv();       // the same in Matroska
std::string openGopMp4();    // the same with open groups of pictures
std::string vp9Webm();       // VP9 + Opus in WebM
std::string vp8Webm();       // VP8 + Vorbis in WebM
std::string shortH264Mp4();  // 2 s testsrc2, H.264 + 44.1 kHz AAC, MP4

// A new empty path in the fixture directory (any old file removed).
std::string scratchPath(const std::string& name);

// The whole file, or "" (and a failed read is a test failure in the caller).
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
// `count` bytes from a generator seeded with `seed`.
std::string randomBytes(size_t count, uint32_t seed);

// fixtureDir()/name holding `before` random bytes, the bytes of `path`, and
// `after` random bytes. The path, or "" on failure.
std::string embedInPadding(const std::string& path, const std::string& name, size_t before,
                           size_t after);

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

// Where a full decode (edit lists applied) puts a file's first video frame
// and its main audio stream's first and last samples, in ms of the file's
// own timestamps (not counted from its start). Check that a stream is
// there before reading its times: they may be negative.
struct MediaSpan {
    double startMs = 0;  // the file's start (its earliest stream)
    bool hasVideo = false;
    bool hasAudio = false;
    double videoFirstMs = 0;
    double audioFirstMs = 0;
    double audioEndMs = 0;  // the end of the last sample
    double audioTickMs = 0;  // the audio stream's time base
    double audioDelayMs = 0;  // its encoder delay (priming samples)
};
MediaSpan mediaSpan(const std::string& path);

// Presentation times (ms) of the keyframes of the first video stream.
std::vector<double> keyframeTimes(const std::string& path);

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_SUPPORT_MEDIA_FIXTURES_H
