// MediaFixtures: small media files made at test time with the ffmpeg
// command, in a temporary directory of the test process that is removed at
// exit, and the helpers the media tests share to handle them.
//
// Used from a test's main thread. Each fixture is made once per process and
// then reused by every test that asks for it.
#ifndef MC_TESTS_MEDIA_FIXTURES_H
#define MC_TESTS_MEDIA_FIXTURES_H

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace media_test {

// The message a test skips with when the ffmpeg command is not installed.
extern const char kNoFFmpegMessage[];

// True when the `ffmpeg` and `ffprobe` commands can be run.
bool ffmpegAvailable();

// The process's temporary directory (made on first use).
const std::string& fixtureDir();

// Runs `argv` (argv[0] looked up on PATH) with stdin from /dev/null. Its
// standard output goes to *out when given, else away; standard error goes
// to a log file in fixtureDir(). True when it exits with status 0.
bool runCommand(const std::vector<std::string>& argv, std::string* out = nullptr);

// Makes fixtureDir()/name with `ffmpeg -y <args...> <path>` unless made
// already; the path, or "" when ffmpeg failed.
std::string makeFixture(const std::string& name, const std::vector<std::string>& args);

// A 2 s 320x240 25 fps H.264 video (testsrc2; a keyframe every 12 frames,
// 2 B-frames, no scene-cut keyframes) with AAC audio, in MP4.
std::string h264Mp4();

// The whole file, or "" (and a failed read is a test failure in the caller).
std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);
// `count` bytes from a generator seeded with `seed`.
std::string randomBytes(size_t count, uint32_t seed);

// fixtureDir()/name holding `before` random bytes, the bytes of `path`, and
// `after` random bytes. The path, or "" on failure.
std::string embedInPadding(const std::string& path, const std::string& name, size_t before,
                           size_t after);

}  // namespace media_test
}  // namespace android

#endif  // MC_TESTS_MEDIA_FIXTURES_H
