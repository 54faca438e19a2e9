// The tool as a program, across real processes on the socket transport,
// with a stand-in for the service's program (fake_mediacaptured): the
// service it starts for a run is used, stopped and cleaned away however the
// run ends (done, failed, interrupted, the service dying), and a running
// service is used instead of starting one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

// POSIX leaves it to the program to declare this variable; environment() copies from it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Gives an empty string for a missing file, which the tests rely on when they wait for the pid
// file to appear and when no service was ever started.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checks every 5 ms and once more when the time is up. Only the sleeps are counted, so a slow
// condition, such as one that runs the tool, makes the real wait longer than ms.
bool waitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done()) return true;
        usleep(5000);
    }
    return done();
}

struct ToolRun {
    // The raw status from waitpid, to be read with WIFEXITED, WEXITSTATUS and the like; it is not
    // the exit code itself.
    int status = -1;
    std::string out;
    std::string err;
};

class EmbeddedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/tool-embedded-XXXXXX";
        mDir = mkdtemp(templ);
        fs::create_directory(mDir + "/tmp");
        // create_directory leaves the mode to the umask, so the directory for published services
        // is set to owner-only explicitly.
        fs::create_directory(mDir + "/pub");
        chmod((mDir + "/pub").c_str(), 0700);
        std::ofstream(mDir + "/source.mp4") << "not really media";
        mEnv = {
                {"MEDIACAPTURED", FAKE_SERVICE_PATH},
                {"TMPDIR", mDir + "/tmp"},
                {"BINDER_SERVICE_DIR", mDir + "/pub"},
                {"FAKE_PID_FILE", mDir + "/fake.pid"},
                {"FAKE_LOG", mDir + "/fake.log"},
        };
    }
    void TearDown() override {
        // SIGKILL also ends a service that a test has left stopped, and waitpid reaps it. A test
        // that has reaped its service itself sets mService to -1, so that no signal goes to a pid
        // that may have been reused.
        if (mService > 0) {
            kill(mService, SIGKILL);
            waitpid(mService, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(mDir, ignored);
    }

    // Temporaries of the clip in the scratch directory.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(mDir)) {
            if (e.path().filename().string().rfind(".clip.mp4.", 0) == 0) found.push_back(e.path());
        }
        return found;
    }

    // Starts from the test's own environment and lets mEnv override it. Going through a map gives
    // each name one entry, so a value inherited from the caller cannot compete with the test's.
    std::vector<std::string> environment() const {
        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        // A log setting of whoever runs the tests could change what lands on stderr, which several
        // tests compare word for word.
        merged.erase("ANDROID_LOG_TAGS");
        for (const auto& [k, v] : mEnv) merged[k] = v;
        std::vector<std::string> out;
        for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
        return out;
    }

    pid_t spawn(const std::string& program, const std::vector<std::string>& args, bool captureOutput) {
        // The strings must stay alive until posix_spawn returns, since envp only points into them;
        // the same holds for args and argv. Both arrays end with a null pointer, as exec requires.
        std::vector<std::string> env = environment();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Output goes to files and not to pipes, so a test can read stderr while the tool still
        // runs, and nobody has to drain it. A service spawned by a test passes false, which keeps
        // it from truncating the files of a tool run.
        if (captureOutput) {
            posix_spawn_file_actions_addopen(&actions, 1, (mDir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addopen(&actions, 2, (mDir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    ToolRun finish(pid_t pid) {
        ToolRun run;
        // Polls without blocking, so a tool that hangs fails the test after about 60 seconds
        // instead of stopping the whole suite.
        EXPECT_TRUE(waitFor([&] { return waitpid(pid, &run.status, WNOHANG) == pid; }, 60000));
        run.out = readFile(mDir + "/stdout");
        run.err = readFile(mDir + "/stderr");
        return run;
    }

    ToolRun tool(const std::vector<std::string>& args) { return finish(spawn(TOOL_PATH, args, true)); }

    // Everything a started service leaves is gone: its process and the
    // directory it published in.
    void expectCleanedUp() {
        EXPECT_TRUE(fs::is_empty(mDir + "/tmp")) << "a private directory is left in " << mDir << "/tmp";
        // An empty text means that no service wrote its pid, and then there is no process to look
        // for. Signal 0 sends nothing and only asks whether the pid exists.
        const std::string pid = readFile(mDir + "/fake.pid");
        if (!pid.empty()) {
            EXPECT_NE(kill(std::stoi(pid), 0), 0) << "the service " << pid << " still runs";
        }
    }

    // Counts how often "started" occurs in the log. Moving on by one character after a match is
    // enough, as the word cannot overlap itself.
    int starts() const {
        const std::string log = readFile(mDir + "/fake.log");
        int n = 0;
        for (size_t at = 0; (at = log.find("started", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    std::string mDir;
    std::map<std::string, std::string> mEnv;
    pid_t mService = -1;
};

TEST_F(EmbeddedTest, AServiceStartedForTheRunIsUsedAndStoppedWithItsDirectory) {
    ToolRun r = tool({"info", mDir + "/source.mp4", "--json"});
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_NE(r.out.find("\"format\":\"fake\""), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(starts(), 1);
    expectCleanedUp();

    // Here the options come before the source, the other way round from the clip runs below.
    r = tool({"clip", "--from", "0", "--to", "1000", "-o", mDir + "/clip.mkv", mDir + "/source.mp4"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(readFile(mDir + "/clip.mkv"), "clip");
    EXPECT_NE(r.err.find("mediacapture: clip 100% written\n"), std::string::npos) << r.err;
    expectCleanedUp();
}

TEST_F(EmbeddedTest, AServiceThatExitsBeforePublishingIsReported) {
    // The tool must notice that its child is gone and report the exit status, 3, instead of
    // waiting for a service that will never be published.
    mEnv["FAKE_MODE"] = "exit";
    const ToolRun r = tool({"info", mDir + "/source.mp4"});
    EXPECT_EQ(WEXITSTATUS(r.status), 7);
    EXPECT_NE(r.err.find("exited with status 3 before publishing"), std::string::npos) << r.err;
    expectCleanedUp();

    // A program that does not exist ends with the same exit code as one that gives up early.
    mEnv["MEDIACAPTURED"] = mDir + "/none";
    EXPECT_EQ(WEXITSTATUS(tool({"info", mDir + "/source.mp4"}).status), 7);
}

TEST_F(EmbeddedTest, ASignalStopsTheServiceAndRemovesTheUnfinishedClip) {
    mEnv["FAKE_MODE"] = "slow";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // Removes the pid of the previous round, so that expectCleanedUp() can only judge the
        // service of this one.
        unlink((mDir + "/fake.pid").c_str());
        const pid_t pid = spawn(TOOL_PATH, {"clip", mDir + "/source.mp4", "--from", "0", "--to", "9000", "-o",
                                             mDir + "/clip.mp4"},
                                true);
        // Interrupted with the clip under way: the service runs and writes
        // the temporary that would become the clip.
        ASSERT_TRUE(waitFor([&] { return readFile(mDir + "/stderr").find("10% written") != std::string::npos; },
                            20000));
        // While the clip is under way, its bytes are in one temporary and the final name does not
        // exist yet.
        EXPECT_TRUE(temporaries().size() == 1 && !fs::exists(mDir + "/clip.mp4"));
        kill(pid, sig);
        const ToolRun r = finish(pid);
        // After cleaning up, the tool has to end by the signal itself and not by an exit code, so
        // that its parent can see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig) << r.status << " " << r.err;
        // The service ends here because the run was interrupted, so its end must not be reported
        // as a death.
        EXPECT_EQ(r.err.find("died"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(mDir + "/clip.mp4"));
        EXPECT_TRUE(temporaries().empty());
        expectCleanedUp();
    }
}

TEST_F(EmbeddedTest, AServiceDyingMidClipEndsTheRunWithSeven) {
    mEnv["FAKE_MODE"] = "die";
    const ToolRun r = tool({"clip", mDir + "/source.mp4", "--from", "0", "--to", "9000", "-o", mDir + "/clip.mp4"});
    EXPECT_EQ(WEXITSTATUS(r.status), 7) << r.err;
    EXPECT_NE(r.err.find("mediacapture: the capture service died\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(mDir + "/clip.mp4"));
    expectCleanedUp();
}

TEST_F(EmbeddedTest, ARunningServiceIsUsedAndExistingNeverStartsOne) {
    ToolRun r = tool({"info", mDir + "/source.mp4", "--service", "existing"});
    EXPECT_EQ(WEXITSTATUS(r.status), 7);
    EXPECT_NE(r.err.find("no capture service is running"), std::string::npos) << r.err;
    EXPECT_EQ(starts(), 0);

    // Started by the test and not by the tool, with the same environment, so it publishes in the
    // directory where the tool looks.
    mService = spawn(FAKE_SERVICE_PATH, {}, false);
    ASSERT_TRUE(waitFor([&] { return !readFile(mDir + "/fake.pid").empty(); }, 10000));
    for (const char* mode : {"existing", "auto"}) {
        SCOPED_TRACE(mode);
        r = tool({"info", mDir + "/source.mp4", "--service", mode});
        // Published a moment after the pid file is written.
        for (int i = 0; i < 100 && WEXITSTATUS(r.status) == 7; ++i) {
            usleep(20000);
            r = tool({"info", mDir + "/source.mp4", "--service", mode});
        }
        EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    }
    EXPECT_EQ(starts(), 1);  // only the test's own

    // With "embedded" the tool starts its own service even though one is running, so the count
    // goes from 1 to 2.
    r = tool({"info", mDir + "/source.mp4", "--service", "embedded"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(starts(), 2);
}

// A lingering service found at the very end of its idle time closes and
// refuses the session of the run that found it: the run waits for it to go,
// starts a lingering service of its own and goes on, with no error said.
TEST_F(EmbeddedTest, ARunRefusedByALeavingServiceGoesOnWithANewOne) {
    mEnv["FAKE_MODE"] = "leaving";
    mEnv["FAKE_ONCE"] = mDir + "/once";
    mEnv["MEDIACAPTURE_LINGER"] = "30";
    mService = spawn(FAKE_SERVICE_PATH, {}, false);
    // Waits for the published socket and not for the pid file, because the run below must find
    // this service rather than start one straight away.
    ASSERT_TRUE(waitFor([&] { return fs::exists(mDir + "/pub/s.media.mediacapture"); }, 10000));
    const std::string firstPid = readFile(mDir + "/fake.pid");

    const ToolRun r = tool({"info", mDir + "/source.mp4"});
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(starts(), 2);
    int status = 0;
    // The first service is the test's own child, so it can be reaped here, which also yields its
    // exit status. Resetting mService afterwards keeps TearDown() off that pid.
    EXPECT_EQ(waitpid(mService, &status, 0), mService);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the refusing service did not leave";
    mService = -1;

    // The new service lingers (it is nobody's child here): stopped by hand.
    const std::string secondPid = readFile(mDir + "/fake.pid");
    // Checked before the kill, so that the signal goes to the new service and not to the pid that
    // was just reaped.
    ASSERT_NE(secondPid, firstPid);
    const pid_t second = pid_t(std::stoi(secondPid));
    ASSERT_EQ(kill(second, SIGTERM), 0);
    // waitpid works only for children, so the end of this process is seen by probing its pid until
    // it is gone.
    EXPECT_TRUE(waitFor([&] { return kill(second, 0) != 0; }, 10000));
}

TEST_F(EmbeddedTest, ExistingGivesUpOnAStoppedServiceWithSeven) {
    mService = spawn(FAKE_SERVICE_PATH, {}, false);
    ASSERT_TRUE(waitFor([&] { return !readFile(mDir + "/fake.pid").empty(); }, 10000));
    ToolRun r;
    // Repeats until one run succeeds, so that the failure below can only come from stopping the
    // service and not from asking too early.
    for (int i = 0; i < 100; ++i) {
        r = tool({"info", mDir + "/source.mp4", "--service", "existing"});
        if (WEXITSTATUS(r.status) == 0) break;
        usleep(20000);
    }
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;

    // Published and accepting, but never answering.
    ASSERT_EQ(kill(mService, SIGSTOP), 0);
    r = tool({"info", mDir + "/source.mp4", "--service", "existing"});
    // The service is continued before any check on the result; TearDown() ends it.
    kill(mService, SIGCONT);
    EXPECT_EQ(WEXITSTATUS(r.status), 7) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("mediacapture: ", 0), 0u) << r.err;
    EXPECT_EQ(starts(), 1);
}

// A service that stops answering mid-clip: one line, and the run ends at
// the stall bound (closing the capture does not wait a full bound again).
TEST_F(EmbeddedTest, AServiceStoppedMidClipEndsTheRunAtTheStallBoundWithOneLine) {
    mEnv["FAKE_MODE"] = "slow";
    mEnv["MEDIACAPTURE_STALL_MS"] = "1000";
    mService = spawn(FAKE_SERVICE_PATH, {}, false);
    ASSERT_TRUE(waitFor([&] { return !readFile(mDir + "/fake.pid").empty(); }, 10000));
    // The older clip has to survive, as the new one is never completed.
    std::ofstream(mDir + "/clip.mp4") << "an older clip";
    // Published a moment after the pid file is written.
    ASSERT_TRUE(waitFor([&] { return WEXITSTATUS(tool({"info", mDir + "/source.mp4", "--service", "existing"}).status) == 0; },
                        10000));

    const pid_t pid = spawn(TOOL_PATH, {"clip", mDir + "/source.mp4", "--from", "0", "--to", "9000", "-o",
                                         mDir + "/clip.mp4", "--service", "existing"},
                            true);
    ASSERT_TRUE(waitFor([&] { return readFile(mDir + "/stderr").find("10% written") != std::string::npos; }, 20000));
    ASSERT_EQ(kill(mService, SIGSTOP), 0);
    const ToolRun r = finish(pid);
    kill(mService, SIGCONT);
    EXPECT_EQ(WEXITSTATUS(r.status), 7) << r.err;
    size_t lines = 0;
    // Counts messages by their 14-character prefix and leaves out progress, which goes on with
    // "clip " to make 19 characters.
    for (size_t at = 0; (at = r.err.find("mediacapture: ", at)) != std::string::npos; at += 14) {
        if (r.err.compare(at, 19, "mediacapture: clip ") != 0) ++lines;
    }
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.err.find("made no progress"), std::string::npos) << r.err;
    // A close that waited its own bound would end with a second line.
    EXPECT_EQ(readFile(mDir + "/clip.mp4"), "an older clip");
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace
