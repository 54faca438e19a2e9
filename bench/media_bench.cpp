// media_bench: the capture service and the tool beside FFmpeg's own
// command-line tools, in one run on one 1280x720 20 s H.264 file that the
// bench makes. Each figure is the median of alternated rounds (ours, then
// FFmpeg's, then the other way round): whole commands with the service
// already running and with the tool starting its own, and, inside a client
// that uses MediaCapture directly, the prepared event and frame grabs.
//
//   media_bench [--rounds N] [--keep] [--only TEXT]
//
// Then, on a 1920x1080 file it also makes, what a script does: 20 frame
// commands in a row (on one file with the service running, and on 20 files
// starting from no service, the tool's auto mode keeping the one it starts),
// one `frame --count 20`, each against the 20 FFmpeg commands; the tool's
// PNG encoder against itself on one thread; and a 60 s Matroska clip
// against mkvmerge.
//
// Prints one line per figure, "NAME: ours X ms, ffmpeg Y ms, ratio R", then
// how the figures stand against the goals. MC_BENCH_TOOL and MEDIACAPTURED
// name other builds of the tool and the service.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <binder/IServiceManager.h>
#include <media/MediaCaptureTypes.h>
#include <utils/String16.h>

#include "BenchClient.h"
#include "BenchCommand.h"
#include "PngWriter.h"
#include "InProcessDecode.h"

// Handed to posix_spawn in startService, so a setenv made there beforehand reaches the service.
extern char** environ;

using namespace mediabench;

namespace {

const int kWidth = 1280;
const int kHeight = 720;
// Has to stay beyond the latest time the figures ask for: frameTime goes up to 17450 ms, the clip
// ends at 12700 ms and the last grab of the strip is at 7850 ms.
const int kSeconds = 20;
const int kFps = 30;
// frameTime has the resulting 2000 ms spacing built in as a number, so a change to kGop or kFps
// needs a matching change there.
const int kGop = 60;  // a key frame every 2 s

struct Settings {
    std::string tool;
    std::string service;
    std::string dir;          // scratch
    std::string media;        // the file measured
    std::string publication;  // where the running service is published
    std::string empty;        // a publication directory with nothing in it
    std::string media1080;    // the service rows' 1080p H.264 file
    std::string media4k;      // and their 4K HEVC file with open groups of pictures
    int rounds = 7;
    int cpus = 4;             // the cores the service rows run on (0: all)
    bool speedOnly = false;   // only the service rows
};

struct Figure {
    std::string name;
    double ours = -1;
    double ffmpeg = -1;
    double goal = 0.5;  // the ratio not to exceed (or, for a rate, to reach)
    std::string failure;
    std::string peer = "ffmpeg";  // what the baseline is
    std::string unit = "ms";      // "ms", or "/s" for a rate (higher is better)
    bool floorOnly = false;       // measured against a floor, with no goal
};

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// Formats milliseconds as the decimal seconds that ffmpeg takes for -ss and -to. The remainder is
// padded to three digits, so 1450 gives "1.450" and 12007 gives "12.007", not "12.7". Expects ms
// to be zero or more.
std::string seconds(int ms) {
    char buf[32];
    snprintf(buf, sizeof(buf), "%d.%03d", ms / 1000, ms % 1000);
    return buf;
}

// A time 1.45 s into a group of pictures, different in each round, so that
// an exact grab decodes some 40 frames from its key frame.
int frameTime(int round) { return 1450 + 2000 * (round % 9); }

// Equal -g and -keyint_min values keep the key frames at a fixed distance, at 0 s, 2 s, 4 s and so
// on, which frameTime counts on. A negative time from timeCommand means that the command failed,
// with the reason in *why.
bool makeMedia(const Settings& s, std::string* why) {
    Command c;
    c.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y",
              "-f", "lavfi", "-i",
              "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" +
                      std::to_string(kFps) + ":duration=" + std::to_string(kSeconds),
              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(kSeconds),
              "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast", "-g", std::to_string(kGop),
              "-keyint_min", std::to_string(kGop), "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
              "128k", s.media};
    return timeCommand(c, s.dir + "/make-media.log", why) >= 0;
}

