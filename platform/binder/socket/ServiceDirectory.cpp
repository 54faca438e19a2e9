// Publishes and finds services through files in one private directory, with flock as the test of
// whether an owner still lives. open() checks the directory and keeps its descriptor, which the
// later file operations work from; until it has succeeded they do nothing. listen() makes an
// address with its lock file and socket, publish() writes such an address into an entry and hands
// back the locked descriptor, lookup() believes an entry only while its lock is held, and
// connect() takes the address found. remove() clears up by name at an orderly exit, removeStale()
// by trying locks.
#define LOG_TAG "ServiceDirectory"

#include "ServiceDirectory.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <log/log.h>

namespace android {

namespace {

constexpr size_t kMaxNameBytes = 127;
// list() tells entries by this prefix from sockets and lock files, which start with p or t. It
// also turns a service called ".." into the plain file name "s...".
constexpr const char* kEntryPrefix = "s.";
constexpr const char* kLockSuffix = ".lk";
// A reader tests an entry's lock by taking it shared for an instant; a
// publisher that meets such a reader tries again this often.
constexpr int kPublishAttempts = 20;

bool nameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '.' || c == '-' || c == '/';
}

// `ms` must be under 1000: the whole wait goes into tv_nsec, which has to stay below one second. A
// signal may end the wait early.
void sleepMs(int ms) {
    struct timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

bool endsWith(const std::string& s, const char* suffix) {
    const size_t n = strlen(suffix);
    // The size test comes first, since s.size() - n would wrap round for a string shorter than the
    // suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

} // namespace

// A variable set to an empty string counts as unset. With only XDG_RUNTIME_DIR=/run/user/1000 set,
// the result is /run/user/1000/binder.
std::string ServiceDirectory::defaultPath() {
    const char* dir = getenv("BINDER_SERVICE_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/binder";
    return "/tmp/binder-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

status_t ServiceDirectory::open(const std::string& path) {
    if (path.empty()) return BAD_VALUE;
    // EEXIST is no failure: what already stands there goes through the checks below. A missing
    // parent directory is not made and ends in -ENOENT.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        ALOGE("cannot make the service directory %s: %s", path.c_str(), strerror(error));
        return -error;
    }
    struct stat link;
    // This test picks the precise error; O_NOFOLLOW and O_DIRECTORY in the open below still refuse
    // a link or a plain file put there in between.
    if (lstat(path.c_str(), &link) == 0 && !S_ISDIR(link.st_mode)) {
        if (S_ISLNK(link.st_mode)) {
            ALOGE("refusing the service directory %s: a symbolic link", path.c_str());
            return PERMISSION_DENIED;
        }
        ALOGE("the service directory %s is not a directory", path.c_str());
        return BAD_VALUE;
    }
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) {
        const int error = errno;
        ALOGE("cannot open the service directory %s: %s", path.c_str(), strerror(error));
        return -error;
    }
    struct stat st;
    // Owner and mode are read from the open descriptor, not the path, so they belong to the very
    // directory that is kept.
    if (fstat(dir.get(), &st) != 0) return -errno;
    if (st.st_uid != geteuid()) {
        ALOGE("refusing the service directory %s: owned by uid %u, not %u", path.c_str(),
              static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
        return PERMISSION_DENIED;
    }
    // Any group or other bit refuses the directory: 0750 & 077 is 050, while 0700 gives 0.
    if ((st.st_mode & 077) != 0) {
        ALOGE("refusing the service directory %s: mode %03o lets others in", path.c_str(),
              static_cast<unsigned>(st.st_mode & 0777));
        return PERMISSION_DENIED;
    }
    // Without /proc, sockets can be reached only by path; the directory
    // was checked just now, but a swap after this point goes unseen.
    const std::string proc = "/proc/self/fd/" + std::to_string(dir.get());
    struct stat seen;
    // Device and inode must match, which shows that the /proc path really leads to the directory
    // just opened.
    mThroughDescriptor = stat(proc.c_str(), &seen) == 0 && seen.st_dev == st.st_dev &&
                         seen.st_ino == st.st_ino;
    // 40 is the longest address isValidAddress() accepts. Where sun_path has 108 bytes, as on
    // Linux, a path of 66 passes (66 + 1 + 40 = 107, leaving room for the final NUL) and one of 67
    // is refused.
    if (!mThroughDescriptor && path.size() + 1 + 40 >= sizeof(((struct sockaddr_un*)nullptr)->sun_path)) {
        ALOGE("the service directory %s: its path is too long for a socket and /proc is not there",
              path.c_str());
        return BAD_VALUE;
    }
    mDir = std::move(dir);
    mPath = path;
    return OK;
}

bool ServiceDirectory::isValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    return std::all_of(name.begin(), name.end(), nameChar);
}

bool ServiceDirectory::isValidAddress(const std::string& address) {
    // "p<pid>.<16 hex digits>"
    if (address.size() < 4 || address.size() > 40 || address[0] != 'p') return false;
    const size_t dot = address.find('.');
    // For "p42.00000000000000ff" the dot is at 3 and the size is 20, so 20 - 3 - 1 leaves the 16
    // digits wanted; a dot below 2 would mean no pid digits. As addresses become file names, the
    // loop below also matters for keeping out '/' and a second dot.
    if (dot == std::string::npos || dot < 2 || address.size() - dot - 1 != 16) return false;
    for (size_t i = 1; i < address.size(); i++) {
        const char c = address[i];
        if (i == dot) continue;
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'a' && c <= 'f');
        if (i < dot ? !digit : !hex) return false;
    }
    return true;
}

std::string ServiceDirectory::entryName(const std::string& name) {
    // '/' cannot appear in a file name and '%' cannot appear in a service
    // name, so the mapping is reversible.
    std::string file = kEntryPrefix;
    // "media/audio" becomes "s.media%audio"; list() turns it back.
    for (char c : name) file += c == '/' ? '%' : c;
    return file;
}

std::string ServiceDirectory::socketPath(const std::string& file) const {
    // Through the directory's descriptor, so that a socket is bound or
    // reached in the directory that was checked, whatever has been put in
    // the place of its path since (a symbolic link, another directory).
    if (mThroughDescriptor) return "/proc/self/fd/" + std::to_string(mDir.get()) + "/" + file;
    return mPath + "/" + file;
}

status_t ServiceDirectory::publish(const std::string& name, const std::string& address,
                                   UniqueFd* lock) const {
    if (!isValidName(name) || !isValidAddress(address)) return BAD_VALUE;
    if (!mDir.ok()) return NO_INIT;
    const std::string file = entryName(name);
    UniqueFd entry;
    // An owner that exits in order removes its entry; one taken just then
    // is an unlinked file, so the lock counts only on the file the name
    // still leads to.
    for (int opened = 0;; opened++) {
        // No O_EXCL: an entry left by a dead owner is opened again and taken over through its
        // lock.
        entry.reset(openat(mDir.get(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!entry.ok()) {
            const int error = errno;
            ALOGE("cannot open the entry of %s: %s", name.c_str(), strerror(error));
            return -error;
        }
        int attempt = 0;
        // A reader's brief shared lock also makes this fail, so one failure does not prove an
        // owner. The 20th failure, after 19 sleeps of 1 ms, is taken as proof.
        while (flock(entry.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return -errno;
            if (++attempt >= kPublishAttempts) return ALREADY_EXISTS;
            sleepMs(1);
        }
        struct stat held, named;
        if (fstat(entry.get(), &held) != 0) return -errno;
        if (fstatat(mDir.get(), file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            break;
        }
        if (opened >= kPublishAttempts) return ALREADY_EXISTS;
    }
    const std::string contents = address + "\n";
    // Emptied first, because a longer address from an earlier owner would leave bytes behind a
    // shorter one. A lookup() between the two steps finds no final newline and reports no service.
    if (ftruncate(entry.get(), 0) != 0 ||
        pwrite(entry.get(), contents.data(), contents.size(), 0) !=
                static_cast<ssize_t>(contents.size())) {
        const int error = errno;
        ALOGE("cannot write the entry of %s: %s", name.c_str(), strerror(error));
        return -error;
    }
    *lock = std::move(entry);
    return OK;
}

status_t ServiceDirectory::lookup(const std::string& name, std::string* address) const {
    if (!isValidName(name)) return BAD_VALUE;
    if (!mDir.ok()) return NO_INIT;
    UniqueFd entry(openat(mDir.get(), entryName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.ok()) return NAME_NOT_FOUND;
    // Shared, so that two readers testing at once do not take each other for the owner; a
    // publisher's exclusive lock still makes it fail.
    if (flock(entry.get(), LOCK_SH | LOCK_NB) == 0) {
        // Nobody holds it: its publisher is gone.
        flock(entry.get(), LOCK_UN);
        return NAME_NOT_FOUND;
    }
    if (errno != EWOULDBLOCK) return NAME_NOT_FOUND;
    // Holds the longest address, 40 bytes, and its newline. A file that fills the buffer fails
    // either the newline test or isValidAddress().
    char buffer[64];
    const ssize_t n = pread(entry.get(), buffer, sizeof(buffer), 0);
    // n <= 1 covers a failed read (-1), an empty file and a lone newline, and keeps buffer[n - 1]
    // in bounds.
    if (n <= 1 || buffer[n - 1] != '\n') return NAME_NOT_FOUND;  // still being written
    std::string found(buffer, static_cast<size_t>(n - 1));
    if (!isValidAddress(found)) return NAME_NOT_FOUND;
    *address = found;
    return OK;
}

std::vector<std::string> ServiceDirectory::list() const {
    std::vector<std::string> names;
    if (!mDir.ok()) return names;
    // Opening "." gives this call a read position of its own; a duplicate of mDir would share one
    // with other threads. fdopendir() then takes the descriptor over, hence the release().
    UniqueFd copy(openat(mDir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.ok()) return names;
    DIR* dir = fdopendir(copy.release());
    if (dir == nullptr) return names;
    const size_t prefix = strlen(kEntryPrefix);
    while (struct dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.compare(0, prefix, kEntryPrefix) != 0) continue;
        std::string name = file.substr(prefix);
        std::replace(name.begin(), name.end(), '%', '/');
        std::string address;
        // Leaves out entries whose owner has died. The list is a snapshot: an owner may go before
        // the caller uses it.
        if (lookup(name, &address) == OK) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

status_t ServiceDirectory::listen(UniqueFd* socketOut, UniqueFd* lockOut,
                                  std::string* addressOut) const {
    if (!mDir.ok()) return NO_INIT;
    uint64_t nonce = 0;
    // The number keeps a process that gets a reused pid from getting an old address as well.
    // Without random bytes, the time and pid stand in.
    if (getrandom(&nonce, sizeof(nonce), 0) != sizeof(nonce)) {
        nonce = static_cast<uint64_t>(time(nullptr)) ^ (static_cast<uint64_t>(getpid()) << 32);
    }
    char buffer[48];
    // Pid 4242 and nonce 255 give "p4242.00000000000000ff", the form isValidAddress() accepts.
    snprintf(buffer, sizeof(buffer), "p%d.%016llx", static_cast<int>(getpid()),
             static_cast<unsigned long long>(nonce));
    const std::string address = buffer;

    // The lock file is locked before it gets the name a cleaner looks for.
    const std::string temp = "t" + address;
    UniqueFd lock(openat(mDir.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!lock.ok()) return -errno;
    // An flock belongs to the open file, not to its name, so it stays held through the rename.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0 ||
        renameat(mDir.get(), temp.c_str(), mDir.get(), (address + kLockSuffix).c_str()) != 0) {
        const int error = errno;
        unlinkat(mDir.get(), temp.c_str(), 0);
        return -error;
    }

    UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.ok()) return -errno;
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    const std::string path = socketPath(address);
    // Copied without a length check, as both forms of socketPath() fit: open() has bounded the
    // plain path, and the /proc form is far shorter than sun_path. The memset supplies the final
    // NUL.
    memcpy(sun.sun_path, path.c_str(), path.size());
    // The socket appears after its lock file, because removeStale() finds sockets through their
    // lock files and would miss one that had none.
    if (bind(sock.get(), reinterpret_cast<struct sockaddr*>(&sun), sizeof(sun)) != 0 ||
        ::listen(sock.get(), 128) != 0) {
        const int error = errno;
        ALOGE("cannot listen at %s: %s", path.c_str(), strerror(error));
        unlinkat(mDir.get(), (address + kLockSuffix).c_str(), 0);
        return -error;
    }
    *socketOut = std::move(sock);
    *lockOut = std::move(lock);
    *addressOut = address;
    return OK;
}

status_t ServiceDirectory::connect(const std::string& address, UniqueFd* socket) const {
    if (!isValidAddress(address)) return BAD_VALUE;
    if (!mDir.ok()) return NO_INIT;
    if (!socket->ok()) {
        socket->reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!socket->ok()) return -errno;
    }
    const status_t status = connect(address, socket->get());
    // Any other result closes the socket, even one the caller brought, so that the next try starts
    // with a new one.
    if (status != OK && status != WOULD_BLOCK) socket->reset();
    return status;
}

status_t ServiceDirectory::connect(const std::string& address, int socket) const {
    if (!isValidAddress(address)) return BAD_VALUE;
    if (!mDir.ok()) return NO_INIT;
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    const std::string path = socketPath(address);
    memcpy(sun.sun_path, path.c_str(), path.size());
    int rc;
    do {
        rc = ::connect(socket, reinterpret_cast<struct sockaddr*>(&sun), sizeof(sun));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return OK;
    const int error = errno;
    // A full backlog: the same socket may try again.
    if (error == EAGAIN) return WOULD_BLOCK;
    // Connected by an earlier try.
    if (error == EISCONN) return OK;
    // A socket file whose process is gone refuses the connection; ENOENT means the file has been
    // removed too.
    if (error == ECONNREFUSED || error == ENOENT) return DEAD_OBJECT;
    return -error;
}

void ServiceDirectory::remove(const std::vector<std::string>& names,
                              const std::string& address) const {
    if (!mDir.ok()) return;
    for (const std::string& name : names) {
        // Removed by name with no look at the lock, so a name the caller no longer holds could be
        // another process's new entry.
        if (isValidName(name)) unlinkat(mDir.get(), entryName(name).c_str(), 0);
    }
    if (isValidAddress(address)) {
        // Socket before lock file: if the process stops in between, the lock file is still there
        // to lead removeStale() to the rest.
        unlinkat(mDir.get(), address.c_str(), 0);
        unlinkat(mDir.get(), (address + kLockSuffix).c_str(), 0);
    }
}

void ServiceDirectory::removeStale() const {
    if (!mDir.ok()) return;
    UniqueFd copy(openat(mDir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.ok()) return;
    DIR* dir = fdopendir(copy.release());
    if (dir == nullptr) return;
    std::vector<std::string> dead;
    while (struct dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (!endsWith(file, kLockSuffix)) continue;
        UniqueFd lock(openat(mDir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!lock.ok()) continue;
        // listen() locks the file before giving it this suffix, so a lock that can be had here
        // means its process has gone. Names are gathered now and unlinked after the scan, so that
        // the directory does not change under readdir().
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            dead.push_back(file.substr(0, file.size() - strlen(kLockSuffix)));
        }
    }
    closedir(dir);
    for (const std::string& address : dead) {
        unlinkat(mDir.get(), address.c_str(), 0);
        unlinkat(mDir.get(), (address + kLockSuffix).c_str(), 0);
    }
}

} // namespace android
