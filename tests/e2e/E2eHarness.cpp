/*
 * Runs the media service and the command-line tool as child processes for the end-to-end tests,
 * and judges the frames and clips the tool writes against a decoded source. One ServiceProcess,
 * held in a static pointer, serves successive service tests: SetUp starts it when there is none,
 * TearDown reports its death and clears the pointer, and a global environment deletes it at the
 * end. Service and tool find each other through a scratch directory named in BINDER_SERVICE_DIR,
 * so a service has to be started before the tool is run against it. The two judging functions
 * return an AssertionResult whose message says which source frames were found instead.
 */
#include "E2eHarness.h"

#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace e2e {

namespace {

// A variable that is set but empty counts as unset, so the fallback still applies.
std::string envOr(const char* name, const char* fallback) {
    const char* v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

// readdir also reports "." and "..", which even an empty directory has, so these do not count. A
// directory that cannot be opened counts as empty.
bool directoryHasEntries(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

std::string toolPath() { return envOr("MC_E2E_TOOL", MC_E2E_TOOL_DEFAULT); }
// The tool runs below are given this path under the same variable name, so service and tool agree
// on one service binary.
std::string servicePath() { return envOr("MEDIACAPTURED", MC_E2E_SERVICE_DEFAULT); }

// The directories must stay separate: start() takes any entry in mDir as a sign of publication, so
// the logs and the probe file go into mLogs.
ServiceProcess::ServiceProcess()
    : mDir(std::make_unique<ScratchDir>("mc-e2e-binder")), mLogs(std::make_unique<ScratchDir>("mc-e2e-svc")) {}

ServiceProcess::~ServiceProcess() {
    if (mChild.pid() > 0) stop();
}

std::vector<std::string> ServiceProcess::env() const { return {"BINDER_SERVICE_DIR=" + mDir->path()}; }

// Polls until the tool gets any exit code but kExitService. On failure, returns false with the
// reason in *error. The clock is read only between tries, so a tool call begun just before the 15
// s are up may still use its own 10 s limit.
bool ServiceProcess::start(std::string* error) {
    SpawnOptions options;
    options.env = env();
    mChild = Child::spawn({servicePath()}, mLogs->path(), options);

    // Published once its entry shows in the directory and the tool reaches
    // it: a file that is no media then gets "not media" rather than
    // "service unavailable".
    const std::string probe = mLogs->file("not-media.bin");
    writeFile(probe, std::string(4096, 'x'));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    RunResult last;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked first, so that a service that ends at start is reported at once with its exit,
        // not after the full 15 s.
        if (!mChild.running()) {
            RunResult r = mChild.wait(0);
            *error = "mediacaptured (" + servicePath() + ") ended at start: " + r.describe();
            return false;
        }
        // Looking for an entry is cheap and spares starting a tool process while nothing is
        // published yet.
        if (directoryHasEntries(mDir->path())) {
            last = tool(*this, {"info", probe}, {}, 10000);
            if (last.exitCode != kExitService) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "mediacaptured (" + servicePath() + ") was not found published under " + mDir->path() +
             " within 15 s; the tool's last answer: " + last.describe() + "\nservice log:\n" + log();
    return false;
}

// Asks for an orderly end and gives it 5 s. The result tells how the child ended, which TearDown
// also uses to describe a service that died by itself.
RunResult ServiceProcess::stop() {
    mChild.signal(SIGTERM);
    RunResult r = mChild.wait(5000);
    // Forgets the ended child, so that the destructor does not stop it a second time.
    mChild = Child();
    return r;
}

bool ServiceProcess::alive() { return mChild.running(); }

// Returns -1 when the /proc directory cannot be opened, for example because the process is gone.
// The directory stream opened here belongs to the test process and does not add to the count.
int ServiceProcess::openFds() const {
    DIR* d = opendir(("/proc/" + std::to_string(mChild.pid()) + "/fd").c_str());
    if (d == nullptr) return -1;
    int count = 0;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') count++;
    }
    closedir(d);
    return count;
}

std::string ServiceProcess::fdListing() const {
    const std::string base = "/proc/" + std::to_string(mChild.pid()) + "/fd";
    std::ostringstream s;
    DIR* d = opendir(base.c_str());
    if (d == nullptr) return "(gone)";
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX] = {};
        // readlink writes no terminating null, so the text is built from the returned length. A
        // descriptor closed since readdir listed it shows as "?".
        const ssize_t n = readlink((base + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
        s << "  " << e->d_name << " -> " << (n > 0 ? std::string(target, size_t(n)) : "?") << "\n";
    }
    closedir(d);
    return s.str();
}

std::vector<std::string> toolArgv(std::vector<std::string> args) {
    std::vector<std::string> argv = {toolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

SpawnOptions serviceOptions(const ServiceProcess& service) {
    SpawnOptions options;
    options.env = service.env();
    options.env.push_back("MEDIACAPTURED=" + servicePath());
    return options;
}

// Adds `--service existing` itself, so callers leave it out. The fields of `extra` are copied one
// by one onto the service's options: a field newly added to SpawnOptions has no effect here until
// it is copied too, while toolEmbedded takes the whole struct.
RunResult tool(ServiceProcess& service, std::vector<std::string> args, const SpawnOptions& extra,
               int timeoutMs) {
    args.push_back("--service");
    args.push_back("existing");
    SpawnOptions options = serviceOptions(service);
    options.env.insert(options.env.end(), extra.env.begin(), extra.env.end());
    options.unset = extra.unset;
    options.beforeExec = extra.beforeExec;
    options.cookie = extra.cookie;
    return run(toolArgv(args), programScratch(), options, timeoutMs);
}

RunResult toolEmbedded(const std::string& publicationDir, std::vector<std::string> args,
                       const SpawnOptions& extra, int timeoutMs) {
    SpawnOptions options = extra;
    options.env.insert(options.env.begin(), "BINDER_SERVICE_DIR=" + publicationDir);
    bool named = false;
    // A test of the prefix: a MEDIACAPTURED entry from the caller, whatever its value, keeps the
    // default path from being added.
    for (const std::string& e : extra.env) named = named || e.rfind("MEDIACAPTURED=", 0) == 0;
    if (!named) options.env.push_back("MEDIACAPTURED=" + servicePath());
    return run(toolArgv(args), programScratch(), options, timeoutMs);
}

void E2eTest::SetUp() {
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps.sh installs them): "
                        "the end-to-end tests need them to make and check media";
    }
    ASSERT_EQ(access(toolPath().c_str(), X_OK), 0) << "the tool is not built at " << toolPath();
    ASSERT_EQ(access(servicePath().c_str(), X_OK), 0) << "the service is not built at " << servicePath();
    // Reached only when the checks above passed, since the skip and assertion macros return from
    // this function; otherwise mScratch stays unset.
    mScratch = std::make_unique<ScratchDir>("mc-e2e-test");
}

// The ASSERT macros need a function returning void, and this one must return a reference, so a
// missing source is recorded as a failure and then ends the test by an exception.
const Source& E2eTest::src(const std::string& name) {
    const Source* s = source(name);
    if (s == nullptr) {
        ADD_FAILURE() << sourceError(name);
        throw std::runtime_error(sourceError(name));
    }
    return *s;
}

// Owned through this raw pointer; null means that no service is running and the next SetUp starts
// one.
ServiceProcess* ServiceTest::sService = nullptr;

// Also fine when no test ever started a service, as deleting a null pointer does nothing.
void ServiceTest::stopSharedService() {
    delete sService;
    sService = nullptr;
}

namespace {
// The shared service ends with the program's tests, not with the machine.
class SharedServiceEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ServiceTest::stopSharedService(); }
};
::testing::Environment* const kSharedServiceEnvironment =
        ::testing::AddGlobalTestEnvironment(new SharedServiceEnvironment());
}  // namespace

void ServiceTest::SetUp() {
    E2eTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // asked for here, or a service would be started regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    if (sService != nullptr && !sService->alive()) {
        // Reported by the test that left it so; a new one for this test.
        delete sService;
        sService = nullptr;
    }
    if (sService == nullptr) {
        // Held by the unique_ptr until it has started: if the assertion returns early, the process
        // object is freed, sService stays null and the next test tries afresh.
        auto service = std::make_unique<ServiceProcess>();
        std::string error;
        ASSERT_TRUE(service->start(&error)) << error;
        sService = service.release();
    }
}

