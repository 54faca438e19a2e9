// A corpus of sources of the kinds the service meets (codecs, containers,
// variable frame rates, open groups of pictures, sources that do not start
// at 0, display matrices that turn and mirror, a file cut short), made at
// test time and every one judged the same way against FFmpeg's tools:
//  - `info --json`: the duration from the source's start against the end
//    of the data a full decode shows, the size as coded, the rotation and
//    mirror (the mirror as the display matrix's sign, the rotation by what
//    the reported turn does to the picture as coded);
//  - `frame` at a small table of times, pixel for pixel against the ffmpeg
//    command's own decode of every frame to RGBA (its autorotation on): the
//    frame on screen at T, and with --fast the keyframe at or before T.

#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "E2eHarness.h"
#include "Json.h"

namespace e2e {
namespace {

const char kPicture[] = "testsrc2=size=160x120:rate=25:duration=3";
const char kTone[] = "sine=frequency=440:sample_rate=48000:duration=3";

// A display matrix as the ffmpeg libraries build one: turned
// counter-clockwise by `ccw` degrees, then mirrored by negating its first
// column.
struct Matrix {
    int ccw;
    bool hflip;
};

struct Kind {
    const char* name;  // the file; its extension picks the container
    const char* encoder;  // skipped when this encoder is missing
    // ffmpeg runs, each ending in its output; "{out}" is the source, "{tmp}"
    // a name for a step's intermediate file.
    std::vector<std::vector<std::string>> steps;
    Matrix matrix = {0, false};  // written into the first track's header
    double keep = 1.0;           // the fraction of the bytes kept
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

std::vector<std::string> lavfi(std::vector<std::string> output) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", kPicture};
    args.insert(args.end(), output.begin(), output.end());
    return args;
}

std::vector<std::string> lavfiWithTone(std::vector<std::string> output) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", kPicture, "-f", "lavfi", "-i", kTone};
    args.insert(args.end(), output.begin(), output.end());
    return args;
}

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-keyint_min", "25",
                                        "-sc_threshold", "0", "-pix_fmt", "yuv420p"};

