// Preview figures: mediacaptured plays a 1920x1080 30 fps H.264 file (made
// at run time with the ffmpeg command) into a CpuConsumer in this process,
// beside a player inside one process that decodes and converts the same
// frames with the same FFmpeg calls (RgbaConverter over the same decoder
// settings) at the same pace. Each line reads `NAME: ours X, floor Y,
// ratio R` (R = X / Y); figures are printed, never judged.
//   build/bench/preview_bench [--seconds N]   (default 10)
// The service's CPU time comes from /proc/PID/stat, read before the start
// and after the end of the stream. The bytes it writes to sockets are
// counted where they arrive: this process is its only peer, and every byte
// the transport takes from a socket passes through recvmsg, which this
// program wraps and counts (/proc/PID/io does not see sendmsg).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <gui/BufferQueue.h>
#include <gui/CpuConsumer.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Timers.h>

#include "MediaSource.h"
#include "RgbaConverter.h"
#include "SourceTimeline.h"

using namespace android;

extern char** environ;

namespace {
std::atomic<long long> gReceivedBytes{0};
}  // namespace

extern "C" ssize_t recvmsg(int fd, struct msghdr* msg, int flags) {
    using Recv = ssize_t (*)(int, struct msghdr*, int);
    static const Recv real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recvmsg"));
    const ssize_t n = real(fd, msg, flags);
    if (n > 0) gReceivedBytes += n;
    return n;
}

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;

[[noreturn]] void die(const std::string& why) {
    fprintf(stderr, "preview_bench: %s\n", why.c_str());
    exit(1);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void line(const char* name, double ours, double floor) {
    printf("%s: ours %.2f, floor %.2f, ratio %.3g\n", name, ours, floor, floor != 0 ? ours / floor : 0.0);
}

// CPU time (utime + stime) of a process, in ms.
double cpuMsOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) die("cannot read " + path);
    char buf[2048];
    const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = 0;
    // Fields after the command name, which is in parentheses.
    const char* p = strrchr(buf, ')');
    if (p == nullptr) die("odd " + path);
    unsigned long long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        die("odd " + path);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double processCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

pid_t startService(const std::string& dir) {
    const std::string log = dir + "/service.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char* env = getenv("MEDIACAPTURED");
    std::string path = env != nullptr ? env : PREVIEW_BENCH_SERVICE;
    char* argv[] = {&path[0], nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) die("cannot run " + path + ": " + strerror(err));
    for (int i = 0; i < 1000; i++) {
        if (defaultServiceManager()->checkService(String16("media.mediacapture")) != nullptr) return pid;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    die("the service was not published (see " + log + ")");
}

// Takes every frame as it comes and notes when it came.
class Arrivals : public ConsumerBase::FrameAvailableListener {
public:
    explicit Arrivals(const sp<CpuConsumer>& cpu) : mCpu(cpu) {}
    void onFrameAvailable(const BufferItem&) override {
        CpuConsumer::LockedBuffer b;
        if (mCpu->lockNextBuffer(&b) != OK) return;
        const nsecs_t now = systemTime();
        mCpu->unlockBuffer(b);
        std::lock_guard<std::mutex> lock(mLock);
        mFrames.push_back({b.timestamp, now});
    }
    struct Arrival {
        int64_t timestampNs;
        nsecs_t at;
    };
    std::vector<Arrival> frames() {
        std::lock_guard<std::mutex> lock(mLock);
        return mFrames;
    }

private:
    const sp<CpuConsumer> mCpu;
    std::mutex mLock;
    std::vector<Arrival> mFrames;
};

class EndListener : public MediaCaptureListener {
public:
    void notify(int msg, int ext1, int, const Parcel*) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (msg == CAPTURE_MSG_PREPARED) mPrepared = true;
        if (msg == CAPTURE_MSG_INFO && ext1 == CAPTURE_INFO_END_OF_STREAM) mEnded = true;
        if (msg == CAPTURE_MSG_ERROR) mError = true;
        mCond.notify_all();
    }
    bool wait(bool EndListener::*flag, int seconds) {
        std::unique_lock<std::mutex> lock(mLock);
        return mCond.wait_for(lock, std::chrono::seconds(seconds), [&] { return this->*flag || mError; }) &&
               !mError;
    }
    bool mPrepared = false;
    bool mEnded = false;
    bool mError = false;

private:
    std::mutex mLock;
    std::condition_variable mCond;
};

struct Run {
    size_t due = 0;
    size_t delivered = 0;
    std::vector<double> latenessMs;
    double cpuMsPerFrame = 0;
    double bytesPerFrame = 0;
};

