// The mediacaptured program: its command line, its publication through the
// transport between processes (served to a client in this process), its
// refusal to publish a second time, and its exit on SIGTERM and SIGINT:
// with its files gone from the publication directory, its captures'
// output complete, and in time even behind a client that reads nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "ChildProcess.h"
#include "MediaFixtures.h"
#include "ServiceTestSupport.h"

namespace android {
namespace {

// The private publication directory, named before any binder call.
test::ServiceDir& serviceDir() {
    static test::ServiceDir dir;
    return dir;
}
const bool kDirChosen = (serviceDir(), true);

bool published() {
    return defaultServiceManager()->checkService(String16("media.mediacapture")) != nullptr;
}

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::set<std::string> filesIn(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// The files in the publication directory that `before` did not hold.
std::set<std::string> filesSince(const std::set<std::string>& before) {
    std::set<std::string> added;
    for (const std::string& name : filesIn(serviceDir().path())) {
        if (before.count(name) == 0) added.insert(name);
    }
    return added;
}

std::set<std::string> stillThere(const std::set<std::string>& names) {
    std::set<std::string> left;
    for (const std::string& name : filesIn(serviceDir().path())) {
        if (names.count(name) != 0) left.insert(name);
    }
    return left;
}

std::string joined(const std::set<std::string>& names) {
    std::string all;
    for (const std::string& name : names) all += name + " ";
    return all;
}

// A source long enough that a capture of it reports progress about a
// thousand times and writes more than a pipe holds.
std::string longSource() {
    return test::makeFixture("long.mp4",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi",
                              "-i", "sine=frequency=440:sample_rate=44100", "-t", "60", "-c:v",
                              "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
                              "-c:a", "aac", "-b:a", "32k"});
}

// The number of video frames ffprobe decodes from `path`; -1 when it
// cannot read the file.
long decodedFrames(const std::string& path) {
    std::string out;
    if (!test::runCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path},
                          &out)) {
        return -1;
    }
    return out.empty() ? -1 : strtol(out.c_str(), nullptr, 10);
}

// mediacaptured started and published, with the files it added to the
// publication directory.
struct Daemon {
    std::unique_ptr<test::ChildProcess> process;
    std::set<std::string> files;
};

void startDaemon(Daemon* d) {
    ASSERT_FALSE(published());  // also starts this process's transport, whose files stay
    const std::set<std::string> before = filesIn(serviceDir().path());
    d->process = std::make_unique<test::ChildProcess>(MEDIACAPTURED, std::vector<std::string>{});
    ASSERT_GT(d->process->pid(), 0) << d->process->error();
    ASSERT_TRUE(waitUntil(published));
    d->files = filesSince(before);
    ASSERT_FALSE(d->files.empty());
}

// After a signal: waits the 5 s the daemon has to be gone, exited with 0
// and its files removed.
void expectOrderlyEnd(Daemon* d) {
    int status = 0;
    ASSERT_TRUE(d->process->wait(5000, &status)) << "still running 5 s after the signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::describeWaitStatus(status);
    EXPECT_EQ("", joined(stillThere(d->files))) << "left in the publication directory";
}

TEST(MediacapturedTest, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* output;  // part of what it prints on stdout
    } cases[] = {
            {{"--version"}, 0, "mediacaptured 0.1"},
            {{"--help"}, 0, "BINDER_SERVICE_DIR"},
            {{"--bogus"}, 2, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0]);
        test::ChildProcess child(MEDIACAPTURED, k.args);
        ASSERT_GT(child.pid(), 0) << child.error();
        std::string all, line;
        while (child.readLine(&line, 5000)) all += line + "\n";
        int status = 0;
        ASSERT_TRUE(child.wait(5000, &status));
        EXPECT_EQ(k.status, WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                << test::describeWaitStatus(status);
        EXPECT_NE(std::string::npos, all.find(k.output)) << all;
    }
}

TEST(MediacapturedTest, PublishesServesAndEndsOnASignal) {
    ProcessState::self()->startThreadPool();
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // A descriptor the starter leaves open: the daemon lets it go, so
        // the starter is not tied to the daemon's life through it.
        int leftOpen[2];
        ASSERT_EQ(0, pipe(leftOpen));
        test::ChildProcess daemon(MEDIACAPTURED, {});
        close(leftOpen[1]);
        ASSERT_GT(daemon.pid(), 0) << daemon.error();
        ASSERT_TRUE(waitUntil(published));
        pollfd ready{leftOpen[0], POLLIN, 0};
        char byte;
        ASSERT_EQ(1, poll(&ready, 1, 5000)) << "the daemon keeps the starter's descriptor";
        EXPECT_EQ(0, read(leftOpen[0], &byte, 1));  // end of file: nobody holds the writing end
        close(leftOpen[0]);

        // A second one finds the name taken and gives up.
        test::ChildProcess second(MEDIACAPTURED, {});
        int status = 0;
        ASSERT_TRUE(second.wait(10000, &status));
        EXPECT_EQ(1, WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                << test::describeWaitStatus(status);

        // It serves: the description of a source.
        {
            sp<MediaCapture> c = new MediaCapture();
            sp<test::EventLog> events = new test::EventLog();
            c->setListener(events);
            const int fd = open(test::h264Mp4().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(OK, c->setDataSource(fd, 0, 1LL << 40));
            close(fd);
            ASSERT_EQ(OK, c->prepare());
            test::Report r;
            ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_PREPARED, &r));
            EXPECT_TRUE(r.hasInfo);
            EXPECT_EQ(2u, r.info.streams.size());
            c->disconnect();
        }

        ASSERT_EQ(0, kill(daemon.pid(), sig));
        ASSERT_TRUE(daemon.wait(10000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << test::describeWaitStatus(status);
        EXPECT_TRUE(waitUntil([] { return !published(); }));
    }
}

TEST(MediacapturedTest, ASignalWithNoClientsLeavesNoFiles) {
    ProcessState::self()->startThreadPool();
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Daemon d;
        startDaemon(&d);
        ASSERT_EQ(0, kill(d.process->pid(), sig));
        expectOrderlyEnd(&d);
    }
}

