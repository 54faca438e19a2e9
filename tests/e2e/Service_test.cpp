// The service among many clients: clients killed at every stage of a
// capture leave it serving, with their descriptors closed; eight clients
// capturing at once each get exactly their window; a caller of another
// user is refused. And the tool's embedded default: with nothing published it
// starts a service of its own and stops it at exit, also on Ctrl-C.

#include <dirent.h>
#include <grp.h>
#include <limits.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "E2eHarness.h"

namespace e2e {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Waits until `count` returns at most `limit`; the last count.
int settle(const std::function<int()>& count, int limit, milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    int n = count();
    while (n > limit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        n = count();
    }
    return n;
}

// Clients killed while they prepare, while the capture runs, and once it
// has written its first bytes: the service stays up, lets go of every
// descriptor they gave it, and serves the next client as before.
TEST_F(ServiceTest, KilledClientsLeaveTheServiceWell) {
    const Source& s = src("h264.mp4");
    const int64_t from = 200, to = s.durationMs - 200;
    const std::vector<std::string> window = {"--from", std::to_string(from), "--to", std::to_string(to)};
    RunResult first = tool(std::vector<std::string>{"clip", s.path, "-o", mScratch->file("first.mp4")} + window);
    ASSERT_EQ(first.exitCode, kExitOk) << first.describe();
    // What the service holds between clients, once the first one's
    // connections have had time to close.
    std::this_thread::sleep_for(milliseconds(200));
    const int baseline = service().openFds();

    const int delaysUs[] = {0, 1000, 3000, 6000, 10000, 20000, 40000, 80000};
    for (int delayUs : delaysUs) {
        const std::string out = mScratch->file("killed-" + std::to_string(delayUs) + ".mkv");
        Child c = Child::spawn(toolArgv(std::vector<std::string>{"clip", s.path, "-o", out} + window +
                                        std::vector<std::string>{"--service", "existing"}),
                               mScratch->path(), serviceOptions(service()));
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        c.signal(SIGKILL);
        c.wait(10000);
        ASSERT_TRUE(service().alive()) << "after a client killed at " << delayUs << " us:\n" << service().log();
    }
    // Killed as soon as the output has its first bytes: inside the capture.
    for (int i = 0; i < 3; i++) {
        const std::string out = mScratch->file("midway-" + std::to_string(i) + ".mp4");
        Child c = Child::spawn(toolArgv(std::vector<std::string>{"clip", s.path, "-o", out} + window +
                                        std::vector<std::string>{"--service", "existing"}),
                               mScratch->path(), serviceOptions(service()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fileSize(out) <= 0 && c.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        c.signal(SIGKILL);
        c.wait(10000);
        ASSERT_TRUE(service().alive()) << "after a client killed mid-capture:\n" << service().log();
    }

    const int after = settle([&] { return service().openFds(); }, baseline, milliseconds(3000));
    EXPECT_LE(after, baseline) << "the service holds " << after << " descriptors, " << baseline
                               << " before the clients were killed:\n" << service().fdListing();

    const std::string again = mScratch->file("again.mp4");
    RunResult r = tool(std::vector<std::string>{"clip", s.path, "-o", again} + window);
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_TRUE(clipIsWindow(again, s, from, to));
}

// Eight clients at once, clips of several sources into both containers:
// each gets exactly its window.
TEST_F(ServiceTest, EightClientsAtOnce) {
    struct Job {
        std::string source;
        int64_t from, to;
        std::string ext;
    };
    const std::vector<Job> jobs = {
        {"h264.mp4", 0, 3000, "mp4"},   {"h264.mp4", 500, 2500, "mkv"},  {"h264.mkv", 100, 2900, "mp4"},
        {"h264.mkv", 990, 1990, "mkv"}, {"vp9.webm", 0, 2000, "mkv"},    {"vp9.webm", 1200, 2800, "mp4"},
        {"vp8.webm", 300, 2700, "mkv"}, {"vp8.webm", 1000, 3000, "mkv"},
    };
    std::vector<Child> children;
    std::vector<std::string> outs;
    for (size_t i = 0; i < jobs.size(); i++) {
        outs.push_back(mScratch->file("together" + std::to_string(i) + "." + jobs[i].ext));
        children.push_back(Child::spawn(toolArgv({"clip", src(jobs[i].source).path, "-o", outs[i], "--from",
                                                  std::to_string(jobs[i].from), "--to", std::to_string(jobs[i].to),
                                                  "--service", "existing"}),
                                        mScratch->path(), serviceOptions(service())));
    }
    for (size_t i = 0; i < jobs.size(); i++) {
        SCOPED_TRACE("client " + std::to_string(i) + " (" + jobs[i].source + ")");
        RunResult r = children[i].wait(60000);
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        EXPECT_TRUE(clipIsWindow(outs[i], src(jobs[i].source), jobs[i].from, jobs[i].to));
    }

    // Frames too: eight grabs at once, each the frame on screen.
    const Source& s = src("h264.mp4");
    children.clear();
    std::vector<int64_t> times;
    for (int i = 0; i < 8; i++) {
        times.push_back(130 + 410 * i);
        children.push_back(Child::spawn(
                toolArgv({"frame", s.path, "--at", std::to_string(times.back()), "-o",
                          mScratch->file("f" + std::to_string(i) + ".png"), "--service", "existing"}),
                mScratch->path(), serviceOptions(service())));
    }
    for (int i = 0; i < 8; i++) {
        RunResult r = children[size_t(i)].wait(60000);
        ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
        EXPECT_TRUE(pngIsFrame(mScratch->file("f" + std::to_string(i) + ".png"), s,
                               s.frameOnScreenAt(times[size_t(i)])));
    }
}

// The service killed while the tool waits on it, at several points of a
// frame grab and a clip once the tool's capture holds the source: the tool
// says so and exits 7 (or finishes, when it was quicker), and leaves no
// output behind. (A service that dies between the tool's finding it
// published and its capture being made costs the tool its 30 s guard,
// e2e-findings 3: the kill waits until the service has the source open, so
// that moment is not what this test measures.)
TEST_F(E2eTest, ServiceKilledUnderTheTool) {
    const Source& s = src("h264.mp4");
    char real[PATH_MAX] = {};
    const std::string opened = realpath(s.path.c_str(), real) != nullptr ? real : s.path;
    int died = 0;
    const int delaysUs[] = {0, 3000, 10000, 25000};
    for (const char* command : {"frame", "clip"}) {
        for (int delayUs : delaysUs) {
            SCOPED_TRACE(std::string(command) + ", service killed " + std::to_string(delayUs) +
                         " us after the tool connected");
            ServiceProcess service;
            std::string error;
            ASSERT_TRUE(service.start(&error)) << error;
            const bool frame = std::string(command) == "frame";
            const std::string out = mScratch->file(frame ? "killed.png" : "killed.mp4");
            std::vector<std::string> args = frame ? std::vector<std::string>{"frame", s.path, "--at", "3900", "-o", out}
                                                  : std::vector<std::string>{"clip", s.path, "--from", "0", "--to",
                                                                             "3900", "-o", out};
            args.insert(args.end(), {"--service", "existing"});
            Child c = Child::spawn(toolArgv(args), mScratch->path(), serviceOptions(service));
            // In session once the service has the source open.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (c.running() && service.fdListing().find(opened) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            kill(service.pid(), SIGKILL);
            RunResult r = c.wait(45000);
            ASSERT_FALSE(r.timedOut) << "the tool hung when its service died";
            if (r.exitCode == kExitOk) continue;
            died++;
            EXPECT_EQ(r.exitCode, kExitService) << r.describe();
            EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << r.err;
            EXPECT_FALSE(fileExists(out)) << out << " left behind";
        }
    }
    EXPECT_GT(died, 0) << "the tool always finished before its service was killed";
}

// Between fork and exec: become user and group 65534, keeping only the
// right to pass file permissions (so the tool can reach the publication
// directory and the files of the test, which belong to root), in the
// ambient set so that it survives exec. The service then sees a caller of
// another user through the kernel's peer credentials.
int becomeNobody(void*) {
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return 1;
    if (setgroups(0, nullptr) != 0) return 2;
    if (setresgid(65534, 65534, 65534) != 0) return 3;
    if (setresuid(65534, 65534, 65534) != 0) return 4;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    const uint32_t caps = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = caps;
    data[0].permitted = caps;
    data[0].inheritable = caps;
    if (syscall(SYS_capset, &header, data) != 0) return 5;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_OVERRIDE, 0, 0) != 0) return 6;
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0) return 7;
    return 0;
}

