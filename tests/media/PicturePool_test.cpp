// PicturePool: decoders that take their pictures from the pool lay them out
// as FFmpeg's own buffers are and decode the same pixels, on one thread or
// frame threads, many decoders at once; a plane comes back to its decoder as
// it was and to another zeroed; unused planes are bounded and go back to the
// system once the pool is idle.
#include "PicturePool.h"

#include <stdint.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegPtr.h"
#include "MediaFixtures.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace android {
namespace {

using namespace test;

// An opened decoder of `id` whose pictures are `format` at width x height,
// as a decoder is when it asks for a picture's buffers.
CodecContextPtr openedDecoder(AVCodecID id, AVPixelFormat format, int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) return nullptr;
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (decoder == nullptr || avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
    // No bitstream is ever fed to this decoder, so the pixel format and sizes it would otherwise
    // learn from one are filled in by hand, after the open.
    decoder->pix_fmt = format;
    decoder->width = decoder->coded_width = width;
    decoder->height = decoder->coded_height = height;
    return decoder;
}

// Only format and size are set. The data, linesize and buf fields stay empty, as get_buffer2 is
// the one that fills them.
FramePtr askedFor(AVPixelFormat format, int width, int height) {
    FramePtr frame = makeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    return frame;
}

TEST(PicturePoolTest, PicturesAreLaidOutAsFFmpegsOwn) {
    struct Case {
        AVCodecID codec;
        AVPixelFormat format;
        int width, height;
    } cases[] = {
            {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 1920, 1080},
            {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P, 321, 241},
            {AV_CODEC_ID_H264, AV_PIX_FMT_YUV444P, 640, 360},
            {AV_CODEC_ID_H264, AV_PIX_FMT_YUV420P10LE, 1280, 720},
            {AV_CODEC_ID_H264, AV_PIX_FMT_GRAY8, 99, 17},
            {AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P, 3840, 2160},
            {AV_CODEC_ID_VP9, AV_PIX_FMT_YUV422P, 854, 480},
            {AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUVJ422P, 1000, 750},
    };
    PicturePool pool(PicturePool::kMaxIdleBytes, PicturePool::kIdleMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << avcodec_get_name(c.codec) << " " << av_get_pix_fmt_name(c.format) << " "
                                          << c.width << "x" << c.height);
        // Declared before the decoder and the frames, so it is destroyed after them: each round's
        // planes are back before their user goes.
        const PicturePool::User user(pool);
        CodecContextPtr decoder = openedDecoder(c.codec, c.format, c.width, c.height);
        ASSERT_NE(nullptr, decoder);
        FramePtr theirs = askedFor(c.format, c.width, c.height);
        // FFmpeg's default is called by name, so this picture is the reference layout. The one
        // below goes through the decoder's own get_buffer2 field, the way a decoder asks for it.
        ASSERT_EQ(0, avcodec_default_get_buffer2(decoder.get(), theirs.get(), 0));
        user.attach(decoder.get());
        FramePtr ours = askedFor(c.format, c.width, c.height);
        ASSERT_EQ(0, decoder->get_buffer2(decoder.get(), ours.get(), 0));
        EXPECT_EQ(ours->data, ours->extended_data);
        for (int i = 0; i < AV_NUM_DATA_POINTERS; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(theirs->linesize[i], ours->linesize[i]);
            // The addresses must differ, so only the presence of a plane is compared: gray has one
            // plane, 4:2:0 three, and the remaining entries are null in both.
            EXPECT_EQ(theirs->data[i] == nullptr, ours->data[i] == nullptr);
            if (theirs->buf[i] == nullptr) continue;
            ASSERT_NE(nullptr, ours->buf[i]);
            // A pooled plane may be larger than FFmpeg's but never smaller, since decoders may
            // touch the slack past the visible pixels.
            EXPECT_GE(ours->buf[i]->size, theirs->buf[i]->size);
            EXPECT_EQ(ours->buf[i]->data, ours->data[i]);
            // Aligned as FFmpeg's allocator aligns, for the widest vectors.
            EXPECT_EQ(uintptr_t(theirs->data[i]) % 32, uintptr_t(ours->data[i]) % 32);
            EXPECT_EQ(0u, uintptr_t(ours->data[i]) % 32);
        }
    }
    // Both frames of a round die at the end of the loop body, so no plane may still be counted as
    // out here.
    EXPECT_EQ(0u, pool.stats().outPlanes);
}

