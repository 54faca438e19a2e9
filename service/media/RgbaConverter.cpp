#define LOG_TAG "RgbaConverter"

#include "RgbaConverter.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include <log/log.h>
#include <media/MediaCaptureTypes.h>

namespace android {

namespace {

// The conversion the ffmpeg command uses by default, so that a frame has
// the very pixels that `ffmpeg -i F -pix_fmt rgba` gives. (Accurate
// rounding with full-resolution chroma would be some 20 times slower at
// 720p, as it leaves libswscale's vectorised path.)
constexpr int kScaleFlags = SWS_BICUBIC;

// Copies the `width` x `height` RGBA image at `src` into `dst` as `shown`
// turns and mirrors it.
void transformRgba(const uint8_t* src, int width, int height, const DisplayTransform& shown, uint8_t* dst,
                   size_t dstStride) {
    const size_t srcStride = size_t(width) * 4;
    const bool quarterTurn = shown.rotation == 90 || shown.rotation == 270;
    const int dstWidth = quarterTurn ? height : width;
    const int dstHeight = quarterTurn ? width : height;
    for (int y = 0; y < dstHeight; y++) {
        uint8_t* row = dst + size_t(y) * dstStride;
        for (int x = 0; x < dstWidth; x++) {
            int sx, sy;
            sourcePixel(shown, width, height, x, y, &sx, &sy);
            memcpy(row + size_t(x) * 4, src + size_t(sy) * srcStride + size_t(sx) * 4, 4);
        }
    }
}

// The value a decoder stored in an enum field of a frame, read as the
// integer it is: a bitstream may carry codes the enum does not name.
template <typename Enum>
int rawEnum(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int), "an enum of int size");
    int value;
    memcpy(&value, &field, sizeof(value));
    return value;
}

}  // namespace

void RgbaConverter::shownSize(int width, int height, const DisplayTransform& shown, int maxSide,
                              int* outWidth, int* outHeight) {
    const bool quarterTurn = shown.rotation == 90 || shown.rotation == 270;
    int shownWidth = quarterTurn ? height : width;
    int shownHeight = quarterTurn ? width : height;
    const int limit = maxSide > 0 ? maxSide : kCaptureMaxFrameSide;
    const int larger = std::max(shownWidth, shownHeight);
    if (larger > limit) {
        shownWidth = std::max(1, int(lround(double(shownWidth) * limit / larger)));
        shownHeight = std::max(1, int(lround(double(shownHeight) * limit / larger)));
        if (shownWidth > limit) shownWidth = limit;
        if (shownHeight > limit) shownHeight = limit;
    }
    *outWidth = shownWidth;
    *outHeight = shownHeight;
}

int RgbaConverter::fitSize(int width, int height, const DisplayTransform& shown, int boxWidth,
                           int boxHeight, int* outWidth, int* outHeight) {
    shownSize(width, height, shown, 0, outWidth, outHeight);
    boxWidth = std::max(1, boxWidth);
    boxHeight = std::max(1, boxHeight);
    if (*outWidth <= boxWidth && *outHeight <= boxHeight) return 0;
    const int larger = std::max(*outWidth, *outHeight);
    const double scale = std::min(double(boxWidth) / *outWidth, double(boxHeight) / *outHeight);
    // lround may take the side just past the box: step down until it fits.
    int maxSide = std::min(larger, int(ceil(larger * scale)) + 1);
    for (; maxSide > 1; maxSide--) {
        shownSize(width, height, shown, maxSide, outWidth, outHeight);
        if (*outWidth <= boxWidth && *outHeight <= boxHeight) return maxSide;
    }
    shownSize(width, height, shown, 1, outWidth, outHeight);
    return 1;
}

status_t RgbaConverter::convert(const AVFrame* frame, const DisplayTransform& shown, int shownWidth,
                                int shownHeight, uint8_t* dst, size_t dstStride, int* ffmpegError) {
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0 || frame->format < 0 ||
        !sws_isSupportedInput(AVPixelFormat(frame->format))) {
        *ffmpegError = AVERROR_PATCHWELCOME;
        ALOGW("cannot convert a %dx%d frame of format %d", width, height, frame->format);
        return UNKNOWN_ERROR;
    }
    const bool quarterTurn = shown.rotation == 90 || shown.rotation == 270;
    const bool transformed = shown.rotation != 0 || shown.mirrored;
    const int outWidth = quarterTurn ? shownHeight : shownWidth;
    const int outHeight = quarterTurn ? shownWidth : shownHeight;

    SwsContext* scaler = sws_getCachedContext(mScaler.release(), width, height, AVPixelFormat(frame->format),
                                              outWidth, outHeight, AV_PIX_FMT_RGBA, kScaleFlags, nullptr,
                                              nullptr, nullptr);
    mScaler.reset(scaler);
    if (scaler == nullptr) {
        *ffmpegError = AVERROR(EINVAL);
        ALOGW("no conversion from format %d at %dx%d to RGBA at %dx%d", frame->format, width, height,
              outWidth, outHeight);
        return UNKNOWN_ERROR;
    }
    // The frame's own matrix and range, as the ffmpeg command converts it:
    // BT.601 where the frame names no matrix, or one without coefficients.
    int colorspace = rawEnum(frame->colorspace);
    if (colorspace < 1 || colorspace > 10 || colorspace == AVCOL_SPC_YCGCO || colorspace == AVCOL_SPC_UNSPECIFIED) {
        colorspace = SWS_CS_DEFAULT;
    }
    const int* srcTable = sws_getCoefficients(colorspace);
    const int* dstTable = sws_getCoefficients(SWS_CS_DEFAULT);
    int* curSrc = nullptr;
    int* curDst = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &curSrc, &srcRange, &curDst, &dstRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        const int range = rawEnum(frame->color_range) == AVCOL_RANGE_JPEG ? 1 : srcRange;
        // Refused only for sources that are RGB already, which have no matrix.
        if (sws_setColorspaceDetails(scaler, srcTable, range, dstTable, 1, brightness, contrast, saturation) < 0) {
            ALOGV("conversion keeps its default colour matrix");
        }
    }

    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {int(dstStride), 0, 0, 0};
    if (transformed) {
        mRotateBuffer.resize(size_t(outWidth) * 4 * size_t(outHeight));
        planes[0] = mRotateBuffer.data();
        strides[0] = outWidth * 4;
    }
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
    if (rows != outHeight) {
        *ffmpegError = rows < 0 ? rows : AVERROR_BUG;
        ALOGW("conversion to RGBA failed: %s", avError(*ffmpegError).c_str());
        return UNKNOWN_ERROR;
    }
    if (transformed) transformRgba(mRotateBuffer.data(), outWidth, outHeight, shown, dst, dstStride);
    return OK;
}

}  // namespace android
