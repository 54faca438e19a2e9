// The tool's commands run end to end against a scripted capture service in
// a simulated process of the in-process transport: what each command
// prints and writes, and the exit code that each kind of failure the
// service can report (an error event, a refused request, a null frame, its
// death) becomes, with no half-written output left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

#include "Commands.h"
#include "CommandLine.h"
#include "ContactSheet.h"
#include "RunGuard.h"

namespace android {
namespace tool {
namespace {

// What the scripted service does; 0 in an error field means no error.
struct Script {
    int32_t prepareError = 0;   // error event instead of prepared
    bool sendInfo = true;       // the prepared event carries a description
    int32_t startError = 0;     // error event instead of stream ready
    bool nullFrame = false;
    // -1 turns this off. With 2, the first two requests get a picture and the third and later ones
    // get null, because the count compared already includes the current request.
    int nullFrameAfter = -1;    // the frames asked before a null one
    int32_t frameError = 0;     // error event sent with the null frame
    bool badFrame = false;      // a frame whose header lies
    status_t startCaptureStatus = OK;
    int32_t captureError = 0;   // error event after some progress
    int32_t captureErrorExt2 = 0;
    int32_t shownFromMs = 0;    // what the complete event says the clip shows
    int32_t shownToMs = 0;
    bool hangCapture = false;   // progress, then nothing (the test kills it)
    // Its size shows up in the tool's summary line: "a clip" is 6 bytes, hence the "6 bytes" in
    // the expected outputs. An empty string makes a clip that completes with nothing in it.
    std::string clipBytes = "a clip";
    std::string partialBytes;   // written before a captureError or a hang
};

// Describes a source with an H.264 video stream of 4x2 pixels at 25/1 fps and an AAC audio stream
// of index 1. The size matches the frame getCaptureFrame() builds, and the stream index is what
// the container error case refers to.
CaptureMediaInfo videoInfo(int64_t durationMs) {
    CaptureMediaInfo info;
    info.durationMs = durationMs;
    info.format = String8("mov,mp4,m4a,3gp,3g2,mj2");
    CaptureStreamInfo v;
    v.index = 0;
    v.type = CAPTURE_STREAM_VIDEO;
    v.codec = String8("h264");
    v.width = 4;
    v.height = 2;
    v.fpsNum = 25;
    v.fpsDen = 1;
    CaptureStreamInfo a;
    a.index = 1;
    a.type = CAPTURE_STREAM_AUDIO;
    a.codec = String8("aac");
    a.sampleRate = 48000;
    a.channels = 2;
    info.streams = {v, a};
    return info;
}

// What the remote capture was asked, for the tests to check.
struct Seen {
    // -1 in these fields means that the service was never asked. They are atomic because the calls
    // that set them need not arrive on the test's own thread; captureStarted in particular is
    // polled by the killer threads while a clip runs.
    std::atomic<int> frameAt{-1};
    std::atomic<int> frameMode{-1};
    std::atomic<int> maxSide{-1};
    std::atomic<int> outputFormat{-1};
    std::atomic<int> start{-1};
    std::atomic<int> end{-1};
    std::atomic<bool> captureStarted{false};
    std::atomic<int64_t> offset{-1};
    std::atomic<int64_t> length{-1};
    std::atomic<int> captures{0};  // made by the service
    // Guards frameTimes, which unlike the atomics above cannot be appended to from one thread and
    // read from another without a lock.
    std::mutex lock;
    std::vector<int> frameTimes;  // every frame asked, in order
};

// Plays the service's side of one session. Failures reach the tool by two roads: as an error event
// through the client while the call itself returns OK, or, for startCapture() and
// getCaptureFrame(), as the return value.
class ScriptedCapture : public BnMediaCapture {
public:
    ScriptedCapture(const sp<IMediaCaptureClient>& client, const Script& script, const CaptureMediaInfo& info,
                    Seen* seen)
        : mClient(client), mScript(script), mInfo(info), mSeen(seen) {}
    // The capture owns the descriptors it was handed by setDataSource() and setOutputFile(), so
    // they are closed here; -1 marks one that was never set.
    ~ScriptedCapture() override {
        if (mSource >= 0) close(mSource);
        if (mOutput >= 0) close(mOutput);
    }

