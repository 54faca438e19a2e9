/*
 * Makes small synthetic media files by running the ffmpeg command, and measures media files by
 * decoding them with the libav libraries, so that tests can compare the two sides. A fixture
 * request goes from its encoder arguments through sourceFixture and makeFixture to runCommand, and
 * the result lands in one temporary directory that is created on first use and removed when the
 * process exits. Finished fixtures are remembered by name, so tests in one process share them and
 * must not alter them. Failure comes back as an empty string, an empty list, a negative duration
 * or a default span, which callers have to check.
 */
#include "MediaFixtures.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

// POSIX leaves this declaration to the program. The spawned commands get the whole environment of
// the test through it.
extern char** environ;

namespace android {
namespace test {

const char kNoFFmpegMessage[] =
        "the ffmpeg command is not installed (bash scripts/install-deps.sh installs it)";

namespace {

// Removes the directory when the test process ends.
struct TempDir {
    // Stays empty when the directory could not be made; the destructor then removes nothing and
    // ffmpegAvailable answers false.
    std::string path;
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mc-media-XXXXXX";
        // mkdtemp overwrites the X characters in place, so it needs a writable, terminated copy of
        // the pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempDir() {
        if (path.empty()) return;
        // FTW_DEPTH visits the contents before their directory, since remove fails on a directory
        // that is not empty. FTW_PHYS keeps the walk from following symbolic links out of the
        // tree.
        nftw(path.c_str(),
             [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
};

// A function-local static is built on the first call, so a run that needs no fixture leaves no
// directory behind, and it is destroyed at normal process exit.
TempDir& tempDir() {
    static TempDir dir;
    return dir;
}

}  // namespace

const std::string& fixtureDir() { return tempDir().path; }

// Runs argv[0], looked up in PATH, without a shell, so arguments need no quoting. True only when
// the command started and exited with status 0; death by a signal counts as failure. With `out`
// its standard output is collected there, even if the command then fails; otherwise that output is
// discarded. Standard error is appended to commands.log in the fixture directory.
bool runCommand(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    // The pointers refer to the strings of argv, which outlive the spawn; the terminating null
    // pointer is what the exec family expects.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    // Both pipe ends close on exec. The copy made on descriptor 1 does not carry that flag, so the
    // child keeps just its standard output.
    if (out != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    const std::string log = fixtureDir() + "/commands.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
        // The parent's write end must go before reading, or read would never see the end of the
        // output.
        close(pipeFds[1]);
        out->clear();
        if (spawned == 0) {
            char buf[65536];
            ssize_t n;
            // Reads to the end before waiting for the child: a child that fills the pipe blocks
            // until someone drains it, and waiting first would then hang both. A read interrupted
            // by a signal is tried again.
            while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) out->append(buf, size_t(n));
            }
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ffmpegAvailable() {
    // Worked out once per process. Without a fixture directory neither command is tried; both
    // tools are required because keyframeTimes uses ffprobe.
    static const bool available = !fixtureDir().empty() && runCommand({"ffmpeg", "-version"}) &&
                                  runCommand({"ffprobe", "-version"});
    return available;
}

// Encodes a file once per process and returns its path from then on. The lookup uses the name
// alone, so different arguments need a different name, or the first file comes back. A failure
// adds a test failure and is not remembered, so the next call tries again. The map has no lock;
// calls must not overlap.
std::string makeFixture(const std::string& name, const std::vector<std::string>& args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = fixtureDir() + "/" + name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    // The output path goes last because ffmpeg applies the options before a file name to that
    // file; the extension of the name selects the container.
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    if (!runCommand(argv)) {
        ADD_FAILURE() << "ffmpeg could not make " << name << " (see " << fixtureDir() << "/commands.log)";
        return std::string();
    }
    made[name] = path;
    return path;
}

// Both generated inputs are endless, so "-t 2" sets the length: 50 pictures at 25 per second. A
// keyframe every 12 pictures puts them at 0, 480, 960, 1440 and 1920 ms.
std::string shortH264Mp4() {
    return makeFixture("short-h264.mp4",
                       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264",
                        "-preset", "veryfast", "-g", "12", "-bf", "2", "-x264-params",
                        "scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
}

// An unreadable file and an empty one both give an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// The standard fixes the output of mt19937 for a given seed, so the same count and seed give the
// same bytes on every run.
std::string randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = char(rng() & 0xff);
    return bytes;
}

// The media starts at offset `before` of the new file and keeps its own length, for reading a
// source from the middle of a descriptor. The two seeds make the padding differ on each side yet
// repeat between runs.
std::string embedInPadding(const std::string& path, const std::string& name, size_t before,
                           size_t after) {
    const std::string media = readFile(path);
    if (media.empty()) return std::string();
    const std::string out = fixtureDir() + "/" + name;
    if (!writeFile(out, randomBytes(before, 1) + media + randomBytes(after, 2))) return std::string();
    return out;
}

namespace {

// The 4 s picture and tone the main sources encode, then their encoder
// arguments.
std::string sourceFixture(const std::string& name, const std::vector<std::string>& encoder) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4"};
    args.insert(args.end(), encoder.begin(), encoder.end());
    return makeFixture(name, args);
}

}  // namespace

// No scene-cut keyframes, so they fall on every 12th picture, 480 ms apart: 1700 ms lies between
// those at 1440 and 1920 ms. Without a pyramid no B-frame serves as a reference. Tests depend on
// this layout.
std::string h264Mp4() {
    return sourceFixture("h264.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g",
                          "12", "-x264-params", "scenecut=0:b-pyramid=none", "-pix_fmt", "yuv420p",
                          "-c:a", "aac", "-b:a", "64k"});
}

std::string h264Mkv() {
    return sourceFixture("h264.mkv", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g",
                          "12", "-x264-params", "scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-b:a", "64k"});
}

// With open groups, B-frames shown before a keyframe but decoded after it may refer to the group
// before, so a decode that begins at that keyframe cannot rebuild them.
std::string openGopMp4() {
    return sourceFixture("open-gop.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2",
                          "-g", "12", "-x264-params", "scenecut=0:open-gop=1", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-b:a", "64k"});
}

std::string vp9Webm() {
    return sourceFixture("vp9-opus.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime",
                          "-cpu-used", "8", "-g", "12", "-b:v", "200k", "-c:a", "libopus", "-b:a",
                          "48k"});
}

std::string vp8Webm() {
    return sourceFixture("vp8-vorbis.webm", {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used",
                          "8", "-g", "12", "-b:v", "200k", "-c:a", "libvorbis", "-q:a", "2"});
}

// Only reserves a name: a leftover file is deleted and none is created. Don't pass the name of a
// fixture, since makeFixture would go on returning the path of the deleted file.
std::string scratchPath(const std::string& name) {
    const std::string path = fixtureDir() + "/" + name;
    unlink(path.c_str());
    return path;
}

// Gives one checksum and time per decoded picture, in the order the decoder outputs them. The list
// is empty when the file cannot be opened or has no decodable video.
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
    // The container's start time, in microseconds, is subtracted below so that times count from
    // the start of the file.
    const int64_t origin = fmt->start_time == AV_NOPTS_VALUE ? 0 : fmt->start_time;
    // Takes out every picture that is ready after each packet, so the decoder has room to accept
    // the next one.
    auto drain = [&]() {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            AVMD5* md5 = av_md5_alloc();
            av_md5_init(md5);
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            for (int p = 0; p < 4 && frame->data[p] != nullptr; p++) {
                const bool chroma = desc != nullptr && (p == 1 || p == 2);
                // Chroma sizes round up, so an odd width of 5 gives 3 samples; 320x240 in yuv420p
                // gives planes of 160x120. The sums assume one component per plane.
                const int w = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w)
                                     : frame->width;
                const int h = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h)
                                     : frame->height;
                const int bytes = desc != nullptr && desc->comp[0].depth > 8 ? 2 : 1;
                // Hashes row by row, leaving out the padding between the visible width and
                // linesize, whose content is not part of the picture.
                for (int y = 0; y < h; y++) {
                    av_md5_update(md5, frame->data[p] + y * frame->linesize[p], w * bytes);
                }
            }
            uint8_t digest[16];
            av_md5_final(md5, digest);
            av_free(md5);
            char hex[33];
            // Each call writes two digits and a terminator that the next one overwrites, which is
            // why 33 bytes suffice.
            for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
            FrameSum sum;
            const int64_t ts = frame->best_effort_timestamp;
            // Goes to whole microseconds first, the unit of `origin`, then to milliseconds: a
            // timestamp of 512 in units of 1/12800 s is 40000 us, or 40 ms after an origin of 0.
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
        // A null packet tells the decoder the input has ended; it then releases the pictures it
        // held back for reordering, which would otherwise be missing from the end.
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return frames;
}

