// The tool's interface as a person meets it: `info --json` describes each
// source as FFmpeg sees it; every misuse and failure has its exit code and a
// message; options may come before or after the file; --help and
// --version.

#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "E2eHarness.h"
#include "Json.h"

namespace e2e {
namespace {

// The fixture adds nothing to ServiceTest, whose SetUp starts the shared service or reuses the one
// that is still alive. HelpAndVersion at the end uses E2eTest instead, because it runs without a
// service.
class CliTest : public ServiceTest {};

// Takes a frame rate written as a JSON number or as a string holding a number or a fraction:
// "30000/1001" gives about 29.97 and "25" gives 25 / 1. A zero denominator and a value of another
// type both give 0, which then fails the comparison with a real rate instead of dividing by zero.
double fpsOf(const JsonValue& v) {
    if (v.type == JsonValue::Number) return v.number;
    if (v.type == JsonValue::String) {
        const size_t slash = v.text.find('/');
        const double num = atof(v.text.c_str());
        // atof stops at the first character that is no part of a number, so the numerator above
        // needs no cutting at the slash. Without a slash the denominator is 1; with nothing after
        // the slash, as in "30/", it is 0.
        const double den = slash == std::string::npos ? 1 : atof(v.text.c_str() + slash + 1);
        return den != 0 ? num / den : 0;
    }
    return 0;
}

TEST_F(CliTest, InfoJsonDescribesEachSource) {
    // The second name is looked for inside the reported format, not compared with all of it, since
    // FFmpeg names some demuxers by a list such as "matroska,webm".
    const std::pair<const char*, const char*> sources[] = {
        {"h264.mp4", "mp4"}, {"h264.mkv", "matroska"}, {"h264.ts", "mpegts"}, {"vp9.webm", "webm"},
        {"vp8.webm", "webm"}};
    for (const auto& [name, formatName] : sources) {
        SCOPED_TRACE(name);
        const Source& s = src(name);
        RunResult r = tool({"info", s.path, "--json"});
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        JsonValue doc;
        std::string error;
        ASSERT_TRUE(parseJson(r.out, &doc, &error)) << error << "\n" << r.out;
        ASSERT_EQ(doc.type, JsonValue::Object) << r.out;

        // The type is asserted before the value is read: a missing or mistyped member then stops
        // the test with the whole output, where a bare comparison would only show a puzzling
        // number.
        ASSERT_EQ(doc["duration_ms"].type, JsonValue::Number) << r.out;
        EXPECT_NEAR(doc["duration_ms"].number, s.durationMs, 50) << r.out;
        ASSERT_EQ(doc["format"].type, JsonValue::String) << r.out;
        EXPECT_NE(doc["format"].text.find(formatName), std::string::npos) << r.out;

        ASSERT_EQ(doc["streams"].type, JsonValue::Array) << r.out;
        const auto& streams = doc["streams"].items;
        // Two streams here, together with the check after the loop that their types differ, mean
        // exactly one video and one audio stream. Without that last check two video streams could
        // pass, as each is judged on its own.
        ASSERT_EQ(streams.size(), 2u) << r.out;
        for (const JsonValue& st : streams) {
            ASSERT_EQ(st["index"].type, JsonValue::Number) << r.out;
            const std::string type = st["type"].text;
            if (type == "video") {
                EXPECT_EQ(st["index"].number, 0);
                EXPECT_EQ(st["codec"].text, s.videoCodec);
                EXPECT_EQ(st["width"].number, s.width);
                EXPECT_EQ(st["height"].number, s.height);
                // The tolerance takes in rounding but still tells neighbouring rates apart:
                // 30000/1001 against 29.97 passes, while 30 against 29.97 is off by 0.03 and
                // fails.
                EXPECT_NEAR(fpsOf(st["fps"]), s.fps, 0.01) << r.out;
            } else if (type == "audio") {
                EXPECT_EQ(st["index"].number, 1);
                EXPECT_EQ(st["codec"].text, s.audioCodec);
                EXPECT_EQ(st["sample_rate"].number, s.sampleRate);
                EXPECT_EQ(st["channels"].number, s.channels);
            } else {
                ADD_FAILURE() << "a stream of type \"" << type << "\": " << r.out;
            }
        }
        EXPECT_NE(streams[0]["type"].text, streams[1]["type"].text) << r.out;
    }

    // Without --json: something for a person, naming the codecs.
    RunResult text = tool({"info", src("h264.mp4").path});
    ASSERT_EQ(text.exitCode, kExitOk) << text.describe();
    EXPECT_NE(text.out.find("h264"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("aac"), std::string::npos) << text.out;
}

TEST_F(CliTest, ExitCodes) {
    const Source& s = src("h264.mp4");
    const std::string f = s.path;
    const std::string png = mScratch->file("x.png");
    const std::string mp4 = mScratch->file("x.mp4");
    const std::string text = mScratch->file("text.txt");
    writeFile(text, std::string(3000, 't'));
    const std::string directory = mScratch->file("a-directory.mp4");
    mkdir(directory.c_str(), 0755);
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit;
    } cases[] = {
        {"no arguments", {}, kExitUsage},
        {"unknown command", {"bogus", f}, kExitUsage},
        {"unknown option", {"info", f, "--bogus"}, kExitUsage},
        {"no file", {"info"}, kExitUsage},
        {"frame without --at", {"frame", f, "-o", png}, kExitUsage},
        {"frame without -o", {"frame", f, "--at", "100"}, kExitUsage},
        {"negative time", {"frame", f, "--at", "-5", "-o", png}, kExitUsage},
        {"time that is no time", {"frame", f, "--at", "1x", "-o", png}, kExitUsage},
        {"bare fraction of a time", {"frame", f, "--at", "1.5", "-o", png}, kExitUsage},
        {"--max-size that is no number", {"frame", f, "--at", "100", "-o", png, "--max-size", "big"}, kExitUsage},
        {"clip without --to", {"clip", f, "--from", "100", "-o", mp4}, kExitUsage},
        {"--from after --to", {"clip", f, "--from", "2000", "--to", "1000", "-o", mp4}, kExitUsage},
        {"--from equal to --to", {"clip", f, "--from", "1000", "--to", "1000", "-o", mp4}, kExitUsage},
        {"negative --from", {"clip", f, "--from", "-100", "--to", "1000", "-o", mp4}, kExitUsage},
        {"missing file", {"info", mScratch->file("missing.mp4")}, kExitUnreadable},
        {"a directory", {"info", mScratch->path()}, kExitUnreadable},
        {"not media", {"info", text}, kExitNotMedia},
        {"frame past the end", {"frame", f, "--at", "60000", "-o", png}, kExitOutside},
        {"window after the end", {"clip", f, "--from", "5000", "--to", "6000", "-o", mp4}, kExitOutside},
        {"frame into a missing directory", {"frame", f, "--at", "100", "-o", mScratch->file("no/x.png")},
         kExitOutput},
        {"clip into a missing directory",
         {"clip", f, "--from", "100", "--to", "900", "-o", mScratch->file("no/x.mp4")},
         kExitOutput},
        {"clip onto a directory", {"clip", f, "--from", "100", "--to", "900", "-o", directory}, kExitOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        unlink(png.c_str());
        unlink(mp4.c_str());
        RunResult r = tool(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.describe();
        EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << "no message naming the tool: " << r.err;
        // A failed command leaves no output behind, not even an empty one.
        EXPECT_FALSE(fileExists(png)) << png << " left behind";
        EXPECT_FALSE(fileExists(mp4)) << mp4 << " left behind";
    }
}

// Where stderr is no terminal, a clip reports its progress as plain lines
// (no bar redrawn with carriage returns or escapes), rising to 100 %.
TEST_F(CliTest, ClipProgressAsPlainLines) {
    const Source& s = src("h264.mp4");
    const std::string out = mScratch->file("progress.mp4");
    RunResult r = tool({"clip", s.path, "--from", "0", "--to", "3500", "-o", out});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    std::vector<int> percents;
    for (const std::string& line : splitLines(r.err)) {
        const size_t sign = line.find('%');
        if (sign == std::string::npos) continue;
        // Walks back from the percent sign over the digits before it. In " 42%" the sign is at 3
        // and the walk ends at 1, so atoi reads 42 and stops at the sign. A sign with no digit
        // before it adds nothing.
        size_t digits = sign;
        while (digits > 0 && isdigit(static_cast<unsigned char>(line[digits - 1]))) digits--;
        if (digits < sign) percents.push_back(atoi(line.c_str() + digits));
    }
    ASSERT_FALSE(percents.empty()) << "no progress on stderr: " << r.err;
    // Sorted allows equal neighbours, so 10, 10, 20 passes and a progress line may repeat; 20, 10
    // does not.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << r.err;
    EXPECT_EQ(percents.back(), 100) << r.err;
}

TEST_F(CliTest, OptionsBeforeOrAfterTheFile) {
    const Source& s = src("h264.mkv");
    const std::string png = mScratch->file("before.png");
    RunResult r = tool({"frame", "--at", "1234", "-o", png, s.path});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_TRUE(pngIsFrame(png, s, s.frameOnScreenAt(1234)));

    // The .mkv extension also chooses how clipIsWindow judges the clip: by the Matroska rule, from
    // the key frame at or before 1000 ms.
    const std::string clip = mScratch->file("before.mkv");
    // --to stands before --from on purpose: the options must work in either order as well as ahead
    // of the file.
    RunResult before = tool({"clip", "-o", clip, "--to", "2000", "--from", "1000", s.path});
    ASSERT_EQ(before.exitCode, kExitOk) << before.describe();
    EXPECT_TRUE(clipIsWindow(clip, s, 1000, 2000));
}

TEST_F(E2eTest, HelpAndVersion) {
    // The first element spells out its type so that the braced list can be deduced as a list of
    // vectors; nested braces alone have no type.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"frame", "--help"}, {"clip", "--help"}, {"info", "--help"}}) {
        // Calls run directly rather than tool, so no service's publication directory is handed
        // over.
        RunResult r = run(toolArgv(args), mScratch->path());
        EXPECT_EQ(r.exitCode, kExitOk) << args[0] << ": " << r.describe();
        EXPECT_NE(r.out.find("mediacapture"), std::string::npos) << r.out;
    }
    RunResult help = run(toolArgv({"--help"}), mScratch->path());
    for (const char* word : {"info", "frame", "clip", "--offset", "--length", "--service"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << "--help does not mention " << word;
    }
    RunResult version = run(toolArgv({"--version"}), mScratch->path());
    EXPECT_EQ(version.exitCode, kExitOk) << version.describe();
    EXPECT_FALSE(version.out.empty());
}

// The names in `dir`.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// The processes running mediacaptured that have files in the publication
// directory `dir` (named p<PID>.<token>).
std::set<pid_t> servicesIn(const std::string& dir) {
    std::set<pid_t> pids;
    for (const std::string& name : entries(dir)) {
        if (name[0] != 'p') continue;
        const pid_t pid = pid_t(atoi(name.c_str() + 1));
        if (pid > 0 && readFile("/proc/" + std::to_string(pid) + "/cmdline").find("mediacaptured") !=
                               std::string::npos) {
            pids.insert(pid);
        }
    }
    return pids;
}

// Alive and not a zombie (once the tool that started it is gone, it is
// nobody's child here).
bool processAlive(pid_t pid) {
    return kill(pid, 0) == 0 && readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
}

// In auto mode the tool starts a service that outlives it in the directory
// where the tool looks: the next command finds it, it stays while a client
// holds a session however long that lasts, and it leaves by itself once it
// has had none for MEDIACAPTURE_LINGER seconds, removing its files.
TEST_F(E2eTest, AServiceStartedInAutoModeServesTheNextCommandAndLeavesWhenIdle) {
    const Source& s = src("h264.mp4");
    ScratchDir publication("linger");
    SpawnOptions options;
    options.env = {"BINDER_SERVICE_DIR=" + publication.path(), "MEDIACAPTURED=" + servicePath(),
                   "MEDIACAPTURE_LINGER=1"};

    // A long run of frames, held stopped once its first frame is written:
    // its session stays open meanwhile.
    const std::string pattern = mScratch->file("held-%04d.png");
    Child held = Child::spawn(toolArgv({"frame", s.path, "--every", "4", "--max-size", "32", "-o", pattern}),
                              programScratch(), options);
    const std::string first = mScratch->file("held-0001.png");
    for (int i = 0; i < 30000 && !fileExists(first) && held.running(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(fileExists(first)) << held.errSoFar();
    held.signal(SIGSTOP);
    const std::set<pid_t> services = servicesIn(publication.path());
    ASSERT_EQ(services.size(), 1u) << "entries: " << entries(publication.path()).size();
    const pid_t service = *services.begin();
    EXPECT_FALSE(isOwnChild(service));

    // Another command finds that service rather than starting one.
    RunResult r = run(toolArgv({"info", s.path}), programScratch(), options);
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_EQ(servicesIn(publication.path()), services);

    // Longer than the idle time, with the stopped client's session open.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(processAlive(service)) << "the service left with a client's session open";
    held.signal(SIGCONT);
    r = held.wait(120000);
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_EQ(splitLines(r.out).size(), size_t((s.durationMs + 3) / 4));

    // Then it leaves by itself, and nothing of it or of the tools is left.
    for (int i = 0; i < 30000 && processAlive(service); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(processAlive(service)) << "the service did not leave when idle";
    EXPECT_EQ(entries(publication.path()), std::set<std::string>{});
}

// With no lingering the tool's service is its own and private: the
// directory where the tool looked for one is left as it was found.
TEST_F(E2eTest, WithoutLingeringTheDirectoryLookedInIsLeftEmpty) {
    const Source& s = src("h264.mp4");
    ScratchDir publication("nolinger");
    SpawnOptions options;
    options.env = {"BINDER_SERVICE_DIR=" + publication.path(), "MEDIACAPTURED=" + servicePath(),
                   "MEDIACAPTURE_LINGER=0"};
    const RunResult r = run(toolArgv({"info", s.path}), programScratch(), options);
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_EQ(entries(publication.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace e2e