    // After this the client is null, which is why prepare() and event() test it before every
    // notify.
    void disconnect() override { mClient.clear(); }
    // Keeps the range as the tool sent it, so a test can see how the tool trimmed the user's
    // offset and length to the file before asking.
    status_t setDataSource(int fd, int64_t offset, int64_t length) override {
        mSource = fd;
        mSeen->offset = offset;
        mSeen->length = length;
        return OK;
    }
    status_t setOutputFile(int fd) override {
        mOutput = fd;
        return OK;
    }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>&) override { return OK; }
    status_t setStartEndTime(int start, int end) override {
        mSeen->start = start;
        mSeen->end = end;
        return OK;
    }
    status_t setCaptureRange(int, int) override { return OK; }
    // Only the three keys the tests check are recorded; other keys are accepted with OK as well,
    // so an option that is not recorded cannot fail a run.
    status_t setParameter(int key, int value) override {
        if (key == CAPTURE_PARAM_FRAME_MODE) mSeen->frameMode = value;
        if (key == CAPTURE_PARAM_MAX_FRAME_SIDE) mSeen->maxSide = value;
        if (key == CAPTURE_PARAM_OUTPUT_FORMAT) mSeen->outputFormat = value;
        return OK;
    }
    status_t prepare() override {
        if (mScript.prepareError != 0) return event(CAPTURE_MSG_ERROR, mScript.prepareError, 0);
        Parcel p;
        // Without sendInfo the prepared event still goes out, with an empty parcel instead of
        // none. That is how the "no description" case gets past prepare and fails on the missing
        // description.
        if (mScript.sendInfo) mInfo.writeToParcel(&p);
        if (mClient != nullptr) mClient->notify(CAPTURE_MSG_PREPARED, 0, 0, &p);
        return OK;
    }
    status_t start() override {
        if (mScript.startError != 0) return event(CAPTURE_MSG_ERROR, mScript.startError, 0);
        return event(CAPTURE_MSG_STREAM_READY, 0, 0);
    }
    // The order of steps is the script: refuse, report progress, write partial bytes, hang, fail,
    // and only then write the clip and complete. Each early return leaves the output file in the
    // state that one of the failure tests needs.
    status_t startCapture() override {
        // Set before the refusal check and before any byte is written, so a killer thread that
        // sees it must still wait a little for the partial bytes to reach the file.
        mSeen->captureStarted = true;
        if (mScript.startCaptureStatus != OK) return mScript.startCaptureStatus;
        // Progress counts to 1000, not to 100: these six events stop at the halfway mark, and the
        // 1000 sent after the clip is written is what the tool prints as 100%.
        for (int p = 0; p <= 500; p += 100) event(CAPTURE_MSG_INFO, CAPTURE_INFO_PROGRESS, p);
        // Writes only when there is something to leave behind, so a script with a captureError and
        // no partialBytes fails with an untouched, empty output.
        if (!mScript.partialBytes.empty() &&
            write(mOutput, mScript.partialBytes.data(), mScript.partialBytes.size()) < 0) {
            return event(CAPTURE_MSG_ERROR, CAPTURE_ERROR_OUTPUT, -errno);
        }
        // Returns OK without a complete or an error event, so the run cannot end by itself and
        // stays waiting until the test kills the process.
        if (mScript.hangCapture) return OK;
        if (mScript.captureError != 0) {
            return event(CAPTURE_MSG_ERROR, mScript.captureError, mScript.captureErrorExt2);
        }
        // Writing an empty clipBytes returns 0, not a negative value, so that script goes on to
        // the complete event. The tool then has to notice by itself that the clip is empty.
        if (write(mOutput, mScript.clipBytes.data(), mScript.clipBytes.size()) < 0) {
            return event(CAPTURE_MSG_ERROR, CAPTURE_ERROR_OUTPUT, -errno);
        }
        event(CAPTURE_MSG_INFO, CAPTURE_INFO_PROGRESS, 1000);
        // Carries the range the clip really shows, which may differ from the window asked for.
        // Both values stay 0 unless a script sets them, and the tool then falls back to the
        // window.
        return event(CAPTURE_MSG_CAPTURE_COMPLETE, mScript.shownFromMs, mScript.shownToMs);
    }
    status_t pause() override { return OK; }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int) override { return OK; }
    status_t getCurrentPosition(int* msec) override {
        *msec = 0;
        return OK;
    }
    sp<IMemory> getCaptureFrame(int msec) override {
        mSeen->frameAt = msec;
        size_t asked;
        {
            std::lock_guard<std::mutex> _l(mSeen->lock);
            mSeen->frameTimes.push_back(msec);
            // Counted after the push, so the first request sees 1. The copy is taken under the
            // lock and used after it is released.
            asked = mSeen->frameTimes.size();
        }
        if (mScript.nullFrame || (mScript.nullFrameAfter >= 0 && asked > size_t(mScript.nullFrameAfter))) {
            // The event is sent before null is returned, so the tool can have the reason by the
            // time it sees that there is no frame.
            if (mScript.frameError != 0) event(CAPTURE_MSG_ERROR, mScript.frameError, 0);
            return nullptr;
        }
        // Four pixels of 4 bytes make a stride of 16, so the picture takes 16 * 2 = 32 bytes
        // behind the header, well inside the 4096-byte heap.
        const uint32_t width = 4, height = 2, stride = 16;
        sp<MemoryHeapBase> heap = new MemoryHeapBase(4096);
        uint8_t* base = static_cast<uint8_t*>(heap->getBase());
        // The time is in microseconds: 1240000 is printed as 1.240 s whatever time was asked for.
        // A bad frame claims 5000 rows, 80000 bytes at this stride, while the memory returned
        // holds 32 bytes of picture, so the tool has to check the header against the size it was
        // given.
        writeCaptureFrameHeader(base, width, mScript.badFrame ? 5000 : height, stride, 1240000);
        // Fills the picture with changing bytes instead of one flat colour. The product is cut to
        // 8 bits, so the last byte, 31 * 9 = 279, is stored as 23.
        for (uint32_t i = 0; i < stride * height; ++i) base[kCaptureFrameHeaderSize + i] = uint8_t(i * 9);
        return new MemoryBase(heap, 0, kCaptureFrameHeaderSize + stride * height);
    }

private:
    // Returns OK so that callers can end with "return event(...)": the call succeeded, and the
    // outcome travels in the event alone.
    status_t event(int msg, int ext1, int ext2) {
        if (mClient != nullptr) mClient->notify(msg, ext1, ext2, nullptr);
        return OK;
    }