void ServiceTest::TearDown() {
    if (sService == nullptr || IsSkipped()) return;
    // The death is charged to the test that was running when it shows. Clearing the pointer lets
    // the following test begin with a new service.
    if (!sService->alive()) {
        RunResult r = sService->stop();
        ADD_FAILURE() << "the service died during this test: " << r.describe();
        delete sService;
        sService = nullptr;
    }
}

::testing::AssertionResult pngIsFrame(const std::string& pngPath, const Source& s, int index) {
    std::string got;
    uint32_t w = 0, h = 0;
    std::string error;
    if (!readPng(pngPath, &got, &w, &h, &error)) return ::testing::AssertionFailure() << error;
    // Compared with the display size, which for a source turned by a quarter has width and height
    // swapped against the coded one.
    if (int(w) != s.displayWidth || int(h) != s.displayHeight) {
        return ::testing::AssertionFailure() << "the PNG is " << w << "x" << h << ", the source frame "
                                             << s.displayWidth << "x" << s.displayHeight;
    }
    // `index` must not be negative: the cast would turn it into a huge frame number.
    const std::string want = s.rgbaFrame(size_t(index));
    if (got == want) return ::testing::AssertionSuccess();

    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // The byte loop below indexes `want` by the length of `got`, so the lengths must match first.
    if (got.size() != want.size()) {
        return failure << "the PNG decodes to " << got.size() << " bytes, a frame has " << want.size();
    }
    size_t differing = 0;
    int worst = 0;
    for (size_t i = 0; i < got.size(); i++) {
        // char may be signed: without the uint8_t casts, 0xFF against 0x00 would count as a
        // difference of 1 instead of 255.
        const int d = abs(int(uint8_t(got[i])) - int(uint8_t(want[i])));
        if (d != 0) differing++;
        if (d > worst) worst = d;
    }
    failure << "the PNG differs from source frame " << index << " (" << s.frameMs(size_t(index)) << " ms) in "
            << differing << " of " << got.size() << " bytes, by up to " << worst;
    // Tells a wrong choice of frame from wrong pixels by looking for another source frame that
    // matches exactly. Runs only on failure, as it may read every frame.
    for (size_t i = 0; i < s.frames.pts.size(); i++) {
        if (int(i) != index && s.rgbaFrame(i) == got) {
            failure << "; it is source frame " << i << " (" << s.frameMs(i) << " ms, " << s.pictType[i]
                    << (s.key[i] ? ", key" : "") << ")";
            break;
        }
    }
    return failure;
}

