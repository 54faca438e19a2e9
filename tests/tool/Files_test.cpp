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

#include <filesystem>
#include <fstream>

#include <media/MediaCaptureTypes.h>

#include "OutputFile.h"
#include "PngWriter.h"
#include "ServiceProcess.h"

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
