// The floor that media_bench's service rows are measured against: the same
// decode done with FFmpeg's libraries inside the bench's own process, with
// no service, transport or client in between. For the bench's main thread;
// each call opens the file afresh, as a one-off grab would.
#ifndef MC_BENCH_IN_PROCESS_DECODE_H
#define MC_BENCH_IN_PROCESS_DECODE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace mediabench {

// Opens `path`, seeks to the keyframe before `ms` (from the file's start),
// decodes on to the frame on screen at `ms` (frames before it that no other
// refers to are skipped, as the service skips them), and converts it to
// RGBA. The time in ms, or negative with *why.
double decodeExactInProcess(const std::string& path, int64_t ms, std::string* why);

// Opens `path`, seeks to the keyframe shown at `keyMs`, decodes that one
// packet alone and converts it to RGBA. The time in ms, or negative.
double decodeKeyframeInProcess(const std::string& path, int64_t keyMs, std::string* why);

// What a single process that knows every time beforehand does for a run of
// frames: opens `path` once and walks the times (ascending) forward with
// one decoder on as many threads as the cores, decoding on where no
// keyframe lies between the frame it stands on and the next target and
// seeking otherwise, skipping frames before each target that nothing
// refers to; each frame on screen is converted to RGBA and handed to
// `take` (pixels, width, height, stride in bytes), which writes it out.
// The time in ms, or negative with *why.
double walkInProcess(const std::string& path, const std::vector<int64_t>& ms,
                     const std::function<bool(const uint8_t*, int, int, int)>& take, std::string* why);

}  // namespace mediabench

#endif  // MC_BENCH_IN_PROCESS_DECODE_H
