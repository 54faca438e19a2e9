// The frame layout and the media description that the service and its
// applications exchange: what a writer produces reads back whole, and what
// a careless or hostile peer sends is refused rather than trusted.
#include <media/MediaCaptureTypes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace android {
namespace {

// Checks two layouts separately: the parcelled CaptureMediaInfo and the raw header in front of a
// frame's pixels. sampleInfo() feeds the round-trip and truncation tests, while the refusal test
// writes its parcel fields by hand to reach versions and counts that the sample does not have.
// frame() does the same job for CaptureFrame, building a buffer with a written header that a test
// parses as it is or patches first.
CaptureMediaInfo sampleInfo() {
    CaptureMediaInfo info;
    info.durationMs = 20034;
    info.truncated = true;
    info.format = String8("mov,mp4,m4a,3gp,3g2,mj2");
    CaptureStreamInfo video;
    video.index = 0;
    video.type = CAPTURE_STREAM_VIDEO;
    video.codec = String8("h264");
    video.width = 1280;
    video.height = 720;
    // 30000/1001 is about 29.97 frames per second; the pair of integers keeps the rate exact where
    // a rounded number would not.
    video.fpsNum = 30000;
    video.fpsDen = 1001;
    video.rotation = 90;
    video.mirrored = true;
    CaptureStreamInfo audio;
    audio.index = 1;
    audio.type = CAPTURE_STREAM_AUDIO;
    audio.codec = String8("aac");
    audio.sampleRate = 48000;
    audio.channels = 2;
    info.streams = {video, audio};
    return info;
}

TEST(CaptureMediaInfoTest, RoundTripsThroughAParcel) {
    Parcel parcel;
    ASSERT_EQ(OK, sampleInfo().writeToParcel(&parcel));
    // Writing leaves the position at the end of the data, so the reader has to be sent back to the
    // start.
    parcel.setDataPosition(0);
    CaptureMediaInfo read;
    ASSERT_EQ(OK, read.readFromParcel(parcel));
    EXPECT_EQ(20034, read.durationMs);
    EXPECT_STREQ("mov,mp4,m4a,3gp,3g2,mj2", read.format.c_str());
    ASSERT_EQ(2u, read.streams.size());
    EXPECT_STREQ("h264", read.streams[0].codec.c_str());
    EXPECT_EQ(1280, read.streams[0].width);
    EXPECT_EQ(30000, read.streams[0].fpsNum);
    EXPECT_EQ(1001, read.streams[0].fpsDen);
    EXPECT_EQ(90, read.streams[0].rotation);
    EXPECT_TRUE(read.streams[0].mirrored);
    // sampleInfo() leaves this flag unset for the audio stream, so a value carried over from the
    // video stream would show here.
    EXPECT_FALSE(read.streams[1].mirrored);
    EXPECT_TRUE(read.truncated);
    EXPECT_EQ(CAPTURE_STREAM_AUDIO, read.streams[1].type);
    EXPECT_EQ(48000, read.streams[1].sampleRate);
    EXPECT_EQ(2, read.streams[1].channels);
    EXPECT_STREQ("video", captureStreamTypeName(read.streams[0].type));
    EXPECT_STREQ("unknown", captureStreamTypeName(-7));
}

TEST(CaptureMediaInfoTest, EveryTruncationIsRefusedAndLeavesTheTargetAlone) {
    Parcel whole;
    ASSERT_EQ(OK, sampleInfo().writeToParcel(&whole));
    // Parcel data is laid out in 4-byte units, so this step cuts at each unit boundary, from an
    // empty parcel to one unit short of the whole.
    for (size_t len = 0; len < whole.dataSize(); len += 4) {
        Parcel cut;
        cut.appendFrom(&whole, 0, len);
        cut.setDataPosition(0);
        CaptureMediaInfo read;
        // A marker: a reader that stored the duration before finding the data cut short would
        // overwrite the 77.
        read.durationMs = 77;
        EXPECT_EQ(BAD_VALUE, read.readFromParcel(cut)) << "length " << len;
        EXPECT_EQ(77, read.durationMs);
        EXPECT_TRUE(read.streams.empty());
    }
}

TEST(CaptureMediaInfoTest, RefusesForeignVersionsAndStreamCounts) {
    // The first three cases pair a foreign version with a harmless count of 0; the rest keep the
    // current version, so the count is what is wrong: negative, one over the limit, or the largest
    // int32_t.
    struct Case {
        int32_t version;
        int32_t count;
    } cases[] = {{0, 0}, {1, 0}, {3, 0}, {kCaptureMediaInfoVersion, -1},
                 {kCaptureMediaInfoVersion, kCaptureMaxStreams + 1},
                 {kCaptureMediaInfoVersion, 0x7fffffff}};
    for (const Case& c : cases) {
        Parcel parcel;
        // Order and widths must follow what readFromParcel() expects, or a case would be refused
        // for a misplaced field instead of its version or count.
        parcel.writeInt32(c.version);
        parcel.writeInt64(1000);
        parcel.writeInt32(0);
        parcel.writeString16(String16("mp4"));
        parcel.writeInt32(c.count);
        parcel.setDataPosition(0);
        CaptureMediaInfo read;
        EXPECT_EQ(BAD_VALUE, read.readFromParcel(parcel)) << c.version << " " << c.count;
    }
    CaptureMediaInfo tooMany;
    tooMany.streams.resize(kCaptureMaxStreams + 1);
    Parcel parcel;
    EXPECT_EQ(BAD_VALUE, tooMany.writeToParcel(&parcel));
    // The writer has to check the count before its first write, leaving no partial description in
    // the parcel.
    EXPECT_EQ(0u, parcel.dataSize());
}

std::vector<uint8_t> frame(uint32_t width, uint32_t height, uint32_t stride, size_t size) {
    // Never shorter than the header it is given: said outright, g++ no
    // longer warns that the header might be written past an empty vector.
    std::vector<uint8_t> bytes(std::max<size_t>(size, kCaptureFrameHeaderSize), 0xab);
    // The timestamp is negative and too large for 32 bits, so a lost sign or upper half would show
    // when it is read back.
    writeCaptureFrameHeader(bytes.data(), width, height, stride, -1234567890123LL);
    return bytes;
}

TEST(CaptureFrameTest, ParsesWhatTheWriterWrote) {
    // A row of 3 pixels takes 12 bytes, padded to a stride of 16; two rows make the 32 bytes after
    // the header.
    std::vector<uint8_t> bytes = frame(3, 2, 16, kCaptureFrameHeaderSize + 32);
    CaptureFrame parsed;
    ASSERT_TRUE(parseCaptureFrame(bytes.data(), bytes.size(), &parsed));
    EXPECT_EQ(3u, parsed.width);
    EXPECT_EQ(2u, parsed.height);
    EXPECT_EQ(16u, parsed.stride);
    EXPECT_EQ(-1234567890123LL, parsed.ptsUs);
    // The parsed pixels point into the caller's buffer, so they are valid only as long as it is.
    EXPECT_EQ(bytes.data() + kCaptureFrameHeaderSize, parsed.pixels);
    // The format word is the bytes R G B A in memory order.
    EXPECT_EQ(0, memcmp(bytes.data() + 16, "RGBA", 4));
}

TEST(CaptureFrameTest, RefusesHeadersThatDoNotDescribeTheirMemory) {
    const size_t header = kCaptureFrameHeaderSize;
    // Sizes include the header. Four rows of 16 bytes need 64, so 63 is one short; a row of 4
    // pixels needs 16, so a stride of 15 is too small. The 16385-wide case has all its memory,
    // leaving only its width to refuse.
    struct Case {
        const char* name;
        uint32_t width, height, stride;
        size_t size;
        int patchOffset;  // -1: none
        uint32_t patchValue;
    } cases[] = {
        {"rows past the end", 4, 4, 16, header + 63, -1, 0},
        {"stride shorter than a row", 4, 1, 15, header + 64, -1, 0},
        {"no pixels", 0, 1, 0, header, -1, 0},
        {"huge height times stride", 16384, 16384, 0xffffffffu, header + 64, -1, 0},
        {"width beyond the largest side", 16385, 1, 16385 * 4, header + 16385 * 4, -1, 0},
        {"header size below the layout", 1, 1, 4, header + 4, 0, 16},
        {"header size beyond the memory", 1, 1, 4, header + 4, 0, 4096},
        {"another byte order", 1, 1, 4, header + 4, 16, 0x52474241},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = frame(c.width, c.height, c.stride, c.size);
        // Patched after writing, since frame() takes no header size or format: offset 0 holds the
        // first, 16 the second. Stored little-endian, 0x52474241 lies in memory as A B G R.
        if (c.patchOffset >= 0) capture_detail::storeLe32(bytes.data() + c.patchOffset, c.patchValue);
        CaptureFrame parsed;
        parsed.width = 99;
        EXPECT_FALSE(parseCaptureFrame(bytes.data(), bytes.size(), &parsed)) << c.name;
        EXPECT_EQ(99u, parsed.width) << c.name;
    }
    CaptureFrame parsed;
    // The size alone would not give this away: 64 is claimed for a null pointer.
    EXPECT_FALSE(parseCaptureFrame(nullptr, 64, &parsed));
    std::vector<uint8_t> tiny(kCaptureFrameHeaderSize - 1);
    EXPECT_FALSE(parseCaptureFrame(tiny.data(), tiny.size(), &parsed));
}

}  // namespace
}  // namespace android
