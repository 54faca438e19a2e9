// MediaCaptureService: the capture service's published object. Each
// createMediaCapture makes one MediaCaptureSession for the calling client,
// listed in a table until the session is released: by the client's
// disconnect or reset, by the client letting go of its last reference, or
// by the client's death (a death link on the client's binder), so a client
// that dies disturbs no other.
//
// It serves callers of its own user and root, as the transport names them;
// the pid a caller claims is only checked against the transport's and a
// mismatch logged. One client process (the pid the transport names) has at
// most kMaxSessionsPerProcess sessions at once.
//
// Made once by the service's main and held through strong pointers (the
// transport holds it while published). Any binder thread may call it; its
// lock guards only the table and is never held while calling a session or
// the transport.
#ifndef ANDROID_SERVICE_MEDIA_CAPTURE_SERVICE_H
#define ANDROID_SERVICE_MEDIA_CAPTURE_SERVICE_H

#include <sys/types.h>

#include <vector>

#include <media/IMediaCaptureService.h>
#include <utils/Mutex.h>

#include "MediaCaptureSession.h"

namespace android {

class MediaCaptureService : public BnMediaCaptureService, public MediaCaptureSession::Owner {
public:
    MediaCaptureService();

    // A new session for `client`; null (logged) for a caller of another
    // user, a client that is gone already, a process that holds
    // kMaxSessionsPerProcess sessions, or once closeIfIdle() has closed
    // the service.
    sp<IMediaCapture> createMediaCapture(pid_t pid, const sp<IMediaCaptureClient>& client) override;

    // Each session holds a source, an output, threads and frame memory, so
    // that one process cannot make the service hold them without bound.
    static constexpr size_t kMaxSessionsPerProcess = 16;

    // MediaCaptureSession::Owner.
    void onSessionReleased(const MediaCaptureSession* session) override;

    // Sessions alive now.
    size_t sessionCount() const;
    // When no session is alive, closes the service to new ones for good
    // and returns true: the decision to leave for want of clients, made so
    // that no session can begin after it. False (and nothing changes)
    // while any session is alive.
    bool closeIfIdle();
    // Releases every session, all at once (each capture finished first,
    // events the clients do not take given up on after
    // MediaCaptureSession::kEventGiveUpMs); for shutdown.
    void releaseAll();

private:
    // Gives memory the allocator holds free back to the system, at most
    // once every kTrimIntervalMs.
    static void giveBackMemory();
    static constexpr int64_t kTrimIntervalMs = 5000;

    class ClientDeath : public IBinder::DeathRecipient {
    public:
        explicit ClientDeath(const wp<MediaCaptureSession>& session) : mSession(session) {}
        void binderDied(const wp<IBinder>& who) override;

    private:
        const wp<MediaCaptureSession> mSession;
    };
    // Weak: a session lives as long as its client holds it, and a client
    // that lets go of it releases it (see MediaCaptureSession).
    struct Entry {
        const MediaCaptureSession* key = nullptr;
        pid_t pid = 0;  // of the caller that made it
        wp<MediaCaptureSession> session;
        sp<IBinder> client;  // linked to `death` when it is a remote binder
        sp<ClientDeath> death;
    };

    size_t sessionsOf_l(pid_t pid) const REQUIRES(mLock);

    // Constant after construction.
    const uid_t mOwnUid;

    mutable Mutex mLock;
    std::vector<Entry> mSessions GUARDED_BY(mLock);
    bool mClosed GUARDED_BY(mLock) = false;
};

} // namespace android

#endif // ANDROID_SERVICE_MEDIA_CAPTURE_SERVICE_H
