// CaptureEvents: the tool's MediaCaptureListener. It records what the
// service has reported (prepared with its media description, stream ready,
// capture complete, the first error, the latest progress) and wakes the
// main thread, which waits for what it needs with a bounded wait.
//
// notify runs on binder threads (the client library calls it one event at
// a time); waitUntil on the main thread. Owned through sp by the command
// and by the MediaCapture it listens to.
#ifndef MEDIACAPTURE_TOOL_CAPTURE_EVENTS_H
#define MEDIACAPTURE_TOOL_CAPTURE_EVENTS_H

#include <functional>

#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>
#include <utils/Condition.h>
#include <utils/Mutex.h>

namespace android {
namespace tool {

struct CaptureReport {
    bool prepared = false;
    bool haveInfo = false;  // the prepared event carried a readable description
    CaptureMediaInfo info;
    bool streamReady = false;
    bool complete = false;
    // What the clip shows, in ms of the source, from the complete event;
    // both 0 when the service did not say.
    int32_t shownFromMs = 0;
    int32_t shownToMs = 0;
    bool error = false;  // the first error event, kept
    int32_t errorExt1 = 0;
    int32_t errorExt2 = 0;
    int32_t progress = -1;  // per mille, the latest progress event
    uint64_t events = 0;    // how many events arrived
};

class CaptureEvents : public MediaCaptureListener {
public:
    void notify(int msg, int ext1, int ext2, const Parcel* obj) override;

    // Waits until `done` holds for the report or `timeoutMs` has passed;
    // returns the report as it stood then, *timedOut telling which.
    CaptureReport waitUntil(const std::function<bool(const CaptureReport&)>& done, int timeoutMs,
                            bool* timedOut);
    CaptureReport snapshot();

private:
    Mutex mLock;
    Condition mChanged;
    CaptureReport mReport GUARDED_BY(mLock);
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_CAPTURE_EVENTS_H