// Starts the service publishing under s.publication and waits until this
// process finds it there (this process uses that directory from now on).
pid_t startService(const Settings& s, std::string* why) {
    // Set before the spawn because the child gets its environment from this process.
    setenv("BINDER_SERVICE_DIR", s.publication.c_str(), 1);
    const std::string log = s.dir + "/service.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Comes after the action that opens the log as descriptor 1, since the actions run in the
    // order they were added; stderr then shares the log with stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = s.service;
    char* argv[] = {&path[0], nullptr};
    pid_t pid = -1;
    // posix_spawn does not search PATH, so s.service has to be a path to the binary and not a bare
    // command name.
    const int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        *why = "cannot run " + s.service + ": " + strerror(err);
        return -1;
    }
    // 1000 tries with 10 ms of sleep after each give the 10 s named in the timeout message.
    for (int i = 0; i < 1000; i++) {
        if (android::defaultServiceManager()->checkService(android::String16("media.mediacapture")) != nullptr) {
            return pid;
        }
        int status = 0;
        // WNOHANG keeps the poll from blocking while the service is still starting. If the pid
        // comes back, the child has ended and is already reaped, so this path needs no kill.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            *why = "the service ended at start (see " + log + ")";
            return -1;
        }
        usleep(10000);
    }
    *why = "the service was not published within 10 s (see " + log + ")";
    // The caller gets -1 and no pid, so the child has to be ended and reaped here.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// --only TEXT: the figures whose names hold TEXT; the others are skipped.
std::string gOnly;

bool skipped(const Figure& f) { return f.failure == "skipped"; }

// Alternates ours(round) and theirs(round), each returning ms or negative
// with *why, and keeps the medians.
Figure alternate(const std::string& name, int rounds, double goal,
                 const std::function<double(int, std::string*)>& ours,
                 const std::function<double(int, std::string*)>& theirs) {
    Figure f;
    f.name = name;
    f.goal = goal;
    if (!gOnly.empty() && name.find(gOnly) == std::string::npos) {
        f.failure = "skipped";
        return f;
    }
    std::vector<double> a, b;
    // One of each first, untimed: the file in the page cache, the programs
    // loaded.
    std::string why;
    if (ours(0, &why) < 0 || theirs(0, &why) < 0) {
        f.failure = why;
        return f;
    }
    for (int r = 0; r < rounds; r++) {
        double x = 0, y = 0;
        if (r % 2 == 0) {
            x = ours(r, &why);
            y = x < 0 ? -1 : theirs(r, &why);
        } else {
            y = theirs(r, &why);
            x = y < 0 ? -1 : ours(r, &why);
        }
        if (x < 0 || y < 0) {
            f.failure = why;
            return f;
        }
        a.push_back(x);
        b.push_back(y);
    }
    f.ours = median(a);
    f.ffmpeg = median(b);
    return f;
}

// Turns a recipe for a command line into the kind of function that alternate calls. make runs
// again in each round, so the arguments can depend on the round number. The settings are held by
// reference and must outlive the returned function; log and make are copied.
std::function<double(int, std::string*)> command(const Settings& s, const std::string& log,
                                                 const std::function<Command(int)>& make) {
    return [&s, log, make](int round, std::string* why) { return timeCommand(make(round), s.dir + "/" + log, why); };
}

void print(const Figure& f) {
    if (skipped(f)) return;
    if (!f.failure.empty()) {
        printf("%s: failed: %s\n", f.name.c_str(), f.failure.c_str());
    } else {
        const char* space = f.unit == "ms" ? " " : "";
        printf("%s: ours %.1f%s%s, %s %.1f%s%s, ratio %.2f\n", f.name.c_str(), f.ours, space, f.unit.c_str(),
               f.peer.c_str(), f.ffmpeg, space, f.unit.c_str(), f.ours / f.ffmpeg);
    }
    fflush(stdout);
}

// --- a script's worth of commands, and the tool's own parts ---------------------

const int kBigWidth = 1920, kBigHeight = 1080, kBigSeconds = 20;
const int kLongSeconds = 75;
const int kScriptCommands = 20;
// What a session of the 8 concurrent clients may cost the service.
const double kRssPerSessionGoalMb = 40;

bool makeVideo(const Settings& s, const std::string& path, int width, int height, int secondsLong, bool audio,
               std::string* why) {
    Command c;
    c.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" +
                      std::to_string(kFps) + ":duration=" + std::to_string(secondsLong)};
    if (audio) {
        c.argv.insert(c.argv.end(), {"-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(secondsLong),
                                     "-c:a", "aac", "-b:a", "128k"});
    }
    c.argv.insert(c.argv.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", std::to_string(kGop), "-keyint_min",
                                 std::to_string(kGop), "-bf", "2", "-pix_fmt", "yuv420p", path});
    return timeCommand(c, s.dir + "/make-media.log", why) >= 0;
}

// Runs `make(i)` for i in [0, n) one after the other, as a script would;
// the total in ms or negative.
double script(const Settings& s, int n, const std::function<Command(int)>& make, const std::string& log,
              std::string* why) {
    double total = 0;
    for (int i = 0; i < n; i++) {
        const double t = timeCommand(make(i), s.dir + "/" + log, why);
        if (t < 0) return -1;
        total += t;
    }
    return total;
}

