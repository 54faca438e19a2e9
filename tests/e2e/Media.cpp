/*
 * Makes small test clips with the ffmpeg command, records what ffmpeg and ffprobe report about
 * them, and answers questions about their frames and times. A request for a clip goes through
 * source(), which keeps one slot per name for the life of the program. On a first request it takes
 * a file lock, prepareSource() encodes the clip and writes its findings beside it, and analyse()
 * then loads those findings into a Source. Times stay exact fractions and are compared by
 * cross-multiplication, so no frame changes sides through rounding. The slot table has no lock of
 * its own, so calls have to come from one thread.
 */
#include "Media.h"

#include <fcntl.h>
#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "Process.h"

namespace e2e {

namespace {

// ffmpeg's own diagnostics stay out of the test's output unless it fails.
const std::vector<std::string> kQuiet = {"-hide_banner", "-nostdin", "-v", "error", "-y"};

// Succeeds only on exit code 0. The -y in kQuiet lets a new run overwrite what an interrupted one
// left behind, and -nostdin keeps ffmpeg from waiting for terminal input. A null error is allowed
// and drops the message.
bool ffmpeg(std::vector<std::string> args, std::string* error, int timeoutMs = 300000) {
    std::vector<std::string> argv = {"ffmpeg"};
    argv.insert(argv.end(), kQuiet.begin(), kQuiet.end());
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, programScratch(), {}, timeoutMs);
    if (r.exitCode == 0) return true;
    if (error != nullptr) {
        std::ostringstream s;
        s << "ffmpeg";
        // Lists the caller's arguments only; the fixed quiet flags are left out of the message.
        for (const std::string& a : args) s << ' ' << a;
        s << ": " << r.describe();
        *error = s.str();
    }
    return false;
}

// Fills *out on success only. The arguments must not be empty, and the file to probe goes last,
// because the error message names args.back().
bool ffprobe(std::vector<std::string> args, std::string* out, std::string* error) {
    std::vector<std::string> argv = {"ffprobe", "-hide_banner", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, programScratch(), {}, 120000);
    if (r.exitCode == 0) {
        *out = r.out;
        return true;
    }
    if (error != nullptr) *error = "ffprobe " + args.back() + ": " + r.describe();
    return false;
}

// "a=1|b=x" into a map.
std::map<std::string, std::string> compactFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::stringstream s(line);
    std::string item;
    while (std::getline(s, item, '|')) {
        // Splits at the first '=', so a value may itself hold one. Items without '=' are dropped,
        // and a repeated key keeps its last value.
        const size_t eq = item.find('=');
        if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return fields;
}

// Strips spaces and tabs at both ends. In a blank string b runs up to e, which gives an empty
// result.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
    return s.substr(b, e - b);
}

// How one clip is encoded. The codec names are copied into the Source, while the encoders
// themselves are chosen in the argument lists, so the two have to be changed together.
struct Recipe {
    std::string videoCodec;
    std::string audioCodec;
    int seconds;
    std::vector<std::string> videoArgs;
    std::vector<std::string> audioArgs;
};