    sp<IMediaCaptureClient> mClient;
    // Held by value, since tests pass temporaries to serve() and the session outlives that call.
    const Script mScript;
    const CaptureMediaInfo mInfo;
    // Not owned. It points into the test fixture, whose TearDown() kills the process and waits for
    // the driver before the fixture is destroyed.
    Seen* mSeen;
    int mSource = -1;
    int mOutput = -1;
};

// Hands each client a new ScriptedCapture that follows the same script and reports to the same
// Seen. The number of sessions is counted, so a test can prove that a run of many frames used a
// single one.
class ScriptedService : public BnMediaCaptureService {
public:
    ScriptedService(const Script& script, const CaptureMediaInfo& info, Seen* seen)
        : mScript(script), mInfo(info), mSeen(seen) {}
    sp<IMediaCapture> createMediaCapture(pid_t, const sp<IMediaCaptureClient>& client) override {
        ++mSeen->captures;
        return new ScriptedCapture(client, mScript, mInfo, mSeen);
    }

private:
    const Script mScript;
    const CaptureMediaInfo mInfo;
    Seen* mSeen;
};

// Cuts a command line at spaces and puts the program name first, as argv has it. Runs of spaces
// yield no empty arguments. There is no quoting, so an argument with a space in it cannot be
// written in these tests.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> args = {"mediacapture"};
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        if (end > start) args.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Gives an empty string for a file that is missing or cannot be opened, the same as for an empty
// file; tests that must tell these apart also call exists().
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tool's own messages in `text`, progress lines aside (the platform
// log may add lines of its own).
int toolLines(const std::string& text) {
    // A line counts when it starts with the 14 characters of "mediacapture: " and does not go on
    // to "clip ", which makes 19 and marks a progress line. An error message that began with "clip
    // " would therefore be missed.
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 14, "mediacapture: ") == 0 && text.compare(at, 19, "mediacapture: clip ") != 0) ++count;
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return count;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char templ[] = "/tmp/tool-commands-XXXXXX";
        mDir = mkdtemp(templ);
        mSource = mDir + "/source.mp4";
        // The size matters to the offset tests: from offset 100 there are 900 bytes left, and
        // offset 1000 is already past the end. The content does not, as the scripted service never
        // reads it.
        std::ofstream(mSource, std::ios::binary) << std::string(1000, 'm');
        mDriver = LoopbackDriver::get();
    }
    // The process is killed and the driver drained first, so no late call writes into mSeen or the
    // scratch directory while they go away. The error_code form of remove_all keeps a failed
    // cleanup from throwing.
    void TearDown() override {
        if (mProcess >= 0) mDriver->killProcess(mProcess);
        mDriver->waitIdle();
        std::error_code ignored;
        std::filesystem::remove_all(mDir, ignored);
    }

    // Publishes a service with this script in a new simulated process. A process from an earlier
    // call is killed first, so a test can call this once per case and each case meets only its own
    // service.
    void serve(const Script& script, const CaptureMediaInfo& info = videoInfo(10000)) {
        if (mProcess >= 0) mDriver->killProcess(mProcess);
        mProcess = mDriver->createProcess("scripted-capture-service");
        sp<IBinder> service = new ScriptedService(script, info, &mSeen);
        // The registration runs as the simulated process, so the service is published by the
        // process that killProcess() later ends, not by the test itself.
        mDriver->runAs(mProcess, [&] {
            defaultServiceManager()->addService(String16("media.mediacapture"), service);
        });
    }

    // Runs `line` ("SRC" and "DIR" stand for the source and the scratch
    // directory) through the existing service; keeps stdout and stderr.
    int run(const std::string& line) {
        std::string expanded = line;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"SRC", mSource}, {"DIR", mDir}}) {
            // Each search starts again from the beginning, so neither value may contain its own
            // placeholder.
            for (size_t at; (at = expanded.find(key)) != std::string::npos;) expanded.replace(at, key.size(), value);
        }
        // Every line gets "--service existing", which keeps the run on the service published by
        // serve() and makes it fail when there is none.
        const ParseResult parsed = parseCommandLine(split(expanded + " --service existing"));
        // An ASSERT cannot be used in a function that returns a value, so a line that does not
        // parse is recorded as a failure and ends with -1, which the callers' exit code checks
        // then reject.
        EXPECT_EQ(parsed.action, ParseResult::Run) << parsed.text;
        if (parsed.action != ParseResult::Run) return -1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const ExitCode code = runCommand(parsed.options, true, RunGuard::instance());
        // Both texts belong to the last run only; the next call overwrites them.
        mStdout = testing::internal::GetCapturedStdout();
        mStderr = testing::internal::GetCapturedStderr();
        return code;
    }

    sp<LoopbackDriver> mDriver;
    int mProcess = -1;
    Seen mSeen;
    std::string mDir;
    std::string mSource;
    std::string mStdout;
    std::string mStderr;
};