// The pid of the service published in `dir`: the one process with files
// there once every client has gone. -1 when there is none.
pid_t publishedPid(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    pid_t pid = -1;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == 'p' && strchr(e->d_name, '.') != nullptr) pid = pid_t(atoi(e->d_name + 1));
    }
    closedir(d);
    return pid;
}

// Ends the service a round's tools left lingering in `dir`, and waits
// until it has removed its files.
void stopLingering(const std::string& dir) {
    const pid_t pid = publishedPid(dir);
    if (pid > 0) {
        kill(pid, SIGTERM);
        for (int i = 0; i < 1000 && kill(pid, 0) == 0; i++) usleep(5000);
    }
}

void addScriptFigures(const Settings& s, const std::function<void(Figure)>& add) {
    std::string why;
    const std::string big = s.dir + "/big.mp4";
    const std::string longer = s.dir + "/long.mp4";
    if (!makeVideo(s, big, kBigWidth, kBigHeight, kBigSeconds, false, &why) ||
        !makeVideo(s, longer, 1280, 720, kLongSeconds, true, &why)) {
        fprintf(stderr, "media_bench: cannot make the 1080p or the long source: %s\n", why.c_str());
        return;
    }
    // Twenty files of the kind a script walks through.
    std::vector<std::string> files;
    for (int i = 0; i < kScriptCommands; i++) {
        files.push_back(s.dir + "/many-" + std::to_string(i) + ".mp4");
        Command cp;
        cp.argv = {"cp", big, files.back()};
        if (timeCommand(cp, "/dev/null", &why) < 0) {
            fprintf(stderr, "media_bench: %s\n", why.c_str());
            return;
        }
    }
    printf("media_bench: %dx%d %d s H.264 for the scripts (and %d copies), 1280x720 %d s for the long clip\n",
           kBigWidth, kBigHeight, kBigSeconds, kScriptCommands, kLongSeconds);
    fflush(stdout);

    const std::string png = s.dir + "/script.png";
    auto at = [](int i) { return 500 + i * (kBigSeconds * 1000 - 1000) / kScriptCommands; };
    auto ffmpegFrame = [&](const std::string& file, int ms) {
        Command c;
        c.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-ss", seconds(ms), "-i", file,
                  "-frames:v", "1", png};
        return c;
    };
    // The tool as a script runs it: auto mode, finding the bench's service.
    const std::vector<std::string> found = {"BINDER_SERVICE_DIR=" + s.publication};
    auto toolFrame = [&](const std::string& file, int ms, const std::vector<std::string>& env) {
        Command c;
        c.argv = {s.tool, "frame", file, "--at", std::to_string(ms), "-o", png};
        c.env = env;
        return c;
    };

    auto toolScript = [&](int, std::string* w) {
        return script(s, kScriptCommands, [&](int i) { return toolFrame(big, at(i), found); }, "ours.log", w);
    };
    Figure f = alternate(
            "20 frame commands on one 1080p file, service running", s.rounds, 0.15, toolScript,
            [&](int, std::string* w) {
                return script(s, kScriptCommands, [&](int i) { return ffmpegFrame(big, at(i)); }, "ffmpeg.log", w);
            });
    add(f);

    // Each round from nothing published: the first command starts the
    // service, which lingers for the other nineteen; stopped between rounds.
    int coldRound = 0;
    f = alternate(
            "20 frame commands on 20 files, no service before (auto, linger)", s.rounds, 0.5,
            [&](int, std::string* w) {
                const std::string dir = s.dir + "/cold-" + std::to_string(coldRound++);
                mkdir(dir.c_str(), 0700);
                const std::vector<std::string> env = {"BINDER_SERVICE_DIR=" + dir, "MEDIACAPTURED=" + s.service,
                                                      "MEDIACAPTURE_LINGER=30"};
                const double t = script(s, kScriptCommands,
                                        [&](int i) { return toolFrame(files[size_t(i)], at(i), env); }, "ours.log", w);
                stopLingering(dir);
                return t;
            },
            [&](int, std::string* w) {
                return script(s, kScriptCommands, [&](int i) { return ffmpegFrame(files[size_t(i)], at(i)); },
                              "ffmpeg.log", w);
            });
    add(f);

    // The times --count 20 takes: the middle of each twentieth.
    auto counted = [](int i) { return kBigSeconds * 1000 * (2 * i + 1) / (2 * kScriptCommands); };
    auto toolCount = [&](int, std::string* w) {
        Command c;
        c.argv = {s.tool, "frame", big, "--count", std::to_string(kScriptCommands), "-o", s.dir + "/count-%02d.png"};
        c.env = found;
        return timeCommand(c, s.dir + "/ours.log", w);
    };
    f = alternate(
            "frame --count 20 on one 1080p file vs 20 ffmpeg commands, service running", s.rounds, 0.1, toolCount,
            [&](int, std::string* w) {
                return script(s, kScriptCommands, [&](int i) { return ffmpegFrame(big, counted(i)); }, "ffmpeg.log",
                              w);
            });
    add(f);

    // Floors for both runs of frames: the same frames, each converted and
    // written as a PNG with the tool's encoder, by one process that opens
    // the file once and knows every time beforehand. No goal: they show how
    // much of a figure above is the decoding and encoding themselves.
    auto walk = [&](const std::function<int(int)>& time) {
        std::vector<int64_t> times;
        for (int i = 0; i < kScriptCommands; i++) times.push_back(time(i));
        const std::string dir = s.dir;
        return [times, dir, big](int, std::string* w) {
            int written = 0;
            auto take = [&](const uint8_t* pixels, int width, int height, int stride) {
                android::CaptureFrame frame;
                frame.width = uint32_t(width);
                frame.height = uint32_t(height);
                frame.stride = uint32_t(stride);
                frame.pixels = pixels;
                std::vector<uint8_t> encoded;
                std::string error;
                if (!android::tool::encodePng(frame, &encoded, &error)) return false;
                char name[32];
                snprintf(name, sizeof(name), "/floor-%02d.png", written++);
                FILE* out = fopen((dir + name).c_str(), "wb");
                if (out == nullptr) return false;
                const bool ok = fwrite(encoded.data(), 1, encoded.size(), out) == encoded.size();
                return fclose(out) == 0 && ok;
            };
            return mediabench::walkInProcess(big, times, take, w);
        };
    };
    f = alternate("20 frame commands on one 1080p file vs the same frames in one process", s.rounds, 0, toolScript,
                  walk(at));
    f.peer = "one process";
    f.floorOnly = true;
    add(f);
    f = alternate("frame --count 20 vs the same frames in one process", s.rounds, 0, toolCount, walk(counted));
    f.peer = "one process";
    f.floorOnly = true;
    add(f);

    // The PNG encoder on a 1080p frame, in this process: as the tool runs
    // it, and on one thread, each against the encoder's earlier settings
    // (zlib's level 1 over plain-loop Paeth) on one thread.
    Command raw;
    const std::string rgba = s.dir + "/frame.rgba";
    raw.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-ss", "5", "-i", big, "-frames:v", "1",
                "-pix_fmt", "rgba", "-f", "rawvideo", rgba};
    std::vector<uint8_t> pixels(size_t(kBigWidth) * kBigHeight * 4);
    FILE* in = timeCommand(raw, s.dir + "/ffmpeg.log", &why) >= 0 ? fopen(rgba.c_str(), "rb") : nullptr;
    if (in == nullptr || fread(pixels.data(), 1, pixels.size(), in) != pixels.size()) {
        f = Figure();
        f.name = "PNG of a 1080p frame";
        f.failure = "cannot decode the frame: " + why;
    } else {
        android::CaptureFrame frame;
        frame.width = kBigWidth;
        frame.height = kBigHeight;
        frame.stride = kBigWidth * 4;
        frame.pixels = pixels.data();
        android::tool::PngSettings earlier;
        earlier.maxThreads = 1;
        earlier.deflate = android::tool::PngSettings::Deflate::Fastest;
        earlier.vectorRows = false;
        android::tool::PngSettings oneThread;
        oneThread.maxThreads = 1;
        auto encode = [&](const android::tool::PngSettings& settings) {
            return [&frame, settings](int, std::string* w) {
                std::vector<uint8_t> png;
                std::string error;
                const double start = nowMs();
                if (!android::tool::encodePng(frame, &png, &error, settings)) {
                    *w = error;
                    return -1.0;
                }
                return nowMs() - start;
            };
        };
        f = alternate("PNG of a 1080p frame vs the encoder on one thread", s.rounds, 0.35,
                      encode(android::tool::PngSettings()), encode(earlier));
        f.peer = "earlier one thread";
        add(f);
        f = alternate("PNG of a 1080p frame on one thread vs the encoder on one thread", s.rounds, 0.7,
                      encode(oneThread), encode(earlier));
        f.peer = "earlier one thread";
    }
    if (in != nullptr) fclose(in);
    add(f);

    // 60 s of a source copied into Matroska.
    const std::string mkv = s.dir + "/long-clip.mkv";
    const std::string peerMkv = s.dir + "/long-peer.mkv";
    if (access("/usr/bin/mkvmerge", X_OK) != 0) {
        f = Figure();
        f.name = "60 s clip into Matroska";
        f.failure = "mkvmerge is not installed (apt-get install mkvtoolnix, or scripts/install-deps.sh --bench)";
    } else {
        f = alternate(
                "60 s clip into Matroska, service running", s.rounds, 1.0,
                command(s, "ours.log",
                        [&](int) {
                            Command c;
                            c.argv = {s.tool, "clip", longer, "--from", "10s", "--to", "70s", "-o", mkv};
                            c.env = found;
                            return c;
                        }),
                command(s, "mkvmerge.log", [&](int) {
                    Command c;
                    c.argv = {"mkvmerge", "-q", "-o", peerMkv, "--split", "parts:00:00:10-00:01:10", longer};
                    return c;
                }));
        f.peer = "mkvmerge";
    }
    add(f);
}

