// The end-to-end harness: where the tool and the service are, a capture
// service run as a child process with a private publication directory, the
// tool run against it (or starting its own), and the test fixtures that
// give each test a healthy service and notice when a test leaves it dead.
//
// For the test thread only.
#ifndef MC_TESTS_E2E_HARNESS_H
#define MC_TESTS_E2E_HARNESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Media.h"
#include "Process.h"

namespace e2e {

// The tool's exit codes.
enum ToolExit {
    kExitOk = 0,
    kExitUsage = 2,
    kExitUnreadable = 3,
    kExitNotMedia = 4,
    kExitOutside = 5,
    kExitOutput = 6,
    kExitService = 7,
};

// The built executables; MC_E2E_TOOL and MEDIACAPTURED in the environment
// name others.
std::string toolPath();
std::string servicePath();

// One mediacaptured process, publishing under a directory of its own.
class ServiceProcess {
public:
    ServiceProcess();
    ~ServiceProcess();  // stops it

    // Starts it and waits until the tool finds it published. False with
    // *error (including the service's own log) when it does not come up.
    bool start(std::string* error);
    // SIGTERM, then SIGKILL after 5 s. What it ended with.
    RunResult stop();

    bool alive();
    pid_t pid() const { return mChild.pid(); }
    const std::string& dir() const { return mDir->path(); }
    // The environment that finds this service.
    std::vector<std::string> env() const;
    // Its open descriptors now (the entries of /proc/PID/fd), -1 when gone.
    int openFds() const;
    std::string fdListing() const;  // one "N -> target" per line
    std::string log() const { return mChild.errSoFar(); }

private:
    std::unique_ptr<ScratchDir> mDir;  // the publication directory
    std::unique_ptr<ScratchDir> mLogs;
    Child mChild;
};

// Runs the tool with `args` against `service` (adds --service existing).
RunResult tool(ServiceProcess& service, std::vector<std::string> args, const SpawnOptions& extra = {},
               int timeoutMs = 60000);
// Runs the tool with nothing published: it starts its own service (found
// through MEDIACAPTURED). `publicationDir` is the empty directory it looks in.
RunResult toolEmbedded(const std::string& publicationDir, std::vector<std::string> args,
                       const SpawnOptions& extra = {}, int timeoutMs = 60000);
// The argv of a tool run against `service`, for spawning it by hand.
std::vector<std::string> toolArgv(std::vector<std::string> args);
SpawnOptions serviceOptions(const ServiceProcess& service);

// The base of every end-to-end test: skips when FFmpeg's tools are missing,
// fails when the tool or the service was not built.
class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The source, or a fatal failure naming why it could not be made.
    const Source& src(const std::string& name);
    std::unique_ptr<ScratchDir> mScratch;
};

// Tests against one service shared by the whole program; each test starts
// with it running and fails when it leaves it dead (a new one is started for
// the next test then).
class ServiceTest : public E2eTest {
protected:
    void SetUp() override;
    void TearDown() override;
    ServiceProcess& service() { return *sService; }
    RunResult tool(std::vector<std::string> args, int timeoutMs = 60000) {
        return e2e::tool(*sService, std::move(args), {}, timeoutMs);
    }

    static ServiceProcess* sService;

public:
    // Stops the shared service, if one runs; called once all tests are done.
    static void stopSharedService();
};

// Compares a PNG the tool wrote with frame `index` of `s` (as RGBA, as
// displayed) pixel for pixel; on a difference, says which source frame, if
// any, the picture is.
::testing::AssertionResult pngIsFrame(const std::string& pngPath, const Source& s, int index);

// Judges a clip of `s` written for the window [fromMs, toMs) to `clipPath`
// (".mp4" or ".mkv"), against the source's own decode: the container; the
// video frames, which for MP4 (cut exactly by its edit list) are the
// source's frames with presentation time in the window, and for Matroska
// (no edit list) start at the key frame at or before fromMs, with nothing
// past the window but frames that precede one inside it in decoding order;
// and the audio, each of its edges on its own: its first sample at or
// before the window's start (or the keyframe's, for Matroska, where that
// comes first), its last at or after the window's end.
::testing::AssertionResult clipIsWindow(const std::string& clipPath, const Source& s, int64_t fromMs,
                                        int64_t toMs);

}  // namespace e2e

#endif  // MC_TESTS_E2E_HARNESS_H
