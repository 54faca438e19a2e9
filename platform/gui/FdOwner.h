// FdOwner: a move-only owner of a file descriptor, closed when the owner
// goes, so that no early return of the buffer code leaks one. Private to
// the gui library; one thread at a time per object.
#ifndef ANDROID_GUI_FD_OWNER_H
#define ANDROID_GUI_FD_OWNER_H

#include <unistd.h>

namespace android {

class FdOwner {
public:
    FdOwner() = default;
    explicit FdOwner(int fd) : mFd(fd) {}
    ~FdOwner() {
        if (mFd >= 0) ::close(mFd);
    }
    FdOwner(FdOwner&& other) noexcept : mFd(other.release()) {}
    FdOwner& operator=(FdOwner&& other) noexcept {
        if (this != &other) {
            if (mFd >= 0) ::close(mFd);
            mFd = other.release();
        }
        return *this;
    }
    FdOwner(const FdOwner&) = delete;
    FdOwner& operator=(const FdOwner&) = delete;

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    // The caller now closes the descriptor.
    [[nodiscard]] int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd = -1;
};

} // namespace android

#endif // ANDROID_GUI_FD_OWNER_H
