// Sources that are not a plain media file: media embedded at an offset
// inside a larger file (--offset/--length), a wrong offset, and corrupt,
// truncated and non-media files, each through info, frame and clip. Clear
// errors (exit 4) where the file cannot be media; never a crash or a hang,
// and the service goes on serving.

#include <random>

#include "E2eHarness.h"
#include "Json.h"

namespace e2e {
namespace {

std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = char(rng() & 0xff);
    return out;
}

// Media inside random padding: `before` bytes, the file, `after` bytes.
struct Embedded {
    std::string path;
    long long offset;
    long long length;
};

Embedded embed(const Source& s, const std::string& dir, size_t before, size_t after) {
    const std::string media = readFile(s.path);
    Embedded e{dir + "/embedded-" + s.name + ".bin", (long long)before, (long long)media.size()};
    writeFile(e.path, randomBytes(before, 7) + media + randomBytes(after, 11));
    return e;
}

std::vector<std::string> range(long long offset, long long length) {
    return {"--offset", std::to_string(offset), "--length", std::to_string(length)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SourceTest : public ServiceTest {};

// The same results from the media inside the padding as from the file
// itself: its description, a frame, and a clip.
TEST_F(SourceTest, MediaAtAnOffsetInsideALargerFile) {
    for (const char* name : {"h264.mp4", "h264.mkv"}) {
        SCOPED_TRACE(name);
        const Source& s = src(name);
        const Embedded e = embed(s, mScratch->path(), 10007, 5003);
        const auto where = range(e.offset, e.length);

        RunResult plain = tool({"info", s.path, "--json"});
        RunResult inner = tool(std::vector<std::string>{"info", e.path, "--json"} + where);
        ASSERT_EQ(plain.exitCode, kExitOk) << plain.describe();
        ASSERT_EQ(inner.exitCode, kExitOk) << inner.describe();
        JsonValue plainInfo, innerInfo;
        std::string why;
        ASSERT_TRUE(parseJson(plain.out, &plainInfo, &why)) << why << "\n" << plain.out;
        ASSERT_TRUE(parseJson(inner.out, &innerInfo, &why)) << why << "\n" << inner.out;
        EXPECT_EQ(innerInfo["duration_ms"].number, plainInfo["duration_ms"].number);
        EXPECT_EQ(innerInfo["format"].text, plainInfo["format"].text);
        EXPECT_EQ(innerInfo["streams"].items.size(), plainInfo["streams"].items.size());

        const size_t k = s.keyframes().at(1);
        const int64_t at = s.frameMs(k + 7) + 20;
        const std::string png = mScratch->file("embedded.png");
        RunResult frame = tool(std::vector<std::string>{"frame", e.path, "--at", std::to_string(at), "-o", png} +
                               where);
        ASSERT_EQ(frame.exitCode, kExitOk) << frame.describe();
        EXPECT_TRUE(pngIsFrame(png, s, s.frameOnScreenAt(at)));

        const int64_t from = s.frameMs(k + 3), to = s.frameMs(k + 30);
        const std::string clip = mScratch->file("embedded.mp4");
        RunResult clipped = tool(std::vector<std::string>{"clip", e.path, "-o", clip, "--from", std::to_string(from),
                                                          "--to", std::to_string(to)} +
                                 where);
        ASSERT_EQ(clipped.exitCode, kExitOk) << clipped.describe();
        EXPECT_TRUE(clipIsWindow(clip, s, from, to));
    }
}

// An offset a few bytes off the media's start, or past the end of the file,
// is "not media" (4), with a message.
TEST_F(SourceTest, WrongOffsetIsNotMedia) {
    const Source& s = src("h264.mp4");
    const Embedded e = embed(s, mScratch->path(), 10007, 5003);
    const long long size = fileSize(e.path);
    struct Case {
        const char* label;
        long long offset;
        long long length;
    } cases[] = {
        {"one byte late", e.offset + 1, e.length},
        {"one byte early", e.offset - 1, e.length},
        {"in the middle", e.offset + e.length / 2, e.length / 4},
        {"at the padding", 0, e.length},
        {"past the end", size + 100, 1000},
    };
    const std::string png = mScratch->file("wrong.png");
    for (const Case& c : cases) {
        const std::vector<std::vector<std::string>> commands = {{"info", e.path},
                                                                {"frame", e.path, "--at", "1000", "-o", png}};
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(c.label) + ": " + command[0]);
            RunResult r = tool(command + range(c.offset, c.length));
            EXPECT_EQ(r.exitCode, kExitNotMedia) << r.describe();
            EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << "no message naming the tool: " << r.err;
        }
    }
}

struct Damaged {
    std::string label;
    std::string bytes;
    bool mustFail;  // no media can be found in it: exit 4 for every command
};

std::vector<Damaged> damagedFiles() {
    const std::string mp4 = readFile(source("h264.mp4")->path);
    const std::string mkv = readFile(source("h264.mkv")->path);
    std::vector<Damaged> out;
    out.push_back({"random bytes", randomBytes(64 * 1024, 3), true});
    out.push_back({"an empty file", "", true});
    out.push_back({"text", std::string(5000, 'a'), true});
    // The MP4's index (moov) is at its end: half of it has none.
    out.push_back({"MP4 cut in half", mp4.substr(0, mp4.size() / 2), true});
    out.push_back({"MP4 cut to its first 2 KiB", mp4.substr(0, 2048), true});
    out.push_back({"MP4 without its last 100 bytes", mp4.substr(0, mp4.size() - 100), false});
    // Matroska reads up to where it is cut.
    out.push_back({"Matroska cut at 60 %", mkv.substr(0, mkv.size() * 6 / 10), false});
    out.push_back({"Matroska cut inside its header", mkv.substr(0, 200), false});
    std::string garbled = mp4;
    const std::string noise = randomBytes(garbled.size() / 10, 5);
    garbled.replace(garbled.size() * 3 / 10, noise.size(), noise);
    out.push_back({"MP4 with a tenth of its data replaced", garbled, false});
    std::string index = mp4;
    const size_t moov = index.rfind("moov");
    if (moov != std::string::npos) {
        const std::string junk = randomBytes(std::min<size_t>(600, index.size() - moov - 200), 9);
        index.replace(moov + 200, junk.size(), junk);
        out.push_back({"MP4 with its index garbled", index, false});
    }
    std::string sprinkled = mkv;
    for (size_t i = 500; i < sprinkled.size(); i += 997) sprinkled[i] = char(~sprinkled[i]);
    out.push_back({"Matroska with a byte flipped every 997", sprinkled, false});
    return out;
}

// Every command on every damaged file ends with a clear status, and the
// service answers a good request after each one.
TEST_F(SourceTest, DamagedFilesGiveAnErrorAndTheServiceGoesOn) {
    const Source& good = src("h264.mp4");
    src("h264.mkv");
    const std::string png = mScratch->file("damaged.png");
    const std::string clip = mScratch->file("damaged.mp4");
    for (const Damaged& d : damagedFiles()) {
        const std::string path = mScratch->file("damaged.bin");
        writeFile(path, d.bytes);
        const std::vector<std::vector<std::string>> commands = {
            {"info", path, "--json"},
            {"frame", path, "--at", "1000", "-o", png},
            {"clip", path, "--from", "500", "--to", "1500", "-o", clip},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(d.label + ": " + command[0]);
            RunResult r = tool(command, 30000);
            ASSERT_FALSE(r.timedOut) << "hung on " << d.label;
            if (d.mustFail) {
                EXPECT_EQ(r.exitCode, kExitNotMedia) << r.describe();
                EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << "no message naming the tool: " << r.err;
            } else {
                EXPECT_TRUE(r.exitCode == kExitOk || r.exitCode == kExitNotMedia || r.exitCode == kExitOutside)
                        << r.describe();
            }
            ASSERT_TRUE(service().alive()) << "the service died on " << d.label << " (" << command[0]
                                           << "):\n" << service().log();
        }
        RunResult ok = tool({"frame", good.path, "--at", "1000", "-o", png});
        ASSERT_EQ(ok.exitCode, kExitOk) << "after " << d.label << ": " << ok.describe();
        EXPECT_TRUE(pngIsFrame(png, good, good.frameOnScreenAt(1000)));
    }
}

// A Matroska file cut in half still announces its full length in its
// header; a window that lies wholly past where its data ends holds nothing
// to copy, so it is an error, not a clip (neither an MP4 with no frame nor
// a Matroska file with the last frame before the cut).
TEST_F(SourceTest, WindowPastTheDataOfATruncatedFile) {
    const Source& s = src("h264.mkv");
    const std::string media = readFile(s.path);
    const std::string half = mScratch->file("half.mkv");
    writeFile(half, media.substr(0, media.size() / 2));
    for (const char* ext : {"mp4", "mkv"}) {
        SCOPED_TRACE(ext);
        const std::string out = mScratch->file(std::string("past-the-cut.") + ext);
        RunResult r = tool({"clip", half, "--from", "2000", "--to", "2900", "-o", out});
        EXPECT_TRUE(r.exitCode == kExitOutside || r.exitCode == kExitNotMedia) << r.describe();
        if (r.exitCode == kExitOk) {
            DecodedVideo v;
            std::string error;
            decodeVideoMd5(out, &v, &error);
            std::string frames;
            for (const std::string& md5 : v.md5) {
                const int i = s.indexOfMd5(md5);
                frames += " " + (i < 0 ? std::string("?") : std::to_string(s.frameMs(size_t(i))) + "ms");
            }
            ADD_FAILURE() << "a clip of " << fileSize(out) << " bytes with " << v.md5.size()
                          << " video frame(s):" << frames;
        }
        EXPECT_FALSE(fileExists(out)) << out << " left behind";
    }
}

}  // namespace
}  // namespace e2e