TEST_F(CommandsTest, InfoPrintsTheDescriptionOfThePreparedEvent) {
    serve(Script());
    ASSERT_EQ(run("info SRC --json --offset 100 --length 5000"), kExitOk) << mStderr;
    // rfind with position 0 can match only at the start, so this checks the prefix of the output.
    EXPECT_EQ(mStdout.rfind("{\"file\":\"" + mSource + "\",\"duration_ms\":10000,", 0), 0u) << mStdout;
    EXPECT_NE(mStdout.find("\"codec\":\"aac\",\"sample_rate\":48000,\"channels\":2"), std::string::npos);
    EXPECT_EQ(mStderr, "");
    EXPECT_EQ(mSeen.offset, 100);
    EXPECT_EQ(mSeen.length, 900);  // cut at the end of the file

    ASSERT_EQ(run("info SRC"), kExitOk);
    EXPECT_NE(mStdout.find("stream 0: video, h264, 4x2, 25 fps\n"), std::string::npos) << mStdout;
}

TEST_F(CommandsTest, FrameWritesThePngAndPassesTheOptions) {
    serve(Script());
    // The time asked, 1250 ms, and the time printed, 1.240 s, differ on purpose: the output line
    // must name the time in the frame's header, not the request.
    ASSERT_EQ(run("frame SRC --at 1250 --fast --max-size 64 -o DIR/f.png"), kExitOk) << mStderr;
    EXPECT_EQ(mSeen.frameAt, 1250);
    EXPECT_EQ(mSeen.frameMode, CAPTURE_FRAME_MODE_KEYFRAME);
    EXPECT_EQ(mSeen.maxSide, 64);
    // A PNG file starts with a non-ASCII byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(readFile(mDir + "/f.png").substr(1, 3), "PNG");
    EXPECT_EQ(mStdout, mDir + "/f.png: 4x2, the frame at 1.240 s\n");
    EXPECT_EQ(mStderr, "");
}