// Built once and never changed, so references into it stay valid. Equal -g and -keyint_min values,
// with scene-cut detection off for H.264, put key frames at a fixed spacing: every 12 frames is
// every 480 ms at 25 fps. rotated.mp4 has no entry because it is derived from h264.mp4.
const std::map<std::string, Recipe>& recipes() {
    static const std::map<std::string, Recipe> table = {
        {"h264.mp4",
         {"h264", "aac", 4,
          {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "12", "-keyint_min", "12",
           "-sc_threshold", "0", "-x264-params", "b-adapt=0:b-pyramid=normal", "-pix_fmt", "yuv420p"},
          {"-c:a", "aac", "-b:a", "64k"}}},
        // MPEG-TS starts its clock where the muxer does (some 1.4 s in), and
        // the video some 20 ms after the audio: times count from the
        // file's start, and the first frame is not at 0.
        {"h264.ts",
         {"h264", "aac", 3,
          {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "12", "-keyint_min", "12",
           "-sc_threshold", "0", "-x264-params", "b-adapt=0:b-pyramid=none", "-pix_fmt", "yuv420p"},
          {"-c:a", "aac", "-b:a", "64k"}}},
        {"h264.mkv",
         {"h264", "aac", 3,
          {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "12", "-keyint_min", "12",
           "-sc_threshold", "0", "-x264-params", "b-adapt=0:b-pyramid=none", "-pix_fmt", "yuv420p"},
          {"-c:a", "aac", "-b:a", "64k"}}},
        {"vp9.webm",
         {"vp9", "opus", 3,
          {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k", "-g", "12",
           "-keyint_min", "12", "-pix_fmt", "yuv420p"},
          {"-c:a", "libopus", "-b:a", "64k"}}},
        {"vp8.webm",
         {"vp8", "vorbis", 3,
          {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "400k", "-g", "12",
           "-keyint_min", "12"},
          {"-c:a", "libvorbis", "-q:a", "3"}}},
    };
    return table;
}

// Makes one source: the audio first on its own, so that its first
// timestamp is known and the muxed file can start every stream at 0 (the
// encoders' priming would otherwise move the whole file's start).
bool makeSource(const std::string& name, const std::string& path, const std::string& dir, std::string* error) {
    // Asks source() for the plain clip, which may make it on the spot. That nested call takes the
    // lock of h264.mp4 while the lock of rotated.mp4 is held; nothing takes them in the opposite
    // order, so two programs cannot block each other.
    if (name == "rotated.mp4") {
        const Source* plain = source("h264.mp4");
        if (plain == nullptr) {
            *error = "rotated.mp4 needs h264.mp4: " + sourceError("h264.mp4");
            return false;
        }
        // Streams are copied, not encoded again, so the coded pictures are those of h264.mp4 and
        // only the rotation metadata differs.
        return ffmpeg({"-i", plain->path, "-map", "0", "-c", "copy", "-metadata:s:v:0", "rotate=90", path},
                      error);
    }
    auto it = recipes().find(name);
    if (it == recipes().end()) {
        *error = "no recipe for " + name;
        return false;
    }
    const Recipe& r = it->second;
    const std::string seconds = std::to_string(r.seconds);
    // Picture and sound are encoded in a single run here, so the start offsets that the MPEG-TS
    // muxer gives them stay in the file. The steps below would shift the audio.
    if (name == "h264.ts") {
        std::vector<std::string> m = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + seconds,
                                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + seconds,
                                      "-map", "0:v", "-map", "1:a", "-ac", "2", "-threads", "1"};
        m.insert(m.end(), r.videoArgs.begin(), r.videoArgs.end());
        m.insert(m.end(), r.audioArgs.begin(), r.audioArgs.end());
        m.push_back(path);
        return ffmpeg(m, error);
    }
    const std::string audio = dir + "/" + name + ".audio.mka";
    // One thread each: threaded libvpx stalls for seconds on a busy
    // machine, and these are small.
    std::vector<std::string> a = {"-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-ac", "2",
                                  "-threads", "1"};
    a.insert(a.end(), r.audioArgs.begin(), r.audioArgs.end());
    a.push_back(audio);
    if (!ffmpeg(a, error)) return false;

    std::string out;
    // The interval %+#1 stops after one packet, and csv=p=0 prints its time as a bare number that
    // strtod can take directly.
    if (!ffprobe({"-select_streams", "a:0", "-show_entries", "packet=pts_time", "-read_intervals", "%+#1",
                  "-of", "csv=p=0", audio},
                 &out, error)) {
        return false;
    }
    const double firstAudio = strtod(out.c_str(), nullptr);
    std::vector<std::string> m = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + seconds};
    // A negative first timestamp comes from the encoder's priming. A first packet at -0.007 s, for
    // instance, gives -itsoffset 0.007000, which moves the audio up to 0. Empty ffprobe output
    // parses as 0 and adds no offset.
    if (firstAudio < 0) {
        m.push_back("-itsoffset");
        m.push_back(std::to_string(-firstAudio));
    }
    // An -itsoffset applies to the input that follows it, so the audio's -i has to come directly
    // after it and the generated video stays unshifted.
    m.insert(m.end(), {"-i", audio, "-map", "0:v", "-map", "1:a", "-threads", "1"});
    m.insert(m.end(), r.videoArgs.begin(), r.videoArgs.end());
    // Copying the audio keeps the packets whose first timestamp was just measured; encoding it
    // again would add new priming.
    m.insert(m.end(), {"-c:a", "copy", path});
    return ffmpeg(m, error);
}

