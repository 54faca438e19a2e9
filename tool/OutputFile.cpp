#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace android {
namespace tool {

namespace {

std::string reason(const std::string& path, const char* what) {
    return path + ": " + what;
}

// The process's umask, read without changing it (umask() can only be read
// by setting it, which would race any thread creating a file meanwhile).
mode_t currentUmask() {
    if (FILE* f = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && fgets(line, sizeof(line), f) != nullptr) {
            found = sscanf(line, "Umask: %o", &mask) == 1;
        }
        fclose(f);
        if (found) return mode_t(mask & 0777);
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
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
    std::string target = path;
    struct stat old;
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) {
            *error = reason(path, "is a directory");
            return nullptr;
        }
        if (!S_ISREG(old.st_mode)) {
            *error = reason(path, "is not a regular file");
            return nullptr;
        }
        if (source != nullptr && old.st_dev == source->st_dev && old.st_ino == source->st_ino) {
            *error = reason(path, "is the source file itself");
            return nullptr;
        }
        // A file this user may not write is not replaced behind its back,
        // even where the directory would allow it.
        if (access(path.c_str(), W_OK) != 0) {
            *error = reason(path, strerror(errno));
            return nullptr;
        }
        struct stat link;
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) == nullptr) {
                *error = reason(path, strerror(errno));
                return nullptr;
            }
            target = resolved;
        }
    } else if (errno != ENOENT) {
        *error = reason(path, strerror(errno));
        return nullptr;
    }

    // Beside the target, so that rename() replaces it in one step; hidden,
    // and named after it, so that a temporary left by a crash explains itself.
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string templ = dir + "." + base + ".XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.ok()) {
        const int err = errno;
        *error = reason(path, strerror(err));
        return nullptr;
    }
    const std::string temp(name.data());
    struct stat st;
    const mode_t mode = exists ? (old.st_mode & 0777) : (0644 & ~currentUmask());
    if (fchmod(fd.get(), mode) != 0 || fstat(fd.get(), &st) != 0) {
        *error = reason(path, strerror(errno));
        unlink(temp.c_str());
        return nullptr;
    }
    if (exists && (st.st_uid != old.st_uid || st.st_gid != old.st_gid)) {
        // Only root may give a file away, and only a member may set a group:
        // what this user may not do stays as it is.
        if (fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
            const int ignored = fchown(fd.get(), uid_t(-1), old.st_gid);
            (void)ignored;
        }
        const int ignored = fchmod(fd.get(), mode);  // a change of owner may clear bits
        (void)ignored;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(path, target, temp, std::move(fd), st.st_dev, st.st_ino));
}

OutputFile::OutputFile(std::string path, std::string target, std::string temp, UniqueFd fd, dev_t dev, ino_t ino)
    : mPath(std::move(path)), mTarget(std::move(target)), mTemp(std::move(temp)), mFd(std::move(fd)), mDev(dev),
      mIno(ino) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::beginWrite(std::string* error) {
    std::lock_guard<std::mutex> _l(mLock);
    if (mDone || !mFd.ok()) {
        *error = reason(mPath, "is closed");
        return false;
    }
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
    mDone = true;
    const int fd = mFd.release();
    // A failed close may mean the data did not all reach the file: not a
    // success, and not put in place.
    if (::close(fd) != 0) {
        *error = reason(mPath, strerror(errno));
        removeTemporary_l();
        return false;
    }
    if (rename(mTemp.c_str(), mTarget.c_str()) != 0) {
        *error = reason(mPath, strerror(errno));
        removeTemporary_l();
        return false;
    }
    return true;
}

void OutputFile::discard() {
    std::lock_guard<std::mutex> _l(mLock);
    if (mDone) return;
    mDone = true;
    // The descriptor stays open: another thread may be using it, and a
    // descriptor closed under it could be reused for something else. It is
    // closed with this object.
    removeTemporary_l();
}

void OutputFile::removeTemporary_l() {
    // Only if the name still refers to the temporary made here.
    struct stat st;
    if (lstat(mTemp.c_str(), &st) == 0 && st.st_dev == mDev && st.st_ino == mIno) unlink(mTemp.c_str());
}

}  // namespace tool
}  // namespace android
