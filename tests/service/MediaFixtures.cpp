/*
 * Makes small media files by running the ffmpeg command and reads files back with libavcodec, so
 * that a test can compare a clip with its source frame by frame. The named sources go through
 * fixture(), which caches paths for the life of the process, and scratch files share its
 * directory. frameSums decodes a file into time and checksum pairs that sumsIn and sumsOf reduce
 * to lists for comparing; audioMs and keyframeTimes measure the same files. The process-wide
 * statics take no lock.
 */
#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace android {
namespace test {

namespace {

const std::string& fixtureDir() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/mc-service-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        std::string d = made != nullptr ? made : "/tmp";
        // An atexit handler takes no arguments and this lambda captures nothing, so the path
        // reaches it through a static. The string is constructed before the handler is registered,
        // so it is destroyed only after the handler has run.
        static std::string removeAtExit;
        removeAtExit = d;
        atexit([] { (void)!system(("rm -rf '" + removeAtExit + "'").c_str()); });
        return d;
    }();
    return dir;
}

// Two generated inputs, 100 pictures (4 s at 25 fps) and a 440 Hz tone, which ffmpeg puts in one
// file as a video and an audio stream. The trailing space lets encoder options be appended
// directly.
const char* kVideo =
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 "
        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 ";

} // namespace

// Captures standard output only; a command that wants its errors in the result must add 2>&1
// itself. A status of -1 means that the shell did not start or did not exit normally.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    const int rc = pclose(pipe);
    if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The cache is keyed by name alone: a second call with the same name and other args returns the
// first file. The shell splits args into words, while the path is quoted.
std::string fixture(const std::string& name, const std::string& args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = fixtureDir() + "/" + name;
    int status = 0;
    run("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1", &status);
    if (status != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << name << " from: " << args;
        return std::string();
    }
    // Recorded only after success, so a failed fixture is tried again by the next caller.
    made[name] = path;
    return path;
}

// With scenecut=0 x264 adds no keyframes of its own at picture changes, so -g 12 puts them at
// frames 0, 12, 24 and so on, 480 ms apart. b-pyramid=none keeps B-frames from serving as
// references.
std::string h264Mp4() {
    return fixture("h264.mp4", std::string(kVideo) +
                                       "-c:v libx264 -preset veryfast -bf 2 -g 12 "
                                       "-x264-params scenecut=0:b-pyramid=none -pix_fmt yuv420p "
                                       "-c:a aac -b:a 64k");
}

std::string h264Mkv() {
    return fixture("h264.mkv", std::string(kVideo) +
                                       "-c:v libx264 -preset veryfast -bf 2 -g 12 "
                                       "-x264-params scenecut=0 -pix_fmt yuv420p -c:a aac -b:a 64k");
}

// With open-gop=1, B-frames shown before a keyframe but decoded after it may refer to the previous
// group, so a cut at that keyframe cannot decode them.
std::string openGopMp4() {
    return fixture("open-gop.mp4", std::string(kVideo) +
                                           "-c:v libx264 -preset veryfast -bf 2 -g 12 "
                                           "-x264-params scenecut=0:open-gop=1 -pix_fmt yuv420p "
                                           "-c:a aac -b:a 64k");
}

// Opus does not take 44.1 kHz input, so ffmpeg resamples the tone to a rate the encoder accepts.
std::string vp9Webm() {
    return fixture("vp9.webm", std::string(kVideo) +
                                       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 12 "
                                       "-b:v 200k -c:a libopus -b:a 48k");
}

std::string vp8Webm() {
    return fixture("vp8.webm", std::string(kVideo) +
                                       "-c:v libvpx -deadline realtime -cpu-used 8 -g 12 -b:v 200k "
                                       "-c:a libvorbis -q:a 2");
}

// Nothing is created here: the caller gets a path with no file behind it. Don't pass the name of a
// fixture, because its file would be deleted while the cache still returns its path.
std::string scratchPath(const std::string& name) {
    const std::string path = fixtureDir() + "/" + name;
    unlink(path.c_str());
    return path;
}

