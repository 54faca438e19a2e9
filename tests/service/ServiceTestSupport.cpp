/*
 * Runs the capture service inside a simulated process and lets a test wait for what it reports.
 * SetUp registers the service by name; a test then calls connect and prepare, and the reports
 * arrive through EventLog::notify, which stores them under a mutex and wakes the waiting test.
 * TearDown releases the sessions before it ends the process.
 */
#include "ServiceTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <binder/IServiceManager.h>

namespace android {
namespace test {

void EventLog::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    Report r;
    r.msg = msg;
    r.ext1 = ext1;
    r.ext2 = ext2;
    if (msg == CAPTURE_MSG_PREPARED && obj != nullptr && obj->dataSize() > 0) {
        // The Parcel is rewound and parsed before the lock is taken, so waiters are held up only
        // while the report is stored.
        obj->setDataPosition(0);
        r.hasInfo = r.info.readFromParcel(*obj) == OK;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mReports.push_back(r);
    mCond.notify_all();
}

// The search starts at the oldest report, so one that came before the call counts, and repeating a
// wait returns the same report. match runs with mLock held and must not call reports() or count().
bool EventLog::waitFor(const std::function<bool(const Report&)>& match, Report* out,
                       const char* what) {
    std::unique_lock<std::mutex> lock(mLock);
    size_t seen = 0;
    // Set once, so unrelated reports don't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
    for (;;) {
        for (; seen < mReports.size(); seen++) {
            if (match(mReports[seen])) {
                if (out != nullptr) *out = mReports[seen];
                return true;
            }
        }
        if (mCond.wait_until(lock, deadline) == std::cv_status::timeout) {
            ADD_FAILURE() << "no report: " << what;
            return false;
        }
    }
}

bool EventLog::waitForMsg(int msg, Report* out) {
    const std::string what = "msg " + std::to_string(msg);
    return waitFor([msg](const Report& r) { return r.msg == msg; }, out, what.c_str());
}

std::vector<Report> EventLog::reports() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mReports;
}

size_t EventLog::count(int msg) const {
    std::lock_guard<std::mutex> lock(mLock);
    size_t n = 0;
    for (const Report& r : mReports) n += r.msg == msg ? 1 : 0;
    return n;
}

void ServiceTest::SetUp() {
    mDriver = LoopbackDriver::get();
    ASSERT_NE(nullptr, mDriver.get());
    mProcess = mDriver->createProcess("mediacaptured");
    // Stays an error unless addService replaces it with OK.
    status_t status = UNKNOWN_ERROR;
    mDriver->runAs(mProcess, [&] {
        mService = new MediaCaptureService();
        status = defaultServiceManager()->addService(String16("media.mediacapture"), mService);
    });
    ASSERT_EQ(OK, status);
}

void ServiceTest::TearDown() {
    mDriver->waitIdle();
    if (mService != nullptr) mService->releaseAll();
    mDriver->waitIdle();
    mDriver->killProcess(mProcess);
    mDriver->waitIdle();
    // Dropped last, so this reference keeps the service object alive until its process has been
    // ended.
    mService.clear();
}

sp<MediaCapture> ServiceTest::connect(sp<EventLog>* events) {
    sp<MediaCapture> c = new MediaCapture();
    *events = new EventLog();
    c->setListener(*events);
    return c;
}

status_t ServiceTest::setSource(const sp<MediaCapture>& c, const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return UNKNOWN_ERROR;
    // The length, 2^40 bytes, is far more than a fixture holds and so covers the whole file.
    const status_t err = c->setDataSource(fd, 0, 1LL << 40);
    close(fd);
    return err;
}

bool ServiceTest::prepare(const sp<MediaCapture>& c, const sp<EventLog>& events,
                          const std::string& path, Report* prepared) {
    if (setSource(c, path) != OK || c->prepare() != OK) {
        ADD_FAILURE() << "cannot prepare " << path;
        return false;
    }
    Report r;
    // An error report also ends the wait, so a failed prepare shows at once instead of after the
    // deadline. Use a log without an earlier prepared or error report, which would match first.
    if (!events->waitFor([](const Report& r) {
            return r.msg == CAPTURE_MSG_PREPARED || r.msg == CAPTURE_MSG_ERROR;
        }, &r, "prepared")) {
        return false;
    }
    if (r.msg != CAPTURE_MSG_PREPARED) {
        ADD_FAILURE() << "prepare of " << path << " failed: " << r.ext1 << ", " << r.ext2;
        return false;
    }
    if (prepared != nullptr) *prepared = r;
    return true;
}

// Polls the count and adds no test failure on timeout, so the caller must check the result.
bool ServiceTest::waitForNoSessions() {
    const auto deadline = std::chrono::steady_clock::now() + kEventDeadline;
    while (mService->sessionCount() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace test
} // namespace android
