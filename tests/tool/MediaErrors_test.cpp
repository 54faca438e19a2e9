// The tool names the media library's error codes without linking it; this
// holds its table against the library itself: every code the library
// defines reads as the library's own text, and no code is ever shown as the
// bytes it is made of.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include <media/MediaCaptureTypes.h>

#include "ExitCodes.h"

namespace android {
namespace tool {
namespace {

TEST(MediaErrorsTest, EveryCodeOfTheLibraryReadsAsItsOwnText) {
    const int codes[] = {
            AVERROR_BSF_NOT_FOUND, AVERROR_BUG, AVERROR_BUFFER_TOO_SMALL, AVERROR_DECODER_NOT_FOUND,
            AVERROR_DEMUXER_NOT_FOUND, AVERROR_ENCODER_NOT_FOUND, AVERROR_EOF, AVERROR_EXIT,
            AVERROR_EXTERNAL, AVERROR_FILTER_NOT_FOUND, AVERROR_INVALIDDATA, AVERROR_MUXER_NOT_FOUND,
            AVERROR_OPTION_NOT_FOUND, AVERROR_PATCHWELCOME, AVERROR_PROTOCOL_NOT_FOUND,
            AVERROR_STREAM_NOT_FOUND, AVERROR_BUG2, AVERROR_UNKNOWN, AVERROR_EXPERIMENTAL,
            AVERROR_HTTP_BAD_REQUEST, AVERROR_HTTP_UNAUTHORIZED, AVERROR_HTTP_FORBIDDEN,
            AVERROR_HTTP_NOT_FOUND, AVERROR_HTTP_OTHER_4XX, AVERROR_HTTP_SERVER_ERROR,
            AVERROR(EINVAL), AVERROR(ENOMEM), AVERROR(EPERM),
    };
    for (int code : codes) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        ASSERT_EQ(0, av_strerror(code, text, sizeof(text))) << code;
        EXPECT_EQ(describeMediaError(code), text) << code;
    }
}

TEST(MediaErrorsTest, OtherCodesAreNumbers) {
    // Tags the library does not define, some with printable bytes in them
    // (the experimental-feature code of an older table had a '+').
    for (int code : {-0x2bb2afa9, -0x54414857, -0x7fffffff, -4096, 1, 12345}) {
        EXPECT_EQ(describeMediaError(code), "code " + std::to_string(code));
        EXPECT_EQ(outcomeForErrorEvent(CAPTURE_ERROR_UNSUPPORTED, code).message.find('\''), std::string::npos);
    }
}

}  // namespace
}  // namespace tool
}  // namespace android
