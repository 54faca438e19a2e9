// The tool's files and processes: the output file (what it refuses, what a
// failed run leaves), JPEG encoding read back through libjpeg-turbo, contact
// sheets, finding the service's program, the private directory and the
// child process. PNG encoding has Png_test.cpp.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "ServiceProcess.h"
#include "TextRenderer.h"

#include <turbojpeg.h>

namespace android {
namespace tool {
namespace {

// A directory of the test's own, removed with its contents.
class ScratchDir {
public:
    // The six X's are replaced in place by mkdtemp, so the template has to be a writable array and
    // not a pointer to a literal. The returned pointer leads into that local array; assigning it
    // to path copies the characters before the array goes out of scope.
    ScratchDir() {
        char templ[] = "/tmp/tool-test-XXXXXX";
        path = mkdtemp(templ);
    }
    ~ScratchDir() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        // A failed ASSERT returns from the test body, so this clean-up runs then too. Symbolic
        // links inside are removed, not followed.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Replaces what the file held. The stream is a temporary, so it is flushed and closed at the end
// of the statement and a read straight afterwards sees all the data. Missing parent directories
// are not made.
void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The wait for
// the marker in the last test relies on this.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// With lstat a symbolic link counts as existing even when its target is gone, so a leftover link
// is noticed too.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(OutputFileTest, RefusesWhatIsNotARegularFileOrIsTheSource) {
    ScratchDir dir;
    writeFile(dir.file("source.mp4"), "media");
    // This stat result is how open() learns which file is the source. The link.mp4 case has
    // another path but leads to the same file, so comparing names would not be enough to refuse
    // it.
    struct stat source;
    ASSERT_EQ(stat(dir.file("source.mp4").c_str(), &source), 0);
    // Nobody holds the reading end, so an ordinary blocking open for writing would wait here for
    // ever.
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
        // The message is searched for a fragment only, so the wording around it may change without
        // breaking the test.
        EXPECT_EQ(OutputFile::open(c.path, &source, &error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Two of the cases lead to this file; a refusal that came only after truncating it would show
    // here.
    EXPECT_EQ(readFile(dir.file("source.mp4")), "media");
}

// The names in `dir` other than `keep`, which a run must not leave behind.
std::vector<std::string> strayNames(const ScratchDir& dir, std::initializer_list<const char*> keep) {
    std::vector<std::string> stray;
    // The iterator leaves out "." and ".." but does list other names that begin with a dot, so a
    // forgotten hidden temporary is found.
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        const std::string name = e.path().filename().string();
        bool kept = false;
        for (const char* k : keep) kept = kept || name == k;
        if (!kept) stray.push_back(name);
    }
    return stray;
}

// Follows one output from open to commit, then two that never get there. The final name must stay
// absent until commit, and any ending must leave no other name in the directory.
TEST(OutputFileTest, ANewFileAppearsOnlyOnCommitWithTheUmask) {
    ScratchDir dir;
    // The mask 027 takes write from the group and everything from others, so 0666 becomes 0640,
    // the mode expected below. It belongs to the whole process, so it stays in force from open to
    // commit and is put back straight afterwards for the other tests.
    const mode_t old = umask(027);
    std::string error;
    std::unique_ptr<OutputFile> out = OutputFile::open(dir.file("new.png"), nullptr, &error);
    ASSERT_NE(out, nullptr) << error;
    EXPECT_FALSE(exists(dir.file("new.png")));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the temporary is a hidden name beside the target, followed by a varying part.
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
        // Without a write, the destructor alone has to remove the temporary. After discard() it
        // runs on an output already cleaned up and must cope with that.
        out.reset();
        EXPECT_TRUE(strayNames(dir, {"new.png"}).empty()) << written;
    }
}

TEST(OutputFileTest, AnExistingFileIsUntouchedUntilCommitAndItsHardLinkKeepsTheOldContents) {
    ScratchDir dir;
    writeFile(dir.file("old.png"), "previous contents");
    // Under the common umask of 022 a newly made file would get 0644, so 0600 shows whether the
    // mode was carried over from the old file.
    ASSERT_EQ(chmod(dir.file("old.png").c_str(), 0600), 0);
    // Both names share one inode. Writing into the existing file would change twin.png as well;
    // only putting a new file under the old name leaves the twin with the previous contents.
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
        // Neither commit() nor discard() was called, so destruction by itself must drop the three
        // bytes written and keep the old file.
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
    // The bytes are written and counted by now, yet a reader of the final name still gets the old
    // file until commit().
    EXPECT_EQ(readFile(dir.file("old.png")), "previous contents");
    ASSERT_TRUE(out->commit(&error)) << error;
    out.reset();
    EXPECT_EQ(readFile(dir.file("old.png")), "new");
    EXPECT_EQ(readFile(dir.file("twin.png")), "previous contents");
    struct stat st;
    // Here lstat looks at alias.png itself; stat would follow it and describe old.png, hiding a
    // link that had been replaced by a regular file.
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
    // Moving the temporary away, not deleting it, keeps its inode in use, so the file written next
    // under the same name is certain to have a different one. Clean-up that went by name alone
    // would delete that newcomer.
    ASSERT_EQ(rename(temp.c_str(), dir.file("moved.mp4").c_str()), 0);
    writeFile(temp, "someone else's");
    out.reset();
    EXPECT_EQ(readFile(temp), "someone else's");
}

// A picture whose colour changes smoothly, as JPEG is made for.
std::vector<uint8_t> smoothFrame(uint32_t width, uint32_t height, uint32_t stride, uint8_t alpha) {
    // Everything starts as 0xee and the loops overwrite only the pixels, so the padding at the end
    // of each row keeps that value. An encoder that took rows to be width * 4 bytes apart would
    // mix it into the picture. The stride is in bytes and must be at least width * 4.
    std::vector<uint8_t> mem(kCaptureFrameHeaderSize + size_t(stride) * height, 0xee);
    writeCaptureFrameHeader(mem.data(), width, height, stride, 40000);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = mem.data() + kCaptureFrameHeaderSize + size_t(y) * stride + x * 4;
            // Dividing by width keeps the ramp just short of full: at width 161 the last column
            // gives 160 * 255 / 161 = 253. The third channel stays between 128 and 191.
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
    // Both sizes are one more than a multiple of 8 (161 = 20 * 8 + 1), so the last column and row
    // of JPEG blocks are only partly filled. The stride is 644 + 12 = 656 bytes, so rows are not
    // contiguous.
    const uint32_t width = 161, height = 97, stride = width * 4 + 12;
    for (uint8_t alpha : {uint8_t(0xff), uint8_t(0x80)}) {
        const std::vector<uint8_t> mem = smoothFrame(width, height, stride, alpha);
        CaptureFrame frame;
        ASSERT_TRUE(parseCaptureFrame(mem.data(), mem.size(), &frame));
        // Quality 30 runs first and leaves its size here for quality 90 to be compared with; the
        // order of the inner loop matters.
        size_t lowSize = 0;
        for (int quality : {30, 90}) {
            SCOPED_TRACE("alpha " + std::to_string(alpha) + " quality " + std::to_string(quality));
            std::vector<uint8_t> jpeg;
            std::string error;
            ASSERT_TRUE(encodeJpeg(frame, quality, &jpeg, &error)) << error;
            ASSERT_GE(jpeg.size(), 4u);
            // FF D8 is the marker that starts a JPEG stream.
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
            // The pitch of 0 asks for tightly packed rows of w * 3 bytes, which the indexing into
            // rgb below depends on.
            ASSERT_EQ(tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
            tjDestroy(d);
            double error2 = 0;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t* p = frame.pixels + size_t(y) * stride + x * 4;
                    for (int c = 0; c < 3; ++c) {
                        // Over black, only the frame's own share remains: a value of 200 at alpha
                        // 0x80 should come back near 200 * 128 / 255 = 100.4.
                        const double want = p[c] * alpha / 255.0;
                        const double diff = rgb[(size_t(y) * width + x) * 3 + c] - want;
                        error2 += diff * diff;
                    }
                }
            }
            // Peak signal-to-noise ratio in decibels, from the mean squared error over all three
            // channels. A limit of 36 allows a typical error of about 4 levels out of 255, and 28
            // about 10.
            const double psnr = 10 * log10(255.0 * 255.0 / (error2 / (width * height * 3.0)));
            EXPECT_GT(psnr, quality == 90 ? 36.0 : 28.0);
        }
    }
    // A frame that was never filled in must be refused, not encoded as an empty picture.
    CaptureFrame none;
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_FALSE(encodeJpeg(none, 90, &jpeg, &error));
}

// Each byte that cannot belong to a valid sequence becomes its own U+FFFD, and decoding goes on at
// the next byte: the three-byte surrogate gives three, and the "b" after a stray 0xff survives.
// That literal is split in two because "\xffb" would be read as one hex escape.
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
    // Without a usable font there is nothing to measure, so the test is skipped and not failed.
    if (text == nullptr) GTEST_SKIP() << error;
    const int32_t width = 300, height = 40;
    std::vector<uint8_t> pixels(size_t(width) * height * 4, 0);
    Canvas canvas{pixels.data(), width, height, width * 4};
    const std::string longLine(80, 'W');
    // Makes sure that the line really exceeds the 200 pixels of room, or the cut would not be
    // exercised.
    EXPECT_GT(text->measure(longLine, 16), 200);
    const int32_t drawn = text->draw(canvas, 10, 5, 16, longLine, 0xffffff, 200);
    EXPECT_LE(drawn, 200);
    // The lower bound rules out passing by drawing little or nothing.
    EXPECT_GT(drawn, 150);
    // The box starts inside out, so the first inked pixel sets all four sides. With no ink, right
    // stays at -1, which the assertion after the loops catches.
    int32_t left = width, right = -1, top = height, bottom = -1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // The text is white on zeroed pixels, so one channel is enough to find ink.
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
    // Three columns and two rows: cells 0 to 2 form the upper row and 3 to 5 the lower. Checking
    // the right edge of cell 2 and the bottom of cell 5 therefore covers the whole grid.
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
    // Cell 4 is the middle of the lower row, with a neighbour on either side to show a frame that
    // strays or lands in the wrong cell.
    sheet.placeFrame(4, frame, "0:01.000");
    const CaptureFrame out = sheet.picture();
    auto red = [&](int32_t x, int32_t y) { return out.pixels[size_t(y) * out.stride + size_t(x) * 4] == 0xff; };
    const int32_t x0 = l.cellLeft(4), y0 = l.cellTop(4);
    EXPECT_TRUE(red(x0 + l.cellWidth / 2, y0 + l.cellHeight / 2));
    EXPECT_TRUE(red(x0 + 5, y0 + 3));        // centred: 5 and 3 pixels in
    // With the inked corner above, this pixel and the next pin down the frame's top left corner
    // exactly; a frame enlarged to fill its cell would colour them.
    EXPECT_FALSE(red(x0 + 4, y0 + 3));
    EXPECT_FALSE(red(x0 + 5, y0 + 2));
    EXPECT_FALSE(red(l.cellLeft(3) + l.cellWidth / 2, l.cellTop(3) + l.cellHeight / 2));
    EXPECT_FALSE(red(l.cellLeft(5) + l.cellWidth / 2, l.cellTop(5) + l.cellHeight / 2));
}

// A file made through ofstream has no execute permission, so it is added separately. The script is
// only searched for in these tests, never run.
void makeExecutable(const std::string& path) {
    writeFile(path, "#!/bin/sh\n");
    chmod(path.c_str(), 0755);
}

// Candidates are added from the weakest place to the strongest, so each new one must win over
// those already there.
TEST(ServiceLocatorTest, LooksInTheOverrideThenBesideTheToolThenOnPath) {
    ScratchDir dir;
    mkdir(dir.file("bin").c_str(), 0755);
    mkdir(dir.file("tool").c_str(), 0755);
    mkdir(dir.file("service").c_str(), 0755);
    mkdir(dir.file("path1").c_str(), 0755);
    mkdir(dir.file("path2").c_str(), 0755);
    makeExecutable(dir.file("path2/mediacaptured"));
    writeFile(dir.file("path1/mediacaptured"), "not executable");
    // The double colon leaves an empty entry between the two directories; the search has to get
    // past it to reach path2.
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
    // Usable programs exist in every other place by now, so this shows that a wrong override is an
    // error and does not fall back to them.
    EXPECT_EQ(findServiceExecutable(dir.file("bin/none").c_str(), dir.file("tool/mediacapture"), path.c_str(), &error),
              "");
    EXPECT_NE(error.find("MEDIACAPTURED="), std::string::npos);
    // An override without a slash is looked up on PATH, like a command typed in a shell.
    EXPECT_EQ(findServiceExecutable("mediacaptured", "", path.c_str(), &error), dir.file("path2/mediacaptured"));

    // The extra level matters: from dir/bin, "../service" would reach the executable made above,
    // while from lonely/bin it leads nowhere.
    mkdir(dir.file("lonely").c_str(), 0755);
    mkdir(dir.file("lonely/bin").c_str(), 0755);
    EXPECT_EQ(findServiceExecutable(nullptr, dir.file("lonely/bin/mediacapture"), "/nonexistent", &error), "");
    EXPECT_NE(error.find("set MEDIACAPTURED"), std::string::npos) << error;
    // The message must list the places tried, so that a user can see where the program was
    // expected.
    EXPECT_NE(error.find(dir.file("lonely/bin/mediacaptured")), std::string::npos) << error;
    EXPECT_NE(error.find(dir.file("lonely/bin/../service/mediacaptured")), std::string::npos) << error;
}

TEST(PrivateDirTest, IsPrivateShortAndRemovedWithItsContents) {
    std::string error;
    // A Unix socket address on Linux has room for a path of only 108 bytes, socket name included,
    // so this base is given up in favour of /tmp.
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
    // Removal must delete the link itself; following it would reach a file outside the directory,
    // which the last check looks for.
    symlink("/etc/passwd", (dir->path() + "/link").c_str());
    const std::string path = dir->path();
    dir->remove();
    // The second call finds nothing left and must do no harm.
    dir->remove();
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists("/etc/passwd"));
}