namespace {

// A P frame at 40 ms prints as "40P"; a negative index stands for a picture that matched no source
// frame.
std::string listMs(const Source& s, const std::vector<int>& indices) {
    std::ostringstream out;
    for (size_t i = 0; i < indices.size(); i++) {
        if (i != 0) out << ' ';
        if (indices[i] < 0) {
            out << "(not a source frame)";
        } else {
            out << s.frameMs(size_t(indices[i])) << s.pictType[size_t(indices[i])];
        }
    }
    return out.str();
}

}  // namespace

::testing::AssertionResult clipIsWindow(const std::string& clipPath, const Source& s, int64_t from, int64_t to) {
    // The file's name decides which container is expected, and the contents must then agree; any
    // ending but .mp4 means Matroska.
    const bool mp4 = clipPath.size() > 4 && clipPath.compare(clipPath.size() - 4, 4, ".mp4") == 0;
    const std::string container = containerOf(clipPath);
    if (container != (mp4 ? "mp4" : "matroska")) {
        return ::testing::AssertionFailure() << clipPath << " is no " << (mp4 ? "MP4" : "Matroska") << " file ("
                                             << fileSize(clipPath) << " bytes)";
    }
    DecodedMedia clip;
    std::string error;
    if (!decodeMedia(clipPath, &clip, &error)) return ::testing::AssertionFailure() << error;
    std::vector<int> got;
    for (const std::string& md5 : clip.video.md5) got.push_back(s.indexOfMd5(md5));

    // What the window holds, in presentation order.
    const int key = s.keyframeAtOrBefore(from);
    if (key < 0) return ::testing::AssertionFailure() << "no key frame at or before " << from << " ms";
    // Where the clip's content begins, in source time: the window's start for MP4, the keyframe
    // before it for Matroska.
    const int64_t first = mp4 ? from : s.frameMs(size_t(key));
    std::vector<int> want;
    for (size_t i = 0; i < s.frames.pts.size(); i++) {
        // For Matroska the frames run from the keyframe up to, but not including, `to`. With 40 ms
        // frames, a keyframe at 1000 and the window 1200..1400, ten are wanted, 1000 to 1360.
        if (mp4 ? s.ptsInWindow(s.frames.pts[i], from, to)
                : (int(i) >= key && s.comparePtsMs(s.frames.pts[i], to) < 0)) {
            want.push_back(int(i));
        }
    }
    const std::string story = "window " + std::to_string(from) + ".." + std::to_string(to) + " ms of " + s.name +
                              " into " + (mp4 ? "MP4" : "Matroska") +
                              "\n  source frames wanted: " + listMs(s, want) +
                              "\n  clip frames decoded:  " + listMs(s, got);
    // Without this, a clip with no pictures would pass the comparison below.
    if (want.empty()) return ::testing::AssertionFailure() << "no source frame in the window: " << story;
    if (mp4) {
        if (got != want) return ::testing::AssertionFailure() << story;
    } else {
        // Matroska keeps every packet it was given: beyond the window's end
        // only those that precede, in decoding order, a packet inside the
        // window (the frames it may refer to) may show.
        if (got.size() < want.size() || !std::equal(want.begin(), want.end(), got.begin())) {
            return ::testing::AssertionFailure() << story;
        }
        for (size_t i = want.size(); i < got.size(); i++) {
            if (got[i] < 0 || (i > want.size() && got[i] <= got[i - 1])) {
                return ::testing::AssertionFailure() << story;
            }
            const int64_t pts = s.frames.pts[size_t(got[i])];
            bool needed = false;
            bool seen = false;
            // Example: packets in decoding order at 0, 160, 40, 80 and 120 ms, with the window's
            // end at 100. The frame at 160 is allowed, because 40 comes after it and lies inside
            // the window.
            for (int64_t p : s.packetPts) {
                if (p == pts) {
                    seen = true;
                } else if (seen && s.comparePtsMs(p, to) < 0 && s.comparePtsMs(p, first) >= 0) {
                    needed = true;
                }
            }
            if (!needed) {
                return ::testing::AssertionFailure() << "the frame at " << s.frameMs(size_t(got[i]))
                                                     << " ms lies after the window and precedes nothing in it\n"
                                                     << story;
            }
        }
    }

    // Each edge of the audio on its own, in the source's time: the first
    // sample at or before the start of what the clip covers (the window's
    // start; for Matroska the keyframe where that comes first), the last at
    // or after the window's end (or the source's audio end). An MP4 clip's
    // clock starts at the window's start (its edit lists); a Matroska clip's
    // first picture ties its clock to the source's.
    if (clip.audioSeconds < 0) return ::testing::AssertionFailure() << "the clip has no audio: " << story;
    if (s.decoded.audioSeconds < 0) return ::testing::AssertionFailure() << s.name << " has no audio";
    if (got.empty() || got[0] < 0) return ::testing::AssertionFailure() << "no source picture first: " << story;
    const double startSeconds = double(s.startNum) / double(s.startDen);
    // Turns a source timestamp into ms from the source's start: with ticks of 1/1000 s and a start
    // at 10 s, pts 10040 gives 40.
    auto sourceMs = [&](int64_t pts) {
        return (double(pts) * double(s.frames.tbNum) / double(s.frames.tbDen) - startSeconds) * 1000.0;
    };
    const double clipVideoMs =
            double(clip.video.pts.at(0)) * double(clip.video.tbNum) / double(clip.video.tbDen) * 1000.0;
    // The offset from clip time to source time. If a Matroska clip shows the source's 1000 ms
    // picture at 0, it is 1000, and audio at 7 ms in the clip lies at 1007 in the source.
    const double toSource = mp4 ? double(from) : sourceMs(s.frames.pts[size_t(got[0])]) - clipVideoMs;
    const double audioFirst = clip.audioFirstSeconds * 1000.0 + toSource;
    const double audioEnd = clip.audioEndSeconds * 1000.0 + toSource;
    // The source's own audio may begin a little later than its start
    // (Vorbis decodes nothing from its first packet).
    const double coverFrom = std::max((s.decoded.audioFirstSeconds - startSeconds) * 1000.0,
                                      mp4 ? double(from) : std::min(double(from), sourceMs(s.frames.pts[size_t(key)])));
    // A window reaching past the source's audio asks for no more than there is: 2000..5000 over
    // audio ending at 3000 needs cover only to 3000.
    const double coverTo = std::min(double(to), (s.decoded.audioEndSeconds - startSeconds) * 1000.0);
    // A millisecond for the clocks' rounding (and the decode's resampling),
    // or the source's audio tick where that is coarser; before the start,
    // the packets a decoder needs and a seek preroll, which MP4 hides; and
    // FFmpeg's Matroska muxer and demuxer between them move audio with an
    // encoder delay (Opus) that much earlier, as its own stream copy does.
    const double slack = std::max(1.0, s.decoded.audioTickSeconds * 1000.0 + 0.5);
    const double before = mp4 ? slack : 250;
    const double moved = mp4 ? 0 : s.audioDelayMs;
    // The start is bounded on both sides, the end only from below: audio running on past the
    // window's end is not judged here.
    if (audioFirst > coverFrom + slack || audioFirst < coverFrom - before || audioEnd < coverTo - slack - moved) {
        return ::testing::AssertionFailure() << "audio from " << audioFirst << " to " << audioEnd
                                             << " ms of the source, not covering " << coverFrom << " to "
                                             << coverTo << " ms, for " << story;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
