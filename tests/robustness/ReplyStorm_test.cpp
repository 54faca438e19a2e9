// The reply storm: a remote object in a peer process answers every
// transaction with a random reply (random fragments, or the layout each
// proxy expects with lies in it: statuses, frames that are other objects,
// heaps whose descriptor, size, offset or flags do not hold, descriptors
// that cannot be sent), and this process drives every operation of
// BpMediaCapture, BpMediaCaptureService, BpMemory and BpMemoryHeap against
// it. Nothing may crash or hang, and whatever comes back must be sane: a
// heap is either unmapped or mapped over bytes its descriptor really has,
// writable only when it says so; a frame's pointer is either null or lies
// inside its heap's mapping. Afterwards a well-behaved peer still gets the
// right answers, and nothing is left open or alive.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>

#include "MemorySanity.h"
#include "ReplyFuzzer.h"
#include "Rng.h"
#include "StormDoubles.h"
#include "StormHarness.h"

namespace android {
namespace robustness {
namespace {

constexpr uint32_t kRounds = 1000;

// A client that ignores its events.
class SilentClient : public BnMediaCaptureClient {
public:
    void notify(int, int, int, const Parcel*) override {}
};

// Every operation of every proxy, against the liar behind `remote`. What
// came back is checked at once and again at the end, after the liar has had
// more answers in which to shrink a file under a mapping.
void driveProxies(const sp<IBinder>& remote, int fd, const sp<IBinder>& producer,
                  const sp<IMediaCaptureClient>& client, Seen* seen) {
    std::vector<sp<IMemory>> frames;
    std::vector<sp<IMemoryHeap>> heaps;
    auto frame = [&](const sp<IMemory>& f) {
        checkFrame(f, seen);
        frames.push_back(f);
    };
    auto heap = [&](const sp<IMemoryHeap>& h) {
        checkHeap(h, seen);
        heaps.push_back(h);
    };

    const sp<IMediaCapture> capture = interface_cast<IMediaCapture>(remote);
    capture->setDataSource(fd, 0, 100);
    capture->setOutputFile(fd);
    capture->setVideoSurfaceTexture(interface_cast<IGraphicBufferProducer>(producer));
    capture->setStartEndTime(0, 1000);
    capture->setCaptureRange(10, 900);
    capture->setParameter(1, 2);
    capture->startCapture();
    capture->prepare();
    capture->start();
    capture->pause();
    capture->stop();
    capture->reset();
    capture->stopCapture();
    capture->seekTo(40);
    int position = -7;
    capture->getCurrentPosition(&position);
    capture->getCurrentPosition(nullptr);
    for (int msec : {0, 1, 2}) frame(capture->getCaptureFrame(msec));
    capture->disconnect();

    const sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(remote);
    const sp<IMediaCapture> made = service->createMediaCapture(getpid(), client);
    if (made != nullptr) {
        frame(made->getCaptureFrame(0));
        made->setParameter(3, 4);
    }
    service->createMediaCapture(1, nullptr);

    for (int i = 0; i < 2; ++i) {
        frame(interface_cast<IMemory>(remote));
        heap(interface_cast<IMemoryHeap>(remote));
    }

    // A few more answers, in any of which the liar may shrink a file.
    for (uint32_t code = 0x40; code < 0x44; ++code) {
        Parcel data, reply;
        remote->transact(code, data, &reply);
    }
    Seen again;
    for (const sp<IMemory>& f : frames) checkFrame(f, &again);
    for (const sp<IMemoryHeap>& h : heaps) checkHeap(h, &again);
}

TEST(ReplyStorm, ProxiesSurviveArbitraryReplies) {
    const int fdsBefore = openFdCount();
    ASSERT_GT(fdsBefore, 0);
    const sp<LoopbackDriver> driver = loopback();
    ASSERT_NE(nullptr, driver.get());
    Watchdog watchdog(std::chrono::seconds(30));
    LeakTracker tracker;
    Seen seen;
    uint64_t rounds = 0;
    std::atomic<uint64_t> replies{0};
    const auto start = std::chrono::steady_clock::now();
    {
        FdKit fds;
        const int liar = driver->createProcess("reply-liar", 5151, 1013);

        const LiarKit kit(liar, fds, &tracker);
        const ReplyMaterials& rm = kit.materials();
        sp<IMediaCaptureClient> client = new SilentClient();
        tracker.track(IInterface::asBinder(client), "the client");

        for (uint32_t round = 0; round < kRounds; ++round) {
            const uint64_t stream = Rng::seedFor(1000, round);
            watchdog.note("the reply storm", round, stream);
            sp<IBinder> fuzzer = new ReplyFuzzer(stream, &rm, &replies);
            tracker.track(fuzzer, "a replying liar");
            const sp<IBinder> remote = handOver(liar, 0, fuzzer);
            ASSERT_NE(nullptr, remote.get());
            ASSERT_NE(nullptr, remote->remoteBinder());
            driveProxies(remote, rm.any.openFds[0], kit.producer(), client, &seen);
            if (HasFatalFailure()) break;
            rounds = round + 1;
        }
        driver->waitIdle();
        watchdog.note("the checks after the storm", 0, 0);

        // A well-behaved peer still gets the right answers.
        const sp<IMediaCapture> c =
                interface_cast<IMediaCapture>(handOver(liar, 0, kit.honestCapture()));
        EXPECT_EQ(Answers::pair(kSetParameter, 5, 6), c->setParameter(5, 6));
        int position = 0;
        EXPECT_EQ(Answers::kPositionStatus, c->getCurrentPosition(&position));
        EXPECT_EQ(Answers::kPosition, position);
        const sp<IMemory> frame = c->getCaptureFrame(0);
        ASSERT_NE(nullptr, frame.get());
        ASSERT_NE(nullptr, frame->pointer());
        EXPECT_EQ(LiarKit::kPeerFrameSize, frame->size());
        const sp<IMemoryHeap> heap =
                interface_cast<IMemoryHeap>(handOver(liar, 0, kit.peerHeap()));
        ASSERT_NE(nullptr, heap->getBase());
        ASSERT_EQ(LiarKit::kPeerHeapSize, heap->getSize());
        EXPECT_EQ(0, memcmp(heap->getBase(), kit.peerHeap()->getBase(), LiarKit::kPeerHeapSize));
    }
    watchdog.note("the release of everything", 0, 0);
    driver->waitIdle();
    retireAllNames();
    driver->waitIdle();
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("[ replies  ] %llu rounds of every proxy operation, %llu random replies, in %.2f s: "
           "%llu heaps mapped, %llu frames inside their heap, %llu frames without a pointer; "
           "%zu objects tracked\n",
           static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(replies.load()),
           seconds, static_cast<unsigned long long>(seen.heapsMapped),
           static_cast<unsigned long long>(seen.framesInside),
           static_cast<unsigned long long>(seen.framesNull), tracker.size());
    // The storm reached the paths where a lie could do harm.
    EXPECT_GT(seen.heapsMapped, 0u);
    EXPECT_GT(seen.framesInside, 0u);

    expectNothingLeft(tracker, fdsBefore);
}

}  // namespace
}  // namespace robustness
}  // namespace android