// The framemd5 text of a file: its first video stream in its own pixel
// format and, when it has audio, its first audio stream as 48 kHz mono
// 16-bit samples.
bool runFramemd5(const std::string& path, const std::string& sums, std::string* error) {
    // -copyts and -enc_time_base -1 keep the stream's own timestamps and
    // time base, so the pts are the ones the container holds.
    return ffmpeg({"-threads", "1", "-copyts", "-i", path, "-map", "0:v:0", "-map", "0:a:0?", "-fps_mode",
                   "passthrough", "-enc_time_base", "-1", "-c:a", "pcm_s16le", "-ac", "1", "-ar", "48000", "-f",
                   "framemd5", sums},
                  error);
}

// Reads header lines such as "#tb 0: 1/12800" and "#media_type 0: video", then one row of six
// columns per frame or audio packet. Rows rely on the types and time bases read before them, so
// the headers must come first. *out is written only on success.
bool parseFramemd5(const std::string& text, DecodedMedia* out, std::string* error) {
    DecodedMedia m;
    std::map<int, std::string> types;
    std::map<int, std::pair<long long, long long>> tbs;
    long long audioBytes = 0;
    bool audioSeen = false;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind("#tb ", 0) == 0 || line.rfind("#media_type ", 0) == 0) {
            const bool tb = line[1] == 't';
            const size_t colon = line.find(':');
            // The stream number follows the prefix: "#tb " is 4 characters long and "#media_type "
            // is 12.
            const int stream = atoi(line.c_str() + (tb ? 4 : 12));
            const std::string value = trim(line.substr(colon + 1));
            if (tb) {
                // strtoll stops at the slash, so "1/12800" gives 1 from the first call and 12800
                // from the text after the slash.
                tbs[stream] = {strtoll(value.c_str(), nullptr, 10),
                               strtoll(value.substr(value.find('/') + 1).c_str(), nullptr, 10)};
            }
            if (!tb) {
                types[stream] = value;
            } else if (stream == 0) {
                // Stream 0 is the video because runFramemd5() maps it first; its time base is the
                // unit of the pts collected below.
                m.video.tbNum = strtoll(value.c_str(), nullptr, 10);
                m.video.tbDen = strtoll(value.substr(value.find('/') + 1).c_str(), nullptr, 10);
            }
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> cols;
        std::stringstream s(line);
        std::string col;
        while (std::getline(s, col, ',')) cols.push_back(trim(col));
        if (cols.size() != 6) continue;
        const int stream = atoi(cols[0].c_str());
        if (types[stream] == "video" && stream == 0) {
            m.video.pts.push_back(strtoll(cols[2].c_str(), nullptr, 10));
            m.video.md5.push_back(cols[5]);
        } else if (types[stream] == "audio") {
            // The size column counts bytes of decoded samples, from which the total length is
            // worked out at the end.
            audioBytes += strtoll(cols[4].c_str(), nullptr, 10);
            const auto tb = tbs[stream];
            // Both parts must be positive before one divides the other. A row without a usable
            // time base still counts towards the length, but not towards the start and end times.
            if (tb.first > 0 && tb.second > 0) {
                const double unit = double(tb.first) / double(tb.second);
                const double pts = double(strtoll(cols[2].c_str(), nullptr, 10)) * unit;
                const double end = pts + double(strtoll(cols[3].c_str(), nullptr, 10)) * unit;
                // Taking the smallest start and the largest end makes the span independent of row
                // order. With a time base of 1/48000, a row with pts 1024 and duration 1024 runs
                // from about 0.0213 to 0.0427 s.
                if (!audioSeen || pts < m.audioFirstSeconds) m.audioFirstSeconds = pts;
                if (!audioSeen || end > m.audioEndSeconds) m.audioEndSeconds = end;
                m.audioTickSeconds = unit;
                audioSeen = true;
            }
        }
    }
    // A video stream without any rows passes this test, so callers that need frames must check the
    // count themselves, as analyse() does.
    if (types[0] != "video" || m.video.tbNum <= 0 || m.video.tbDen <= 0) {
        *error = "the decode gave no video stream";
        return false;
    }
    bool audio = false;
    for (const auto& t : types) audio = audio || t.second == "audio";
    // Mono 16-bit samples take two bytes each at 48000 per second, so 384000 bytes are 4 seconds.
    // An audio stream without samples gives 0, which differs from the -1 for no audio stream.
    m.audioSeconds = audio ? double(audioBytes) / 2.0 / 48000.0 : -1;
    *out = std::move(m);
    return true;
}

