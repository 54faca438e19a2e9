/*
 * Delivers each log line to the live captures registered for its tag and then to stderr.
 * LogCapture objects add themselves to a global list on construction and leave it on destruction;
 * emit walks that list. One mutex covers the list, the captured lines and the write, so functions
 * here that take it must not call one another while holding it.
 */
#include "LogSink.h"

#include <log/log_capture.h>

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace android {

// Reaches LogCapture's private members for the sink.
struct LogCaptureAccess {
    static const std::string& tag(const LogCapture& capture) { return capture.mTag; }
    static std::vector<LogLine>& lines(LogCapture& capture) { return capture.mLines; }
};

namespace log_internal {

namespace {

// A plain pthread mutex: statically initialised and never destroyed, so
// logging works before main() and from destructors at exit.
pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;

// Guarded by gLock. Leaked on purpose, for the same reason as gLock.
std::vector<LogCapture*>& captures() {
    static std::vector<LogCapture*>* list = new std::vector<LogCapture*>();
    return *list;
}

class LockGuard {
public:
    LockGuard() { pthread_mutex_lock(&gLock); }
    ~LockGuard() { pthread_mutex_unlock(&gLock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

// Call with gLock held. A short write continues from the first unwritten byte; an error returns
// -errno even if part of the text already went out.
int writeAll_l(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(std::min<size_t>(done, INT_MAX));
}

}  // namespace

int emit(int priority, const std::string& tag, const std::string& message, const std::string& text) {
    LockGuard guard;
    for (LogCapture* capture : captures()) {
        if (LogCaptureAccess::tag(*capture) == tag) {
            LogCaptureAccess::lines(*capture).push_back(LogLine{priority, tag, message});
        }
    }
    // Empty text marks a line that the filter dropped; it has reached the captures by now.
    if (text.empty()) return 0;
    return writeAll_l(text);
}

}  // namespace log_internal

using log_internal::LockGuard;

LogCapture::LogCapture(const char* tag) : mTag(tag != nullptr ? tag : "") {
    LockGuard guard;
    log_internal::captures().push_back(this);
}

LogCapture::~LogCapture() {
    // Waits for an emit in progress, so no thread can still be appending to mLines once this
    // object is off the list.
    LockGuard guard;
    auto& list = log_internal::captures();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<LogLine> LogCapture::lines() const {
    LockGuard guard;
    // The returned copy is made before guard releases the lock.
    return mLines;
}

std::vector<std::string> LogCapture::messages() const {
    LockGuard guard;
    std::vector<std::string> result;
    result.reserve(mLines.size());
    for (const LogLine& line : mLines) result.push_back(line.message);
    return result;
}

void LogCapture::clear() {
    LockGuard guard;
    mLines.clear();
}

}  // namespace android
