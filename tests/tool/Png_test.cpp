// PNG encoding: files read back through libpng and checked byte by byte
// against the format, on any number of threads; and its parts, the
// checksum and the run-length deflater, against zlib.
#include <gtest/gtest.h>

#include <png.h>
#include <string.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include <media/MediaCaptureTypes.h>

#include "PngRows.h"
#include "PngWriter.h"
#include "RunLengthDeflater.h"

namespace android {
namespace tool {
namespace {

std::vector<uint8_t> rgbaFrame(uint32_t width, uint32_t height, uint32_t stride, uint8_t alpha) {
    std::vector<uint8_t> mem(kCaptureFrameHeaderSize + size_t(stride) * height, 0xee);
    writeCaptureFrameHeader(mem.data(), width, height, stride, 40000);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = mem.data() + kCaptureFrameHeaderSize + size_t(y) * stride + x * 4;
            p[0] = uint8_t(x * 7);
            p[1] = uint8_t(y * 13);
            p[2] = uint8_t(x ^ y);
            p[3] = (x == 1 && y == 2) ? alpha : 0xff;
        }
    }
    return mem;
}

// Decodes with libpng's simplified reader, as RGBA.
bool decodePng(const std::vector<uint8_t>& png, png_image* image, std::vector<uint8_t>* pixels) {
    memset(image, 0, sizeof(*image));
    image->version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(image, png.data(), png.size())) return false;
    const png_uint_32 original = image->format;
    image->format = PNG_FORMAT_RGBA;
    pixels->resize(PNG_IMAGE_SIZE(*image));
    const bool ok = png_image_finish_read(image, nullptr, pixels->data(), 0, nullptr) != 0;
    image->format = original;
    return ok;
}

// A small frame is one strip; a tall one is cut into strips compressed
// apart, which must join into one image.
TEST(PngWriterTest, PixelsSurviveEncodingWithRowPaddingAndAlphaWhenPresent) {
    const struct {
        uint32_t width, height, stride;
    } sizes[] = {{37, 11, 37 * 4 + 12}, {301, 700, 301 * 4}, {64, 2160, 64 * 4 + 4}};
    for (const auto& size : sizes) {
        for (uint8_t alpha : {uint8_t(0xff), uint8_t(0x40)}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " alpha " +
                         std::to_string(alpha));
            const uint32_t width = size.width, height = size.height, stride = size.stride;
            const std::vector<uint8_t> mem = rgbaFrame(width, height, stride, alpha);
            CaptureFrame frame;
            ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));
            std::vector<uint8_t> png;
            std::string error;
            ASSERT_TRUE(encodePng(frame, &png, &error)) << error;

            png_image image;
            std::vector<uint8_t> pixels;
            ASSERT_TRUE(decodePng(png, &image, &pixels)) << image.message;
            EXPECT_EQ(image.width, width);
            EXPECT_EQ(image.height, height);
            EXPECT_EQ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0, alpha != 0xff);
            for (uint32_t y = 0; y < height; ++y) {
                ASSERT_EQ(0, memcmp(pixels.data() + size_t(y) * width * 4, frame.pixels + size_t(y) * stride,
                                    width * 4))
                        << "row " << y;
            }
            png_image_free(&image);
        }
    }
}

// The strips are fixed by the height, so the number of threads that
// compress them changes nothing in the file.
TEST(PngWriterTest, TheFileIsTheSameOnOneThreadAsOnMany) {
    const uint32_t width = 200, height = 1100, stride = width * 4;
    const std::vector<uint8_t> mem = rgbaFrame(width, height, stride, 0xff);
    CaptureFrame frame;
    ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));
    std::vector<uint8_t> many, one, three;
    std::string error;
    ASSERT_TRUE(encodePng(frame, &many, &error)) << error;
    PngSettings settings;
    settings.maxThreads = 1;
    ASSERT_TRUE(encodePng(frame, &one, &error, settings)) << error;
    settings.maxThreads = 3;
    ASSERT_TRUE(encodePng(frame, &three, &error, settings)) << error;
    EXPECT_EQ(one, many);
    EXPECT_EQ(three, many);
}

// The container checked byte by byte, as a strict decoder would: the
// signature, every chunk's CRC, and the IDAT data one zlib stream that ends
// with its checksum and inflates to `filteredSize` bytes.
void expectSoundContainer(const std::vector<uint8_t>& png, size_t filteredSize) {
    ASSERT_GE(png.size(), 8u);
    ASSERT_EQ(0, memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8));
    auto get32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    std::vector<uint8_t> idat;
    std::string types;
    for (size_t at = 8; at < png.size();) {
        ASSERT_LE(at + 12, png.size());
        const uint32_t length = get32(at);
        ASSERT_LE(at + 12 + length, png.size());
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        types += type + " ";
        EXPECT_EQ(get32(at + 8 + length), uint32_t(crc32(0, &png[at + 4], length + 4))) << type;
        if (type == "IDAT") idat.insert(idat.end(), &png[at + 8], &png[at + 8 + length]);
        at += 12 + length;
    }
    EXPECT_EQ(types, "IHDR IDAT IEND ");
    std::vector<uint8_t> filtered(filteredSize + 1);
    uLongf size = uLongf(filtered.size());
    EXPECT_EQ(uncompress(filtered.data(), &size, idat.data(), uLong(idat.size())), Z_OK);
    EXPECT_EQ(size, filteredSize);
}