// A publication directory of user 65534 that reaches the running service:
// the transport takes only a directory of the caller's own user, so the
// service's entries (its published name, its socket, their lock files) are
// hard links to the same files, locks and socket there.
bool nobodysWayToTheService(const std::string& serviceDir, const std::string& dir, std::string* why) {
    if (chown(dir.c_str(), 65534, 65534) != 0 || chmod(dir.c_str(), 0700) != 0) {
        *why = "cannot give " + dir + " to user 65534";
        return false;
    }
    DIR* d = opendir(serviceDir.c_str());
    if (d == nullptr) {
        *why = "cannot list " + serviceDir;
        return false;
    }
    int linked = 0;
    while (struct dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (link((serviceDir + "/" + name).c_str(), (dir + "/" + name).c_str()) == 0) linked++;
    }
    closedir(d);
    if (linked == 0) *why = "nothing to link in " + serviceDir;
    return linked > 0;
}

TEST_F(ServiceTest, CallerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    const Source& s = src("h264.mp4");
    const std::string png = mScratch->file("nobody.png");
    ScratchDir nobodyDir("mc-e2e-nobody");
    std::string why;
    ASSERT_TRUE(nobodysWayToTheService(service().dir(), nobodyDir.path(), &why)) << why;

    SpawnOptions nobody;
    nobody.env = {"BINDER_SERVICE_DIR=" + nobodyDir.path(), "MEDIACAPTURED=" + servicePath()};
    nobody.beforeExec = becomeNobody;
    const size_t logBefore = service().log().size();
    RunResult r = run(toolArgv({"frame", s.path, "--at", "1000", "-o", png, "--service", "existing"}),
                      mScratch->path(), nobody, 30000);
    ASSERT_NE(r.exitCode, 125) << "could not switch to user 65534";
    const std::string serviceSaid = service().log().substr(logBefore);
    // The tool reached the service: its directory was taken and the
    // service was found there; only then did the service refuse.
    ASSERT_EQ(r.err.find("refusing the service directory"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, kExitService) << r.describe() << "\nthe service logged:\n" << serviceSaid;
    EXPECT_NE(serviceSaid.find("65534"), std::string::npos) << "the service logged no refusal of uid 65534:\n"
                                                            << serviceSaid;
    EXPECT_LE(fileSize(png), 0) << "a frame was written for another user";
    ASSERT_TRUE(service().alive());

    // The same request from the service's own user.
    RunResult own = tool({"frame", s.path, "--at", "1000", "-o", png});
    ASSERT_EQ(own.exitCode, kExitOk) << own.describe();
    EXPECT_TRUE(pngIsFrame(png, s, s.frameOnScreenAt(1000)));
}

// --- the tool's own service ------------------------------------------------------

std::string exeOf(pid_t pid) {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
}

// Processes whose parent is `parent` and whose executable is the service.
std::vector<pid_t> servicesUnder(pid_t parent) {
    char real[PATH_MAX] = {};
    const std::string service = realpath(servicePath().c_str(), real) != nullptr ? real : servicePath();
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    if (d == nullptr) return out;
    while (struct dirent* e = readdir(d)) {
        const pid_t pid = pid_t(atoi(e->d_name));
        if (pid <= 0 || isOwnChild(pid)) continue;
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        // "pid (comm) S ppid ..."
        const char state = stat[close + 2];
        const pid_t ppid = pid_t(atoi(stat.c_str() + close + 4));
        if (ppid != parent) continue;
        if (state == 'Z') {
            // A service its tool did not wait for, handed to us: reap it.
            waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        if (exeOf(pid) == service) out.push_back(pid);
    }
    closedir(d);
    return out;
}

class EmbeddedServiceTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        // Services the tools leave behind become children of this process,
        // where they can be found.
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        mPublication = std::make_unique<ScratchDir>("mc-e2e-empty");
    }
    void TearDown() override {
        // Whatever the test did, no service of a tool may outlive it.
        std::vector<pid_t> left;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        do {
            left = servicesUnder(getpid());
            if (!left.empty()) std::this_thread::sleep_for(milliseconds(20));
        } while (!left.empty() && std::chrono::steady_clock::now() < deadline);
        for (pid_t pid : left) {
            ADD_FAILURE() << "a service started by the tool is still running (pid " << pid << ")";
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::unique_ptr<ScratchDir> mPublication;
};

TEST_F(EmbeddedServiceTest, ToolStartsItsOwnServiceAndStopsIt) {
    const Source& s = src("h264.mp4");
    const std::string png = mScratch->file("own.png");
    RunResult r = toolEmbedded(mPublication->path(), {"frame", s.path, "--at", "1000", "-o", png});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_TRUE(pngIsFrame(png, s, s.frameOnScreenAt(1000)));

    const std::string clip = mScratch->file("own.mkv");
    r = toolEmbedded(mPublication->path(), {"clip", s.path, "--from", "1000", "--to", "2000", "-o", clip});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_TRUE(clipIsWindow(clip, s, 1000, 2000));

    r = toolEmbedded(mPublication->path(), {"info", s.path});
    ASSERT_EQ(r.exitCode, kExitOk) << r.describe();
    EXPECT_FALSE(r.out.empty());
}

// Ctrl-C while the tool's own service runs: the tool stops it.
TEST_F(EmbeddedServiceTest, CtrlCStopsTheToolsService) {
    const Source& s = src("h264.mp4");
    int interrupted = 0;
    for (int attempt = 0; attempt < 5 && interrupted == 0; attempt++) {
        SpawnOptions options;
        options.env = {"BINDER_SERVICE_DIR=" + mPublication->path(), "MEDIACAPTURED=" + servicePath()};
        Child c = Child::spawn(toolArgv({"clip", s.path, "--from", "0", "--to", "3900", "-o",
                                         mScratch->file("ctrlc.mp4")}),
                               mScratch->path(), options);
        std::vector<pid_t> services;
        while (c.running() && services.empty()) services = servicesUnder(c.pid());
        if (services.empty()) continue;  // done before its service was seen: again
        c.signal(SIGINT);
        RunResult r = c.wait(10000);
        EXPECT_FALSE(r.timedOut) << "the tool did not end on SIGINT";
        interrupted++;
        for (pid_t pid : services) {
            bool gone = false;
            for (int i = 0; i < 150 && !gone; i++) {
                servicesUnder(getpid());  // reaps it once handed to us
                gone = kill(pid, 0) != 0;
                if (!gone) std::this_thread::sleep_for(milliseconds(20));
            }
            EXPECT_TRUE(gone) << "the tool's service (pid " << pid << ") outlived its Ctrl-C";
        }
    }
    EXPECT_GT(interrupted, 0) << "the tool never ran long enough with its service to be interrupted";
}

TEST_F(EmbeddedServiceTest, NoServiceToBeHad) {
    const Source& s = src("h264.mp4");
    const std::string png = mScratch->file("none.png");
    // Only a running service will do, and none is published.
    RunResult r = toolEmbedded(mPublication->path(),
                               {"frame", s.path, "--at", "1000", "-o", png, "--service", "existing"}, {}, 30000);
    EXPECT_EQ(r.exitCode, kExitService) << r.describe();
    EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << r.err;
    // The service to start does not exist.
    SpawnOptions missing;
    missing.env = {"MEDIACAPTURED=" + mScratch->file("no-such-mediacaptured")};
    r = toolEmbedded(mPublication->path(), {"frame", s.path, "--at", "1000", "-o", png}, missing, 30000);
    EXPECT_EQ(r.exitCode, kExitService) << r.describe();
    EXPECT_NE(r.err.find("mediacapture"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace e2e
