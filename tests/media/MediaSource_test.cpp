// MediaSource: the byte range of a descriptor as a demuxer's input.

#include "MediaSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaFixtures.h"

namespace android {
namespace {

using namespace test;

int openRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

bool fdIsOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// What one full read of a demuxer produced, compact enough to compare two reads of the same media
// through different sources.
struct DemuxSummary {
    int videoPackets = 0;
    int audioPackets = 0;
    uint64_t checksum = 0;  // over the stream index, pts and bytes of every packet
    int error = 0;          // what ended the read: AVERROR_EOF when it ran to the end
};

// Reads every packet of an opened demuxer.
DemuxSummary readAll(AVFormatContext* ctx) {
    // Reads until av_read_frame() fails and keeps that code, so the caller must check it to tell a
    // complete read from one that was cut short or cancelled.
    DemuxSummary s;
    PacketPtr packet = makePacket();
    for (;;) {
        s.error = av_read_frame(ctx, packet.get());
        if (s.error < 0) break;
        const AVStream* st = ctx->streams[packet->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) s.videoPackets++;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) s.audioPackets++;
        // Multiplying before adding makes the sum depend on packet order as well as content;
        // unsigned arithmetic wraps, which is harmless here. File positions are left out, so an
        // embedded copy can match the plain file.
        s.checksum = s.checksum * 1000003u + uint64_t(packet->stream_index) * 31u + uint64_t(packet->pts);
        for (int i = 0; i < packet->size; i++) s.checksum = s.checksum * 131u + packet->data[i];
        // The packet object is reused, so its data must be released before the next read fills it.
        av_packet_unref(packet.get());
    }
    return s;
}

// True when the demuxer shows the fixture's streams: H.264 320x240 and AAC.
bool looksLikeFixture(AVFormatContext* ctx) {
    bool video = false, audio = false;
    for (unsigned i = 0; i < ctx->nb_streams; i++) {
        const AVCodecParameters* par = ctx->streams[i]->codecpar;
        video |= par->codec_id == AV_CODEC_ID_H264 && par->width == 320 && par->height == 240;
        audio |= par->codec_id == AV_CODEC_ID_AAC;
    }
    return video && audio;
}

class MediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        av_log_set_level(AV_LOG_QUIET);
        // GTEST_SKIP() returns from SetUp() and the test body is not run, so tests can rely on
        // mMedia being a usable path.
        if (!ffmpegAvailable()) GTEST_SKIP() << kNoFFmpegMessage;
        mMedia = shortH264Mp4();
        ASSERT_FALSE(mMedia.empty()) << "could not make the fixture";
        mMediaSize = int64_t(readFile(mMedia).size());
    }

    std::string mMedia;
    int64_t mMediaSize = 0;
};

// A refused create() must still close the descriptor it was given and clear the output pointer, so
// ownership passes to it whatever the result.
TEST_F(MediaSourceTest, RefusesBadDescriptorsAndRangesAndClosesTheDescriptor) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    ::close(pipeFds[1]);
    const int64_t max = std::numeric_limits<int64_t>::max();
    // A real source to preload the output with; without it, a null result would not show that
    // create() had reset anything.
    sp<MediaSource> valid;
    ASSERT_EQ(OK, MediaSource::create(openRead(mMedia), 0, 1, &valid));
    // Every row needs its own open descriptor because each create() call consumes one. In the
    // overflow row, offset 1 plus the largest int64_t cannot be represented. The offset equal to
    // the file size is refused as well, since no byte remains there even for length 1.
    struct Case {
        const char* what;
        int fd;
        int64_t offset;
        int64_t length;
    } cases[] = {
        {"negative offset", openRead(mMedia), -1, 100},
        {"length 0", openRead(mMedia), 0, 0},
        {"negative length", openRead(mMedia), 0, -5},
        {"offset + length overflows", openRead(mMedia), 1, max},
        {"offset at the end", openRead(mMedia), mMediaSize, 1},
        {"offset past the end", openRead(mMedia), mMediaSize + 4096, 1},
        {"write-only", ::open(mMedia.c_str(), O_WRONLY | O_CLOEXEC), 0, 1},
        {"O_PATH", ::open(mMedia.c_str(), O_PATH | O_CLOEXEC), 0, 1},
        {"pipe", pipeFds[0], 0, 1},
        {"directory", ::open(fixtureDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.fd, 0);
        sp<MediaSource> source = valid;  // a refusal resets *out
        EXPECT_EQ(BAD_VALUE, MediaSource::create(c.fd, c.offset, c.length, &source));
        EXPECT_EQ(nullptr, source.get());
        // No descriptor is opened between create() and this check in the test, so the number
        // cannot have been handed out again here and an open result means a leak.
        EXPECT_FALSE(fdIsOpen(c.fd)) << "the refused descriptor was left open";
    }
    sp<MediaSource> source;
    EXPECT_EQ(BAD_VALUE, MediaSource::create(-1, 0, 1, &source));
    int closed = openRead(mMedia);
    ::close(closed);
    EXPECT_EQ(BAD_VALUE, MediaSource::create(closed, 0, 1, &source));
}

