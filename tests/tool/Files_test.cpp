// The tool's files and processes: the output file (what it refuses, what a
// failed run leaves), PNG encoding read back through libpng, finding the
// service's program, the private directory and the child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <media/MediaCaptureTypes.h>

#include "ContactSheet.h"
#include "JpegWriter.h"
#include "OutputFile.h"
#include "PngWriter.h"
#include "ServiceProcess.h"
#include "TextRenderer.h"

#include <turbojpeg.h>
#include <zlib.h>

namespace android {
namespace tool {
namespace {

// A directory of the test's own, removed with its contents.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/tool-test-XXXXXX";
        path = mkdtemp(templ);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(OutputFileTest, RefusesWhatIsNotARegularFileOrIsTheSource) {
    ScratchDir dir;
    writeFile(dir.file("source.mp4"), "media");
    struct stat source;
    ASSERT_EQ(stat(dir.file("source.mp4").c_str(), &source), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("source.mp4", dir.file("link.mp4").c_str()), 0);

    const struct {
        std::string path;
        const char* says;
    } cases[] = {
            {dir.path, "is a directory"},
            {dir.path + "/", "is a directory name"},
            {dir.file("fifo"), "not a regular file"},  // and the open does not hang
            {"/dev/null", "not a regular file"},
            {dir.file("source.mp4"), "the source file itself"},
            {dir.file("link.mp4"), "the source file itself"},
            {dir.file("missing/out.png"), "No such file or directory"},
            {"", "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(OutputFile::open(c.path, &source, &error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(readFile(dir.file("source.mp4")), "media");
}

// The names in `dir` other than `keep`, which a run must not leave behind.
std::vector<std::string> strayNames(const ScratchDir& dir, std::initializer_list<const char*> keep) {
    std::vector<std::string> stray;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        bool kept = false;
        for (const char* k : keep) kept = kept || name == k;
        if (!kept) stray.push_back(name);
    }
    return stray;
}

TEST(OutputFileTest, ANewFileAppearsOnlyOnCommitWithTheUmask) {
    ScratchDir dir;
    const mode_t old = umask(027);
    std::string error;
    std::unique_ptr<OutputFile> out = OutputFile::open(dir.file("new.png"), nullptr, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_FALSE(exists(dir.file("new.png")));
    EXPECT_EQ(out->temporaryPath().rfind(dir.file(".new.png."), 0), 0u) << out->temporaryPath();
    ASSERT_TRUE(out->beginWrite(&error));
    ASSERT_TRUE(out->writeAll("data", 4, &error));
    ASSERT_TRUE(out->commit(&error)) << error;
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(dir.file("new.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(dir.file("new.png")), "data");
    EXPECT_TRUE(strayNames(dir, {"new.png"}).empty());

    // Never committed, or discarded mid-write: nothing at all is left.
    for (bool written : {false, true}) {
        out = OutputFile::open(dir.file("other.png"), nullptr, &error);
        ASSERT_NE(out, nullptr);
        if (written) {
            ASSERT_TRUE(out->beginWrite(&error));
            ASSERT_TRUE(out->writeAll("half", 4, &error));
            out->discard();
        }
        out.reset();
        EXPECT_TRUE(strayNames(dir, {"new.png"}).empty()) << written;
    }
}

TEST(OutputFileTest, AnExistingFileIsUntouchedUntilCommitAndItsHardLinkKeepsTheOldContents) {
    ScratchDir dir;
    writeFile(dir.file("old.png"), "previous contents");
    ASSERT_EQ(chmod(dir.file("old.png").c_str(), 0600), 0);
    ASSERT_EQ(link(dir.file("old.png").c_str(), dir.file("twin.png").c_str()), 0);
    ASSERT_EQ(symlink("old.png", dir.file("alias.png").c_str()), 0);
    std::string error;

    // Failing before or after writing began: the old file stays as it was.
    for (bool written : {false, true}) {
        std::unique_ptr<OutputFile> out = OutputFile::open(dir.file("old.png"), nullptr, &error);
        ASSERT_NE(out, nullptr) << error;
        if (written) {
            ASSERT_TRUE(out->beginWrite(&error));
            ASSERT_TRUE(out->writeAll("par", 3, &error));
        }
        out.reset();
        EXPECT_EQ(readFile(dir.file("old.png")), "previous contents") << written;
        EXPECT_TRUE(strayNames(dir, {"old.png", "twin.png", "alias.png"}).empty()) << written;
    }

    // Through a symbolic link, the file it names is replaced, not the link.
    std::unique_ptr<OutputFile> out = OutputFile::open(dir.file("alias.png"), nullptr, &error);
    ASSERT_NE(out, nullptr) << error;
    ASSERT_TRUE(out->beginWrite(&error));
    ASSERT_TRUE(out->writeAll("new", 3, &error));
    EXPECT_EQ(out->size(), 3);
    EXPECT_EQ(readFile(dir.file("old.png")), "previous contents");
    ASSERT_TRUE(out->commit(&error)) << error;
    out.reset();
    EXPECT_EQ(readFile(dir.file("old.png")), "new");
    EXPECT_EQ(readFile(dir.file("twin.png")), "previous contents");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("alias.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(dir.file("old.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the replaced file's mode is kept
    EXPECT_TRUE(strayNames(dir, {"old.png", "twin.png", "alias.png"}).empty());
}

TEST(OutputFileTest, DiscardLeavesAFileThatReplacedTheTemporaryAlone) {
    ScratchDir dir;
    std::string error;
    std::unique_ptr<OutputFile> out = OutputFile::open(dir.file("out.mp4"), nullptr, &error);
    ASSERT_NE(out, nullptr);
    const std::string temp = out->temporaryPath();
    ASSERT_EQ(rename(temp.c_str(), dir.file("moved.mp4").c_str()), 0);
    writeFile(temp, "someone else's");
    out.reset();
    EXPECT_EQ(readFile(temp), "someone else's");
}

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

// A picture whose colour changes smoothly, as JPEG is made for.
std::vector<uint8_t> smoothFrame(uint32_t width, uint32_t height, uint32_t stride, uint8_t alpha) {
    std::vector<uint8_t> mem(kCaptureFrameHeaderSize + size_t(stride) * height, 0xee);
    writeCaptureFrameHeader(mem.data(), width, height, stride, 40000);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = mem.data() + kCaptureFrameHeaderSize + size_t(y) * stride + x * 4;
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(128 + (x + y) % 64);
            p[3] = alpha;
        }
    }
    return mem;
}

// Decoded back with libjpeg-turbo, the picture is the frame within what
// the quality allows; a transparent frame is laid over black.
TEST(JpegWriterTest, DecodesBackToTheFrameAtItsQuality) {
    const uint32_t width = 161, height = 97, stride = width * 4 + 12;
    for (uint8_t alpha : {uint8_t(0xff), uint8_t(0x80)}) {
        const std::vector<uint8_t> mem = smoothFrame(width, height, stride, alpha);
        CaptureFrame frame;
        ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));
        size_t lowSize = 0;
        for (int quality : {30, 90}) {
            SCOPED_TRACE("alpha " + std::to_string(alpha) + " quality " + std::to_string(quality));
            std::vector<uint8_t> jpeg;
            std::string error;
            ASSERT_TRUE(encodeJpeg(frame, quality, &jpeg, &error)) << error;
            ASSERT_GE(jpeg.size(), 4u);
            EXPECT_EQ(jpeg[0], 0xff);
            EXPECT_EQ(jpeg[1], 0xd8);
            if (quality == 30) lowSize = jpeg.size();
            if (quality == 90) {
                EXPECT_GT(jpeg.size(), lowSize);
            }

            tjhandle d = tjInitDecompress();
            int w = 0, h = 0, sub = 0, space = 0;
            ASSERT_EQ(tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
            ASSERT_EQ(w, int(width));
            ASSERT_EQ(h, int(height));
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            ASSERT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
            tjDestroy(d);
            double error2 = 0;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t* p = frame.pixels + size_t(y) * stride + x * 4;
                    for (int c = 0; c < 3; ++c) {
                        const double want = p[c] * alpha / 255.0;
                        const double diff = rgb[(size_t(y) * width + x) * 3 + c] - want;
                        error2 += diff * diff;
                    }
                }
            }
            const double psnr = 10 * log10(255.0 * 255.0 / (error2 / (width * height * 3.0)));
            EXPECT_GT(psnr, quality == 90 ? 36.0 : 28.0);
        }
    }
    CaptureFrame none;
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_FALSE(encodeJpeg(none, 90, &jpeg, &error));
}

TEST(TextRendererTest, Utf8IsDecodedAndWhatIsNotTextIsReplaced) {
    const struct {
        std::string text;
        std::u32string code;
    } cases[] = {
            {"abc", U"abc"},
            {"caf\xc3\xa9", U"caf\u00e9"},
            {"\xe2\x80\xa6", U"\u2026"},
            {"\xf0\x9f\x8e\xac", U"\U0001f3ac"},
            {"a\xff" "b", U"a\uFFFDb"},
            {"\xc3", U"\uFFFD"},               // cut short
            {"\xc0\xaf", U"\uFFFD\uFFFD"},        // overlong
            {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(decodeUtf8(c.text), c.code) << c.text;
}

// Text leaves ink where it is drawn and nowhere else, and a line too long
// for its room is cut to it.
TEST(TextRendererTest, DrawsInsideItsRoomAndCutsWhatIsTooLong) {
    std::string error;
    std::unique_ptr<TextRenderer> text = TextRenderer::open(TextRenderer::defaultFontPath(), &error);
    if (text == nullptr) GTEST_SKIP() << error;
    const int32_t width = 300, height = 40;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    Canvas canvas{pixels.data(), width, height, width * 4};
    const std::string longLine(80, 'W');
    EXPECT_GT(text->measure(longLine, 16), 200);
    const int32_t drawn = text->draw(canvas, 10, 5, 16, longLine, 0xffffff, 200);
    EXPECT_LE(drawn, 200);
    EXPECT_GT(drawn, 150);
    int32_t left = width, right = -1, top = height, bottom = -1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (pixels[(size_t(y) * width + x) * 4] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, 0) << "no ink";
    EXPECT_GE(left, 10);
    EXPECT_LT(right, 10 + 200);
    EXPECT_GE(top, 5);
    EXPECT_LT(bottom, 5 + 16 + 4);
}

// Frames go to their cells row by row, centred, and the cells and their
// labels fit inside the sheet.
TEST(ContactSheetTest, FramesGoToTheirCellsInsideTheSheet) {
    const SheetLayout l = layoutSheet(640, 3, 2, 1920, 1080);
    EXPECT_EQ(l.width, 640);
    EXPECT_EQ(l.cellHeight, l.cellWidth * 1080 / 1920);
    EXPECT_LE(l.cellLeft(2) + l.cellWidth, l.width - l.margin);
    EXPECT_LE(l.cellTop(5) + l.cellHeight + l.labelHeight, l.height - l.margin);
    EXPECT_EQ(l.cellTop(2), l.cellTop(0));
    EXPECT_GT(l.cellTop(3), l.cellTop(0) + l.cellHeight);
    EXPECT_GT(l.cellTop(0), l.titlePixels);  // the header stands above
    // A portrait source has taller cells than wide.
    const SheetLayout p = layoutSheet(640, 3, 2, 1080, 1920);
    EXPECT_GT(p.cellHeight, p.cellWidth);

    ContactSheet sheet(l, nullptr);
    // A frame of one colour, smaller than its cell.
    const uint32_t fw = uint32_t(l.cellWidth) - 10, fh = uint32_t(l.cellHeight) - 6;
    std::vector<uint8_t> mem(kCaptureFrameHeaderSize + size_t(fw) * fh * 4);
    writeCaptureFrameHeader(mem.data(), fw, fh, fw * 4, 0);
    for (size_t i = kCaptureFrameHeaderSize; i < mem.size(); i += 4) {
        mem[i] = 0xff;
        mem[i + 1] = 0x10;
        mem[i + 2] = 0x20;
        mem[i + 3] = 0xff;
    }
    CaptureFrame frame;
    ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));
    sheet.placeFrame(4, frame, "0:01.000");
    const CaptureFrame out = sheet.picture();
    auto red = [&](int32_t x, int32_t y) { return out.pixels[size_t(y) * out.stride + size_t(x) * 4] == 0xff; };
    const int32_t x0 = l.cellLeft(4), y0 = l.cellTop(4);
    EXPECT_TRUE(red(x0 + l.cellWidth / 2, y0 + l.cellHeight / 2));
    EXPECT_TRUE(red(x0 + 5, y0 + 3));        // centred: 5 and 3 pixels in
    EXPECT_FALSE(red(x0 + 4, y0 + 3));
    EXPECT_FALSE(red(x0 + 5, y0 + 2));
    EXPECT_FALSE(red(l.cellLeft(3) + l.cellWidth / 2, l.cellTop(3) + l.cellHeight / 2));
    EXPECT_FALSE(red(l.cellLeft(5) + l.cellWidth / 2, l.cellTop(5) + l.cellHeight / 2));
}

TEST(PngWriterTest, RefusesWhatIsNotAFrame) {
    CaptureFrame frame;
    std::vector<uint8_t> png;
    std::string error;
    EXPECT_FALSE(encodePng(frame, &png, &error));
    EXPECT_TRUE(png.empty());
}

void makeExecutable(const std::string& path) {
    writeFile(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
}

TEST(ServiceLocatorTest, LooksInTheOverrideThenBesideTheToolThenOnPath) {
    ScratchDir dir;
    mkdir(dir.file("bin").c_str(), 0755);
    mkdir(dir.file("tool").c_str(), 0755);
    mkdir(dir.file("service").c_str(), 0755);
    mkdir(dir.file("path1").c_str(), 0755);
    mkdir(dir.file("path2").c_str(), 0755);
    makeExecutable(dir.file("path2/mediacaptured"));
    writeFile(dir.file("path1/mediacaptured"), "not executable");
    const std::string path = dir.file("path1") + "::" + dir.file("path2");
    std::string error;

    // Only on PATH (the one that is not executable is passed over).
    EXPECT_EQ(findServiceExecutable(nullptr, dir.file("tool/mediacapture"), path.c_str(), &error),
              dir.file("path2/mediacaptured"));
    // The build tree's layout wins over PATH; beside the tool wins over both.
    makeExecutable(dir.file("service/mediacaptured"));
    EXPECT_EQ(findServiceExecutable(nullptr, dir.file("tool/mediacapture"), path.c_str(), &error),
              dir.file("tool/../service/mediacaptured"));
    makeExecutable(dir.file("tool/mediacaptured"));
    EXPECT_EQ(findServiceExecutable("", dir.file("tool/mediacapture"), path.c_str(), &error),
              dir.file("tool/mediacaptured"));
    // The variable wins over all, and is not second-guessed.
    makeExecutable(dir.file("bin/other"));
    EXPECT_EQ(findServiceExecutable(dir.file("bin/other").c_str(), dir.file("tool/mediacapture"), path.c_str(), &error),
              dir.file("bin/other"));
    EXPECT_EQ(findServiceExecutable(dir.file("bin/none").c_str(), dir.file("tool/mediacapture"), path.c_str(), &error),
              "");
    EXPECT_NE(error.find("MEDIACAPTURED="), std::string::npos);
    EXPECT_EQ(findServiceExecutable("mediacaptured", "", path.c_str(), &error), dir.file("path2/mediacaptured"));

    mkdir(dir.file("lonely").c_str(), 0755);
    mkdir(dir.file("lonely/bin").c_str(), 0755);
    EXPECT_EQ(findServiceExecutable(nullptr, dir.file("lonely/bin/mediacapture"), "/nonexistent", &error), "");
    EXPECT_NE(error.find("set MEDIACAPTURED"), std::string::npos) << error;
    EXPECT_NE(error.find(dir.file("lonely/bin/mediacaptured")), std::string::npos) << error;
    EXPECT_NE(error.find(dir.file("lonely/bin/../service/mediacaptured")), std::string::npos) << error;
}

TEST(PrivateDirTest, IsPrivateShortAndRemovedWithItsContents) {
    std::string error;
    std::unique_ptr<PrivateDir> dir = PrivateDir::create(
            "/tmp/a/very/long/temporary/directory/name/that/would/not/leave/room/for/a/socket", &error);
    ASSERT_NE(dir, nullptr) << error;
    EXPECT_EQ(dir->path().rfind("/tmp/mediacapture-", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(dir->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    writeFile(dir->path() + "/media.mediacapture", "x");
    mkdir((dir->path() + "/sub").c_str(), 0700);
    writeFile(dir->path() + "/sub/f", "y");
    symlink("/etc/passwd", (dir->path() + "/link").c_str());
    const std::string path = dir->path();
    dir->remove();
    dir->remove();
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists("/etc/passwd"));
}

TEST(ChildProcessTest, ReportsAFailedExecAndHowAChildEnded) {
    std::string error;
    EXPECT_EQ(ChildProcess::spawn("/nonexistent/mediacaptured", {"mediacaptured"}, {}, true, &error), nullptr);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    std::unique_ptr<ChildProcess> child = ChildProcess::spawn("/bin/sh", {"sh", "-c", "exit 3"}, {}, true, &error);
    ASSERT_NE(child, nullptr) << error;
    std::string how;
    for (int i = 0; i < 500 && !child->hasExited(&how); ++i) usleep(2000);
    EXPECT_EQ(how, "exited with status 3");
}

TEST(ChildProcessTest, StopEndsEvenAChildThatIgnoresTermAndGetsTheEnvironmentGiven) {
    ScratchDir dir;
    std::string error;
    const std::string marker = dir.file("env");
    std::unique_ptr<ChildProcess> child = ChildProcess::spawn(
            "/bin/sh", {"sh", "-c", "trap '' TERM; echo \"$BINDER_SERVICE_DIR\" > " + marker + "; exec sleep 100"},
            {"BINDER_SERVICE_DIR=/some/dir"}, true, &error);
    ASSERT_NE(child, nullptr) << error;
    for (int i = 0; i < 500 && readFile(marker).empty(); ++i) usleep(2000);
    EXPECT_EQ(readFile(marker), "/some/dir\n");
    // Its own process group: a terminal's Ctrl-C reaches only the tool.
    EXPECT_EQ(getpgid(child->pid()), child->pid());
    child->stop(50);
    std::string how;
    EXPECT_TRUE(child->hasExited(&how));
    EXPECT_EQ(kill(child->pid(), 0), -1);
}

}  // namespace
}  // namespace tool
}  // namespace android