TEST(PicturePoolTest, APlaneComesBackToItsDecoderAsItWasAndToAnotherZeroed) {
    PicturePool pool(PicturePool::kMaxIdleBytes, PicturePool::kIdleMs);
    // Two users of one pool stand for two decoders. Whether a plane is zeroed depends on which of
    // them had it last.
    const PicturePool::User first(pool);
    const PicturePool::User second(pool);
    CodecContextPtr a = openedDecoder(AV_CODEC_ID_H264, AV_PIX_FMT_GRAY8, 64, 64);
    CodecContextPtr b = openedDecoder(AV_CODEC_ID_H264, AV_PIX_FMT_GRAY8, 64, 64);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    first.attach(a.get());
    second.attach(b.get());
    auto get = [](AVCodecContext* decoder) {
        FramePtr frame = askedFor(AV_PIX_FMT_GRAY8, 64, 64);
        EXPECT_EQ(0, decoder->get_buffer2(decoder, frame.get(), 0));
        return frame;
    };
    // Checks the whole buffer and not just the 64 x 64 visible pixels, so stale bytes left in the
    // slack would fail too.
    auto holds = [](const AVFrame* frame, uint8_t value) {
        for (size_t i = 0; i < frame->buf[0]->size; i++) {
            if (frame->buf[0]->data[i] != value) return false;
        }
        return true;
    };
    FramePtr frame = get(a.get());
    EXPECT_TRUE(holds(frame.get(), 0)) << "a fresh plane is zeroed";
    // The address is kept to prove below that the very same plane is handed out again, not merely
    // one with equal contents.
    uint8_t* const plane = frame->data[0];
    memset(plane, 0xab, frame->buf[0]->size);
    frame.reset();
    EXPECT_EQ(1u, pool.stats().idlePlanes);

    frame = get(a.get());
    EXPECT_EQ(plane, frame->data[0]);
    EXPECT_TRUE(holds(frame.get(), 0xab)) << "its own decoder's plane comes back as it was";
    frame.reset();

    // The plane was last held by the first user and still carries 0xab, so zeros here can only
    // come from clearing it on the way to the second.
    frame = get(b.get());
    EXPECT_EQ(plane, frame->data[0]);
    EXPECT_TRUE(holds(frame.get(), 0)) << "another decoder's plane comes zeroed";
    frame.reset();

    const PicturePool::Stats stats = pool.stats();
    // Three takes in all: the first fresh, the next two reused, and of those only the change of
    // user counts as zeroed. The zeros of a fresh plane are not counted.
    EXPECT_EQ(1, stats.fresh);
    EXPECT_EQ(2, stats.reused);
    EXPECT_EQ(1, stats.zeroed);
    EXPECT_EQ(0u, stats.outPlanes);
}