// The player inside one process: decode ahead, and at each frame's time
// convert it into a buffer of the consumer's size.
Run playInProcess(const std::string& file) {
    Run run;
    sp<MediaSource> source;
    if (MediaSource::create(open(file.c_str(), O_RDONLY | O_CLOEXEC), 0, INT64_MAX, &source) != OK) {
        die("cannot open " + file);
    }
    InputFormatPtr demuxer;
    if (source->openDemuxer(&demuxer) < 0) die("cannot demux " + file);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(demuxer.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) die("no video in " + file);
    for (unsigned i = 0; i < demuxer->nb_streams; i++) {
        demuxer->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    const AVStream* stream = demuxer->streams[index];
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) die("no decoder");
    const SourceTimeline timeline = sourceStart(demuxer.get());
    const DisplayTransform shown = displayTransform(stream);
    RgbaConverter converter;
    std::vector<uint8_t> buffer;
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    const double cpu0 = processCpuMs();
    const nsecs_t t0 = systemTime();
    bool ended = false;
    for (;;) {
        int err = avcodec_receive_frame(decoder.get(), frame.get());
        if (err == AVERROR_EOF) break;
        if (err == AVERROR(EAGAIN)) {
            if (ended) break;
            err = av_read_frame(demuxer.get(), packet.get());
            if (err < 0) {
                ended = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            continue;
        }
        if (err < 0) continue;
        const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const nsecs_t due = t0 + nsecs_t(timeline.usAfterStart(ts, stream->time_base)) * 1000;
        const nsecs_t now = systemTime();
        if (due > now) {
            timespec sleep = {time_t((due - now) / 1000000000), long((due - now) % 1000000000)};
            nanosleep(&sleep, nullptr);
        }
        int w = 0, h = 0;
        RgbaConverter::shownSize(frame->width, frame->height, shown, 0, &w, &h);
        const size_t stride = size_t((w + 15) & ~15) * 4;  // a graphic buffer's rows
        buffer.resize(stride * size_t(h));
        int ffmpegError = 0;
        converter.convert(frame.get(), shown, w, h, buffer.data(), stride, &ffmpegError);
        run.latenessMs.push_back(double(systemTime() - due) / 1e6);
        run.due++;
        run.delivered++;
    }
    run.cpuMsPerFrame = (processCpuMs() - cpu0) / double(std::max<size_t>(1, run.delivered));
    return run;
}

Run playThroughService(const std::string& file, pid_t service, int seconds) {
    Run run;
    run.due = size_t(seconds) * kFps;
    sp<MediaCapture> capture = new MediaCapture();
    sp<EndListener> events = new EndListener();
    capture->setListener(events);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || capture->setDataSource(fd, 0, 1LL << 40) != OK) die("source refused");
    close(fd);
    if (capture->prepare() != OK || !events->wait(&EndListener::mPrepared, 30)) die("not prepared");
    sp<IGraphicBufferProducer> producer;
    sp<IGraphicBufferConsumer> consumer;
    BufferQueue::createBufferQueue(&producer, &consumer);
    sp<CpuConsumer> cpu = new CpuConsumer(consumer, 1);
    sp<Arrivals> arrivals = new Arrivals(cpu);
    cpu->setFrameAvailableListener(arrivals);
    if (capture->setVideoSurfaceTexture(producer) != OK) die("surface refused");
    // As a player shows its window before the first start: the service
    // opens its decoder and draws the first frame meanwhile.
    usleep(500000);

    const double cpu0 = cpuMsOf(service);
    const long long bytes0 = gReceivedBytes;
    if (capture->start() != OK) die("not started");
    // When the clock stood at 0, from the moment its position (whole ms)
    // next moves on: every frame's due time follows.
    int pos0 = 0;
    capture->getCurrentPosition(&pos0);
    int pos = pos0;
    nsecs_t seen = systemTime();
    for (int i = 0; i < 1000 && pos == pos0; i++) {
        const nsecs_t asked = systemTime();
        capture->getCurrentPosition(&pos);
        seen = (asked + systemTime()) / 2;
    }
    const nsecs_t t0 = seen - nsecs_t(pos) * 1000000;
    if (!events->wait(&EndListener::mEnded, seconds + 30)) die("no end of stream");
    usleep(200000);  // the last frame's way to the consumer
    const double cpu1 = cpuMsOf(service);
    const long long bytes1 = gReceivedBytes;
    capture->disconnect();

    const std::vector<Arrivals::Arrival> frames = arrivals->frames();
    run.delivered = frames.size();
    for (const Arrivals::Arrival& a : frames) run.latenessMs.push_back(double(a.at - (t0 + a.timestampNs)) / 1e6);
    run.cpuMsPerFrame = (cpu1 - cpu0) / double(std::max<size_t>(1, run.delivered));
    run.bytesPerFrame = double(bytes1 - bytes0) / double(std::max<size_t>(1, run.delivered));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    int seconds = 10;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(1, atoi(argv[++i]));
        } else {
            fprintf(stderr, "usage: preview_bench [--seconds N]\n");
            return 2;
        }
    }
    char dir[] = "/tmp/preview-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) die("no scratch directory");
    const std::string publication = std::string(dir) + "/binder";
    setenv("BINDER_SERVICE_DIR", publication.c_str(), 1);  // before the first binder call
    const std::string file = std::string(dir) + "/1080p.mp4";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) +
                             "x" + std::to_string(kHeight) + ":rate=" + std::to_string(kFps) + " -t " +
                             std::to_string(seconds) + " -c:v libx264 -preset veryfast -g 60 -bf 2 "
                             "-pix_fmt yuv420p '" + file + "'";
    if (system(make.c_str()) != 0) die("ffmpeg could not make the source (is it installed?)");

    ProcessState::self()->startThreadPool();
    const pid_t service = startService(dir);
    const Run ours = playThroughService(file, service, seconds);
    const Run floor = playInProcess(file);
    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    printf("preview of %d s of %dx%d at %d fps\n", seconds, kWidth, kHeight, kFps);
    line("frames delivered of those due", double(ours.delivered), double(ours.due));
    line("lateness p99 (ms)", percentile(ours.latenessMs, 0.99), percentile(floor.latenessMs, 0.99));
    line("lateness p50 (ms)", percentile(ours.latenessMs, 0.5), percentile(floor.latenessMs, 0.5));
    line("service CPU per frame (ms)", ours.cpuMsPerFrame, floor.cpuMsPerFrame);
    line("socket bytes per frame (floor: a frame's pixels)", ours.bytesPerFrame, double(kWidth) * kHeight * 4);
    system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}
