#include "VideoCut.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
}

namespace android {

namespace {
// Holding back more packets than this past the window's end means the
// source gives no decoding times that tell when the window's last frame
// has come; no real stream reorders this far.
constexpr size_t kMaxHeld = 64;
} // namespace

VideoCut::VideoCut(int64_t startTs, int64_t endTs, int64_t frameDuration)
    : mStartTs(startTs),
      mEndTs(endTs), mFrameDuration(frameDuration > 0 ? frameDuration : 1), mLastDts(INT64_MIN) {}

void VideoCut::date(std::vector<PacketPtr>* undated, int64_t next) {
    // Backwards from the next known decoding time: each one a frame before
    // the one after it, and never after the packet's own presentation.
    for (auto it = undated->rbegin(); it != undated->rend(); ++it) {
        AVPacket* p = it->get();
        int64_t dts = next == INT64_MAX ? p->pts : std::min(next - mFrameDuration, p->pts);
        p->dts = dts;
        next = dts;
    }
}

void VideoCut::push(PacketPtr packet, std::vector<CutPacket>* out) {
    if (!packet || mDone) return;
    AVPacket* p = packet.get();
    if (p->pts == AV_NOPTS_VALUE) p->pts = p->dts;
    if (p->pts == AV_NOPTS_VALUE) return;
    if (p->dts == AV_NOPTS_VALUE) {
        if (!mDated) {
            mUndated.push_back(std::move(packet));
            if (mUndated.size() <= kMaxHeld) return;
            // A source without decoding times at all.
            date(&mUndated, INT64_MAX);
            mDated = true;
            std::vector<PacketPtr> ready;
            ready.swap(mUndated);
            for (PacketPtr& q : ready) place(std::move(q), out);
            return;
        }
        p->dts = mLastDts + 1;
    }
    if (!mDated) {
        mDated = true;
        date(&mUndated, p->dts);
        std::vector<PacketPtr> ready;
        ready.swap(mUndated);
        for (PacketPtr& q : ready) place(std::move(q), out);
    }
    place(std::move(packet), out);
}

void VideoCut::place(PacketPtr packet, std::vector<CutPacket>* out) {
    if (mDone) return;
    AVPacket* p = packet.get();
    if (p->dts <= mLastDts && mLastDts != INT64_MIN) p->dts = mLastDts + 1;
    mLastDts = p->dts;
    const int64_t dts = p->dts;
    if (p->pts < mStartTs) {
        // A leading picture of the keyframe's group: dropped.
    } else if (p->pts < mEndTs) {
        for (PacketPtr& h : mHeld) {
            mHeldWritten++;
            out->push_back(CutPacket{std::move(h), true});
        }
        mHeld.clear();
        out->push_back(CutPacket{std::move(packet), false});
    } else {
        mHeld.push_back(std::move(packet));
    }
    // Decoding times only rise and a frame is never shown before it is
    // decoded: from here on nothing can be shown inside the window.
    if (dts >= mEndTs || mHeld.size() > kMaxHeld) {
        mDone = true;
        mHeld.clear();
    }
}

void VideoCut::cutAt(int64_t endTs) {
    if (endTs >= mEndTs) return;
    mEndTs = endTs;
    // Held packets stay held: only a later packet shown before the new end
    // can call for them.
    if (mLastDts != INT64_MIN && mLastDts >= mEndTs) {
        mDone = true;
        mHeld.clear();
    }
}

void VideoCut::finish(std::vector<CutPacket>* out) {
    if (!mUndated.empty()) {
        date(&mUndated, INT64_MAX);
        mDated = true;
        std::vector<PacketPtr> ready;
        ready.swap(mUndated);
        for (PacketPtr& q : ready) place(std::move(q), out);
    }
    mHeld.clear();
    mDone = true;
}

} // namespace android
