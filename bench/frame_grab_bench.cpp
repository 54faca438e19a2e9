// Frame grabbing figures on a 1280x720 20 s H.264 file made at run time:
// a grab at a time with a fresh grabber (open, seek, decode, convert) beside
// the ffmpeg command doing the same job (its process start included, as a
// user meets it); keyframe against exact grabs; and
// a strip of 20 grabs at increasing times with one grabber (decoding on)
// against a fresh grabber for each. Medians of several runs, alternated;
// figures printed, never judged.
//   build/bench/frame_grab_bench [RUNS]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <binder/IMemory.h>
#include <media/MediaCaptureTypes.h>

#include "FrameGrabber.h"
#include "MediaSource.h"

using namespace android;

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

sp<MediaSource> openSource(const std::string& path) {
    sp<MediaSource> source;
    if (MediaSource::create(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, INT64_MAX, &source) != OK) {
        fprintf(stderr, "frame_grab_bench: cannot open %s\n", path.c_str());
        exit(1);
    }
    return source;
}

void grabOrDie(FrameGrabber& grabber, int64_t ms, int mode) {
    sp<IMemory> memory;
    int err = 0;
    if (grabber.grab(ms, mode, 0, &memory, &err) != OK) {
        fprintf(stderr, "frame_grab_bench: grab at %lld ms failed (%d)\n", (long long)ms, err);
        exit(1);
    }
}

void line(const char* name, double ours, const char* baselineName, double baseline) {
    printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2f\n", name, ours, baselineName, baseline, ours / baseline);
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_QUIET);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    char dir[] = "/tmp/frame-grab-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string file = std::string(dir) + "/720p.mp4";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 "
                             "-c:v libx264 -preset veryfast -g 50 -bf 2 -pix_fmt yuv420p '" + file + "'";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "frame_grab_bench: ffmpeg could not make the fixture (is it installed?)\n");
        return 1;
    }
    // Late in a 2 s group of pictures: the exact frame needs most of it decoded.
    const int64_t at = 11900;
    const std::string command = "ffmpeg -nostdin -v error -y -ss 11.9 -i '" + file +
                                "' -frames:v 1 -f rawvideo -pix_fmt rgba /dev/null";
    const std::string keyCommand = "ffmpeg -nostdin -v error -y -noaccurate_seek -ss 11.9 -i '" + file +
                                   "' -frames:v 1 -f rawvideo -pix_fmt rgba /dev/null";

    std::vector<double> exact, keyframe, ffmpeg, ffmpegKey, strip, stripFresh;
    for (int run = 0; run < runs; run++) {
        double t = nowMs();
        {
            FrameGrabber grabber(openSource(file));
            grabOrDie(grabber, at, CAPTURE_FRAME_MODE_EXACT);
        }
        exact.push_back(nowMs() - t);

        t = nowMs();
        if (system(command.c_str()) != 0) return 1;
        ffmpeg.push_back(nowMs() - t);

        t = nowMs();
        {
            FrameGrabber grabber(openSource(file));
            grabOrDie(grabber, at, CAPTURE_FRAME_MODE_KEYFRAME);
        }
        keyframe.push_back(nowMs() - t);

        t = nowMs();
        if (system(keyCommand.c_str()) != 0) return 1;
        ffmpegKey.push_back(nowMs() - t);

        t = nowMs();
        {
            FrameGrabber grabber(openSource(file));
            for (int i = 0; i < 20; i++) grabOrDie(grabber, 10000 + i * 95, CAPTURE_FRAME_MODE_EXACT);
        }
        strip.push_back(nowMs() - t);

        t = nowMs();
        for (int i = 0; i < 20; i++) {
            FrameGrabber grabber(openSource(file));
            grabOrDie(grabber, 10000 + i * 95, CAPTURE_FRAME_MODE_EXACT);
        }
        stripFresh.push_back(nowMs() - t);
    }
    printf("frame_grab_bench: 1280x720 H.264, 25 fps, keyframe every 2 s; medians of %d runs\n", runs);
    line("exact grab at 11.9 s", median(exact), "ffmpeg -ss 11.9 -frames:v 1 (rgba)", median(ffmpeg));
    line("keyframe grab at 11.9 s", median(keyframe), "ffmpeg -noaccurate_seek -ss 11.9 -frames:v 1 (rgba)",
         median(ffmpegKey));
    line("keyframe grab at 11.9 s", median(keyframe), "exact grab", median(exact));
    line("strip of 20 grabs, 10.0-11.8 s", median(strip), "fresh grabber per grab", median(stripFresh));
    system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}