std::vector<std::string> x264(std::vector<std::string> more) {
    std::vector<std::string> args = kX264;
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Kind turned(const char* name, int ccw, bool hflip) {
    Kind k{name, "libx264", {lavfi(x264({"-bf", "2", "{out}"}))}};
    k.matrix = {ccw, hflip};
    return k;
}

std::vector<Kind> kinds() {
    std::vector<Kind> table = {
        {"hevc.mp4", "libx265",
         {lavfiWithTone({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "keyint=25:min-keyint=25:scenecut=0:bframes=3:log-level=error", "-pix_fmt", "yuv420p",
                         "-c:a", "aac", "{out}"})}},
        // Open groups of pictures with leading pictures, in a container
        // indexed by presentation time.
        {"hevc-open-gop.mkv", "libx265",
         {lavfi({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                 "keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=4:b-pyramid=1:log-level=error", "-pix_fmt",
                 "yuv420p", "{out}"})}},
        {"av1.mkv", "libaom-av1",
         {lavfi({"-c:v", "libaom-av1", "-usage", "realtime", "-cpu-used", "8", "-g", "25", "-pix_fmt", "yuv420p",
                 "{out}"})}},
        {"h264-10bit.mp4", "libx264", {lavfi(x264({"-bf", "3", "-pix_fmt", "yuv420p10le", "{out}"}))}},
        {"mpeg2.ts", "mpeg2video",
         {lavfiWithTone({"-c:v", "mpeg2video", "-g", "25", "-bf", "2", "-q:v", "4", "-c:a", "mp2", "{out}"})}},
        {"mjpeg.avi", "mjpeg", {lavfi({"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p", "{out}"})}},
        {"xvid.avi", "libxvid", {lavfiWithTone({"-c:v", "libxvid", "-g", "25", "-c:a", "mp3", "{out}"})}},
        {"wmv2.asf", "wmv2", {lavfiWithTone({"-c:v", "wmv2", "-g", "25", "-c:a", "wmav2", "{out}"})}},
        {"flv1.flv", "flv", {lavfiWithTone({"-c:v", "flv", "-g", "25", "-c:a", "aac", "{out}"})}},
        // Frames dropped unevenly, the rest kept at their times.
        {"vfr.mkv", "libx264",
         {lavfi({"-vf", "select='not(mod(n\\,3))+not(mod(n\\,7))'", "-fps_mode", "vfr", "-c:v", "libx264",
                 "-preset", "veryfast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "{out}"})}},
        {"open-gop.mp4", "libx264",
         {lavfi(x264({"-bf", "3", "-x264-params", "open-gop=1:b-pyramid=normal", "{out}"}))}},
        // The audio starts 22 ms before the video, whose ticks (1/12800 s)
        // do not divide that start.
        {"audio-first.mp4", "libx264",
         {lavfi(x264({"-bf", "2", "-video_track_timescale", "12800", "-an", "{tmp}.mp4"})),
          {"-f", "lavfi", "-i", kTone, "-c:a", "aac", "{tmp}.m4a"},
          {"-itsoffset", "5", "-i", "{tmp}.mp4", "-itsoffset", "5", "-i", "{tmp}.m4a", "-map", "0:v", "-map", "1:a",
           "-c", "copy", "{out}"}}},
        {"from-10s.mkv", "libx264", {lavfi(x264({"-bf", "2", "-output_ts_offset", "10", "{out}"}))}},
        turned("turn-90.mp4", 90, false),
        turned("turn-180.mp4", 180, false),
        turned("turn-270.mp4", 270, false),
        turned("mirror.mp4", 0, true),
        turned("mirror-90.mp4", 90, true),
        turned("mirror-180.mp4", 180, true),
        turned("mirror-270.mp4", 270, true),
    };
    Kind cut{"cut-short.mp4", "libx264", {lavfi(x264({"-bf", "3", "-movflags", "+faststart", "{out}"}))}};
    cut.keep = 0.99;
    table.push_back(cut);
    return table;
}

std::string replaced(std::string arg, const std::string& out, const std::string& tmp) {
    for (const auto& r : {std::make_pair(std::string("{out}"), out), std::make_pair(std::string("{tmp}"), tmp)}) {
        const size_t at = arg.find(r.first);
        if (at != std::string::npos) arg.replace(at, r.first.size(), r.second);
    }
    return arg;
}

// Writes `m` into the matrix of the file's first track header (the fixed
// point 16.16 entries a, b, c, d; no translation).
bool writeMatrix(const std::string& path, const Matrix& m, std::string* error) {
    std::string bytes = readFile(path);
    const size_t at = bytes.find("tkhd");
    if (at == std::string::npos || at + 100 > bytes.size()) {
        *error = "no track header in " + path;
        return false;
    }
    const bool wide = bytes[at + 4] == 1;  // version 1: 64-bit times
    const size_t matrix = at + 4 + (wide ? 52 : 40);
    const double r = m.ccw * M_PI / 180;
    int32_t v[9] = {int32_t(lround(cos(r))), int32_t(lround(-sin(r))), 0, int32_t(lround(sin(r))),
                    int32_t(lround(cos(r))), 0, 0, 0, 0};
    if (m.hflip) {
        v[0] = -v[0];
        v[3] = -v[3];
    }
    for (int i : {0, 1, 3, 4}) v[i] *= 1 << 16;
    v[8] = 1 << 30;
    for (int i = 0; i < 9; i++) {
        for (int b = 0; b < 4; b++) bytes[matrix + size_t(i) * 4 + size_t(b)] = char(uint32_t(v[i]) >> (24 - 8 * b));
    }
    writeFile(path, bytes);
    return true;
}

bool runTool(const std::string& program, std::vector<std::string> args, std::string* out, std::string* error) {
    args.insert(args.begin(), program);
    RunResult r = run(args, programScratch(), {}, 120000);
    if (r.exitCode == 0) {
        if (out != nullptr) *out = r.out;
        return true;
    }
    std::ostringstream s;
    for (const std::string& a : args) s << a << ' ';
    *error = s.str() + ": " + r.describe();
    return false;
}

bool ffmpeg(std::vector<std::string> args, std::string* error) {
    args.insert(args.begin(), {"-hide_banner", "-nostdin", "-v", "error", "-y"});
    return runTool("ffmpeg", args, nullptr, error);
}

bool ffprobe(std::vector<std::string> args, std::string* out, std::string* error) {
    args.insert(args.begin(), {"-hide_banner", "-v", "error"});
    return runTool("ffprobe", args, out, error);
}

bool encoderExists(const std::string& name) {
    static std::string list;
    if (list.empty()) {
        std::string error;
        if (!runTool("ffmpeg", {"-hide_banner", "-encoders"}, &list, &error)) return false;
    }
    return list.find(" " + name + " ") != std::string::npos;
}

int64_t ticks(const std::string& field) { return field == "N/A" ? INT64_MIN : strtoll(field.c_str(), nullptr, 10); }

// What FFmpeg says of a source: besides the frames of a Source, what
// `info` is judged by.
struct Truth {
    Source s;                   // the frames: pts, keys, RGBA as shown
    int codedWidth = 0, codedHeight = 0;
    bool mirrored = false;      // the display matrix's sign
    std::string codedFirst;     // the first frame as coded, RGBA
    double endMs = 0;           // the data's end, from the start
    double lastFrameMs = 40;    // how long the last frame lasts
};

// Splits a csv line of ffprobe's.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) out.push_back(f);
    return out;
}

bool learn(const std::string& path, Truth* t, std::string* error) {
    Source& s = t->s;
    s.name = path.substr(path.rfind('/') + 1);
    s.path = path;
    std::string out;
    if (!ffprobe({"-show_streams", "-of", "json", path}, &out, error)) return false;
    JsonValue doc;
    if (!parseJson(out, &doc, error)) return false;
    // The start: the earliest stream's, exactly.
    bool haveStart = false;
    const JsonValue* video = nullptr;
    for (const JsonValue& st : doc["streams"].items) {
        if (st["codec_type"].text == "video" && video == nullptr) video = &st;
        const std::string tb = st["time_base"].text;
        if (!st.has("start_pts") || tb.find('/') == std::string::npos) continue;
        const int64_t num = strtoll(tb.c_str(), nullptr, 10), den = strtoll(tb.c_str() + tb.find('/') + 1, nullptr, 10);
        const int64_t pts = int64_t(st["start_pts"].number);
        if (!haveStart || (__int128)pts * num * s.startDen < (__int128)s.startNum * den) {
            s.startNum = pts * num;
            s.startDen = den;
            haveStart = true;
        }
    }
    if (video == nullptr) {
        *error = path + ": no video stream";
        return false;
    }
    t->codedWidth = int((*video)["width"].number);
    t->codedHeight = int((*video)["height"].number);
    const std::string tb = (*video)["time_base"].text;
    s.frames.tbNum = strtoll(tb.c_str(), nullptr, 10);
    s.frames.tbDen = strtoll(tb.c_str() + tb.find('/') + 1, nullptr, 10);
    for (const JsonValue& side : (*video)["side_data_list"].items) {
        if (side["side_data_type"].text != "Display Matrix") continue;
        std::vector<long long> m;
        std::stringstream words(side["displaymatrix"].text);
        std::string w;
        while (words >> w) {
            if (w.back() != ':') m.push_back(strtoll(w.c_str(), nullptr, 10));
        }
        t->mirrored = m.size() == 9 && m[0] * m[4] - m[1] * m[3] < 0;
    }

    if (!ffprobe({"-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp,pkt_duration,key_frame,pict_type",
                  "-of", "csv=p=0", path},
                 &out, error)) {
        return false;
    }
    double endSeconds = -1e18;
    for (const std::string& line : splitLines(out)) {
        // key_frame, best_effort_timestamp, pkt_duration, pict_type
        const std::vector<std::string> f = fields(line);
        if (f.size() < 4 || ticks(f[1]) == INT64_MIN) continue;
        s.key.push_back(f[0] == "1");
        s.frames.pts.push_back(ticks(f[1]));
        s.pictType.push_back(f[3].empty() ? '?' : f[3][0]);
        const int64_t duration = ticks(f[2]);
        const double seconds = double(s.frames.pts.back()) * s.frames.tbNum / s.frames.tbDen;
        t->lastFrameMs = duration > 0 ? 1000.0 * duration * s.frames.tbNum / s.frames.tbDen : 40;
        endSeconds = std::max(endSeconds, seconds + t->lastFrameMs / 1000);
    }
    if (s.frames.pts.size() < 10) {
        *error = path + ": only " + std::to_string(s.frames.pts.size()) + " frames decoded";
        return false;
    }
    if (!ffprobe({"-select_streams", "a", "-show_entries", "stream=time_base:packet=pts,duration", "-of", "csv=p=0", path},
                 &out, error)) {
        return false;
    }
    // The stream's time base, on a line of its own, then its packets.
    int64_t audioNum = 0, audioDen = 1;
    for (const std::string& line : splitLines(out)) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 1 && f[0].find('/') != std::string::npos) {
            audioNum = strtoll(f[0].c_str(), nullptr, 10);
            audioDen = strtoll(f[0].c_str() + f[0].find('/') + 1, nullptr, 10);
        }
    }
    for (const std::string& line : splitLines(out)) {
        const std::vector<std::string> f = fields(line);
        if (f.size() == 2 && ticks(f[0]) != INT64_MIN && ticks(f[1]) != INT64_MIN) {
            endSeconds = std::max(endSeconds, double(ticks(f[0]) + ticks(f[1])) * audioNum / audioDen);
        }
    }
    t->endMs = (endSeconds - double(s.startNum) / double(s.startDen)) * 1000;

    // Every frame as the ffmpeg command shows it, and the first as coded.
    const std::string rgba = path + ".rgba";
    if (!ffmpeg({"-threads", "1", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-pix_fmt", "rgba", "-f",
                 "rawvideo", rgba},
                error) ||
        !ffmpeg({"-threads", "1", "-noautorotate", "-i", path, "-map", "0:v:0", "-frames:v", "1", "-pix_fmt", "rgba",
                 "-f", "rawvideo", path + ".coded"},
                error)) {
        return false;
    }
    t->codedFirst = readFile(path + ".coded");
    const size_t n = s.frames.pts.size();
    if (fileSize(rgba) != (long long)n * t->codedWidth * t->codedHeight * 4) {
        *error = path + ": the RGBA decode holds " + std::to_string(fileSize(rgba)) + " bytes for " +
                 std::to_string(n) + " frames";
        return false;
    }
    s.rgbaPath = rgba;
    s.rotation = 0;  // the decode is as shown already
    return true;
}

// The picture as coded, mirrored and then turned clockwise as `info` says.
std::string shownAs(const std::string& coded, int width, int height, int rotation, bool mirrored) {
    std::string out(coded.size(), '\0');
    const bool quarter = rotation == 90 || rotation == 270;
    const int w = quarter ? height : width, h = quarter ? width : height;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int ux = x, uy = y;
            if (rotation == 90) ux = y, uy = height - 1 - x;
            if (rotation == 180) ux = width - 1 - x, uy = height - 1 - y;
            if (rotation == 270) ux = width - 1 - y, uy = x;
            if (mirrored) ux = width - 1 - ux;
            memcpy(&out[(size_t(y) * w + x) * 4], &coded[(size_t(uy) * width + ux) * 4], 4);
        }
    }
    return out;
}

