// The minimum priority per tag that decides which lines reach stderr, parsed
// from an ANDROID_LOG_TAGS value. Immutable once parsed, so any thread may
// query it without a lock.
#ifndef MC_PLATFORM_LOG_LOG_TAG_FILTER_H
#define MC_PLATFORM_LOG_LOG_TAG_FILTER_H

#include <string>
#include <utility>
#include <vector>

namespace android {
namespace log_internal {

class LogTagFilter {
public:
    // Parses whitespace-separated "TAG:L" entries, L one of v d i w e f s
    // (either case); "*" names every other tag. A later entry for the same tag
    // wins. Malformed entries are skipped. Null or empty: warnings and above.
    static LogTagFilter parse(const char* tags);

    // The lowest priority logged for tag (ANDROID_LOG_SILENT: nothing).
    int minPriority(const char* tag) const;

private:
    LogTagFilter() = default;

    int mDefault = 0;
    std::vector<std::pair<std::string, int>> mTags;
};

// The filter of this process, read from the environment on first use.
const LogTagFilter& processFilter();

}  // namespace log_internal
}  // namespace android

#endif  // MC_PLATFORM_LOG_LOG_TAG_FILTER_H