TEST_F(CommandsTest, ClipWritesTheWindowCutAtTheEndInTheContainerOfItsName) {
    serve(Script());
    // The window ends 2000 ms after the 10000 ms source does. The tool must send the trimmed end
    // to the service, say so once on stderr, and still succeed.
    ASSERT_EQ(run("clip SRC --from 9000 --to 12000 -o DIR/c.mkv"), kExitOk) << mStderr;
    EXPECT_EQ(mSeen.start, 9000);
    EXPECT_EQ(mSeen.end, 10000);
    EXPECT_EQ(mSeen.outputFormat, CAPTURE_OUTPUT_FORMAT_MATROSKA);
    EXPECT_EQ(readFile(mDir + "/c.mkv"), "a clip");
    EXPECT_EQ(mStdout, mDir + "/c.mkv: 9000 to 10000 ms, 6 bytes\n");
    // Not a terminal: plain progress lines, after the note about the cut.
    EXPECT_EQ(mStderr.find("mediacapture: the window runs past the end of the source; cut at 10000 ms\n"), 0u)
            << mStderr;
    EXPECT_NE(mStderr.find("mediacapture: clip 100% written\n"), std::string::npos) << mStderr;

    // The same source with another file name: the extension alone changes the container asked for.
    ASSERT_EQ(run("clip SRC --from 0 --to 500 -o DIR/c.mp4"), kExitOk) << mStderr;
    EXPECT_EQ(mSeen.outputFormat, CAPTURE_OUTPUT_FORMAT_MP4);
}

// Many frames come from one capture, asked in increasing time whatever the
// order given, each in a file of its own named by the pattern.
TEST_F(CommandsTest, AFrameRunWalksForwardThroughOneCaptureAndNumbersItsFiles) {
    // The first row mixes a bare number of milliseconds, seconds and minutes:seconds, out of
    // order. With --count 4 the source falls into four parts of 2500 ms and the middle of each is
    // taken: 1250, 3750 and so on. With --every 4s the steps start at 0 and stop at 8000, as 12000
    // is past the end.
    const struct {
        const char* line;
        std::vector<int> times;
        const char* first;  // the first file's name
    } cases[] = {
            {"frame SRC --at 9000,1s,0:05 -o DIR/s-%02d.jpg", {1000, 5000, 9000}, "s-01.jpg"},
            {"frame SRC --count 4 -o DIR/c%d.png", {1250, 3750, 6250, 8750}, "c1.png"},
            {"frame SRC --every 4s -o DIR/e-%03d.png", {0, 4000, 8000}, "e-001.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // mSeen is shared by all the cases, so the count and the list are emptied before each one.
        mSeen.captures = 0;
        mSeen.frameTimes.clear();
        serve(Script());
        ASSERT_EQ(run(c.line), kExitOk) << mStderr;
        EXPECT_EQ(mSeen.captures, 1);
        EXPECT_EQ(mSeen.frameTimes, c.times);
        const std::string line = std::string(c.line);
        // Takes what follows "DIR/", 4 characters long, to the end of the line; this works because
        // -o is the last option in every row.
        const std::string pattern = line.substr(line.find("DIR/") + 4);
        std::string expected;
        for (size_t i = 0; i < c.times.size(); ++i) {
            // File numbers start at 1, while the index into the times starts at 0.
            const std::string name = outputName(pattern, int64_t(i + 1));
            if (i == 0) {
                EXPECT_EQ(name, c.first);
            }
            const std::string bytes = readFile(mDir + "/" + name);
            if (name.find(".jpg") != std::string::npos) {
                EXPECT_EQ(bytes.substr(0, 2), "\xff\xd8") << name;
            } else {
                EXPECT_EQ(bytes.substr(1, 3), "PNG") << name;
            }
            // Every line names 1.240 s because the scripted service puts the same time in each
            // frame's header.
            expected += mDir + "/" + name + ": 4x2, the frame at 1.240 s\n";
        }
        EXPECT_EQ(mStdout, expected);
        EXPECT_EQ(mStderr, "");
    }
}

// A frame that fails ends the run there: the frames before it are written
// and complete, nothing of the failed one is left.
TEST_F(CommandsTest, AFrameRunThatFailsKeepsTheFramesWrittenBeforeIt) {
    Script script;
    // Requests 1 and 2 succeed and the third, at 3 ms, returns null. The time 4 must then never be
    // asked for, which the list of frame times below proves.
    script.nullFrameAfter = 2;
    serve(script);
    EXPECT_EQ(run("frame SRC --at 1,2,3,4 -o DIR/f-%d.png"), kExitMedia);
    EXPECT_NE(mStderr.find("no frame at 3 ms"), std::string::npos) << mStderr;
    EXPECT_EQ(mSeen.frameTimes, (std::vector<int>{1, 2, 3}));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(mDir)) names.push_back(e.path().filename().string());
    // The order of a directory listing is not specified, so the names are sorted. Comparing the
    // whole list also catches a leftover temporary.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"f-1.png", "f-2.png", "source.mp4"}));
}