// Makes `name` and FFmpeg's findings about it in `dir`, unless an earlier
// run (or another test program) has: `name`.ok marks them complete.
bool prepareSource(const std::string& name, const std::string& dir, std::string* error) {
    const std::string path = dir + "/" + name;
    // The marker is the only thing checked, so after a change to a recipe or a probe the old
    // marker has to be removed before the files are made again.
    if (fileExists(path + ".ok")) return true;
    if (!makeSource(name, path, dir, error)) return false;
    std::string out;
    const std::vector<std::pair<std::string, std::vector<std::string>>> probes = {
            {".frames", {"-select_streams", "v:0", "-show_entries", "frame=pts,pict_type,key_frame", "-of",
                         "compact=p=0", path}},
            {".packets", {"-select_streams", "v:0", "-show_entries", "packet=pts", "-of", "csv=p=0", path}},
            {".format", {"-show_entries", "format=duration", "-of", "compact=p=0", path}},
            {".starts", {"-show_entries", "stream=time_base,start_pts", "-of", "compact=p=0", path}},
            {".rotation", {"-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0",
                           path}},
    };
    // Each answer goes into its own file named after the clip plus a suffix. The suffixes and
    // output formats must match what analyse() reads: key=value fields for compact, bare values
    // for csv.
    for (const auto& probe : probes) {
        if (!ffprobe(probe.second, &out, error)) return false;
        writeFile(path + probe.first, out);
    }
    if (!runFramemd5(path, path + ".framemd5", error)) return false;
    // FFmpeg's own conversion to RGBA, on the picture as coded: the
    // rotation is applied afterwards, on the RGBA, as the service does.
    if (!ffmpeg({"-threads", "1", "-noautorotate", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                 "-pix_fmt", "rgba", "-f", "rawvideo", path + ".rgba"},
                error)) {
        return false;
    }
    // Written last, after every step has succeeded. A failure before this point leaves no marker,
    // so the next program starts the clip again from the beginning.
    writeFile(path + ".ok", "");
    return true;
}