// The shapes that reach the edges of the row code (widths around its
// 16-byte steps, a single pixel, a single row, one strip or many) with
// flat, noisy and extreme content, RGB and RGBA, each decoded back to the
// frame exactly, with the SIMD prediction giving the bytes of the plain
// loop and zlib's level 1 decoding the same.
TEST(PngWriterTest, EveryShapeDecodesExactlyWhateverTheSettings) {
    const struct {
        uint32_t width, height, padding;
    } shapes[] = {{1, 1, 0}, {1, 300, 4}, {2, 1, 0}, {5, 3, 8}, {6, 7, 0}, {11, 5, 0},
                  {16, 4, 0}, {17, 2, 4}, {33, 65, 0}, {1921, 1, 0}, {7, 64 * 32 + 77, 0}};
    enum Content { Flat, Noise, Extremes };
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (const auto& shape : shapes) {
        for (Content content : {Flat, Noise, Extremes}) {
            for (bool opaque : {true, false}) {
                const uint32_t width = shape.width, height = shape.height, stride = width * 4 + shape.padding;
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " content " +
                             std::to_string(int(content)) + (opaque ? " opaque" : " alpha"));
                std::vector<uint8_t> mem(kCaptureFrameHeaderSize + size_t(stride) * height, 0x5a);
                writeCaptureFrameHeader(mem.data(), width, height, stride, 0);
                for (uint32_t y = 0; y < height; ++y) {
                    uint8_t* row = mem.data() + kCaptureFrameHeaderSize + size_t(y) * stride;
                    for (uint32_t i = 0; i < width * 4; ++i) {
                        row[i] = content == Flat ? 200 : content == Noise ? random() : ((i + y) % 3 ? 255 : 0);
                    }
                    for (uint32_t x = 0; x < width; ++x) {
                        if (opaque) row[x * 4 + 3] = 0xff;
                    }
                }
                if (!opaque) mem[kCaptureFrameHeaderSize + size_t(height / 2) * stride + (width - 1) * 4 + 3] = 0x80;
                CaptureFrame frame;
                ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));

                std::string error;
                std::vector<uint8_t> png, plain, fastest;
                ASSERT_TRUE(encodePng(frame, &png, &error)) << error;
                PngSettings settings;
                settings.vectorRows = false;
                ASSERT_TRUE(encodePng(frame, &plain, &error, settings)) << error;
                EXPECT_EQ(plain, png);
                settings = PngSettings();
                settings.deflate = PngSettings::Deflate::Fastest;
                ASSERT_TRUE(encodePng(frame, &fastest, &error, settings)) << error;

                const size_t channels = opaque ? 3 : 4;
                for (const std::vector<uint8_t>* file : {&png, &fastest}) {
                    expectSoundContainer(*file, (width * channels + 1) * height);
                    png_image image;
                    std::vector<uint8_t> pixels;
                    ASSERT_TRUE(decodePng(*file, &image, &pixels)) << image.message;
                    EXPECT_EQ(image.width, width);
                    EXPECT_EQ(image.height, height);
                    EXPECT_EQ((image.format & PNG_FORMAT_FLAG_ALPHA) != 0, !opaque);
                    for (uint32_t y = 0; y < height; ++y) {
                        ASSERT_EQ(0, memcmp(pixels.data() + size_t(y) * width * 4, frame.pixels + size_t(y) * stride,
                                            width * 4))
                                << "row " << y;
                    }
                    png_image_free(&image);
                }
            }
        }
    }
}

TEST(PngWriterTest, RefusesWhatIsNotAFrame) {
    CaptureFrame frame;
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_FALSE(encodePng(frame, &png, &error));
    EXPECT_TRUE(png.empty());
}

// zlib's own checksum at every length around the 16-byte steps and the
// 5552-byte runs between reductions, from any alignment and start, on the
// bytes that make the sums largest and on noise.
TEST(PngRowsTest, TheChecksumIsZlibs) {
    std::vector<uint8_t> data(24000, 0xff);
    uint32_t seed = 7;
    for (size_t i = data.size() / 2; i < data.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        data[i] = uint8_t(seed >> 16);
    }
    const size_t sizes[] = {0, 1, 15, 16, 17, 31, 32, 100, 5551, 5552, 5553, 5568, 11104, 11105, 11999};
    for (uint32_t start : {1u, 0xfff0fff0u, 0x12345678u}) {
        for (size_t from : {size_t(0), size_t(3), data.size() / 2 - 5000, data.size() / 2 + 1}) {
            for (size_t size : sizes) {
                const uint8_t* p = data.data() + from;
                EXPECT_EQ(adler32Of(start, p, size), uint32_t(adler32(start, p, uInt(size))))
                        << "start " << start << " from " << from << " size " << size;
            }
        }
    }
}