// The sheet asks for its cells' frames spread over the source, each scaled
// by the service to fit its cell, and writes one picture.
TEST_F(CommandsTest, ASheetAsksForEachCellsFrameScaledToItsCell) {
    serve(Script());
    ASSERT_EQ(run("sheet SRC --grid 3x2 --width 320 -o DIR/sheet.png"), kExitOk) << mStderr;
    EXPECT_EQ(mSeen.captures, 1);
    // Six cells share 10000 ms, and each takes the middle of its part: (2 * i + 1) * 10000 / 12,
    // rounded down, which gives 833 for the first cell and 9166 for the last.
    EXPECT_EQ(mSeen.frameTimes, (std::vector<int>{833, 2500, 4166, 5833, 7500, 9166}));
    const SheetLayout layout = layoutSheet(320, 3, 2, 4, 2);
    // One limit is sent for both directions, so it has to be the longer side of the cell.
    EXPECT_EQ(mSeen.maxSide, std::max(layout.cellWidth, layout.cellHeight));
    EXPECT_EQ(mStdout, mDir + "/sheet.png: 320x" + std::to_string(layout.height) +
                               ", 6 frames from 0:00.833 to 0:09.166\n");
    EXPECT_EQ(readFile(mDir + "/sheet.png").substr(1, 3), "PNG");

    // A source whose length is not known cannot be spread over.
    serve(Script(), [] {
        // Starts from the usual description and changes only the duration; -1 stands for a length
        // that is not known.
        CaptureMediaInfo info = videoInfo(10000);
        info.durationMs = -1;
        return info;
    }());
    EXPECT_EQ(run("sheet SRC -o DIR/unknown.jpg"), kExitMedia);
    EXPECT_FALSE(exists(mDir + "/unknown.jpg"));
}

// The line on stdout names what the service says the clip shows: from the
// keyframe before the window (Matroska), to an end the service found
// earlier than the description (which the tool then notes as a cut).
TEST_F(CommandsTest, ClipLineSaysWhatTheClipShows) {
    // With 0 and 4502 reported for a window from 1502, the line starts at 0 and names the
    // keyframe. With 9000 reported for an end of 9500, the line ends at 9000 and the cut is noted
    // on stderr.
    const struct {
        const char* line;
        int32_t from, to;  // from the complete event
        const char* out;
        bool cutNote;
    } cases[] = {
            {"clip SRC --from 1502 --to 4502 -o DIR/c.mkv", 0, 4502,
             "/c.mkv: 0 to 4502 ms (from the keyframe before 1502 ms), 6 bytes\n", false},
            {"clip SRC --from 1502 --to 4502 -o DIR/c.mp4", 1502, 4502, "/c.mp4: 1502 to 4502 ms, 6 bytes\n", false},
            {"clip SRC --from 8000 --to 9500 -o DIR/c.mkv", 8000, 9000, "/c.mkv: 8000 to 9000 ms, 6 bytes\n", true},
            // A service that does not say.
            {"clip SRC --from 1502 --to 4502 -o DIR/c.mkv", 0, 0, "/c.mkv: 1502 to 4502 ms, 6 bytes\n", false},
    };
    for (const auto& c : cases) {
        // Two rows use the same command line, so the reported range is added to tell them apart in
        // a failure message.
        SCOPED_TRACE(c.line + std::string(" with ") + std::to_string(c.from) + ".." + std::to_string(c.to));
        Script script;
        script.shownFromMs = c.from;
        script.shownToMs = c.to;
        serve(script);
        ASSERT_EQ(run(c.line), kExitOk) << mStderr;
        EXPECT_EQ(mStdout, mDir + c.out);
        EXPECT_EQ(mStderr.find("cut at 9000 ms") != std::string::npos, c.cutNote) << mStderr;
    }
}

