// WarmSources on its own: entries are found by the whole identity of the
// bytes, taken by one owner only, and the oldest are let go of when the
// estimated memory of all would pass the budget.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <limits>

#include <binder/IMemory.h>
#include <media/MediaCaptureTypes.h>

#include "MediaFixtures.h"
#include "WarmSources.h"

namespace android {
namespace {

// A source over `path` with a grabber that has decoded a frame of it.
WarmSources::Entry warmEntry(const std::string& path) {
    WarmSources::Entry e;
    MediaSource::create(open(path.c_str(), O_RDONLY | O_CLOEXEC), 0, std::numeric_limits<int64_t>::max(), &e.source);
    e.cancel = std::make_shared<std::atomic<bool>>(true);
    e.grabber = std::make_unique<FrameGrabber>(e.source, e.cancel);
    e.cancel->store(false);
    sp<IMemory> frame;
    EXPECT_EQ(OK, e.grabber->grab(500, CAPTURE_FRAME_MODE_EXACT, 0, &frame, nullptr));
    e.cancel->store(true);  // as a session leaves it when released
    return e;
}

TEST(WarmSourcesTest, KeyedByTheWholeIdentityAndTakenOnce) {
    if (!test::ffmpegAvailable()) GTEST_SKIP() << test::kNoFFmpegMessage;
    const std::string path = test::h264Mp4();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    WarmSources::Key key;
    ASSERT_TRUE(WarmSources::keyOf(fd, 0, 1000, &key));
    close(fd);
    WarmSources warm(WarmSources::kBudgetBytes, WarmSources::kIdleMs);
    warm.put(key, warmEntry(path));
    struct Case {
        const char* what;
        void (*change)(WarmSources::Key*);
    } others[] = {
            {"another device", [](WarmSources::Key* k) { k->device++; }},
            {"another inode", [](WarmSources::Key* k) { k->inode++; }},
            {"another size", [](WarmSources::Key* k) { k->size++; }},
            {"modified", [](WarmSources::Key* k) { k->mtimeNs++; }},
            {"changed", [](WarmSources::Key* k) { k->ctimeNs++; }},
            {"another offset", [](WarmSources::Key* k) { k->offset++; }},
            {"another length", [](WarmSources::Key* k) { k->length--; }},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        WarmSources::Key other = key;
        c.change(&other);
        WarmSources::Entry e;
        EXPECT_FALSE(warm.take(other, &e));
    }
    WarmSources::Entry e;
    ASSERT_TRUE(warm.take(key, &e));
    ASSERT_NE(nullptr, e.grabber);
    EXPECT_FALSE(e.cancel->load()) << "kept with its cancel flag still set";
    // Decodes on from where it stood: no seek, no open.
    const FrameGrabber::Stats stats = e.grabber->stats();
    sp<IMemory> frame;
    ASSERT_EQ(OK, e.grabber->grab(540, CAPTURE_FRAME_MODE_EXACT, 0, &frame, nullptr));
    EXPECT_EQ(stats.seeks, e.grabber->stats().seeks);
    EXPECT_EQ(stats.opens, e.grabber->stats().opens);
    WarmSources::Entry again;
    EXPECT_FALSE(warm.take(key, &again)) << "one entry served twice";
    EXPECT_EQ(1, warm.stats().hits);
    EXPECT_EQ(int64_t(sizeof(others) / sizeof(others[0])) + 1, warm.stats().misses);
}

TEST(WarmSourcesTest, OldestLetGoOfPastTheBudget) {
    if (!test::ffmpegAvailable()) GTEST_SKIP() << test::kNoFFmpegMessage;
    const std::string path = test::h264Mp4();
    WarmSources::Entry probe = warmEntry(path);
    const int64_t one = int64_t(probe.grabber->memoryBytes());
    ASSERT_GT(one, 320 * 240 * 4) << "a grabber that holds a frame estimates less than its heap";
    probe = WarmSources::Entry();
    WarmSources warm(one * 5 / 2, WarmSources::kIdleMs);
    WarmSources::Key keys[3];
    for (int i = 0; i < 3; i++) {
        keys[i].inode = ino_t(100 + i);
        warm.put(keys[i], warmEntry(path));
        EXPECT_LE(warm.stats().bytes, one * 5 / 2);
    }
    EXPECT_EQ(2u, warm.stats().entries);
    EXPECT_EQ(1, warm.stats().evicted);
    WarmSources::Entry e;
    EXPECT_FALSE(warm.take(keys[0], &e)) << "the oldest should have gone";
    EXPECT_TRUE(warm.take(keys[1], &e));
    EXPECT_TRUE(warm.take(keys[2], &e));

    // An entry larger than the whole budget is not kept.
    WarmSources tiny(one / 2, WarmSources::kIdleMs);
    tiny.put(keys[0], warmEntry(path));
    EXPECT_EQ(0u, tiny.stats().entries);
}

}  // namespace
}  // namespace android
