// VideoCut on packet patterns of real encoders, in decoding order, times in
// frames: what is written, what is written only as a reference past the
// end, what is dropped, and the decoding times it makes up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VideoCut.h"

namespace android {
namespace {

constexpr int64_t kNone = AV_NOPTS_VALUE;

struct In {
    int64_t pts;
    int64_t dts;
};

PacketPtr packet(const In& in) {
    PacketPtr p(av_packet_alloc());
    p->pts = in.pts;
    p->dts = in.dts;
    p->duration = 1;
    return p;
}

// "3" for a packet written as part of the window, "3*" for one written as
// a reference past the end.
std::string describe(const std::vector<CutPacket>& out) {
    std::string s;
    for (const CutPacket& c : out) {
        if (!s.empty()) s += " ";
        s += std::to_string(c.packet->pts) + (c.pastEnd ? "*" : "");
    }
    return s;
}

std::vector<CutPacket> cut(const std::vector<In>& in, int64_t start, int64_t end,
                           bool* done = nullptr) {
    VideoCut vc(start, end, 1);
    std::vector<CutPacket> out;
    for (const In& i : in) {
        if (vc.done()) break;
        vc.push(packet(i), &out);
    }
    if (done != nullptr) *done = vc.done();
    vc.finish(&out);
    return out;
}

// Two B-frames between references: I0 P3 B1 B2 P6 B4 B5 P9 B7 B8.
const std::vector<In> kTwoB = {{0, -1}, {3, 0}, {1, 1}, {2, 2}, {6, 3},
                               {4, 4},  {5, 5}, {9, 6}, {7, 7}, {8, 8}};
// A pyramid: I0 P4 B2 b1 b3 P8 B6 b5 b7 (B2 and B6 are references of the
// b-frames around them).
const std::vector<In> kPyramid = {{0, -2}, {4, -1}, {2, 0}, {1, 1}, {3, 2},
                                  {8, 3},  {6, 4},  {5, 5}, {7, 6}};

TEST(VideoCutTest, WindowEnds) {
    struct Case {
        const char* what;
        const std::vector<In>* in;
        int64_t end;
        const char* expected;
    } cases[] = {
            {"inside a run of B-frames: its reference comes along", &kTwoB, 2, "0 3* 1"},
            {"at a run's last B-frame", &kTwoB, 3, "0 3* 1 2"},
            {"on a reference", &kTwoB, 4, "0 3 1 2"},
            {"past a reference", &kTwoB, 7, "0 3 1 2 6 4 5"},
            {"before the pyramid's top", &kPyramid, 2, "0 4* 2* 1"},
            {"beside the pyramid's top", &kPyramid, 3, "0 4* 2 1"},
            {"after it", &kPyramid, 4, "0 4* 2 1 3"},
            {"the next group's middle", &kPyramid, 6, "0 4 2 1 3 8* 6* 5"},
            {"past everything", &kTwoB, 100, "0 3 1 2 6 4 5 9 7 8"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.expected, describe(cut(*k.in, 0, k.end))) << k.what;
    }
}

TEST(VideoCutTest, DoneOnceTheDecodingTimeReachesTheEnd) {
    bool done = false;
    cut(kTwoB, 0, 3, &done);
    EXPECT_TRUE(done);
    cut(kTwoB, 0, 100, &done);
    EXPECT_FALSE(done);
}

// An open group of pictures: the B-frames after the keyframe in decoding
// order but shown before it refer to the group before, which the clip
// lacks.
TEST(VideoCutTest, LeadingPicturesOfTheStartingKeyframeAreDropped) {
    const std::vector<In> open = {{3, 0}, {1, 1}, {2, 2}, {6, 3}, {4, 4}, {5, 5}};
    EXPECT_EQ("3 6 4 5", describe(cut(open, 3, 100)));
}

// Matroska gives no decoding time for the first packets after a seek: they
// get ones that rise, each before the next known one and never after the
// packet's own presentation.
TEST(VideoCutTest, MissingDecodingTimesAreMadeUp) {
    for (const std::vector<In>& in :
         {std::vector<In>{{0, kNone}, {3, kNone}, {1, 1}, {2, 2}, {6, 3}, {4, 4}, {5, 5}},
          std::vector<In>{{0, kNone}, {3, kNone}, {1, kNone}, {2, kNone}}}) {
        VideoCut vc(0, 100, 1);
        std::vector<CutPacket> out;
        for (const In& i : in) vc.push(packet(i), &out);
        vc.finish(&out);
        ASSERT_EQ(in.size(), out.size());
        for (size_t i = 0; i < out.size(); i++) {
            EXPECT_EQ(in[i].pts, out[i].packet->pts);
            EXPECT_LE(out[i].packet->dts, out[i].packet->pts) << i;
            if (i > 0) {
                EXPECT_LT(out[i - 1].packet->dts, out[i].packet->dts) << i;
            }
        }
    }
}

// A capture stopped part-way: the end moves to just after what was
// written, and the frames shown before it still come.
TEST(VideoCutTest, CutAtMovesTheEndEarlier) {
    VideoCut vc(0, 100, 1);
    std::vector<CutPacket> out;
    vc.push(packet(kTwoB[0]), &out);  // I0
    vc.push(packet(kTwoB[1]), &out);  // P3
    vc.cutAt(4);
    vc.cutAt(50);  // never later again
    for (size_t i = 2; i < kTwoB.size() && !vc.done(); i++) vc.push(packet(kTwoB[i]), &out);
    vc.finish(&out);
    EXPECT_EQ("0 3 1 2", describe(out));
}

} // namespace
} // namespace android
