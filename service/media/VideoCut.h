// VideoCut: decides, packet by packet in decoding order, which packets of
// the stream a clip is cut on go into the clip so that its decoded frames
// are exactly those shown from the starting keyframe up to the window's end.
//
// A packet shown before the end is written, unless it is shown before the
// starting keyframe: the leading pictures of an open group of pictures
// refer to the group before, which the clip does not have. One shown at or after the end
// is held back: it is written only when a later packet shown before the end
// arrives, since that one may refer to it (the clip's container must then
// hide it; an MP4 edit list does); held packets nothing later needs are
// dropped. Once the decoding time reaches the end nothing later can be shown
// inside the window, and the cut is done.
//
// Packets a demuxer gives without a decoding time (Matroska keeps none for
// the first frames after a seek) get one that keeps decoding times rising
// and never after the packet's presentation time.
//
// Used by one clip on one thread; owns the packets it holds.
#ifndef ANDROID_SERVICE_VIDEO_CUT_H
#define ANDROID_SERVICE_VIDEO_CUT_H

#include <stdint.h>

#include <memory>
#include <vector>

#include "FFmpegPtr.h"

namespace android {

// A packet the cut lets through; `pastEnd` when it is shown at or after
// the window's end and written only as a reference of a later one.
struct CutPacket {
    PacketPtr packet;
    bool pastEnd = false;
};

class VideoCut {
public:
    // `startTs`: the presentation time of the keyframe the clip starts at;
    // `endTs`: the window's end; both in the stream's time base.
    // `frameDuration`: the usual distance between frames there (at least 1),
    // for making up decoding times.
    VideoCut(int64_t startTs, int64_t endTs, int64_t frameDuration);

    // Takes the next packet in decoding order; appends to *out, in order,
    // the packets to write now. A packet without any time is dropped.
    void push(PacketPtr packet, std::vector<CutPacket>* out);
    // No more packets: appends what is still due and drops what is held.
    void finish(std::vector<CutPacket>* out);

    // Moves the window's end earlier (never later), as when a capture is
    // stopped: what is shown before the new end still comes out whole.
    void cutAt(int64_t endTs);

    // True once no later packet can be shown inside the window.
    bool done() const { return mDone; }
    // Packets written although shown at or after the end.
    int64_t heldWritten() const { return mHeldWritten; }

private:
    void date(std::vector<PacketPtr>* undated, int64_t next);
    void place(PacketPtr packet, std::vector<CutPacket>* out);

    const int64_t mStartTs;
    int64_t mEndTs;
    const int64_t mFrameDuration;
    std::vector<PacketPtr> mUndated;  // waiting for a decoding time
    std::vector<PacketPtr> mHeld;     // shown at or after the end
    int64_t mLastDts;
    bool mDated = false;  // a packet with its own decoding time has come
    bool mDone = false;
    int64_t mHeldWritten = 0;
};

} // namespace android

#endif // ANDROID_SERVICE_VIDEO_CUT_H
