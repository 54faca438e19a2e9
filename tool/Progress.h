// Progress: how `mediacapture clip` shows the progress events of the
// service on stderr: a bar redrawn in place on a terminal, plain lines
// (one per tenth) otherwise. Owned by the command that runs the clip and
// used from its thread only.
#ifndef MEDIACAPTURE_TOOL_PROGRESS_H
#define MEDIACAPTURE_TOOL_PROGRESS_H

#include <string>

namespace android {
namespace tool {

// The bar for `permille` (clamped to 0..1000), starting with '\r' and
// exactly `columns` characters wide after it (at least 20 are used);
// colour escapes only when `color`.
std::string progressBar(int permille, int columns, bool color);

// Whether colour may be used: not when NO_COLOR is set to anything
// non-empty, nor on a dumb terminal. Arguments as getenv returns them.
bool colorAllowed(const char* noColor, const char* term);

class ProgressDisplay {
public:
    // fd: where to write (stderr). terminal: draw the bar, else lines.
    ProgressDisplay(int fd, bool terminal, bool color, int columns);

    // A progress event: per mille of the window written.
    void update(int permille);
    // Ends the display: the bar completes and its line ends.
    void finish(bool done);

    // The text the last update or finish wrote (for tests).
    const std::string& lastWritten() const { return mLast; }

private:
    void write(const std::string& text);

    const int mFd;
    const bool mTerminal;
    const bool mColor;
    const int mColumns;
    int mShown = -1;  // per mille drawn last (bar) or tenth printed last (lines)
    bool mDrawn = false;
    std::string mLast;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_PROGRESS_H