TEST_F(MediaSourceTest, RangePastTheEndIsCutAtTheEnd) {
    sp<MediaSource> source;
    // Offset 10 plus this length is exactly the largest int64_t, so the sum does not overflow and
    // the request is shortened instead of refused.
    ASSERT_EQ(OK, MediaSource::create(openRead(mMedia), 10, std::numeric_limits<int64_t>::max() - 10,
                                      &source));
    EXPECT_EQ(10, source->offset());
    EXPECT_EQ(mMediaSize - 10, source->length());

    const std::string bytes = readFile(mMedia);
    char buf[64];
    // Asking for 64 bytes with 20 left returns a short count of 20. Starting exactly at the end
    // returns 0, as at end of file, while a negative position is an error.
    EXPECT_EQ(20, source->readAt(source->length() - 20, buf, sizeof(buf)));
    EXPECT_EQ(0, memcmp(buf, bytes.data() + bytes.size() - 20, 20));
    EXPECT_EQ(0, source->readAt(source->length(), buf, sizeof(buf)));
    EXPECT_EQ(-EINVAL, source->readAt(-1, buf, sizeof(buf)));
}

TEST_F(MediaSourceTest, EmbeddedSourceDemuxesLikeTheFileAndLeavesTheCallersOffset) {
    // Neither size is a multiple of 4096, so the media does not start on a page boundary.
    const size_t before = 4099, after = 8191;
    const std::string padded = embedInPadding(mMedia, "padded.bin", before, after);
    ASSERT_FALSE(padded.empty());

    sp<MediaSource> plain;
    ASSERT_EQ(OK, MediaSource::create(openRead(mMedia), 0, mMediaSize, &plain));
    InputFormatPtr plainDemuxer;
    ASSERT_EQ(0, plain->openDemuxer(&plainDemuxer));
    // The plain file sets the reference. It must reach the end of the file with 50 video packets,
    // or matching it below would prove little.
    const DemuxSummary expected = readAll(plainDemuxer.get());
    ASSERT_EQ(AVERROR_EOF, expected.error);
    ASSERT_EQ(50, expected.videoPackets);

    const int fd = openRead(padded);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(123, ::lseek(fd, 123, SEEK_SET));
    // create() takes over fd, so the duplicate is what lets the test look at the shared offset
    // afterwards. If the source read by seeking, the offset would no longer be 123.
    const int callerView = ::dup(fd);  // shares the file offset with fd
    sp<MediaSource> source;
    ASSERT_EQ(OK, MediaSource::create(fd, int64_t(before), mMediaSize, &source));
    InputFormatPtr demuxer;
    ASSERT_EQ(0, source->openDemuxer(&demuxer));
    EXPECT_TRUE(looksLikeFixture(demuxer.get()));
    const DemuxSummary got = readAll(demuxer.get());
    EXPECT_EQ(AVERROR_EOF, got.error);
    EXPECT_EQ(expected.videoPackets, got.videoPackets);
    EXPECT_EQ(expected.audioPackets, got.audioPackets);
    EXPECT_EQ(expected.checksum, got.checksum);
    EXPECT_EQ(123, ::lseek(callerView, 0, SEEK_CUR)) << "the caller's file offset moved";
    ::close(callerView);
}

TEST_F(MediaSourceTest, ReadsStayInsideTheRange) {
    // The MP4's index sits at its end: a range that stops short of it must
    // fail, though the bytes right after the range complete the file.
    const std::string padded = embedInPadding(mMedia, "padded-short.bin", 512, 512);
    ASSERT_FALSE(padded.empty());
    sp<MediaSource> source;
    ASSERT_EQ(OK, MediaSource::create(openRead(padded), 512, mMediaSize - 4096, &source));
    InputFormatPtr demuxer;
    // The last 4096 bytes of the media lie outside the range but are still in the file, so a
    // successful open would mean that reads had crossed the boundary.
    EXPECT_LT(source->openDemuxer(&demuxer), 0);
    EXPECT_EQ(nullptr, demuxer.get());

    // And the bytes before the range are not the media's: a range that
    // starts early or late is not the fixture.
    for (int64_t shift : {-1, 1, 8, -512}) {
        SCOPED_TRACE(shift);
        sp<MediaSource> wrong;
        ASSERT_EQ(OK, MediaSource::create(openRead(padded), 512 + shift, mMediaSize, &wrong));
        InputFormatPtr d;
        const int err = wrong->openDemuxer(&d);
        // Damaged input may still be recognised as some format, so a successful open is accepted
        // as long as the fixture's streams do not appear.
        if (err == 0) {
            EXPECT_FALSE(looksLikeFixture(d.get()));
        } else {
            EXPECT_EQ(nullptr, d.get());
        }
    }
}