// The first whole ms at or after frame `i`.
int64_t msOf(const Source& s, size_t i) {
    int64_t ms = s.frameMs(i);
    while (s.comparePtsMs(s.frames.pts[i], ms) > 0) ms++;
    return ms;
}

struct Time {
    const char* what;
    std::function<int64_t(const Source&)> at;  // -1: the source has no such time
    bool fast;
};

size_t secondKey(const Source& s) {
    const std::vector<size_t> keys = s.keyframes();
    return keys.size() > 1 ? keys[1] : keys[0];
}

const std::vector<Time>& times() {
    static const std::vector<Time> table = {
        {"on a frame", [](const Source& s) { return msOf(s, s.frames.pts.size() / 2); }, false},
        {"between two frames",
         [](const Source& s) {
             const size_t i = s.frames.pts.size() / 3;
             return (s.frameMs(i) + s.frameMs(i + 1)) / 2;
         },
         false},
        {"just before a keyframe",
         [](const Source& s) { return secondKey(s) > 0 ? msOf(s, secondKey(s)) - 1 : int64_t(-1); }, false},
        {"on the last frame", [](const Source& s) { return msOf(s, s.frames.pts.size() - 1); }, false},
        {"just after a keyframe",
         [](const Source& s) { return msOf(s, s.keyframes().back()) + 10; }, true},
        {"just before a keyframe",
         [](const Source& s) { return secondKey(s) > 0 ? msOf(s, secondKey(s)) - 1 : int64_t(-1); }, true},
    };
    return table;
}

