#include "Progress.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

namespace android {
namespace tool {

std::string progressBar(int permille, int columns, bool color) {
    if (permille < 0) permille = 0;
    if (permille > 1000) permille = 1000;
    if (columns < 20) columns = 20;
    char percent[16];
    snprintf(percent, sizeof(percent), " %3d%%", permille / 10);
    // "clip [" + bar + "]" + percent, then spaces to the width.
    const std::string label = "clip [";
    const int barWidth = columns - int(label.size()) - 1 - 5 - 1;  // one column spare at the end
    const int filled = barWidth * permille / 1000;
    std::string out = "\r" + label;
    if (color) out += "\033[32m";
    out.append(size_t(filled), '#');
    if (color) out += "\033[0m";
    out.append(size_t(barWidth - filled), '.');
    out += "]";
    out += percent;
    out += ' ';
    return out;
}

bool colorAllowed(const char* noColor, const char* term) {
    if (noColor != nullptr && noColor[0] != '\0') return false;
    if (term == nullptr || std::string(term) == "dumb") return false;
    return true;
}

ProgressDisplay::ProgressDisplay(int fd, bool terminal, bool color, int columns)
    : mFd(fd), mTerminal(terminal), mColor(color), mColumns(columns) {}

void ProgressDisplay::write(const std::string& text) {
    mLast = text;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(mFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // progress is a courtesy: a closed stderr stops it quietly
        done += size_t(n);
    }
}

void ProgressDisplay::update(int permille) {
    if (permille < 0) permille = 0;
    if (permille > 1000) permille = 1000;
    if (mTerminal) {
        // Redraw only when the bar or the percentage would change.
        if (permille / 10 == mShown / 10 && mDrawn) return;
        mShown = permille;
        mDrawn = true;
        write(progressBar(permille, mColumns, mColor));
        return;
    }
    // Events may come faster than they are read, so one update can cross
    // several tenths: each gets its line, so that a log shows them all.
    const int tenth = permille / 100;
    for (int t = mShown < 1 ? 1 : mShown + 1; t <= tenth; ++t) {
        mShown = t;
        write("mediacapture: clip " + std::to_string(t * 10) + "% written\n");
    }
}

void ProgressDisplay::finish(bool done) {
    if (mTerminal) {
        if (!mDrawn) return;
        if (done) write(progressBar(1000, mColumns, mColor));
        write("\n");
        mDrawn = false;
        return;
    }
    if (done) update(1000);
}

}  // namespace tool
}  // namespace android