// Raw deflate data inflated by zlib, which checks every code it reads,
// into room for one byte more than `expected`.
bool inflateRaw(const std::vector<uint8_t>& deflated, size_t expected, std::vector<uint8_t>* out) {
    z_stream z;
    memset(&z, 0, sizeof(z));
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->assign(expected + 1, 0);
    z.next_in = const_cast<uint8_t*>(deflated.data());
    z.avail_in = uInt(deflated.size());
    z.next_out = out->data();
    z.avail_out = uInt(out->size());
    const int err = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    const bool whole = err == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

std::vector<uint8_t> concatenated(const std::vector<std::vector<uint8_t>>& pieces) {
    std::vector<uint8_t> all;
    for (const auto& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// Inputs that reach each of its paths: nothing, single bytes, a run that
// begins on the byte of the call before or is cut by the end of a call,
// runs of every length past the longest match, blocks ended on the token
// count, frequencies steep enough that the best code is deeper than 15
// bits; each comes back whole from zlib, alone and after the data of
// another deflater that ended on a byte boundary.
TEST(RunLengthDeflaterTest, ZlibInflatesBackWhatItTook) {
    uint32_t seed = 99;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::vector<uint8_t> everyLength, noise(200000), residuals(300000), steep;
    for (int length = 1; length <= 600; ++length) everyLength.insert(everyLength.end(), length, uint8_t(length));
    for (uint8_t& b : noise) b = uint8_t(random());
    static const uint8_t kSmall[] = {0, 0, 0, 1, 255, 2, 254, 0, 1};
    for (uint8_t& b : residuals) b = kSmall[random() % sizeof(kSmall)];
    // Symbol k as often as the k-th Fibonacci number, shuffled.
    for (uint32_t k = 0, a = 1, b = 1; k < 25; ++k, b = a + b, a = b - a) steep.insert(steep.end(), a, uint8_t(k * 7));
    for (size_t i = steep.size() - 1; i > 0; --i) std::swap(steep[i], steep[random() % (i + 1)]);
    std::vector<std::vector<uint8_t>> rows;
    for (int r = 0; r < 60; ++r) rows.push_back(std::vector<uint8_t>(1000 + r, uint8_t(r % 3 == 0 ? 0 : random())));

    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> pieces;  // one add() each
    } cases[] = {
            {"nothing", {}},
            {"one byte", {{7}}},
            {"two the same", {{9, 9}}},
            {"a run on the byte before", {{5}, {5, 5, 5, 5}}},
            {"a run cut by the call", {{1, 1, 1, 1, 1}, {1, 1}, {1, 1, 1}}},
            {"every length", {everyLength}},
            {"noise", {noise}},
            {"residuals", {residuals}},
            {"steep", {steep}},
            {"rows", rows},
    };
    std::vector<uint8_t> before;
    RunLengthDeflater first(&before);
    first.add(noise.data(), 5000);
    first.finish(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> input = concatenated(c.pieces);
        std::vector<uint8_t> alone;
        RunLengthDeflater deflater(&alone);
        for (const auto& piece : c.pieces) deflater.add(piece.data(), piece.size());
        deflater.finish(true);
        std::vector<uint8_t> back;
        ASSERT_TRUE(inflateRaw(alone, input.size(), &back));
        EXPECT_EQ(back, input);

        std::vector<uint8_t> joined = before;
        joined.insert(joined.end(), alone.begin(), alone.end());
        ASSERT_TRUE(inflateRaw(joined, 5000 + input.size(), &back));
        ASSERT_EQ(back.size(), 5000 + input.size());
        EXPECT_TRUE(std::equal(noise.begin(), noise.begin() + 5000, back.begin()));
        EXPECT_TRUE(std::equal(input.begin(), input.end(), back.begin() + 5000));
    }
}

// A flat picture is runs: a megabyte of one byte is some 4,000 runs of 258
// bytes at a few bits each.
TEST(RunLengthDeflaterTest, RunsCostAFewBitsEach) {
    const std::vector<uint8_t> flat(1 << 20, 0);
    std::vector<uint8_t> deflated;
    RunLengthDeflater deflater(&deflated);
    for (size_t at = 0; at < flat.size(); at += 4096) deflater.add(flat.data() + at, 4096);
    deflater.finish(true);
    EXPECT_LT(deflated.size(), 3000u);
    std::vector<uint8_t> back;
    ASSERT_TRUE(inflateRaw(deflated, flat.size(), &back));
    EXPECT_EQ(back, flat);
}

}  // namespace
}  // namespace tool
}  // namespace android