int usage() {
    fprintf(stderr, "usage: media_bench [--rounds N] [--keep] [--only TEXT] [--cpus N] [--service-rows]\n");
    return 2;
}

// The service rows' sources: 1080p H.264 at 30 fps, 70 s, a keyframe every
// 2 s, 2 B-frames, AAC; 4K HEVC at 30 fps, 12 s, a keyframe every 4 s with
// open groups of pictures (leading pictures that refer back).
const int kKey1080Ms = 2000;
const int kKey4kMs = 4000;

bool makeServiceMedia(const Settings& s, std::string* why) {
    Command hd;
    hd.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1920x1080:rate=30:duration=70", "-f", "lavfi", "-i",
               "sine=frequency=440:sample_rate=48000:duration=70", "-map", "0:v", "-map", "1:a", "-c:v", "libx264",
               "-preset", "veryfast", "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-bf", "2", "-pix_fmt",
               "yuv420p", "-c:a", "aac", "-b:a", "128k", s.media1080};
    if (timeCommand(hd, s.dir + "/make-media.log", why) < 0) return false;
    Command uhd;
    uhd.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=3840x2160:rate=30:duration=12", "-c:v", "libx265", "-preset", "ultrafast",
                "-x265-params", "keyint=120:min-keyint=120:scenecut=0:open-gop=1:bframes=3:log-level=error",
                "-pix_fmt", "yuv420p", s.media4k};
    return timeCommand(uhd, s.dir + "/make-media.log", why) >= 0;
}

