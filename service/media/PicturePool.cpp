#define LOG_TAG "PicturePool"

#include "PicturePool.h"

#include <limits.h>
#include <string.h>

#include <new>

#include <log/log.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace android {

namespace {

// Room past a plane's last line that decoders may read or write into (the
// largest alignment any CPU asks of FFmpeg, and a little more), as FFmpeg's
// own buffers have.
constexpr size_t kPlaneSlack = 16 + 64 - 1;

}  // namespace

struct PicturePool::Plane {
    PicturePool* pool;
    uint8_t* data;
    size_t size;
    uint64_t owner;  // the user that last wrote into it
};

PicturePool::User::User(PicturePool& pool) : mPool(pool), mId(pool.mNextUser.fetch_add(1)) {}

void PicturePool::User::attach(AVCodecContext* decoder) const {
    decoder->opaque = const_cast<User*>(this);
    decoder->get_buffer2 = &PicturePool::getBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    // Libraries of this age otherwise hand every call over to the thread
    // that sent the packet, which holds frame threads up; later ones take
    // every get_buffer2 to be thread-safe, as this one is.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    decoder->thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

PicturePool& PicturePool::shared() {
    // Never destroyed: frames over its planes may be let go of while the
    // process exits.
    static PicturePool* const pool = new PicturePool(kMaxIdleBytes, kIdleMs);
    return *pool;
}

PicturePool::PicturePool(size_t maxIdleBytes, int idleMs)
    : mMaxIdleBytes(maxIdleBytes), mIdleNs(nsecs_t(idleMs) * 1000000) {}

PicturePool::~PicturePool() {
    std::vector<Plane*> gone;
    {
        Mutex::Autolock _l(mLock);
        mQuit = true;
        mCond.broadcast();
        // The reaper is detached: its loop's end is what is waited for.
        while (mReaping) mCond.wait(mLock);
        gone.swap(mIdle);
    }
    freePlanes(&gone);
}

// The layout FFmpeg's own buffers have (so that the decoders and the
// conversion after them do exactly what they do over those): the picture
// widened and heightened as the codec needs, every line size a multiple of
// its plane's alignment, found together by widening the picture further
// rather than by padding each plane apart, and one buffer per plane.
int PicturePool::getBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
    const auto* user = static_cast<const User*>(decoder->opaque);
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    constexpr uint64_t kForeign = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (user == nullptr || decoder->codec_type != AVMEDIA_TYPE_VIDEO || decoder->codec == nullptr ||
        !(decoder->codec->capabilities & AV_CODEC_CAP_DR1) || desc == nullptr || (desc->flags & kForeign) != 0 ||
        frame->width <= 0 || frame->height <= 0) {
        return avcodec_default_get_buffer2(decoder, frame, flags);
    }
    int width = frame->width;
    int height = frame->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(decoder, &width, &height, align);
    int linesize[4] = {};
    for (;;) {
        if (av_image_fill_linesizes(linesize, format, width) < 0) return AVERROR(EINVAL);
        bool aligned = true;
        for (int i = 0; i < 4; i++) aligned = aligned && (align[i] <= 0 || linesize[i] % align[i] == 0);
        if (aligned) break;
        const int step = width & -width;  // the lowest bit set: the alignment grows each time
        if (width > INT_MAX - step) return AVERROR(EINVAL);
        width += step;
    }
    ptrdiff_t strides[4];
    for (int i = 0; i < 4; i++) strides[i] = linesize[i];
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, height, strides) < 0) return AVERROR(EINVAL);
    for (int i = 0; i < 4; i++) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
        if (sizes[i] == 0) continue;
        if (sizes[i] > size_t(INT_MAX) - kPlaneSlack) return AVERROR(EINVAL);
        frame->buf[i] = user->mPool.get(sizes[i] + kPlaneSlack, user->mId);
        if (frame->buf[i] == nullptr) {
            for (int j = 0; j < i; j++) av_buffer_unref(&frame->buf[j]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = linesize[i];
    }
    for (int i = 4; i < AV_NUM_DATA_POINTERS; i++) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    frame->extended_data = frame->data;
    return 0;
}

