#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace android {
namespace tool {

namespace {
std::string reason(const std::string& path, const char* what) {
    return path + ": " + what;
}
}  // namespace

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, const struct stat* source,
                                             std::string* error) {
    if (path.empty()) {
        *error = "the output name is empty";
        return nullptr;
    }
    if (path.back() == '/') {
        *error = reason(path, "is a directory name, not a file");
        return nullptr;
    }
    // O_EXCL first, so that "created by this run" is known for certain.
    bool created = true;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.ok() && errno == EEXIST) {
        created = false;
        // O_NONBLOCK: a FIFO must not hang the open; it is refused below.
        fd.reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    }
    if (!fd.ok()) {
        const int err = errno;
        struct stat st;
        // A FIFO without a reader (ENXIO), a socket, a device that refuses:
        // what the name is says more than the errno.
        if (err != EISDIR && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            *error = reason(path, "is not a regular file");
        } else {
            *error = reason(path, err == EISDIR ? "is a directory" : strerror(err));
        }
        return nullptr;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *error = reason(path, strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = reason(path, "is not a regular file");
        return nullptr;
    }
    if (source != nullptr && st.st_dev == source->st_dev && st.st_ino == source->st_ino) {
        *error = reason(path, "is the source file itself");
        return nullptr;
    }
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = reason(path, strerror(errno));
        if (created) unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(fd), created, st.st_dev, st.st_ino));
}

OutputFile::OutputFile(std::string path, UniqueFd fd, bool created, dev_t dev, ino_t ino)
    : mPath(std::move(path)), mFd(std::move(fd)), mOurs(created), mDev(dev), mIno(ino) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::beginWrite(std::string* error) {
    std::lock_guard<std::mutex> _l(mLock);
    if (mDone || !mFd.ok()) {
        *error = reason(mPath, "is closed");
        return false;
    }
    mOurs = true;
    if (ftruncate(mFd.get(), 0) != 0 || lseek(mFd.get(), 0, SEEK_SET) != 0) {
        *error = reason(mPath, strerror(errno));
        return false;
    }
    return true;
}

bool OutputFile::writeAll(const void* data, size_t size, std::string* error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(mFd.get(), p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = reason(mPath, n < 0 ? strerror(errno) : "nothing written");
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

long long OutputFile::size() const {
    struct stat st;
    if (fstat(mFd.get(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

bool OutputFile::commit(std::string* error) {
    std::lock_guard<std::mutex> _l(mLock);
    if (mDone) {
        *error = reason(mPath, "is closed");
        return false;
    }
    const int fd = mFd.release();
    if (::close(fd) != 0) {
        *error = reason(mPath, strerror(errno));
        // The data may not all have reached the file: not a success.
        mDone = true;
        struct stat st;
        if (mOurs && lstat(mPath.c_str(), &st) == 0 && st.st_dev == mDev && st.st_ino == mIno) {
            unlink(mPath.c_str());
        }
        return false;
    }
    mDone = true;
    return true;
}

void OutputFile::discard() {
    std::lock_guard<std::mutex> _l(mLock);
    if (mDone) return;
    mDone = true;
    // The descriptor stays open: another thread may be using it, and a
    // descriptor closed under it could be reused for something else. It is
    // closed with this object.
    struct stat st;
    if (mOurs && lstat(mPath.c_str(), &st) == 0 && st.st_dev == mDev && st.st_ino == mIno) {
        unlink(mPath.c_str());
    }
}

}  // namespace tool
}  // namespace android