// Reads what prepareSource left.
bool analyse(Source* s, std::string* error) {
    DecodedMedia decoded;
    if (!parseFramemd5(readFile(s->path + ".framemd5"), &decoded, error)) return false;
    s->frames = decoded.video;
    s->decoded = decoded;
    // The one encoder delay a Matroska muxer writes is Opus's pre-skip,
    // bytes 10-11 (little-endian, 48 kHz samples) of its OpusHead; this
    // ffprobe prints no initial_padding, so it is read from the hex dump
    // ("00000000: 4f70 7573 4865 6164 0102 3801 ...").
    std::string dump;
    if (ffprobe({"-select_streams", "a:0", "-show_data", "-show_entries", "stream=extradata", "-of", "compact=p=0",
                 s->path},
                &dump, nullptr)) {
        // The pattern is the dump's offset plus the 8 bytes spelling OpusHead. It is 30 characters
        // long, and the next group, "0102 ", takes 5 more, so bytes 10 and 11 start at character
        // 35 and end before 39. Without a match the delay stays 0.
        const size_t at = dump.find("00000000: 4f70 7573 4865 6164 ");
        if (at != std::string::npos && dump.size() >= at + 39) {
            const std::string group = dump.substr(at + 35, 4);
            const long lo = strtol(group.substr(0, 2).c_str(), nullptr, 16);
            const long hi = strtol(group.substr(2, 2).c_str(), nullptr, 16);
            // For "3801", lo is 0x38 = 56 and hi is 1, so the value is 56 + 256 = 312 samples, or
            // 6.5 ms.
            s->audioDelayMs = double(lo | hi << 8) * 1000.0 / 48000.0;
        }
    }
    const size_t n = s->frames.pts.size();
    if (n < 10) {
        *error = s->name + ": only " + std::to_string(n) + " frames decoded";
        return false;
    }
    // indexOfMd5() identifies a frame by its checksum alone, which gives one answer only while all
    // checksums differ.
    std::set<std::string> distinct(s->frames.md5.begin(), s->frames.md5.end());
    if (distinct.size() != n) {
        *error = s->name + ": two decoded frames are identical, so frames cannot be told apart";
        return false;
    }

    for (const std::string& line : splitLines(readFile(s->path + ".frames"))) {
        if (line.find("key_frame=") == std::string::npos) continue;
        auto f = compactFields(line);
        s->key.push_back(f["key_frame"] == "1");
        // A frame without a type is stored as '?', so pictType keeps one entry per frame and its
        // indices stay in step with key.
        s->pictType.push_back(f["pict_type"].empty() ? '?' : f["pict_type"][0]);
        if (f["pict_type"] == "B") s->bFrames = true;
    }
    // key, pictType and frames.pts are read with the same index, and keyframeAtOrBefore() uses
    // key[i] without a bounds check, so the counts have to agree.
    if (s->key.size() != n) {
        *error = s->name + ": ffprobe lists " + std::to_string(s->key.size()) + " frames, the decode " +
                 std::to_string(n);
        return false;
    }
    if (!s->key[0]) {
        *error = s->name + ": the first frame is no key frame";
        return false;
    }

    // Kept in the order ffprobe lists them and not sorted: with B-frames the pts go up and down
    // here, unlike those in frames.pts.
    for (const std::string& line : splitLines(readFile(s->path + ".packets"))) {
        const std::string v = trim(line);
        if (!v.empty()) s->packetPts.push_back(strtoll(v.c_str(), nullptr, 10));
    }

    for (const std::string& line : splitLines(readFile(s->path + ".format"))) {
        auto f = compactFields(line);
        // Adding 0.5 before the cut to int rounds to the nearest millisecond, so "3.021600" gives
        // 3022.
        if (f.count("duration") != 0) s->durationMs = int(strtod(f["duration"].c_str(), nullptr) * 1000 + 0.5);
    }
    // The file starts where its earliest stream does; times count from
    // there, as the ffmpeg command's -ss does.
    bool haveStart = false;
    for (const std::string& line : splitLines(readFile(s->path + ".starts"))) {
        auto f = compactFields(line);
        if (f.count("start_pts") == 0 || f["start_pts"] == "N/A") continue;
        const std::string tb = f["time_base"];
        const int64_t num = strtoll(tb.c_str(), nullptr, 10);
        const int64_t den = strtoll(tb.substr(tb.find('/') + 1).c_str(), nullptr, 10);
        const int64_t pts = strtoll(f["start_pts"].c_str(), nullptr, 10);
        // The comparison below multiplies both sides by the denominators, which keeps its
        // direction only when they are positive.
        if (num <= 0 || den <= 0) continue;
        // pts * num / den against startNum / startDen.
        if (!haveStart || (__int128)pts * num * s->startDen < (__int128)s->startNum * den) {
            // Keeps the smallest start as an unreduced fraction. With streams starting at 126000
            // and 127800 in units of 1/90000, the result is 126000/90000, or 1.4 s.
            s->startNum = pts * num;
            s->startDen = den;
            haveStart = true;
        }
    }
    // Has to come after the start is settled, since comparePtsMs() subtracts it.
    if (s->comparePtsMs(s->frames.pts[0], 0) < 0) {
        *error = s->name + ": the first frame lies before the file's start";
        return false;
    }

    // The display matrix turns the picture counter-clockwise by the angle
    // ffprobe gives; the clockwise turn is its opposite.
    const int counterClockwise = atoi(trim(readFile(s->path + ".rotation")).c_str());
    // In C++ the remainder of a negative number is negative, so 360 is added before the second
    // remainder. A reported -90 becomes 90, 90 becomes 270, and an empty file reads as 0.
    s->rotation = ((-counterClockwise) % 360 + 360) % 360;
    // rgbaFrame() can turn a picture only by quarter turns, so other angles are refused here.
    if (s->rotation % 90 != 0) {
        *error = s->name + ": a rotation of " + std::to_string(s->rotation) + " degrees";
        return false;
    }
    // A quarter turn swaps the sides: 320x240 coded is shown as 240x320.
    s->displayWidth = s->rotation % 180 == 0 ? s->width : s->height;
    s->displayHeight = s->rotation % 180 == 0 ? s->height : s->width;

    s->rgbaPath = s->path + ".rgba";
    // rgbaFrame() finds a frame by multiplying its index by the frame size, which holds only if
    // the file has exactly one full picture per decoded frame. 100 frames of 320x240 make 30720000
    // bytes.
    const long long expected = (long long)n * s->width * s->height * 4;
    if (fileSize(s->rgbaPath) != expected) {
        *error = s->name + ": the RGBA decode holds " + std::to_string(fileSize(s->rgbaPath)) +
                 " bytes, expected " + std::to_string(expected);
        return false;
    }
    return true;
}