// Returns an empty list when the file can't be opened or has no video stream with a usable
// decoder, so callers should check the size before comparing two results.
std::vector<FrameSum> frameSums(const std::string& path) {
    // A full decode as a player makes it: the demuxer applies edit lists and
    // marks what they hide, the decoder drops those frames.
    std::vector<FrameSum> frames;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return frames;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int index = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    }
    if (index >= 0) {
        const AVStream* st = fmt->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        dec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (dec != nullptr) {
            avcodec_parameters_to_context(dec, st->codecpar);
            dec->thread_count = 1;
            if (avcodec_open2(dec, codec, nullptr) < 0) avcodec_free_context(&dec);
        }
    }
    // The container's start time is in microseconds, the unit that frame timestamps are rescaled
    // to below.
    const int64_t origin = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    // Takes frames until the decoder wants more input or has ended. Running it after each packet
    // keeps the decoder's output from filling up and blocking the next send.
    auto drain = [&]() {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            AVMD5* md5 = av_md5_alloc();
            av_md5_init(md5);
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            for (int p = 0; p < 4 && frame->data[p] != nullptr; p++) {
                // Planes 1 and 2 may be subsampled, with odd sizes rounded up: 320x240 in yuv420p
                // has 160x120 chroma planes. Planes 0 and 3 (alpha) have full size.
                const bool chroma = desc != nullptr && (p == 1 || p == 2);
                const int w = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w)
                                     : frame->width;
                const int h = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h)
                                     : frame->height;
                const int bytes = desc != nullptr && desc->comp[0].depth > 8 ? 2 : 1;
                for (int y = 0; y < h; y++) {
                    // Hashes row by row, leaving out the padding between the row's end and
                    // linesize, whose content is not part of the picture.
                    av_md5_update(md5, frame->data[p] + y * frame->linesize[p], w * bytes);
                }
            }
            uint8_t digest[16];
            av_md5_final(md5, digest);
            av_free(md5);
            char hex[33];
            // Each call writes two digits and a terminator that the next call overwrites; the last
            // one lands in hex[32].
            for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            FrameSum sum;
            const int64_t ts = frame->best_effort_timestamp;
            // For example, a timestamp of 1024 in a 1/12800 time base is 80000 us, or 80 ms when
            // the file starts at 0. A frame without a timestamp gets 0.
            sum.ptsMs = ts == AV_NOPTS_VALUE
                                ? 0
                                : double(av_rescale_q(ts, fmt->streams[index]->time_base,
                                                      AVRational{1, 1000000}) -
                                         origin) /
                                          1000.0;
            sum.md5 = hex;
            frames.push_back(sum);
            av_frame_unref(frame);
        }
    };
    while (dec != nullptr && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
        av_packet_unref(pkt);
    }
    if (dec != nullptr) {
        // A null packet marks the end of the stream and makes the decoder give up the frames it
        // still holds for reordering; without it the last pictures would be lacking.
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return frames;
}

double audioMs(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    double ms = -1;
    AVCodecContext* dec = nullptr;
    int index = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        index = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    }
    if (index >= 0) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        dec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (dec != nullptr &&
            (avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) < 0 ||
             avcodec_open2(dec, codec, nullptr) < 0)) {
            avcodec_free_context(&dec);
        }
    }
    if (dec != nullptr) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        int64_t samples = 0;
        auto drain = [&] {
            while (avcodec_receive_frame(dec, frame) >= 0) {
                // nb_samples counts per channel, so stereo is not counted twice: 176400 samples at
                // 44100 Hz are 4000 ms.
                samples += frame->nb_samples;
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(dec, nullptr);
        drain();
        ms = double(samples) * 1000.0 / dec->sample_rate;
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
    }
    avformat_close_input(&fmt);
    return ms;
}

// Both bounds move down by the same tiny tolerance, so rounding can't shift a frame across one:
// [40, 120) at 25 fps gives the frames at 40 and 80 ms, not the one at 120.
std::vector<std::string> sumsIn(const std::vector<FrameSum>& frames, double fromMs, double toMs) {
    std::vector<std::string> out;
    for (const FrameSum& f : frames) {
        if (f.ptsMs >= fromMs - 1e-6 && f.ptsMs < toMs - 1e-6) out.push_back(f.md5);
    }
    return out;
}

std::vector<std::string> sumsOf(const std::vector<FrameSum>& frames) {
    std::vector<std::string> out;
    for (const FrameSum& f : frames) out.push_back(f.md5);
    return out;
}

std::vector<double> keyframeTimes(const std::string& path) {
    const std::string out = run("ffprobe -v error -select_streams v:0 -skip_frame nokey "
                                "-show_entries frame=pts_time -of csv=p=0 '" + path + "'");
    std::vector<double> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) times.push_back(atof(line.c_str()) * 1000.0);
    }
    return times;
}

} // namespace test
} // namespace android
