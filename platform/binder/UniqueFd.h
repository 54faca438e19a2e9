// UniqueFd: a move-only owner of a file descriptor, closed when the owner
// goes. Private to the binder library.
#ifndef ANDROID_BINDER_UNIQUE_FD_H
#define ANDROID_BINDER_UNIQUE_FD_H

#include <unistd.h>

namespace android {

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

    // Gives up ownership; the caller must close the descriptor.
    [[nodiscard]] int release() {
        int fd = mFd;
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

} // namespace android

#endif // ANDROID_BINDER_UNIQUE_FD_H
