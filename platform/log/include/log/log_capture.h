// LogCapture records, for tests, every line logged with one tag while it is
// alive, whatever the stderr priority filter says. The creator owns it; any
// thread may log while it is alive and any thread may read it. Lines come in
// the order the logger serialised them (one process-wide lock), so two
// captures of the same tag see the same sequence.
#ifndef MC_PLATFORM_LOG_LOG_CAPTURE_H
#define MC_PLATFORM_LOG_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace android {

struct LogLine {
    int priority;
    std::string tag;
    std::string message;  // as formatted, without the prefix or trailing newline
};

class LogCapture {
public:
    // Starts capturing lines of tag (null: lines logged with a null or empty
    // tag). The tag string is copied.
    explicit LogCapture(const char* tag);
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    void clear();

private:
    friend struct LogCaptureAccess;

    // Constant after construction.
    const std::string mTag;
    // Guarded by the logger's process-wide lock.
    std::vector<LogLine> mLines;
};

}  // namespace android

#endif  // MC_PLATFORM_LOG_LOG_CAPTURE_H
