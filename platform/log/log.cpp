// Formatting of logcat "threadtime" lines and the public C entry points.
#include <log/log.h>

#include "LogSink.h"
#include "LogTagFilter.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

using android::log_internal::emit;
using android::log_internal::processFilter;

// The longest message the platform's logger carries in one entry.
constexpr size_t kMaxMessage = 4068;

// Indexed directly by priority, from VERBOSE (2) giving V to FATAL (7) giving F, so callers must
// have passed validPriority or use a constant in that range.
char priorityLetter(int priority) {
    static const char kLetters[] = "??VDIWEF";
    return kLetters[priority];
}

// "MM-DD HH:MM:SS.mmm  PID  TID P TAG: ", pid and tid right-aligned in five
// columns as logcat prints them.
std::string linePrefix(int priority, const std::string& tag) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char head[64];
    snprintf(head, sizeof(head), "%02d-%02d %02d:%02d:%02d.%03ld %5d %5d %c ", local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000L,
             static_cast<int>(getpid()), static_cast<int>(syscall(SYS_gettid)),
             priorityLetter(priority));
    std::string prefix(head);
    prefix += tag;
    prefix += ": ";
    return prefix;
}

// Every line of the message gets its own prefix, as logcat shows it; the
// whole text then goes out in one write.
std::string formatText(int priority, const std::string& tag, const std::string& message) {
    // Built once, so all lines of one message share the same timestamp.
    const std::string prefix = linePrefix(priority, tag);
    std::string text;
    text.reserve(prefix.size() + message.size() + 1);
    size_t start = 0;
    for (;;) {
        // "a\n\nb" yields three prefixed lines, the middle one blank after its prefix. An empty
        // message still yields one line.
        size_t end = message.find('\n', start);
        text += prefix;
        text.append(message, start, end == std::string::npos ? std::string::npos : end - start);
        text += '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

bool validPriority(int priority) {
    // Leaves out SILENT, which is a filter level only, as well as UNKNOWN and DEFAULT.
    return priority >= ANDROID_LOG_VERBOSE && priority <= ANDROID_LOG_FATAL;
}

int logMessage(int priority, const char* tagOrNull, std::string message, bool force) {
    // The cut comes before trailing newlines are stripped, so newlines count towards the 4068
    // bytes.
    if (message.size() > kMaxMessage) message.resize(kMaxMessage);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    const std::string tag(tagOrNull != nullptr ? tagOrNull : "");
    std::string text;
    // SILENT ranks above FATAL, so a tag set to it loses even FATAL lines unless force is set. A
    // dropped line keeps text empty but still goes to emit, because captures ignore the filter.
    if (force || priority >= processFilter().minPriority(tag.c_str())) {
        text = formatText(priority, tag, message);
    }
    return emit(priority, tag, message, text);
}

std::string formatMessage(const char* fmt, va_list ap) {
    char buffer[kMaxMessage + 1];
    // vsnprintf returns the length the full message would have had, not what it stored: for 5000
    // characters n is 5000 while the buffer holds 4068 and a terminator. The length is therefore
    // clamped below.
    int n = vsnprintf(buffer, sizeof(buffer), fmt, ap);
    // A formatting error gives an empty message, which is still logged as a line with only its
    // prefix.
    if (n < 0) return std::string();
    size_t length = static_cast<size_t>(n);
    return std::string(buffer, length < kMaxMessage ? length : kMaxMessage);
}

}  // namespace

extern "C" int __android_log_write(int prio, const char* tag, const char* text) {
    if (!validPriority(prio) || text == nullptr) return -EINVAL;
    return logMessage(prio, tag, text, false);
}

// Consumes ap; calling va_end remains the caller's job.
extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap) {
    if (!validPriority(prio) || fmt == nullptr) return -EINVAL;
    return logMessage(prio, tag, formatMessage(fmt, ap), false);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    // Checked before va_start, so the early return leaves no argument list open.
    if (!validPriority(prio) || fmt == nullptr) return -EINVAL;
    va_list ap;
    va_start(ap, fmt);
    std::string message = formatMessage(fmt, ap);
    va_end(ap);
    return logMessage(prio, tag, std::move(message), false);
}

extern "C" void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...) {
    std::string message;
    // A format takes precedence, and cond is then not mentioned in the line.
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        message = formatMessage(fmt, ap);
        va_end(ap);
    } else if (cond != nullptr) {
        message = std::string("Assertion failed: ") + cond;
    } else {
        message = "Unspecified assertion failed";
    }
    // Passing force skips the filter, so the reason for the abort reaches stderr even for a
    // silenced tag. emit has written it and released the lock before abort runs.
    logMessage(ANDROID_LOG_FATAL, tag, std::move(message), true);
    abort();
}
