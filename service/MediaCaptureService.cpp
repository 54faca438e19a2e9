#define LOG_TAG "mediacaptured"

#include "MediaCaptureService.h"

#include <malloc.h>

#include <atomic>

#include <unistd.h>

#include <thread>

#include <binder/IPCThreadState.h>
#include <log/log.h>
#include <utils/Timers.h>

namespace android {

MediaCaptureService::MediaCaptureService() : mOwnUid(getuid()) {}

sp<IMediaCapture> MediaCaptureService::createMediaCapture(pid_t pid,
                                                          const sp<IMediaCaptureClient>& client) {
    IPCThreadState* ipc = IPCThreadState::self();
    const uid_t uid = ipc->getCallingUid();
    const pid_t callingPid = ipc->getCallingPid();
    if (uid != mOwnUid && uid != 0) {
        ALOGE("createMediaCapture: refused uid %d (pid %d)", int(uid), int(callingPid));
        return nullptr;
    }
    if (pid != callingPid) {
        ALOGW("createMediaCapture: the caller claims pid %d but is pid %d", int(pid),
              int(callingPid));
    }
    {
        Mutex::Autolock _l(mLock);
        if (mClosed) {
            ALOGW("createMediaCapture: refused pid %d: the service is leaving", int(callingPid));
            return nullptr;
        }
        if (sessionsOf_l(callingPid) >= kMaxSessionsPerProcess) {
            ALOGE("createMediaCapture: refused pid %d, which has %zu sessions already",
                  int(callingPid), kMaxSessionsPerProcess);
            return nullptr;
        }
    }
    sp<MediaCaptureSession> session = new MediaCaptureSession(this, client, uid);
    Entry entry;
    entry.key = session.get();
    entry.pid = callingPid;
    entry.session = session;
    entry.client = client != nullptr ? IInterface::asBinder(client) : nullptr;
    if (entry.client != nullptr && entry.client->remoteBinder() != nullptr) {
        entry.death = new ClientDeath(session);
        const status_t err = entry.client->linkToDeath(entry.death);
        if (err != OK) {
            // Already dead: nobody will ever use this session.
            ALOGW("createMediaCapture: the client is gone (%d)", err);
            return nullptr;
        }
    }
    bool refused = false;
    {
        Mutex::Autolock _l(mLock);
        // Checked again: calls of one process may have raced past the first
        // test together, or the service closed meanwhile.
        if (mClosed) {
            ALOGW("createMediaCapture: refused pid %d: the service is leaving", int(callingPid));
            refused = true;
        } else if (sessionsOf_l(callingPid) >= kMaxSessionsPerProcess) {
            ALOGE("createMediaCapture: refused pid %d, which has %zu sessions already",
                  int(callingPid), kMaxSessionsPerProcess);
            refused = true;
        } else {
            mSessions.push_back(entry);
        }
    }
    if (refused) {
        if (entry.death != nullptr) entry.client->unlinkToDeath(entry.death);
        session->release();
        return nullptr;
    }
    ALOGI("session %p for pid %d", session.get(), int(callingPid));
    return session;
}

size_t MediaCaptureService::sessionsOf_l(pid_t pid) const {
    size_t n = 0;
    for (const Entry& e : mSessions) n += e.pid == pid ? 1 : 0;
    return n;
}

void MediaCaptureService::onSessionReleased(const MediaCaptureSession* session) {
    Entry gone;
    {
        Mutex::Autolock _l(mLock);
        for (auto it = mSessions.begin(); it != mSessions.end(); ++it) {
            if (it->key == session) {
                gone = *it;
                mSessions.erase(it);
                break;
            }
        }
    }
    if (gone.death != nullptr) gone.client->unlinkToDeath(gone.death);
    gone = Entry();
    giveBackMemory();
}

void MediaCaptureService::giveBackMemory() {
    // Decoders and frames freed by sessions on many threads stay in the
    // allocator's per-thread arenas: a service that served a burst of
    // clients (or one that kept many frames) would keep that memory for
    // good. At most once every few seconds, so the walk through the
    // arenas costs nothing that matters.
    static std::atomic<int64_t> sLastMs{0};
    const int64_t now = systemTime(SYSTEM_TIME_MONOTONIC) / 1000000;
    int64_t last = sLastMs.load();
    if (now - last < kTrimIntervalMs || !sLastMs.compare_exchange_strong(last, now)) return;
    malloc_trim(0);
}

size_t MediaCaptureService::sessionCount() const {
    Mutex::Autolock _l(mLock);
    return mSessions.size();
}

bool MediaCaptureService::closeIfIdle() {
    Mutex::Autolock _l(mLock);
    if (!mSessions.empty()) return false;
    mClosed = true;
    return true;
}

void MediaCaptureService::releaseAll() {
    std::vector<Entry> all;
    {
        Mutex::Autolock _l(mLock);
        all = mSessions;
    }
    // Side by side, so that clients that do not take their events cost
    // the wait for one of them, not for each.
    std::vector<std::thread> releasing;
    for (Entry& e : all) {
        // One that cannot be promoted is being released by its last reference.
        sp<MediaCaptureSession> session = e.session.promote();
        if (session == nullptr) continue;
        releasing.emplace_back([session] { session->release(); });
    }
    for (std::thread& t : releasing) t.join();
}

void MediaCaptureService::ClientDeath::binderDied(const wp<IBinder>& /*who*/) {
    // The link holds the session weakly, so waiting for a death does not keep it alive.
    sp<MediaCaptureSession> session = mSession.promote();
    if (session == nullptr) return;
    ALOGI("session %p: its client died", session.get());
    session->release();
}

} // namespace android