AVBufferRef* PicturePool::get(size_t size, uint64_t owner) {
    Plane* plane = nullptr;
    bool zero = false;
    {
        Mutex::Autolock _l(mLock);
        mLastUse = systemTime();
        // The user's own plane given back last, else anyone's.
        ptrdiff_t pick = -1;
        for (ptrdiff_t i = ptrdiff_t(mIdle.size()) - 1; i >= 0; i--) {
            if (mIdle[size_t(i)]->size != size) continue;
            if (pick < 0) pick = i;
            if (mIdle[size_t(i)]->owner == owner) {
                pick = i;
                break;
            }
        }
        if (pick >= 0) {
            plane = mIdle[size_t(pick)];
            mIdle.erase(mIdle.begin() + pick);
            mStats.idleBytes -= plane->size;
            mStats.idlePlanes--;
            mStats.reused++;
            zero = plane->owner != owner;
            if (zero) mStats.zeroed++;
        } else {
            mStats.fresh++;
        }
        mStats.outPlanes++;
    }
    if (plane == nullptr) {
        plane = new (std::nothrow) Plane{this, nullptr, size, owner};
        if (plane != nullptr) plane->data = static_cast<uint8_t*>(av_mallocz(size));
        if (plane == nullptr || plane->data == nullptr) {
            delete plane;
            Mutex::Autolock _l(mLock);
            mStats.outPlanes--;
            return nullptr;
        }
    } else if (zero) {
        // What another decoder wrote is not this one's to see.
        memset(plane->data, 0, plane->size);
    }
    plane->owner = owner;
    AVBufferRef* ref = av_buffer_create(plane->data, plane->size, &PicturePool::release, plane, 0);
    if (ref == nullptr) giveBack(plane);
    return ref;
}

void PicturePool::release(void* opaque, uint8_t* /*data*/) {
    auto* plane = static_cast<Plane*>(opaque);
    plane->pool->giveBack(plane);
}

void PicturePool::giveBack(Plane* plane) {
    std::vector<Plane*> gone;
    {
        Mutex::Autolock _l(mLock);
        mStats.outPlanes--;
        mLastUse = systemTime();
        if (mQuit || plane->size > mMaxIdleBytes) {
            gone.push_back(plane);
        } else {
            // The planes unused longest make room.
            size_t drop = 0;
            size_t bytes = mStats.idleBytes;
            while (drop < mIdle.size() && bytes + plane->size > mMaxIdleBytes) bytes -= mIdle[drop++]->size;
            gone.assign(mIdle.begin(), mIdle.begin() + ptrdiff_t(drop));
            mIdle.erase(mIdle.begin(), mIdle.begin() + ptrdiff_t(drop));
            mIdle.push_back(plane);
            mStats.idleBytes = bytes + plane->size;
            mStats.idlePlanes = mIdle.size();
            if (!mReaping) {
                // Detached: the shared pool lives as long as the process,
                // so nobody could join it; a pool that goes waits for the
                // loop's end instead.
                mReaping = true;
                std::thread([this] { reaperLoop(); }).detach();
            }
        }
    }
    freePlanes(&gone);
}

void PicturePool::reaperLoop() {
    Mutex::Autolock _l(mLock);
    while (!mQuit && !mIdle.empty()) {
        const nsecs_t left = mLastUse + mIdleNs - systemTime();
        if (left > 0) {
            mCond.waitRelative(mLock, left);
            continue;
        }
        std::vector<Plane*> gone;
        gone.swap(mIdle);
        mStats.idleBytes = 0;
        mStats.idlePlanes = 0;
        ALOGV("let go of %zu unused planes", gone.size());
        mLock.unlock();
        freePlanes(&gone);
        mLock.lock();
    }
    mReaping = false;
    mCond.broadcast();  // a destructor may be waiting for this
}

void PicturePool::freePlanes(std::vector<Plane*>* planes) {
    for (Plane* plane : *planes) {
        av_free(plane->data);
        delete plane;
    }
    planes->clear();
}

PicturePool::Stats PicturePool::stats() const {
    Mutex::Autolock _l(mLock);
    return mStats;
}

void PicturePool::clear() {
    std::vector<Plane*> gone;
    {
        Mutex::Autolock _l(mLock);
        gone.swap(mIdle);
        mStats.idleBytes = 0;
        mStats.idlePlanes = 0;
    }
    freePlanes(&gone);
}

}  // namespace android