// The directory of the sources, made once; its own lock file serialises
// the programs that make sources at the same time.
const std::string& mediaDir() {
    static const std::string dir = [] {
        const char* env = getenv("MC_E2E_MEDIA_DIR");
        std::string d = env != nullptr && *env != '\0' ? env : MC_E2E_MEDIA_DIR_DEFAULT;
        // Creates each parent in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips a
        // leading slash. The result of mkdir is not looked at, because a directory that already
        // exists also reports an error.
        for (size_t i = 1; i <= d.size(); i++) {
            if (i == d.size() || d[i] == '/') mkdir(d.substr(0, i).c_str(), 0755);
        }
        return d;
    }();
    return dir;
}

// Holds either a finished source or the reason there is none.
struct SourceSlot {
    std::unique_ptr<Source> source;
    std::string error;
};

std::map<std::string, SourceSlot>& slots() {
    static std::map<std::string, SourceSlot> table;
    return table;
}

}  // namespace

bool haveFfmpeg() {
    static const bool have = onPath("ffmpeg") && onPath("ffprobe");
    return have;
}

// Leaves its checksum list beside the given file, so that directory must be writable. The error
// pointer must not be null, since the message is extended through it.
bool decodeMedia(const std::string& path, DecodedMedia* out, std::string* error) {
    const std::string sums = path + ".framemd5";
    if (!runFramemd5(path, sums, error)) return false;
    if (!parseFramemd5(readFile(sums), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool decodeVideoMd5(const std::string& path, DecodedVideo* out, std::string* error) {
    DecodedMedia m;
    if (!decodeMedia(path, &m, error)) return false;
    *out = std::move(m.video);
    return true;
}

std::string containerOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[8] = {};
    in.read(head, sizeof(head));
    if (in.gcount() < 8) return "";
    // An MP4 file opens with a box whose first 4 bytes are its size and the next 4 its type, hence
    // the offset.
    if (memcmp(head + 4, "ftyp", 4) == 0) return "mp4";
    // These four bytes open every EBML file, so WebM files are reported as "matroska" too.
    if (memcmp(head, "\x1a\x45\xdf\xa3", 4) == 0) return "matroska";
    return "";
}

bool readPng(const std::string& path, std::string* rgba, uint32_t* width, uint32_t* height, std::string* error) {
    png_image image;
    memset(&image, 0, sizeof(image));
    // libpng's simplified API checks the version when reading begins, so it is set before that
    // call.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        *error = path + ": " + image.message;
        return false;
    }
    // Set between the two read calls: it selects the layout libpng converts to, and PNG_IMAGE_SIZE
    // below depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (png_image_finish_read(&image, nullptr, &pixels[0], 0, nullptr) == 0) {
        *error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    *rgba = std::move(pixels);
    return true;
}

bool pngSize(const std::string& data, uint32_t* width, uint32_t* height) {
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // 24 bytes cover the 8-byte signature, the first chunk's length and type, and the width and
    // height at offsets 16 and 20.
    if (data.size() < 24 || data.compare(0, 8, std::string(kSignature, 8)) != 0) return false;
    if (data.compare(12, 4, "IHDR") != 0) return false;
    auto be32 = [&](size_t at) {
        // The cast to uint8_t comes first because char may be signed, and a byte above 0x7F would
        // otherwise spread its sign over the higher bits. The bytes 00 00 01 40 give 320.
        return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
               uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
    };
    *width = be32(16);
    *height = be32(20);
    return true;
}

// Both sides are multiplied by the two denominators, which are positive, so the order is kept.
// With a time base of 1/12800 and a start of 0/1, pts 512 against 40 ms compares 512000 with
// 512000 and gives 0. The 128-bit type leaves room for these products.
int Source::comparePtsMs(int64_t pts, int64_t ms) const {
    // pts * num / den - startNum / startDen seconds against ms / 1000,
    // without rounding.
    const __int128 lhs = ((__int128)pts * frames.tbNum * startDen - (__int128)startNum * frames.tbDen) * 1000;
    const __int128 rhs = (__int128)ms * frames.tbDen * startDen;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

int64_t Source::frameMs(size_t index) const {
    const __int128 v =
            ((__int128)frames.pts.at(index) * frames.tbNum * startDen - (__int128)startNum * frames.tbDen) * 1000;
    const __int128 d = (__int128)frames.tbDen * startDen;
    // Division cuts towards zero, so negative values are handled apart to round down: v = -1 with
    // d = 2 gives -1, not 0. As a frame at 33.3 ms is reported as 33, passing that back to
    // frameOnScreenAt() finds the frame before it.
    return int64_t(v >= 0 ? v / d : -((-v + d - 1) / d));
}

// The pts ascend, so the last match is the latest frame that has started. Any time after the end
// gives the last frame.
int Source::frameOnScreenAt(int64_t ms) const {
    int found = -1;
    for (size_t i = 0; i < frames.pts.size(); i++) {
        if (comparePtsMs(frames.pts[i], ms) <= 0) found = int(i);
    }
    return found;
}

int Source::keyframeAtOrBefore(int64_t ms) const {
    int found = -1;
    for (size_t i = 0; i < frames.pts.size(); i++) {
        // With key frames every 12 frames at 25 fps, 500 ms gives frame 12, which starts at 480
        // ms, while 470 ms gives frame 0.
        if (key[i] && comparePtsMs(frames.pts[i], ms) <= 0) found = int(i);
    }
    return found;
}

std::vector<size_t> Source::keyframes() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < key.size(); i++) {
        if (key[i]) out.push_back(i);
    }
    return out;
}