TEST_F(MediaSourceTest, TruncatedAndRandomSourcesFailWithAnError) {
    const std::string bytes = readFile(mMedia);
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"truncated-half.mp4", bytes.substr(0, bytes.size() / 2)},
        {"truncated-header.mp4", bytes.substr(0, 40)},
        {"one-byte.bin", std::string(1, '\0')},
        {"random-small.bin", randomBytes(1000, 7)},
        {"random-large.bin", randomBytes(300 * 1000, 8)},
        {"zeros.bin", std::string(100 * 1000, '\0')},
        {"text.txt", std::string(5000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixtureDir() + "/" + c.name;
        ASSERT_TRUE(writeFile(path, c.content));
        sp<MediaSource> source;
        // The range covers exactly the whole file, so create() succeeds and the failure has to
        // come from openDemuxer().
        ASSERT_EQ(OK, MediaSource::create(openRead(path), 0, int64_t(c.content.size()), &source));
        InputFormatPtr demuxer;
        const int err = source->openDemuxer(&demuxer);
        EXPECT_LT(err, 0) << "opened as " << (demuxer ? demuxer->iformat->name : "?");
        EXPECT_FALSE(avError(err).empty());
    }
}

TEST_F(MediaSourceTest, NestedOpensAreRefused) {
    // A playlist naming a file beside it, which the demuxer would open
    // relative to the working directory: a source is its byte range and
    // nothing else the service can reach.
    const std::string ts = makeFixture("h264.ts", {"-i", mMedia, "-c", "copy"});
    ASSERT_FALSE(ts.empty());
    const std::string content = "ffconcat version 1.0\nfile 'h264.ts'\n";
    const std::string path = fixtureDir() + "/list.ffconcat";
    ASSERT_TRUE(writeFile(path, content));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // From this directory the relative name does resolve to a real file, so a failed open cannot
    // be put down to a missing one. The working directory belongs to the whole process and is put
    // back as soon as the open returns.
    ASSERT_EQ(0, chdir(fixtureDir().c_str()));
    sp<MediaSource> source;
    ASSERT_EQ(OK, MediaSource::create(openRead(path), 0, int64_t(content.size()), &source));
    InputFormatPtr demuxer;
    const int err = source->openDemuxer(&demuxer);
    ASSERT_EQ(0, chdir(cwd));
    // The message is evaluated when the expectation fails, which is when the demuxer was opened
    // and can be dereferenced.
    EXPECT_LT(err, 0) << "opened a file named in the source: " << demuxer->iformat->name;
}

// The flag is shared between the test and the demuxer, which keeps consulting it after the open. A
// flag already set stops the open itself and leaves the output null.
TEST_F(MediaSourceTest, CancelStopsTheOpen) {
    sp<MediaSource> source;
    ASSERT_EQ(OK, MediaSource::create(openRead(mMedia), 0, mMediaSize, &source));
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    InputFormatPtr demuxer;
    EXPECT_EQ(AVERROR_EXIT, source->openDemuxer(&demuxer, cancel));
    EXPECT_EQ(nullptr, demuxer.get());

    // Set after the open: the next read gives up.
    cancel->store(false);
    // The same source opens normally once the flag is cleared, so a cancelled open does not spoil
    // it for later use.
    ASSERT_EQ(0, source->openDemuxer(&demuxer, cancel));
    cancel->store(true);
    EXPECT_EQ(AVERROR_EXIT, readAll(demuxer.get()).error);
}

// One source serves several demuxers at once. If they shared a read position, the threads would
// disturb each other and the checksums would differ from the single-threaded reference.
TEST_F(MediaSourceTest, DemuxersOnSeveralThreadsAtOnce) {
    const std::string padded = embedInPadding(mMedia, "padded-threads.bin", 777, 333);
    sp<MediaSource> source;
    ASSERT_EQ(OK, MediaSource::create(openRead(padded), 777, mMediaSize, &source));
    InputFormatPtr first;
    ASSERT_EQ(0, source->openDemuxer(&first));
    const DemuxSummary expected = readAll(first.get());
    first.reset();

    constexpr int kThreads = 6;
    std::vector<DemuxSummary> results(kThreads);
    // Starting at -1 means an entry that was not written cannot pass for a successful open.
    std::vector<int> opened(kThreads, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // The index is captured by value because the loop changes it while threads run. Each
        // thread writes its own elements of the vectors, which are not resized meanwhile, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            InputFormatPtr demuxer;
            opened[i] = source->openDemuxer(&demuxer);
            if (opened[i] == 0) results[i] = readAll(demuxer.get());
        });
    }
    // Joining first makes the results visible to this thread and keeps the expectations out of the
    // workers.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; i++) {
        EXPECT_EQ(0, opened[i]);
        EXPECT_EQ(expected.checksum, results[i].checksum) << "thread " << i;
    }
}

}  // namespace
}  // namespace android
