#include "LogTagFilter.h"

#include <log/log.h>

#include <cstdlib>
#include <cstring>

namespace android {
namespace log_internal {

namespace {

// Returns 0 for a letter that names no priority.
int priorityFromLetter(char letter) {
    switch (letter) {
        case 'v': case 'V': return ANDROID_LOG_VERBOSE;
        case 'd': case 'D': return ANDROID_LOG_DEBUG;
        case 'i': case 'I': return ANDROID_LOG_INFO;
        case 'w': case 'W': return ANDROID_LOG_WARN;
        case 'e': case 'E': return ANDROID_LOG_ERROR;
        case 'f': case 'F': return ANDROID_LOG_FATAL;
        case 's': case 'S': return ANDROID_LOG_SILENT;
        default: return 0;
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

LogTagFilter LogTagFilter::parse(const char* tags) {
    LogTagFilter filter;
    filter.mDefault = ANDROID_LOG_WARN;
    if (tags == nullptr) return filter;

    const char* p = tags;
    while (*p != '\0') {
        while (isSpace(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !isSpace(*p)) ++p;
        std::string entry(start, p);
        if (entry.empty()) continue;

        // The tag is everything before the last colon, so the priority is
        // always exactly one letter after it.
        size_t colon = entry.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 2 != entry.size()) continue;
        int priority = priorityFromLetter(entry[colon + 1]);
        if (priority == 0) continue;
        entry.resize(colon);

        if (entry == "*") {
            filter.mDefault = priority;
            continue;
        }
        bool found = false;
        for (auto& tag : filter.mTags) {
            if (tag.first == entry) {
                tag.second = priority;
                found = true;
                break;
            }
        }
        if (!found) filter.mTags.emplace_back(std::move(entry), priority);
    }
    return filter;
}

int LogTagFilter::minPriority(const char* tag) const {
    if (tag != nullptr) {
        for (const auto& entry : mTags) {
            if (entry.first == tag) return entry.second;
        }
    }
    return mDefault;
}

const LogTagFilter& processFilter() {
    // Never destroyed: lines may be logged from other objects' destructors at
    // exit. The magic static makes the one read of the environment thread-safe.
    static const LogTagFilter* filter =
            new LogTagFilter(LogTagFilter::parse(std::getenv("ANDROID_LOG_TAGS")));
    return *filter;
}

}  // namespace log_internal
}  // namespace android
