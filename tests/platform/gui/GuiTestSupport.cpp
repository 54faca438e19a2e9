/*
 * Reads from /proc/self how many descriptors and buffer mappings the process has, computes and
 * checks test pixels, and counts queue callbacks. The writer, fillFrame, and the checker,
 * frameMatches, meet in patternAt, so a change to its formula reaches both sides. FrameListener's
 * callbacks raise counters under one mutex and notify the condition its bounded waits sleep on.
 */
#include "GuiTestSupport.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace android {
namespace guitest {

namespace {

constexpr const char* kBufferName = "memfd:GraphicBuffer";

// Counts the descriptors whose link target `wanted` accepts, or returns -1 when the directory
// can't be opened.
template <typename F>
int countFds(F wanted) {
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    // Listing the directory opens a descriptor that appears in the listing itself; it is skipped
    // so that measuring doesn't change the count.
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (atoi(e->d_name) == own) continue;
        char path[320], target[256];
        snprintf(path, sizeof(path), "/proc/self/fd/%s", e->d_name);
        // readlink() writes no terminator, hence the byte kept back. A failed read gives an empty
        // target, which openFdCount still counts and bufferFdCount doesn't.
        const ssize_t len = readlink(path, target, sizeof(target) - 1);
        target[len > 0 ? len : 0] = '\0';
        if (wanted(std::string(target))) n++;
    }
    closedir(dir);
    return n;
}

} // namespace

int openFdCount() {
    return countFds([](const std::string&) { return true; });
}

int bufferFdCount() {
    return countFds([](const std::string& t) { return t.find(kBufferName) != std::string::npos; });
}

int bufferMappingCount() {
    FILE* maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr) return -1;
    int n = 0;
    char line[512];
    while (fgets(line, sizeof(line), maps) != nullptr) {
        if (strstr(line, kBufferName) != nullptr) n++;
    }
    fclose(maps);
    return n;
}

// The three scans run one after another, so a buffer opened or closed on another thread meanwhile
// can show in one count and not in the next.
Holdings Holdings::now() {
    Holdings h;
    h.fds = openFdCount();
    h.bufferFds = bufferFdCount();
    h.bufferMappings = bufferMappingCount();
    return h;
}

std::string Holdings::toString() const {
    return std::to_string(fds) + " descriptors, " + std::to_string(bufferFds) +
           " of them buffers, " + std::to_string(bufferMappings) + " buffer mappings";
}

uint32_t patternAt(int64_t ts, uint32_t x, uint32_t y) {
    // Only the low 32 bits of `ts` count, and the products wrap as unsigned. With ts 0, pixel 0,0
    // is 0xff000000 and pixel 1,0 is 0x613779b9.
    const uint32_t t = static_cast<uint32_t>(ts) * 2654435761u;
    return t ^ (x * 0x9e3779b9u) ^ (y * 0x85ebca6bu) ^ 0xff000000u;
}

void fillFrame(const ANativeWindow_Buffer& buffer, int64_t ts) {
    uint32_t* pixels = static_cast<uint32_t*>(buffer.bits);
    for (int32_t y = 0; y < buffer.height; ++y) {
        for (int32_t x = 0; x < buffer.width; ++x) {
            // The stride is in pixels, not bytes; padding past `width` is left as it was, and
            // frameMatches doesn't look at it either.
            pixels[y * buffer.stride + x] = patternAt(ts, x, y);
        }
    }
}

bool frameMatches(const CpuConsumer::LockedBuffer& buffer, std::string* why) {
    const uint32_t* pixels = reinterpret_cast<const uint32_t*>(buffer.data);
    for (uint32_t y = 0; y < buffer.height; ++y) {
        for (uint32_t x = 0; x < buffer.width; ++x) {
            if (pixels[y * buffer.stride + x] != patternAt(buffer.timestamp, x, y)) {
                if (why != nullptr) {
                    *why = "frame " + std::to_string(buffer.frameNumber) + " differs at " +
                           std::to_string(x) + "," + std::to_string(y);
                }
                return false;
            }
        }
    }
    return true;
}

void FrameListener::onFrameAvailable(const BufferItem&) {
    std::lock_guard<std::mutex> lock(mLock);
    mAvailable++;
    mChanged.notify_all();
}

void FrameListener::onFrameReplaced(const BufferItem&) {
    std::lock_guard<std::mutex> lock(mLock);
    mReplaced++;
    mChanged.notify_all();
}

void FrameListener::onDisconnect() {
    std::lock_guard<std::mutex> lock(mLock);
    mDisconnects++;
    mChanged.notify_all();
}

bool FrameListener::waitForFrames(int available, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    // `available` is a total since construction, not a number of new frames: a count already
    // reached returns at once, and a timeout returns false.
    return mChanged.wait_for(lock, timeout, [&] { return mAvailable >= available; });
}

bool FrameListener::waitForDisconnect(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mDisconnects > 0; });
}

int FrameListener::available() {
    std::lock_guard<std::mutex> lock(mLock);
    return mAvailable;
}

int FrameListener::replaced() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReplaced;
}

int FrameListener::disconnects() {
    std::lock_guard<std::mutex> lock(mLock);
    return mDisconnects;
}

} // namespace guitest
} // namespace android
