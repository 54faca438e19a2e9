#include "StormHarness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

namespace android {
namespace robustness {

namespace {

// The storms make the transport refuse requests and the client object
// receive error events by the thousand, on purpose, and each is logged as
// an error. Unless the caller chose a filter, those two tags are left out,
// so that a failure's own output stands out. Set before main(), ahead of the
// first line logged, which is when the filter is read.
const bool kQuietStorm = [] {
    setenv("ANDROID_LOG_TAGS", "LoopbackDriver:F MediaCapture:F *:W", /*overwrite=*/0);
    return true;
}();

}  // namespace

// --- descriptors ---------------------------------------------------------------

ScopedFd::~ScopedFd() {
    if (mFd >= 0) close(mFd);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) close(mFd);
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

namespace {

std::string tmpDir() {
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

ScopedFd FdKit::memfd(size_t size, int seals, uint8_t fill) {
    ScopedFd fd(memfd_create("robustness", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_GE(fd.get(), 0) << "memfd_create: " << strerror(errno);
    if (fd.get() < 0) return fd;
    EXPECT_EQ(0, ftruncate(fd.get(), static_cast<off_t>(size))) << strerror(errno);
    // Only the first page is filled: the large sparse one stays sparse.
    std::vector<uint8_t> bytes(size < 4096 ? size : 4096, fill);
    if (!bytes.empty()) {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  pwrite(fd.get(), bytes.data(), bytes.size(), 0));
    }
    if (seals != 0) {
        EXPECT_EQ(0, fcntl(fd.get(), F_ADD_SEALS, seals)) << strerror(errno);
    }
    return fd;
}

FdKit::FdKit() {
    constexpr int kShrink = F_SEAL_SHRINK | F_SEAL_GROW;
    ScopedFd sealed = memfd(8192, kShrink, 0x5a);
    const int sealedFd = sealed.get();
    mOpen.push_back(std::move(sealed));
    ScopedFd unsealed = memfd(kUnsealedSize, 0, 0x11);
    mUnsealed = unsealed.get();
    mOpen.push_back(std::move(unsealed));
    mOpen.push_back(memfd(12288, kShrink | F_SEAL_WRITE, 0x22));             // no writes at all
    mOpen.push_back(memfd(4096, kShrink | F_SEAL_FUTURE_WRITE, 0x33));       // no new writers
    mOpen.push_back(memfd(0, kShrink, 0));                                   // empty
    mOpen.push_back(memfd(size_t(64) << 20, kShrink | F_SEAL_SEAL, 0x44));   // large, sparse
    // The sealed memfd again, opened for reading only: it cannot be mapped
    // for writing whatever its seals say.
    const std::string self = "/proc/self/fd/" + std::to_string(sealedFd);
    mOpen.emplace_back(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    mOpen.emplace_back(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipeFds[2] = {-1, -1};
    EXPECT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    mOpen.emplace_back(pipeFds[0]);
    mOpen.emplace_back(pipeFds[1]);
    int sockets[2] = {-1, -1};
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets));
    mOpen.emplace_back(sockets[0]);
    mOpen.emplace_back(sockets[1]);
    mOpen.emplace_back(::open(tmpDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A descriptor that names a file without opening it: it can be copied
    // and fstat'ed, not read or mapped.
    mOpen.emplace_back(::open(self.c_str(), O_PATH | O_CLOEXEC));
    // A regular file, which cannot carry seals.
    std::string path = tmpDir() + "/mc-robustness-XXXXXX";
    ScopedFd file(mkostemp(&path[0], O_CLOEXEC));
    EXPECT_GE(file.get(), 0) << path << ": " << strerror(errno);
    if (file.get() >= 0) {
        unlink(path.c_str());
        EXPECT_EQ(0, ftruncate(file.get(), 8192));
        mOpen.push_back(std::move(file));
    }
    for (const ScopedFd& fd : mOpen) EXPECT_GE(fd.get(), 0);

    // No descriptor at or past the soft limit can ever be open.
    struct rlimit limit;
    EXPECT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t first = limit.rlim_cur < static_cast<rlim_t>(INT_MAX - 2) ? limit.rlim_cur
                                                                            : INT_MAX - 2;
    mClosed = {static_cast<int>(first), static_cast<int>(first) + 1, INT_MAX};
}

std::vector<int> FdKit::open() const {
    std::vector<int> fds;
    for (const ScopedFd& fd : mOpen) {
        if (fd.get() >= 0) fds.push_back(fd.get());
    }
    return fds;
}

int openFdCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') count++;
    }
    closedir(dir);
    return count;
}

// --- objects ---------------------------------------------------------------------

void LeakTracker::track(const sp<IBinder>& object, const char* label) {
    std::lock_guard<std::mutex> lock(mLock);
    mObjects.emplace_back(object, label);
}

size_t LeakTracker::size() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mObjects.size();
}

size_t LeakTracker::survivors(std::vector<std::string>* firstLabels) const {
    constexpr size_t kLabels = 5;
    std::vector<std::pair<wp<IBinder>, const char*>> objects;
    {
        std::lock_guard<std::mutex> lock(mLock);
        objects = mObjects;
    }
    size_t alive = 0;
    for (const auto& entry : objects) {
        // The promoted reference goes at the end of this statement, after the
        // other holders: never the last one while anything still keeps it.
        if (entry.first.promote() == nullptr) continue;
        if (alive++ < kLabels && firstLabels != nullptr) firstLabels->push_back(entry.second);
    }
    return alive;
}

namespace {

// What each open descriptor of this process is, for a failure's message.
std::string openFdNames() {
    std::string names;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return names;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        names += std::string(e->d_name) + " -> " + target + "; ";
    }
    closedir(dir);
    return names;
}

} // namespace

void expectNothingLeft(const LeakTracker& tracker, int fdsBefore) {
    std::vector<std::string> alive;
    EXPECT_EQ(0u, tracker.survivors(&alive))
            << "objects still alive, among them " << ::testing::PrintToString(alive);
    // A descriptor of the last replies may still be on its way to being
    // closed by a binder thread: one that is left open stays so.
    for (int i = 0; i < 2000 && openFdCount() != fdsBefore; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(fdsBefore, openFdCount()) << "descriptors were left open: " << openFdNames();
}

// --- processes -------------------------------------------------------------------

namespace {

const char kHandOffName[] = "robustness.handoff";

// Takes over every name a test is done with; never destroyed.
const sp<IBinder>& placeholder() {
    static const sp<IBinder>* const object = new sp<IBinder>(new BBinder());
    return *object;
}

}  // namespace

sp<LoopbackDriver> loopback() {
    ProcessState::self();
    const sp<LoopbackDriver> driver = LoopbackDriver::get();
    EXPECT_NE(nullptr, driver.get()) << "the process's binder driver is not the loopback";
    return driver;
}

void runIn(int process, const std::function<void()>& fn) {
    const sp<LoopbackDriver> driver = loopback();
    ASSERT_NE(nullptr, driver.get());
    ASSERT_EQ(OK, driver->runAs(process, fn)) << "process " << process;
}

void publish(int process, const char* name, const sp<IBinder>& object) {
    status_t added = UNKNOWN_ERROR;
    runIn(process, [&] { added = defaultServiceManager()->addService(String16(name), object); });
    EXPECT_EQ(OK, added) << name;
}

sp<IBinder> handOver(int from, int to, const sp<IBinder>& object) {
    publish(from, kHandOffName, object);
    sp<IBinder> received;
    runIn(to, [&] { received = defaultServiceManager()->checkService(String16(kHandOffName)); });
    EXPECT_NE(nullptr, received.get());
    publish(0, kHandOffName, placeholder());
    return received;
}

size_t retireAllNames() {
    const sp<IServiceManager> sm = defaultServiceManager();
    const std::vector<String16> names = sm->listServices();
    for (const String16& name : names) {
        EXPECT_EQ(OK, sm->addService(name, placeholder()));
    }
    return names.size();
}

// --- hangs -----------------------------------------------------------------------

Watchdog::Watchdog(std::chrono::seconds limit) : mLimit(limit) {
    mThread = std::thread([this] { watch(); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mLock);
        mStopped = true;
    }
    mStop.notify_all();
    mThread.join();
}

void Watchdog::note(const char* what, uint64_t index, uint64_t seed) {
    mWhat.store(what);
    mIndex.store(index);
    mSeed.store(seed);
    mProgress.fetch_add(1);
}

void Watchdog::watch() {
    std::unique_lock<std::mutex> lock(mLock);
    uint64_t seen = mProgress.load();
    while (!mStopped) {
        if (mStop.wait_for(lock, mLimit, [this] { return mStopped; })) return;
        const uint64_t now = mProgress.load();
        if (now == seen) {
            fprintf(stderr,
                    "robustness: no progress for %lld s in %s, item %llu (seed 0x%016llx): "
                    "a call did not return\n",
                    static_cast<long long>(mLimit.count()), mWhat.load(),
                    static_cast<unsigned long long>(mIndex.load()),
                    static_cast<unsigned long long>(mSeed.load()));
            fflush(stderr);
            abort();
        }
        seen = now;
    }
}

}  // namespace robustness
}  // namespace android