// Length of the audio as decoded: samples per channel over the sample rate, so 88200 samples at
// 44100 Hz give 2000 ms. Gaps between timestamps do not count. Returns -1 when the file cannot be
// opened or has no audio stream that can be decoded.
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

// Finds where the decoded video and audio begin and where the audio ends. Unlike frameSums, it
// leaves the container's start time in these values and reports it separately in startMs.
MediaSpan mediaSpan(const std::string& path) {
    MediaSpan span;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return span;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return span;
    }
    if (fmt->start_time != AV_NOPTS_VALUE) span.startMs = double(fmt->start_time) / 1000.0;
    // Slot 0 is video and slot 1 is audio in the three arrays and in drain. A negative index or a
    // null decoder means that slot is skipped.
    const int indices[2] = {av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                            av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; k++) {
        if (indices[k] < 0) continue;
        const AVCodecParameters* par = fmt->streams[indices[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoders[k] = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        if (decoders[k] == nullptr) continue;
        decoders[k]->thread_count = 1;
        // Audio frames carry the packet's time base in their timestamps.
        decoders[k]->pkt_timebase = fmt->streams[indices[k]]->time_base;
        if (avcodec_parameters_to_context(decoders[k], par) < 0 || avcodec_open2(decoders[k], codec, nullptr) < 0) {
            avcodec_free_context(&decoders[k]);
        }
    }
    if (indices[1] >= 0) {
        const AVStream* st = fmt->streams[indices[1]];
        span.audioTickMs = av_q2d(st->time_base) * 1000.0;
        if (st->codecpar->sample_rate > 0) {
            // The encoder's priming samples as time: 1024 samples at 44100 Hz are about 23.2 ms.
            span.audioDelayMs = st->codecpar->initial_padding * 1000.0 / st->codecpar->sample_rate;
        }
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Set by the first frame with a timestamp, so the default values in `span` never take part in
    // the minimum and maximum, and a stream that yields no such frame is reported as absent.
    bool seen[2] = {false, false};
    auto drain = [&](int k) {
        const AVRational tb = fmt->streams[indices[k]]->time_base;
        while (avcodec_receive_frame(decoders[k], frame) >= 0) {
            const int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE) {
                const double ms = double(ts) * tb.num * 1000.0 / tb.den;
                if (k == 0) {
                    if (!seen[0] || ms < span.videoFirstMs) span.videoFirstMs = ms;
                } else {
                    // A frame's end is its start plus its samples: 1024 at 44100 Hz add about 23.2
                    // ms. The latest end is kept, whatever order frames come in.
                    const double end = ms + frame->nb_samples * 1000.0 / frame->sample_rate;
                    if (!seen[1] || ms < span.audioFirstMs) span.audioFirstMs = ms;
                    if (!seen[1] || end > span.audioEndMs) span.audioEndMs = end;
                }
                seen[k] = true;
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        for (int k = 0; k < 2; k++) {
            if (decoders[k] != nullptr && pkt->stream_index == indices[k] &&
                avcodec_send_packet(decoders[k], pkt) >= 0) {
                drain(k);
            }
        }
        av_packet_unref(pkt);
    }
    for (int k = 0; k < 2; k++) {
        if (decoders[k] == nullptr) continue;
        avcodec_send_packet(decoders[k], nullptr);
        drain(k);
        avcodec_free_context(&decoders[k]);
    }
    span.hasVideo = seen[0];
    span.hasAudio = seen[1];
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return span;
}

// Checksums of the pictures in the half-open window from `fromMs` to `toMs`. From 40 to 120 at 25
// pictures per second takes those at 40 and 80. Both bounds move by a billionth of a second, so
// rounding cannot push a picture across a boundary, and adjoining windows share none.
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

// Asks ffprobe rather than the libraries used above. It decodes keyframes only and prints one time
// in seconds per line, so "0.480000" becomes 480. The result of the command is not checked: a
// failed run that printed nothing gives an empty list.
std::vector<double> keyframeTimes(const std::string& path) {
    std::string out;
    runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-skip_frame", "nokey", "-show_entries",
                "frame=pts_time", "-of", "csv=p=0", path},
               &out);
    std::vector<double> times;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) times.push_back(atof(line.c_str()) * 1000.0);
    }
    return times;
}

}  // namespace test
}  // namespace android
