// UniqueFd: the tool's move-only owner of a file descriptor, closed when the
// owner goes. One thread at a time.
#ifndef MEDIACAPTURE_TOOL_UNIQUE_FD_H
#define MEDIACAPTURE_TOOL_UNIQUE_FD_H

#include <unistd.h>

namespace android {
namespace tool {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : mFd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : mFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }

    [[nodiscard]] int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (mFd >= 0) ::close(mFd);
        mFd = fd;
    }

private:
    int mFd = -1;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_UNIQUE_FD_H