TEST(ChildProcessTest, ReportsAFailedExecAndHowAChildEnded) {
    std::string error;
    // A failed exec shows up at once as a null result with the reason, not as a child that starts
    // and then exits.
    EXPECT_EQ(ChildProcess::spawn("/nonexistent/mediacaptured", {"mediacaptured"}, {}, true, &error), nullptr);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    std::unique_ptr<ChildProcess> child = ChildProcess::spawn("/bin/sh", {"sh", "-c", "exit 3"}, {}, true, &error);
    ASSERT_NE(child, nullptr) << error;
    std::string how;
    // Waits at most about a second (500 times 2 ms). If the child has not ended by then, the
    // comparison below fails and the test does not hang.
    for (int i = 0; i < 500 && !child->hasExited(&how); ++i) usleep(2000);
    EXPECT_EQ(how, "exited with status 3");
}

TEST(ChildProcessTest, StopEndsEvenAChildThatIgnoresTermAndGetsTheEnvironmentGiven) {
    ScratchDir dir;
    std::string error;
    const std::string marker = dir.file("env");
    // The trap is set before the marker is written, so once the marker can be read TERM is already
    // ignored. An ignored signal stays ignored across exec, and exec keeps the pid, so the process
    // to be stopped is the sleep itself.
    std::unique_ptr<ChildProcess> child = ChildProcess::spawn(
            "/bin/sh", {"sh", "-c", "trap '' TERM; echo \"$BINDER_SERVICE_DIR\" > " + marker + "; exec sleep 100"},
            {"BINDER_SERVICE_DIR=/some/dir"}, true, &error);
    ASSERT_NE(child, nullptr) << error;
    for (int i = 0; i < 500 && readFile(marker).empty(); ++i) usleep(2000);
    EXPECT_EQ(readFile(marker), "/some/dir\n");
    // Its own process group: a terminal's Ctrl-C reaches only the tool.
    EXPECT_EQ(getpgid(child->pid()), child->pid());
    // TERM alone cannot end this child, so the checks below pass only if stop() goes on to a
    // signal that cannot be ignored.
    child->stop(50);
    std::string how;
    EXPECT_TRUE(child->hasExited(&how));
    // Signal 0 only asks whether the pid exists. A child that has ended but not been waited for
    // still counts, so -1 shows that it was reaped as well.
    EXPECT_EQ(kill(child->pid(), 0), -1);
}

}  // namespace
}  // namespace tool
}  // namespace android