std::string Source::rgbaFrame(size_t index) const {
    const size_t size = size_t(width) * height * 4;
    std::ifstream in(rgbaPath, std::ios::binary);
    in.seekg(std::streamoff(index * size));
    std::string coded(size, '\0');
    in.read(&coded[0], std::streamsize(size));
    // An index past the last frame, or a file that cannot be read, ends in a short read and
    // returns an empty string.
    if (in.gcount() != std::streamsize(size)) return "";
    if (rotation == 0) return coded;
    // Turned clockwise as displayed.
    std::string shown(size, '\0');
    const int w = displayWidth;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // Each coded pixel is sent to its displayed place. For 320x240, the top left pixel
            // lands at (239, 0) for 90 degrees, at (319, 239) for 180 and at (0, 319) for 270,
            // which is the only angle left for the last branch.
            int dx = 0, dy = 0;
            if (rotation == 90) {
                dx = height - 1 - y;
                dy = x;
            } else if (rotation == 180) {
                dx = width - 1 - x;
                dy = height - 1 - y;
            } else {
                dx = y;
                dy = width - 1 - x;
            }
            memcpy(&shown[(size_t(dy) * w + dx) * 4], &coded[(size_t(y) * width + x) * 4], 4);
        }
    }
    return shown;
}

int Source::indexOfMd5(const std::string& md5) const {
    for (size_t i = 0; i < frames.md5.size(); i++) {
        if (frames.md5[i] == md5) return int(i);
    }
    return -1;
}