// A capture into a pipe that nobody reads yet is under way when the
// signal comes: once the pipe is read, what it yields is a complete file.
// Should nobody ever read it, the capture cannot finish, and the service
// leaves anyway, in time and without its files.
TEST(MediacapturedTest, ASignalFinishesTheCaptureInProgress) {
    ProcessState::self()->startThreadPool();
    const std::string source = longSource();
    ASSERT_FALSE(source.empty());
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read ? "the pipe is read" : "nobody reads the pipe");
        Daemon d;
        startDaemon(&d);
        sp<MediaCapture> c = new MediaCapture();
        sp<test::EventLog> events = new test::EventLog();
        c->setListener(events);
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(OK, c->setDataSource(fd, 0, 1LL << 40));
        close(fd);
        ASSERT_EQ(OK, c->prepare());
        ASSERT_TRUE(events->waitForMsg(CAPTURE_MSG_PREPARED));
        int pipeFds[2];
        ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
        ASSERT_GT(fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 0);  // full after the first writes
        ASSERT_EQ(OK, c->setOutputFile(pipeFds[1]));
        ASSERT_EQ(OK, c->setParameter(CAPTURE_PARAM_OUTPUT_FORMAT, CAPTURE_OUTPUT_FORMAT_MATROSKA));
        ASSERT_EQ(OK, c->setStartEndTime(0, 60000));
        ASSERT_EQ(OK, c->startCapture());
        // Under way, and held up: the pipe has no room left (our own
        // writing end, kept open until then, says so).
        ASSERT_TRUE(waitUntil([&] {
            pollfd room{pipeFds[1], POLLOUT, 0};
            return poll(&room, 1, 0) == 0;
        }));
        close(pipeFds[1]);

        ASSERT_EQ(0, kill(d.process->pid(), SIGTERM));
        if (read) {
            std::string bytes;
            char buf[65536];
            for (;;) {
                pollfd in{pipeFds[0], POLLIN, 0};
                ASSERT_EQ(1, poll(&in, 1, 5000)) << "the output was never finished";
                const ssize_t n = ::read(pipeFds[0], buf, sizeof(buf));
                ASSERT_GE(n, 0);
                if (n == 0) break;
                bytes.append(buf, size_t(n));
            }
            const std::string out = test::scratchPath("signalled.mkv");
            ASSERT_TRUE(test::writeFile(out, bytes));
            EXPECT_GT(decodedFrames(out), 0) << out;
        }
        expectOrderlyEnd(&d);
        close(pipeFds[0]);
        c->disconnect();
    }
}

// A client process that stops reading its events in the middle of a
// capture holds up neither the capture's file nor the service's end.
TEST(MediacapturedTest, ASignalEndsTheServiceBehindAClientThatReadsNothing) {
    ProcessState::self()->startThreadPool();
    const std::string source = longSource();
    ASSERT_FALSE(source.empty());
    Daemon d;
    startDaemon(&d);
    // Several captures, so that their events fill what the transport's
    // sockets hold for the client many times over.
    constexpr int kCaptures = 8;
    const std::string out = test::scratchPath("stalled.mp4");
    test::ChildProcess client(STALLED_CLIENT, {source, out, std::to_string(kCaptures)});
    ASSERT_GT(client.pid(), 0) << client.error();
    std::string line;
    ASSERT_TRUE(client.readLine(&line, 20000));
    ASSERT_EQ("capturing", line);
    // The captures do not wait for the client: each file is finished (an
    // MP4 is readable only once it is) while the events pile up unsent.
    std::vector<std::string> outputs;
    for (int i = 0; i < kCaptures; i++) outputs.push_back(out + "." + std::to_string(i));
    size_t finished = 0;
    EXPECT_TRUE(waitUntil([&] {
        while (finished < outputs.size() && decodedFrames(outputs[finished]) > 0) finished++;
        return finished == outputs.size();
    })) << finished << " of " << kCaptures << " captures finished";

    ASSERT_EQ(0, kill(d.process->pid(), SIGTERM));
    expectOrderlyEnd(&d);
    client.kill();
}

} // namespace
} // namespace android