TEST_F(CommandsTest, ErrorEventsAndRefusalsEndWithTheirExitCodeAndNoOutputFile) {
    // Each row pairs one way to fail with its exit code and a part of its message. The two null
    // frame rows show that an error event decides the code: without one it is kExitMedia, with an
    // out-of-range event kExitRange. At a length of 10000 ms a clip may not start at 10000, and a
    // frame at 10001 is refused.
    const struct {
        const char* name;
        Script script;
        const char* line;
        int code;
        const char* says;
    } cases[] = {
            {"not media", [] { Script s; s.prepareError = CAPTURE_ERROR_NOT_MEDIA; return s; }(),
             "frame SRC --at 5 -o DIR/out.png", kExitMedia, "/source.mp4: not media"},
            {"unsupported", [] { Script s; s.prepareError = CAPTURE_ERROR_UNSUPPORTED; return s; }(),
             "info SRC", kExitMedia, "unsupported"},
            {"no description", [] { Script s; s.sendInfo = false; return s; }(), "info SRC", kExitService,
             "no media description"},
            {"stream fails", [] { Script s; s.startError = CAPTURE_ERROR_INTERNAL; return s; }(),
             "clip SRC --from 0 --to 5 -o DIR/out.mp4", kExitService, "failed"},
            {"null frame", [] { Script s; s.nullFrame = true; return s; }(), "frame SRC --at 5 -o DIR/out.png",
             kExitMedia, "no frame at 5 ms"},
            {"null frame, explained",
             [] { Script s; s.nullFrame = true; s.frameError = CAPTURE_ERROR_OUT_OF_RANGE; return s; }(),
             "frame SRC --at 5 -o DIR/out.png", kExitRange, "outside the source"},
            {"lying frame", [] { Script s; s.badFrame = true; return s; }(), "frame SRC --at 5 -o DIR/out.png",
             kExitService, "malformed frame"},
            {"frame after the end", Script(), "frame SRC --at 10001 -o DIR/out.png", kExitRange, "after the end"},
            {"window after the end", Script(), "clip SRC --from 10000 --to 10001 -o DIR/out.mp4", kExitRange,
             "at or after the end"},
            {"window refused", [] { Script s; s.startCaptureStatus = BAD_VALUE; return s; }(),
             "clip SRC --from 0 --to 5 -o DIR/out.mp4", kExitRange, "refused"},
            {"output failed", [] { Script s; s.captureError = CAPTURE_ERROR_OUTPUT; return s; }(),
             "clip SRC --from 0 --to 5 -o DIR/out.mp4", kExitOutput, "output could not be written"},
            {"a stream the container cannot hold",
             [] {
                 Script s;
                 // The second value of a container error is the index of the stream that does not
                 // fit. Index 1 is the AAC stream of videoInfo(), which is how the message can
                 // name both its type and its codec.
                 s.captureError = CAPTURE_ERROR_CONTAINER;
                 s.captureErrorExt2 = 1;
                 return s;
             }(),
             "clip SRC --from 0 --to 5 -o DIR/out.mp4", kExitMedia,
             "MP4 cannot hold the audio stream 1 (aac) of this source (copied as it is); write .mkv instead"},
            {"nothing written", [] { Script s; s.clipBytes = ""; return s; }(),
             "clip SRC --from 0 --to 5 -o DIR/out.mp4", kExitService, "wrote nothing"},
            {"webm of h264", Script(), "clip SRC --from 0 --to 5 -o DIR/out.webm", kExitMedia, "write .mkv instead"},
            {"offset past the end", Script(), "info SRC --offset 1000", kExitMedia, "past the end"},
            {"missing source", Script(), "info DIR/none.mp4", kExitFile, "No such file"},
            {"output in a directory", Script(), "frame SRC --at 5 -o DIR/no/out.png", kExitOutput, "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.script);
        EXPECT_EQ(run(c.line), c.code) << mStderr;
        EXPECT_NE(mStderr.find(c.says), std::string::npos) << mStderr;
        // Exactly one message: a failure must not be reported a second time by a later step, such
        // as closing the session.
        EXPECT_EQ(toolLines(mStderr), 1) << mStderr;
        EXPECT_EQ(mStdout, "");
        EXPECT_FALSE(exists(mDir + "/out.png"));
        EXPECT_FALSE(exists(mDir + "/out.mp4"));
        EXPECT_FALSE(exists(mDir + "/out.webm"));
    }
}

TEST_F(CommandsTest, AServiceThatDiesMidClipEndsTheRunWithSevenAndRemovesTheClip) {
    Script script;
    script.hangCapture = true;
    serve(script);
    // run() blocks this thread until the clip ends, so the kill has to come from another one. It
    // waits at most about 5 seconds for the capture to start, then 20 ms more so that the progress
    // events are out.
    std::thread killer([this] {
        for (int i = 0; i < 5000 && !mSeen.captureStarted; ++i) usleep(1000);
        usleep(20000);
        mDriver->killProcess(mProcess);
    });
    EXPECT_EQ(run("clip SRC --from 0 --to 5000 -o DIR/out.mp4"), kExitService);
    killer.join();
    // The process is already dead; -1 keeps TearDown() from killing it a second time. It is
    // written only after the join, as the thread reads it too.
    mProcess = -1;
    EXPECT_NE(mStderr.find("mediacapture: the capture service died\n"), std::string::npos) << mStderr;
    EXPECT_FALSE(exists(mDir + "/out.mp4"));
}

TEST_F(CommandsTest, AnExistingOutputSurvivesARunThatFailsBeforeWriting) {
    // Preparing fails before there is any picture to write, so the file that was there must keep
    // its content.
    serve([] { Script s; s.prepareError = CAPTURE_ERROR_NOT_MEDIA; return s; }());
    std::ofstream(mDir + "/keep.png") << "an older picture";
    EXPECT_EQ(run("frame SRC --at 5 -o DIR/keep.png"), kExitMedia);
    EXPECT_EQ(readFile(mDir + "/keep.png"), "an older picture");
}

// The clip is written beside the old file and renamed over it only when it
// is complete: whatever fails once writing has begun, the old file and its
// other names stay as they were, and no temporary is left.
TEST_F(CommandsTest, AnExistingClipIsReplacedOnlyByACompleteOneAndItsHardLinkIsNeverRewritten) {
    const struct {
        const char* name;
        Script script;
        bool kill;  // the service process dies after writing began
        int code;
    } cases[] = {
            {"fails after writing began",
             [] { Script s; s.partialBytes = "half a clip"; s.captureError = CAPTURE_ERROR_OUTPUT; return s; }(),
             false, kExitOutput},
            {"dies after writing began",
             [] { Script s; s.partialBytes = "half a clip"; s.hangCapture = true; return s; }(), true, kExitService},
            {"completes", [] { Script s; s.clipBytes = "the new clip"; return s; }(), false, kExitOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes both names left by the previous row; otherwise link() would fail because the
        // twin exists.
        std::filesystem::remove(mDir + "/keep.mp4");
        std::filesystem::remove(mDir + "/twin.mp4");
        std::ofstream(mDir + "/keep.mp4") << "an older clip";
        // The twin is a second name for the same file. Had the tool written into the old file in
        // place, the new bytes would show through this name, even after a run that succeeds.
        ASSERT_EQ(link((mDir + "/keep.mp4").c_str(), (mDir + "/twin.mp4").c_str()), 0);
        // Reset for each row, or the killer thread would see the flag of the previous row and
        // strike before this capture had begun.
        mSeen.captureStarted = false;
        serve(c.script);
        std::thread killer;
        if (c.kill) {
            killer = std::thread([this] {
                for (int i = 0; i < 5000 && !mSeen.captureStarted; ++i) usleep(1000);
                usleep(20000);
                mDriver->killProcess(mProcess);
            });
        }
        EXPECT_EQ(run("clip SRC --from 0 --to 5 -o DIR/keep.mp4"), c.code) << mStderr;
        // Only the row with kill set has started the thread; the others leave it empty, and
        // joining an empty thread would throw.
        if (killer.joinable()) {
            killer.join();
            mProcess = -1;
        }
        EXPECT_EQ(readFile(mDir + "/keep.mp4"), c.code == kExitOk ? "the new clip" : "an older clip");
        EXPECT_EQ(readFile(mDir + "/twin.mp4"), "an older clip");
        size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(mDir)) {
            // A temporary is named after its target with a dot in front and a suffix behind, so
            // this prefix finds any that was left.
            EXPECT_EQ(e.path().filename().string().rfind(".keep.mp4.", 0), std::string::npos) << e.path();
            ++entries;
        }
        EXPECT_EQ(entries, 3u);  // the source, the clip and its twin
    }
}

}  // namespace
TEST_F(CommandsTest, NoServiceLeavesNoOutputAndNothingForTheGuardToTouch) {
    // Nothing is published: the run fails before any session, after its
    // output was opened and handed to the guard.
    for (const char* line : {"frame SRC --at 1000 -o DIR/none.png", "clip SRC --from 0 --to 500 -o DIR/none.mp4"}) {
        EXPECT_EQ(run(line), kExitService) << line;
        EXPECT_NE(mStderr.find("mediacapture: "), std::string::npos) << mStderr;
        // The normal end of the run cleans up what is still registered;
        // the failed run must have withdrawn its output, which is gone.
        RunGuard::instance().finish();
        EXPECT_FALSE(std::filesystem::exists(mDir + "/none.png"));
        EXPECT_FALSE(std::filesystem::exists(mDir + "/none.mp4"));
    }
}

}  // namespace tool
}  // namespace android