// Narrows this process (and so the service and every command it starts
// from now on) to the first `cpus` cores it may run on.
void pinTo(int cpus) {
    if (cpus <= 0) return;
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; c++) {
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            taken++;
        }
    }
    sched_setaffinity(0, sizeof(chosen), &chosen);
}

// The resident memory of `pid` in KiB, or -1.
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    }
    return -1;
}

// `clients` clients at once, each a capture of its own making `grabs` exact
// grabs at times spread over the file (the same times for ours and for
// FFmpeg's in a round). Frames per second over the whole run, or negative.
// With `peakKiB`, the service's resident memory at its highest meanwhile.
double concurrentGrabs(const Settings& s, int clients, int grabs, int round, bool ours, pid_t service,
                       long* peakKiB, std::string* why) {
    std::vector<std::vector<int>> times(static_cast<size_t>(clients));
    std::mt19937 rng(uint32_t(round * 7919 + 1));
    for (auto& t : times) {
        for (int i = 0; i < grabs; i++) t.push_back(int(rng() % 68000) + 500);
    }
    std::atomic<bool> failed{false};
    std::mutex whyLock;
    std::atomic<bool> running{true};
    std::thread sampler;
    if (peakKiB != nullptr) {
        *peakKiB = rssKiB(service);
        sampler = std::thread([&] {
            while (running.load()) {
                *peakKiB = std::max(*peakKiB, rssKiB(service));
                usleep(10000);
            }
        });
    }
    const double start = nowMs();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++) {
        threads.emplace_back([&, c] {
            std::string w;
            bool ok = true;
            if (ours) {
                BenchClient client;
                ok = client.open(s.media1080, &w) >= 0 && client.start(android::CAPTURE_FRAME_MODE_EXACT, &w, false);
                for (int i = 0; ok && i < grabs; i++) {
                    ok = client.grab(times[size_t(c)][size_t(i)]) >= 0;
                    if (!ok) w = "no frame";
                }
                client.close();
            } else {
                for (int i = 0; ok && i < grabs; i++) {
                    Command f;
                    f.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-ss",
                              seconds(times[size_t(c)][size_t(i)]), "-i", s.media1080, "-frames:v", "1",
                              "-pix_fmt", "rgba", "-f", "rawvideo", "/dev/null"};
                    ok = timeCommand(f, s.dir + "/ffmpeg-" + std::to_string(c) + ".log", &w) >= 0;
                }
            }
            if (!ok) {
                failed = true;
                std::lock_guard<std::mutex> l(whyLock);
                *why = w;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double elapsed = nowMs() - start;
    running = false;
    if (sampler.joinable()) sampler.join();
    if (failed) return -1;
    return clients * grabs / (elapsed / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    bool keep = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            s.rounds = atoi(argv[++i]);
            if (s.rounds < 5) {
                fprintf(stderr, "media_bench: --rounds takes 5 or more\n");
                return 2;
            }
        } else if (strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            gOnly = argv[++i];
        } else if (strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) {
            s.cpus = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--service-rows") == 0) {
            s.speedOnly = true;
        } else {
            return usage();
        }
    }
    s.tool = envOr("MC_BENCH_TOOL", MEDIA_BENCH_TOOL);
    s.service = envOr("MEDIACAPTURED", MEDIA_BENCH_SERVICE);
    char pattern[] = "/tmp/media-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        perror("media_bench: mkdtemp");
        return 1;
    }
    s.dir = pattern;
    s.media = s.dir + "/bench.mp4";
    s.media1080 = s.dir + "/bench-1080p.mp4";
    s.media4k = s.dir + "/bench-4k-hevc.mp4";
    s.publication = s.dir + "/binder";
    s.empty = s.dir + "/empty";
    mkdir(s.publication.c_str(), 0700);
    mkdir(s.empty.c_str(), 0700);

    std::string why;
    if (!makeMedia(s, &why)) {
        fprintf(stderr, "media_bench: cannot make the media (is ffmpeg installed?): %s\n", why.c_str());
        return 1;
    }
    if (!makeServiceMedia(s, &why)) {
        fprintf(stderr, "media_bench: cannot make the service rows' media: %s\n", why.c_str());
        return 1;
    }
    pinTo(s.cpus);
    const pid_t service = startService(s, &why);
    if (service < 0) {
        fprintf(stderr, "media_bench: %s\n", why.c_str());
        return 1;
    }
    printf("media_bench: %dx%d %d fps %d s H.264 (GOP %d, 2 B-frames) + AAC; medians of %d alternated rounds\n",
           kWidth, kHeight, kFps, kSeconds, kGop, s.rounds);
    printf("media_bench: tool %s, service %s\n", s.tool.c_str(), s.service.c_str());
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof(set), &set);
        printf("media_bench: the bench, the service and every command on %d cores\n", CPU_COUNT(&set));
    }
    fflush(stdout);

    const std::string png = s.dir + "/frame.png";
    const std::string clip = s.dir + "/clip.mp4";
    const int clipFrom = 5300, clipTo = 12700;
    const std::vector<std::string> running = {"BINDER_SERVICE_DIR=" + s.publication};
    // A service the tool starts is its own and ends with it: these figures
    // are of a cold start each time.
    const std::vector<std::string> starting = {"BINDER_SERVICE_DIR=" + s.empty, "MEDIACAPTURED=" + s.service,
                                               "MEDIACAPTURE_LINGER=0"};
    auto tool = [&](std::vector<std::string> args, bool existing) {
        Command c;
        c.argv = {s.tool};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        if (existing) c.argv.insert(c.argv.end(), {"--service", "existing"});
        c.env = existing ? running : starting;
        return c;
    };
    auto ffmpeg = [](std::vector<std::string> args) {
        Command c;
        c.argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        return c;
    };

    std::vector<Figure> figures;
    auto add = [&](Figure f) {
        print(f);
        figures.push_back(f);
    };
    for (bool existing : {true, false}) {
        if (s.speedOnly) break;
        const std::string how = existing ? ", service running" : ", tool starts the service";
        const double goal = existing ? 0.5 : 1.0;
        add(alternate("frame" + how, s.rounds, goal,
                      command(s, "ours.log", [&, existing](int r) {
                          return tool({"frame", s.media, "--at", std::to_string(frameTime(r)), "-o", png}, existing);
                      }),
                      command(s, "ffmpeg.log", [&](int r) {
                          return ffmpeg({"-ss", seconds(frameTime(r)), "-i", s.media, "-frames:v", "1", png});
                      })));
        add(alternate("clip" + how, s.rounds, goal,
                      command(s, "ours.log", [&, existing](int) {
                          return tool({"clip", s.media, "--from", std::to_string(clipFrom), "--to",
                                       std::to_string(clipTo), "-o", clip},
                                      existing);
                      }),
                      command(s, "ffmpeg.log", [&](int) {
                          return ffmpeg({"-ss", seconds(clipFrom), "-to", seconds(clipTo), "-i", s.media, "-c", "copy",
                                         clip});
                      })));
        add(alternate("info" + how, s.rounds, goal,
                      command(s, "ours.log", [&, existing](int) { return tool({"info", s.media}, existing); }),
                      command(s, "ffprobe.log", [&](int) {
                          Command c;
                          c.argv = {"ffprobe", "-hide_banner", "-v", "error", "-show_format", "-show_streams",
                                    s.media};
                          return c;
                      })));
    }

    // Inside a client: the prepared event against probing the file; grabs
    // against decoding the same frame to RGBA (what a grab hands over).
    BenchClient client;
    if (!s.speedOnly) {
    add(alternate("client prepared event", s.rounds, 0.5,
                  [&](int, std::string* w) {
                      const double t = client.open(s.media, w);
                      client.close();
                      return t;
                  },
                  command(s, "ffprobe.log", [&](int) {
                      Command c;
                      c.argv = {"ffprobe", "-hide_banner", "-v", "error", s.media};
                      return c;
                  })));
    auto grabIn = [&](int mode, const std::function<double()>& grabs) {
        return [&, mode, grabs](int, std::string* w) {
            if (client.open(s.media, w) < 0 || !client.start(mode, w)) return -1.0;
            const double t = grabs();
            client.close();
            if (t < 0) *w = "no frame";
            return t;
        };
    };
    int round = 0;
    add(alternate("client exact grab", s.rounds, 0.5,
                  [&](int r, std::string* w) {
                      round = r;
                      return grabIn(android::CAPTURE_FRAME_MODE_EXACT,
                                    [&] { return client.grab(frameTime(round)); })(r, w);
                  },
                  command(s, "ffmpeg.log", [&](int r) {
                      return ffmpeg({"-ss", seconds(frameTime(r)), "-i", s.media, "-frames:v", "1", "-pix_fmt", "rgba",
                                     "-f", "rawvideo", "/dev/null"});
                  })));
    add(alternate("client keyframe grab", s.rounds, 0.5,
                  [&](int r, std::string* w) {
                      round = r;
                      return grabIn(android::CAPTURE_FRAME_MODE_KEYFRAME,
                                    [&] { return client.grab(frameTime(round)); })(r, w);
                  },
                  command(s, "ffmpeg.log", [&](int r) {
                      return ffmpeg({"-noaccurate_seek", "-ss", seconds(frameTime(r)), "-i", s.media, "-frames:v", "1",
                                     "-pix_fmt", "rgba", "-f", "rawvideo", "/dev/null"});
                  })));
    const int stripStart = 3100, stripStep = 250, stripCount = 20;
    add(alternate("client strip of 20 grabs", s.rounds, 0.5,
                  grabIn(android::CAPTURE_FRAME_MODE_EXACT,
                         [&] {
                             double total = 0;
                             for (int i = 0; i < stripCount; i++) {
                                 const double t = client.grab(stripStart + i * stripStep);
                                 if (t < 0) return -1.0;
                                 total += t;
                             }
                             return total;
                         }),
                  command(s, "ffmpeg.log", [&](int) {
                      return ffmpeg({"-ss", seconds(stripStart), "-i", s.media, "-vf",
                                     "fps=" + std::to_string(1000 / stripStep), "-frames:v", std::to_string(stripCount),
                                     "-pix_fmt", "rgba", "-f", "rawvideo", "/dev/null"});
                  })));

    addScriptFigures(s, add);
    }

    // The service rows: 1080p and 4K sources, the service running.
    auto keyTime = [](int r) { return kKey1080Ms * (r % 30 + 1); };
    add(alternate("exact grab 1080p just before a keyframe, service running", s.rounds, 0.5,
                  command(s, "ours.log", [&](int r) {
                      return tool({"frame", s.media1080, "--at", std::to_string(keyTime(r) - 10), "-o", png}, true);
                  }),
                  command(s, "ffmpeg.log", [&](int r) {
                      return ffmpeg({"-ss", seconds(keyTime(r) - 10), "-i", s.media1080, "-frames:v", "1", png});
                  })));
    auto oneGrab = [&](const std::string& media, int mode, const std::function<int(int)>& at) {
        return [&, media, mode, at](int r, std::string* w) {
            const double start = nowMs();
            BenchClient c;
            if (c.open(media, w) < 0 || !c.start(mode, w, false)) return -1.0;
            if (c.grab(at(r)) < 0) {
                *w = "no frame";
                return -1.0;
            }
            const double t = nowMs() - start;
            c.close();
            return t;
        };
    };
    {
        Figure f = alternate("exact grab 1080p just before a keyframe, a new capture", s.rounds, 1.15,
                             oneGrab(s.media1080, android::CAPTURE_FRAME_MODE_EXACT,
                                     [&](int r) { return keyTime(r) - 10; }),
                             [&](int r, std::string* w) {
                                 return decodeExactInProcess(s.media1080, keyTime(r) - 10, w);
                             });
        f.peer = "in-process";
        add(f);
    }
    add(alternate("grab at a keyframe 1080p, service running", s.rounds, 0.25,
                  command(s, "ours.log", [&](int r) {
                      return tool({"frame", s.media1080, "--at", std::to_string(keyTime(r)), "-o", png}, true);
                  }),
                  command(s, "ffmpeg.log", [&](int r) {
                      return ffmpeg({"-ss", seconds(keyTime(r)), "-i", s.media1080, "-frames:v", "1", png});
                  })));
    {
        // Just before the next keyframe: the seek by decoding time lands on
        // that later keyframe, whose leading pictures come before it.
        Figure f = alternate("keyframe mode 4K HEVC open GOP, a new capture", s.rounds, 1.2,
                             oneGrab(s.media4k, android::CAPTURE_FRAME_MODE_KEYFRAME,
                                     [](int r) { return kKey4kMs * (r % 2 + 1) - 10; }),
                             [&](int r, std::string* w) {
                                 return decodeKeyframeInProcess(s.media4k, kKey4kMs * (r % 2), w);
                             });
        f.peer = "in-process";
        add(f);
    }
    for (int length : {2000, 60000}) {
        const int from = 5300;
        const std::string name = "clip " + std::to_string(length / 1000) + " s 1080p into MP4, service running";
        add(alternate(name, s.rounds, length == 2000 ? 0.4 : 0.8,
                      command(s, "ours.log", [&, from, length](int) {
                          return tool({"clip", s.media1080, "--from", std::to_string(from), "--to",
                                       std::to_string(from + length), "-o", clip},
                                      true);
                      }),
                      command(s, "ffmpeg.log", [&, from, length](int) {
                          return ffmpeg({"-ss", seconds(from), "-to", seconds(from + length), "-i", s.media1080, "-c",
                                         "copy", clip});
                      })));
    }
    double rssPerSessionMb = -1;  // the service's memory per client of the 8
    {
        const int clients = 8, grabs = 20;
        std::vector<double> ours, theirs;
        long peak = -1, base = rssKiB(service);
        std::string w;
        Figure f;
        f.name = "8 clients x 20 exact grabs 1080p";
        f.goal = 2.5;
        f.unit = "/s";
        f.peer = "8 ffmpeg";
        const int rounds = 3;
        for (int r = 0; r < rounds && f.failure.empty(); r++) {
            long roundPeak = -1;
            const double a = concurrentGrabs(s, clients, grabs, r, true, service, &roundPeak, &w);
            const double b = a < 0 ? -1 : concurrentGrabs(s, clients, grabs, r, false, service, nullptr, &w);
            if (a < 0 || b < 0) f.failure = w;
            ours.push_back(a);
            theirs.push_back(b);
            peak = std::max(peak, roundPeak);
        }
        if (f.failure.empty()) {
            f.ours = median(ours);
            f.ffmpeg = median(theirs);
        }
        add(f);
        if (f.failure.empty()) {
            rssPerSessionMb = (peak - base) / 1024.0 / clients;
            printf("8 clients: service RSS %.1f MB before, %.1f MB at most, %.1f MB per session (goal %.0f)\n",
                   base / 1024.0, peak / 1024.0, rssPerSessionMb, kRssPerSessionGoalMb);
        }
    }

    kill(service, SIGTERM);
    waitpid(service, nullptr, 0);

    int missed = 0;
    for (const Figure& f : figures) {
        if (skipped(f) || (f.floorOnly && f.failure.empty())) continue;
        if (!f.failure.empty()) {
            printf("goal not measured: %s\n", f.name.c_str());
            missed++;
        } else if (f.unit == "/s" ? f.ours / f.ffmpeg < f.goal : f.ours / f.ffmpeg > f.goal) {
            printf("goal missed: %s, ratio %.2f %s %.2f\n", f.name.c_str(), f.ours / f.ffmpeg,
                   f.unit == "/s" ? "below" : "above", f.goal);
            missed++;
        }
    }
    if (rssPerSessionMb > kRssPerSessionGoalMb) {
        printf("goal missed: service RSS per session %.1f MB above %.0f\n", rssPerSessionMb, kRssPerSessionGoalMb);
        missed++;
    }
    if (missed == 0) printf("goals: all met\n");
    if (keep) {
        printf("media_bench: files kept in %s\n", s.dir.c_str());
    } else {
        Command rm;
        rm.argv = {"rm", "-rf", s.dir};
        std::string ignored;
        timeCommand(rm, "/dev/null", &ignored);
    }
    return 0;
}