class CorpusTest : public ServiceTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(CorpusTest, InfoAndFramesAreFFmpegs) {
    const Kind& k = GetParam();
    if (!encoderExists(k.encoder)) GTEST_SKIP() << "no " << k.encoder << " encoder in this ffmpeg";
    const std::string path = mScratch->file(k.name);
    const std::string tmp = mScratch->file("step");
    std::string error;
    for (const auto& step : k.steps) {
        std::vector<std::string> args;
        for (const std::string& a : step) args.push_back(replaced(a, path, tmp));
        ASSERT_TRUE(ffmpeg(args, &error)) << error;
    }
    if (k.matrix.ccw != 0 || k.matrix.hflip) {
        ASSERT_TRUE(writeMatrix(path, k.matrix, &error)) << error;
    }
    if (k.keep < 1) {
        const std::string whole = readFile(path);
        writeFile(path, whole.substr(0, size_t(double(whole.size()) * k.keep)));
    }
    Truth t;
    ASSERT_TRUE(learn(path, &t, &error)) << error;
    Source& s = t.s;

    RunResult r = tool({"info", path, "--json"});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    JsonValue info;
    ASSERT_TRUE(parseJson(r.out, &info, &error)) << error << ": " << r.out;
    const JsonValue* video = nullptr;
    for (const JsonValue& st : info["streams"].items) {
        if (st["type"].text == "video" && video == nullptr) video = &st;
    }
    ASSERT_NE(video, nullptr) << r.out;
    // Containers announce their end to within a frame or so of the data's
    // (ASF counts its video's start into the video's length).
    EXPECT_NEAR(info["duration_ms"].number, t.endMs, 2 * t.lastFrameMs + 1) << r.out;
    EXPECT_EQ(info["truncated"].boolean, k.keep < 1) << r.out;
    EXPECT_EQ(int((*video)["width"].number), t.codedWidth);
    EXPECT_EQ(int((*video)["height"].number), t.codedHeight);
    EXPECT_EQ((*video)["mirrored"].boolean, t.mirrored) << r.out;
    const int rotation = int((*video)["rotation"].number);
    const bool quarter = rotation == 90 || rotation == 270;
    s.width = s.displayWidth = quarter ? t.codedHeight : t.codedWidth;
    s.height = s.displayHeight = quarter ? t.codedWidth : t.codedHeight;
    EXPECT_TRUE(shownAs(t.codedFirst, t.codedWidth, t.codedHeight, rotation, (*video)["mirrored"].boolean) ==
                s.rgbaFrame(0))
            << "rotated " << rotation << (t.mirrored ? ", mirrored" : "") << " is not how ffmpeg shows it";

    for (const Time& time : times()) {
        const int64_t at = time.at(s);
        if (at < 0) continue;
        SCOPED_TRACE(std::string(time.what) + (time.fast ? " --fast" : "") + ": --at " + std::to_string(at));
        const int want = std::max(0, time.fast ? s.keyframeAtOrBefore(at) : s.frameOnScreenAt(at));
        const std::string png = mScratch->file("frame.png");
        std::vector<std::string> args = {"frame", path, "--at", std::to_string(at), "-o", png};
        if (time.fast) args.push_back("--fast");
        r = tool(args);
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        EXPECT_TRUE(pngIsFrame(png, s, want)) << "expected frame " << want << " (" << s.frameMs(size_t(want))
                                              << " ms, " << s.pictType[size_t(want)] << ")";
    }
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, CorpusTest, ::testing::ValuesIn(kinds()), kindName);

}  // namespace
}  // namespace e2e
