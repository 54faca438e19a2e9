// ServiceDirectory: the directory through which the processes of one user
// find each other. Each process listens on a socket of its own there (its
// address), beside a lock file it holds for its whole life; each published
// service is an entry file naming its owner's address, locked (flock) by
// the owner for as long as the publication lasts. The kernel drops a lock
// when its holder dies, even by SIGKILL, so an entry whose lock is free
// reads as unpublished and may be taken over.
//
// The directory is BINDER_SERVICE_DIR, else $XDG_RUNTIME_DIR/binder, else
// /tmp/binder-<uid>; it is made mode 0700 and refused when another user
// owns it or others may enter it. Sockets are bound and reached through
// /proc/self/fd/<directory descriptor>, so nothing is ever made or reached
// outside the directory that was checked, whatever is swapped in its place.
//
// Owned by the socket driver. Thread-safe: its state is fixed once open()
// has returned; every operation works on the file system alone.
#ifndef ANDROID_BINDER_SOCKET_SERVICE_DIRECTORY_H
#define ANDROID_BINDER_SOCKET_SERVICE_DIRECTORY_H

#include <string>
#include <vector>

#include <utils/Errors.h>

#include "../UniqueFd.h"

namespace android {

class ServiceDirectory {
public:
    ServiceDirectory() = default;

    // The directory this process uses, from the environment.
    static std::string defaultPath();

    // Opens `path`, making it (mode 0700) when it is missing. OK;
    // PERMISSION_DENIED (logged) when it belongs to another user, is open
    // to others or is a symbolic link; BAD_VALUE (logged) when it is not a
    // directory; -errno when it cannot be made or opened.
    status_t open(const std::string& path);
    bool isOpen() const { return mDir.ok(); }
    const std::string& path() const { return mPath; }

    // A service name: 1 to 127 bytes of [A-Za-z0-9_.-/].
    static bool isValidName(const std::string& name);
    // A process address as listen() makes them.
    static bool isValidAddress(const std::string& address);

    // Publishes `name` as owned by `address`. OK with *lock holding the
    // entry (the publication lasts while it stays open); ALREADY_EXISTS when
    // a live process holds it; BAD_VALUE for an invalid name; -errno.
    status_t publish(const std::string& name, const std::string& address, UniqueFd* lock) const;

    // The address of the live owner of `name`. OK; NAME_NOT_FOUND when no
    // live process publishes it; BAD_VALUE for an invalid name.
    status_t lookup(const std::string& name, std::string* address) const;

    // The names published by live processes, sorted.
    std::vector<std::string> list() const;

    // Makes this process's listening socket (non-blocking) under a fresh
    // address, with the lock file that marks it alive. OK or -errno.
    status_t listen(UniqueFd* socket, UniqueFd* lock, std::string* address) const;

    // Connects a non-blocking socket to the process listening at
    // `address`, without waiting: *socket is made when it holds none, and
    // kept for another try when the listener's backlog is full. OK;
    // WOULD_BLOCK when the backlog is full (call again with the same
    // socket); DEAD_OBJECT when nothing listens there (any more); BAD_VALUE
    // for an invalid address; -errno.
    status_t connect(const std::string& address, UniqueFd* socket) const;
    // The same for a socket the caller keeps, whatever happens.
    status_t connect(const std::string& address, int socket) const;

    // Removes the sockets and lock files of processes that have died.
    void removeStale() const;

    // Removes what a process leaves when it exits in order: the entries of
    // `names` (which it must hold) and the files of its `address`.
    void remove(const std::vector<std::string>& names, const std::string& address) const;

private:
    ServiceDirectory(const ServiceDirectory&) = delete;
    ServiceDirectory& operator=(const ServiceDirectory&) = delete;

    static std::string entryName(const std::string& name);
    // A path for `file` in the directory that fits in sun_path.
    std::string socketPath(const std::string& file) const;

    UniqueFd mDir;
    std::string mPath;
    // Whether sockets go through /proc/self/fd (everywhere /proc is).
    bool mThroughDescriptor = false;
};

} // namespace android

#endif // ANDROID_BINDER_SOCKET_SERVICE_DIRECTORY_H