const Source* source(const std::string& name) {
    auto& table = slots();
    auto it = table.find(name);
    // A name that failed before returns null again at once, so a broken clip is not rebuilt for
    // each test.
    if (it != table.end()) return it->second.source.get();
    // Making rotated.mp4 can add the slot of h264.mp4 further down. Inserting into a std::map
    // leaves references to other entries valid, so slot still points at the right one.
    SourceSlot& slot = table[name];
    const std::string recipe = name == "rotated.mp4" ? "h264.mp4" : name;
    auto r = recipes().find(recipe);
    if (r == recipes().end()) {
        slot.error = "no such test source: " + name;
        return nullptr;
    }
    auto s = std::make_unique<Source>();
    s->name = name;
    s->path = mediaDir() + "/" + name;
    s->videoCodec = r->second.videoCodec;
    s->audioCodec = r->second.audioCodec;
    // These values repeat what makeSource() asks of the generators, a 320x240 picture at 25 fps
    // and 48 kHz stereo sound, and must change along with it.
    s->width = 320;
    s->height = 240;
    s->fps = 25;
    s->sampleRate = 48000;
    s->channels = 2;

    std::string error;
    bool made = false;
    {
        // One maker at a time for the whole build.
        const int lock = open((s->path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // A program that waited here finds the marker once it gets the lock, and prepareSource()
        // returns without making the clip again.
        if (lock >= 0) flock(lock, LOCK_EX);
        made = prepareSource(name, mediaDir(), &error);
        // Closing the descriptor releases the lock. O_CLOEXEC keeps it out of the ffmpeg
        // processes, which could otherwise hold the lock open longer.
        if (lock >= 0) close(lock);
    }
    if (!made || !analyse(s.get(), &error)) {
        slot.error = "cannot make the test source " + name + ": " + error;
        return nullptr;
    }
    // Stored only after the analysis has succeeded, so callers never receive a half-filled Source.
    // The slot keeps ownership, and the pointer stays valid while the table exists.
    slot.source = std::move(s);
    return slot.source.get();
}

std::string sourceError(const std::string& name) {
    auto it = slots().find(name);
    // Empty both for a name never requested and for one that was made successfully.
    return it == slots().end() ? "" : it->second.error;
}

}  // namespace e2e
