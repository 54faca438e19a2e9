// The media side of the end-to-end tests: small sources made at test time
// with the ffmpeg command, and what FFmpeg's own tools say about a file
// (per-frame checksums of a full decode, frame types, packets in decoding
// order, decoded RGBA pictures), against which the tool's outputs are
// judged.
//
// Sources are made once per test program, on first use, in its scratch
// directory. For the test thread only.
#ifndef MC_TESTS_E2E_MEDIA_H
#define MC_TESTS_E2E_MEDIA_H

#include <stdint.h>

#include <string>
#include <vector>

namespace e2e {

// True when both ffmpeg and ffprobe are on PATH.
bool haveFfmpeg();

// The video frames of a file as decoded, in presentation order. pts are in
// the stream's time base tbNum/tbDen.
struct DecodedVideo {
    int64_t tbNum = 1;
    int64_t tbDen = 1;
    std::vector<int64_t> pts;
    std::vector<std::string> md5;  // of each decoded picture, in its own pixel format
};

// A file decoded fully in one pass: its first video stream (passthrough:
// every frame the decoder gives, none duplicated or dropped) and the length
// of its first audio stream once decoded.
struct DecodedMedia {
    DecodedVideo video;
    double audioSeconds = -1;  // -1 when it has no audio
    // Where its first audio sample lies and where its last ends, in
    // seconds of the file's own timestamps (valid with audioSeconds >= 0).
    double audioFirstSeconds = 0;
    double audioEndSeconds = 0;
    double audioTickSeconds = 0;  // the audio stream's time base
};
bool decodeMedia(const std::string& path, DecodedMedia* out, std::string* error);
bool decodeVideoMd5(const std::string& path, DecodedVideo* out, std::string* error);

// "mp4" or "matroska" from the file's first bytes, else "".
std::string containerOf(const std::string& path);

// A PNG file read into RGBA rows (width * 4 bytes each). False with *error.
bool readPng(const std::string& path, std::string* rgba, uint32_t* width, uint32_t* height, std::string* error);

// Width and height from a PNG's header; false when `data` is no PNG.
bool pngSize(const std::string& data, uint32_t* width, uint32_t* height);

// A source made for the tests, with FFmpeg's view of it.
struct Source {
    std::string name;   // e.g. "h264.mp4"
    std::string path;
    std::string videoCodec;  // as FFmpeg names it
    std::string audioCodec;
    int width = 0;      // as coded
    int height = 0;
    int displayWidth = 0;  // as displayed
    int displayHeight = 0;
    int fps = 0;
    int sampleRate = 0;
    int channels = 0;
    int rotation = 0;      // clockwise, as displayed
    int durationMs = 0;    // of the container
    // Where the file starts (its earliest stream), in seconds: every time in
    // ms counts from here.
    int64_t startNum = 0;
    int64_t startDen = 1;
    bool bFrames = false;  // true when some frame is a B-frame

    DecodedVideo frames;  // presentation order
    DecodedMedia decoded;  // the whole decode, audio included
    double audioDelayMs = 0;  // the audio encoder's delay (priming samples)
    std::vector<char> pictType;  // 'I', 'P', 'B' per frame, in presentation order
    std::vector<bool> key;       // per frame, in presentation order
    std::vector<int64_t> packetPts;  // video packets in decoding order
    std::string rgbaPath;  // every frame decoded to RGBA as coded

    // Comparison of a frame's presentation time with a time in ms from the
    // file's start: <0, 0, >0.
    int comparePtsMs(int64_t pts, int64_t ms) const;
    bool ptsInWindow(int64_t pts, int64_t fromMs, int64_t toMs) const {
        return comparePtsMs(pts, fromMs) >= 0 && comparePtsMs(pts, toMs) < 0;
    }
    // The frame's presentation time in ms from the file's start, rounded
    // down.
    int64_t frameMs(size_t index) const;
    // The frame on screen at `ms` (the last one with pts <= ms), or -1
    // before the first frame.
    int frameOnScreenAt(int64_t ms) const;
    // The key frame at or before `ms`, or -1.
    int keyframeAtOrBefore(int64_t ms) const;
    // Display indices of key frames, in order.
    std::vector<size_t> keyframes() const;
    // The RGBA bytes of frame `index`, as displayed (rotation applied).
    std::string rgbaFrame(size_t index) const;
    // The display index of the frame with this checksum, or -1.
    int indexOfMd5(const std::string& md5) const;
};

// The sources the tests use, by name:
//   "h264.mp4"    H.264 (3 B-frames, pyramid) + AAC, 320x240, 25 fps, 4 s, GOP 12
//   "h264.mkv"    H.264 (2 B-frames) + AAC in Matroska, 3 s, GOP 12
//   "h264.ts"     the same in MPEG-TS: the file starts some 1.4 s into its
//                 clock, and its first frame some 20 ms after that
//   "vp9.webm"    VP9 + Opus in WebM, 3 s, GOP 12
//   "vp8.webm"    VP8 + Vorbis in WebM, 3 s, GOP 12
//   "rotated.mp4" h264.mp4 with a display rotation of 90 degrees
// Made on first use and analysed, once for the whole build: the files and
// FFmpeg's findings about them are kept in the build tree (MC_E2E_MEDIA_DIR),
// so the test programs running side by side share them. A failure to make
// one ends the test with a clear message (see sourceError()).
const Source* source(const std::string& name);
std::string sourceError(const std::string& name);

}  // namespace e2e

#endif  // MC_TESTS_E2E_MEDIA_H