TEST(PicturePoolTest, UnusedPlanesAreBoundedAndGoBackWhenIdle) {
    // Planes of 64 x 64 gray (with their slack) fit three to the bound.
    CodecContextPtr decoder = openedDecoder(AV_CODEC_ID_H264, AV_PIX_FMT_GRAY8, 64, 64);
    ASSERT_NE(nullptr, decoder);
    // Measured through a throwaway pool because the slack makes a plane larger than 64 * 64 bytes,
    // and the bound below has to be an exact multiple of it.
    size_t planeBytes = 0;
    {
        PicturePool probe(PicturePool::kMaxIdleBytes, PicturePool::kIdleMs);
        const PicturePool::User user(probe);
        user.attach(decoder.get());
        FramePtr frame = askedFor(AV_PIX_FMT_GRAY8, 64, 64);
        ASSERT_EQ(0, decoder->get_buffer2(decoder.get(), frame.get(), 0));
        planeBytes = frame->buf[0]->size;
    }
    PicturePool pool(3 * planeBytes, 100);
    const PicturePool::User user(pool);
    user.attach(decoder.get());
    std::vector<FramePtr> frames;
    // The frames are held together, so no plane can be reused and five separate ones are out at
    // once.
    for (int i = 0; i < 5; i++) {
        frames.push_back(askedFor(AV_PIX_FMT_GRAY8, 64, 64));
        ASSERT_EQ(0, decoder->get_buffer2(decoder.get(), frames.back().get(), 0));
    }
    EXPECT_EQ(5u, pool.stats().outPlanes);
    frames.clear();
    // Five planes came back to room for three, so two were let go at once. One snapshot serves all
    // three checks, as the idle planes may go at any time after.
    PicturePool::Stats stats = pool.stats();
    EXPECT_EQ(3u, stats.idlePlanes);
    EXPECT_EQ(3 * planeBytes, stats.idleBytes);
    EXPECT_EQ(0u, stats.outPlanes);

    // Idle: all of them go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop ends at the deadline as well, so it is the check after it that tells a drained pool
    // from a timeout.
    while (pool.stats().idlePlanes > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stats = pool.stats();
    EXPECT_EQ(0u, stats.idlePlanes);
    EXPECT_EQ(0u, stats.idleBytes);
    // And the next picture is a fresh one.
    FramePtr frame = askedFor(AV_PIX_FMT_GRAY8, 64, 64);
    ASSERT_EQ(0, decoder->get_buffer2(decoder.get(), frame.get(), 0));
    EXPECT_EQ(stats.fresh + 1, pool.stats().fresh);
}

// A checksum of each frame's visible pixels, in decoding order.
std::vector<uint64_t> decodeAll(const std::string& path, int threads, const PicturePool::User* user) {
    // Every early return hands back this list still empty, which callers see as a failed decode.
    std::vector<uint64_t> sums;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return sums;
    // Ownership is taken only after a successful open, as avformat_open_input frees the context
    // itself when it fails.
    InputFormatPtr demuxer(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return sums;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0) return sums;
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), raw->streams[index]->codecpar);
    // Must be set before avcodec_open2, which starts the threads. A null user leaves FFmpeg's own
    // buffers in use, which gives the reference run.
    decoder->thread_count = threads;
    if (user != nullptr) user->attach(decoder.get());
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return sums;
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    std::vector<uint8_t> pixels;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            const AVPixelFormat format = AVPixelFormat(frame->format);
            // An alignment of 1 packs the rows without padding, so differing line sizes or slack
            // cannot change the sum. A 320x240 4:2:0 picture gives 320 * 240 * 3 / 2 = 115200
            // bytes.
            pixels.resize(size_t(av_image_get_buffer_size(format, frame->width, frame->height, 1)));
            av_image_copy_to_buffer(pixels.data(), int(pixels.size()), frame->data, frame->linesize, format,
                                    frame->width, frame->height, 1);
            uint64_t sum = 1469598103934665603ull;
            // Each step builds on the sum so far, so the order of the bytes counts as well as
            // their values. The unsigned product simply wraps.
            for (uint8_t b : pixels) sum = (sum ^ b) * 1099511628211ull;
            sums.push_back(sum);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        // Draining after each packet leaves the decoder ready to accept the next one. Packets of
        // other streams are only released.
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        drain();
    }
    // A null packet flushes the decoder: frames held back for reordering or by frame threads come
    // out only now.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return sums;
}

// Decoders on threads of their own, each on one thread or on frame threads,
// share a pool small enough that planes go from one to another all the
// time: every frame has the pixels FFmpeg's own buffers give.
TEST(PicturePoolTest, DecodersAtOnceDecodeTheSamePixels) {
    if (!ffmpegAvailable()) GTEST_SKIP() << kNoFFmpegMessage;
    av_log_set_level(AV_LOG_QUIET);
    const std::string path = shortH264Mp4();
    ASSERT_FALSE(path.empty());
    const std::vector<uint64_t> expected = decodeAll(path, 1, nullptr);
    ASSERT_FALSE(expected.empty());
    PicturePool pool(size_t(2) << 20, PicturePool::kIdleMs);
    std::vector<std::thread> decoders;
    // One slot per thread, written only by that thread and read after the joins, so no lock is
    // needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++) {
        decoders.emplace_back([&, t] {
            // One user spans the three runs, so planes passed between runs of the same thread
            // count as its own. Only those crossing threads are zeroed.
            const PicturePool::User user(pool);
            for (int run = 0; run < 3; run++) {
                // Alternates one and four threads: thread 0 runs 1, 4, 1 and thread 1 runs 4, 1,
                // 4, so both kinds share the pool. A failed or short decode counts as a mismatch
                // too.
                if (decodeAll(path, (t + run) % 2 == 0 ? 1 : 4, &user) != expected) mismatches[size_t(t)]++;
            }
        });
    }
    for (std::thread& d : decoders) d.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(0, mismatches[size_t(t)]) << "decoder thread " << t;
    const PicturePool::Stats stats = pool.stats();
    // Guards the test itself: without a plane changing users, matching pixels would say nothing
    // about sharing.
    EXPECT_GT(stats.zeroed, 0) << "no plane went from one decoder to another";
    EXPECT_EQ(0u, stats.outPlanes);
}

}  // namespace
}  // namespace android
