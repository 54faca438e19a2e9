// checkStreamDecodes over a source made at test time: the stream decodes
// from the start and from between keyframes, and a source whose bound on
// picture size its pictures exceed gets no decoder for them (the check's
// decoder must not allocate what the source forbids).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include <media/MediaCaptureTypes.h>

#include "MediaFixtures.h"
#include "StreamCheck.h"

namespace android {
namespace {

sp<MediaSource> sourceOf(const std::string& path, int64_t maxFramePixels) {
    sp<MediaSource> source;
    EXPECT_EQ(OK, MediaSource::create(open(path.c_str(), O_RDONLY | O_CLOEXEC), 0,
                                      std::numeric_limits<int64_t>::max(), &source, maxFramePixels));
    return source;
}

TEST(StreamCheckTest, DecodesWithinTheSourcesPictureBound) {
    const std::string path = test::h264Mp4();
    ASSERT_FALSE(path.empty());
    struct Case {
        const char* what;
        int64_t maxFramePixels;
        int64_t positionMs;
        int32_t expected;
    } cases[] = {
        {"from the start", MediaSource::kMaxFramePixels, 0, 0},
        {"from between keyframes", MediaSource::kMaxFramePixels, 1700, 0},
        {"exactly the picture's size", 320 * 240, 0, 0},
        {"pictures larger than allowed", 320 * 240 - 1, 0, CAPTURE_ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sp<MediaSource> source = sourceOf(path, c.maxFramePixels);
        ASSERT_NE(nullptr, source);
        int ffmpegError = 1;
        EXPECT_EQ(c.expected, checkStreamDecodes(source, c.positionMs, nullptr, &ffmpegError));
        if (c.expected == 0) EXPECT_EQ(0, ffmpegError);
        else EXPECT_LT(ffmpegError, 0);
    }
}

}  // namespace
}  // namespace android
