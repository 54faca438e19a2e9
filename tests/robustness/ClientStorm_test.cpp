// The client object against a lying service: MediaCapture connects to a
// capture service whose remote capture (a ReplyFuzzer) answers every request
// with a random reply and status, and interrupts its answers with events,
// synchronous ones arriving on the very thread of the request in progress
// and one-way ones on a binder thread. The application drives thousands of
// random requests meanwhile and its listener makes requests from inside its
// callbacks. Nothing may crash or hang; a frame must be null or inside its
// heap; the last session ends with the service's death, which must reach
// the listener; afterwards a new object still works against an honest
// service, and nothing is left open or alive.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

#include "MemorySanity.h"
#include "ReplyFuzzer.h"
#include "Rng.h"
#include "StormDoubles.h"
#include "StormHarness.h"

namespace android {
namespace robustness {
namespace {

// A lie may make the remote capture's proxy dead for good (a DEAD_OBJECT
// status), so the storm runs in sessions, each with a new object and so a
// new remote capture.
constexpr uint32_t kSessions = 40;
constexpr uint32_t kRequestsPerSession = 250;
constexpr uint32_t kIdleEvery = 64;

// Makes a new liar for every client, which interrupts with events to that
// client; registers each with the tracker.
class LyingService : public BnMediaCaptureService {
public:
    LyingService(const ReplyMaterials* m, LeakTracker* tracker) : mM(m), mTracker(tracker) {}

    sp<IMediaCapture> createMediaCapture(pid_t /*pid*/,
                                         const sp<IMediaCaptureClient>& client) override {
        sp<ReplyFuzzer> liar = new ReplyFuzzer(Rng::seedFor(2000, mMade++), mM, &mAnswered);
        liar->setClient(IInterface::asBinder(client));
        // What a DEAD_OBJECT answer does is the reply storm's; here the
        // object keeps its remote capture for the whole session.
        liar->setClaimsDeath(false);
        mTracker->track(liar, "a lying remote capture");
        // A proxy on the local liar: its binder is the liar itself.
        return interface_cast<IMediaCapture>(sp<IBinder>(liar));
    }

    uint64_t answered() const { return mAnswered.load(); }

private:
    const ReplyMaterials* const mM;
    LeakTracker* const mTracker;
    std::atomic<uint64_t> mMade{0};
    std::atomic<uint64_t> mAnswered{0};
};

// A descriptor to hand to setDataSource / setOutputFile: a copy of one of
// the kit's, which the caller owns, or a number that is not open.
struct PickedFd {
    int fd;
    bool owned;
};

PickedFd pickFd(Rng& rng, const Materials& m) {
    if (rng.percent(10)) return {rng.percent(50) ? -1 : rng.pick(m.closedFds), false};
    return {fcntl(rng.pick(m.openFds), F_DUPFD_CLOEXEC, 0), true};
}

// The steps of an ordinary capture, which the storm takes in turn part of
// the time so that the object gets past its first states.
constexpr uint32_t kLifecycle[] = {0, 3, 4, 7, 15, 15, 9, 5, 4, 8, 15, 6};

// One random request of the application; `step` counts the lifecycle steps.
// With `fixedListener` the listener is never changed.
void request(Rng& rng, MediaCapture& c, const sp<CountingListener>& listener, const Materials& m,
             const sp<IBinder>& producer, bool fixedListener, uint32_t* step, Seen* seen) {
    uint32_t which = rng.below(fixedListener ? 14 : 18);
    constexpr uint32_t kSteps = sizeof(kLifecycle) / sizeof(kLifecycle[0]);
    if (rng.percent(50)) which = kLifecycle[(*step)++ % kSteps];
    switch (which) {
        case 0: {
            const PickedFd picked = pickFd(rng, m);
            const int64_t offset = rng.percent(80) ? rng.below(9000) : rng.int64();
            // MediaCapture closes the descriptor itself when the offset is
            // at or past the end of the file; otherwise it stays ours.
            struct stat st;
            const bool taken = fstat(picked.fd, &st) == 0 && offset >= st.st_size;
            c.setDataSource(picked.fd, offset, rng.int64());
            if (picked.owned && !taken) close(picked.fd);
            break;
        }
        case 1: {
            const PickedFd picked = pickFd(rng, m);
            c.setOutputFile(picked.fd);
            if (picked.owned) close(picked.fd);
            break;
        }
        case 2:
            c.setVideoSurfaceTexture(
                    rng.percent(70) ? interface_cast<IGraphicBufferProducer>(producer) : nullptr);
            break;
        case 3: c.prepare(); break;
        case 4: c.start(); break;
        case 5: c.pause(); break;
        case 6: c.stop(); break;
        case 7: c.startCapture(); break;
        case 8: c.stopCapture(); break;
        case 9: c.seekTo(rng.int32()); break;
        case 10: {
            int position = 0;
            c.getCurrentPosition(rng.percent(90) ? &position : nullptr);
            break;
        }
        case 11: c.setStartEndTime(rng.int32(), rng.int32()); break;
        case 12: c.setCaptureRange(rng.int32(), rng.int32()); break;
        case 13: c.setParameter(rng.int32(), rng.int32()); break;
        case 14:
            if (!fixedListener) {
                c.setListener(rng.percent(20) ? nullptr : listener);
                break;
            }
            [[fallthrough]];
        default: checkFrame(c.getCaptureFrame(rng.int32()), seen); break;
    }
}

TEST(ClientStorm, ClientObjectSurvivesALyingService) {
    const int fdsBefore = openFdCount();
    ASSERT_GT(fdsBefore, 0);
    const sp<LoopbackDriver> driver = loopback();
    ASSERT_NE(nullptr, driver.get());
    Watchdog watchdog(std::chrono::seconds(30));
    LeakTracker tracker;
    Seen seen;
    uint64_t requestCount = 0;
    uint64_t events = 0;
    uint64_t answered = 0;
    const auto start = std::chrono::steady_clock::now();
    {
        FdKit fds;
        const int liar = driver->createProcess("client-liar", 6161, 1013);
        const LiarKit kit(liar, fds, &tracker);
        sp<LyingService> service = new LyingService(&kit.materials(), &tracker);
        tracker.track(service, "the lying service");
        publish(liar, "media.mediacapture", service);
        const Materials& m = kit.materials().any;

        std::atomic<uint64_t> requests{0};
        // `count` requests from stream `stream` on `c`; the service is
        // killed before request `killAt`.
        auto drive = [&](MediaCapture& c, const sp<CountingListener>& listener, uint64_t stream,
                         bool fixedListener, uint32_t killAt, Seen* seenHere) {
            uint32_t step = 0;
            for (uint32_t i = 0; i < kRequestsPerSession && !HasFatalFailure(); ++i) {
                if (i == killAt) {
                    watchdog.note("the service's death", stream, 0);
                    EXPECT_EQ(OK, driver->killProcess(liar));
                }
                const uint64_t seed = Rng::seedFor(stream, i);
                watchdog.note("the client storm", stream * kRequestsPerSession + i, seed);
                Rng rng(seed);
                request(rng, c, listener, m, kit.producer(), fixedListener, &step, seenHere);
                requests++;
                if (i % kIdleEvery == kIdleEvery - 1) driver->waitIdle();
            }
        };

        for (uint32_t session = 0; session < kSessions && !HasFatalFailure(); ++session) {
            sp<CountingListener> listener = new CountingListener();
            sp<MediaCapture> c = new MediaCapture();
            tracker.track(c, "a client object");
            c->setListener(listener);
            listener->setCapture(c);
            const bool last = session + 1 == kSessions;
            if (!last) {
                drive(*c, listener, 3000 + session, false, kRequestsPerSession, &seen);
            } else {
                // Two application threads, and the service dies half way
                // through, with requests and events in flight: every call
                // still comes back, and the listener hears of the death.
                Seen seenThere;
                std::thread other([&] {
                    drive(*c, listener, 4000, true, kRequestsPerSession, &seenThere);
                });
                drive(*c, listener, 3000 + session, true, kRequestsPerSession / 2, &seen);
                other.join();
                seen.framesInside += seenThere.framesInside;
                seen.framesNull += seenThere.framesNull;
                seen.heapsMapped += seenThere.heapsMapped;
            }
            driver->waitIdle();
            if (last) {
                EXPECT_TRUE(listener->heardDeath())
                        << "the service's death did not reach the listener";
                int position = 0;
                c->getCurrentPosition(&position);
                EXPECT_EQ(nullptr, c->getCaptureFrame(0).get());
            }
            events += listener->count();
            c->setListener(nullptr);
            // Half the sessions end with a reset, which lets the remote
            // capture go whatever it answers; the rest with a disconnect.
            if (session % 2 == 0) {
                c->reset();
            } else {
                c->disconnect();
            }
            driver->waitIdle();
        }
        requestCount = requests.load();
        answered = service->answered();

        // A new object still works against an honest service.
        watchdog.note("the checks after the storm", 0, 0);
        const int honest = driver->createProcess("client-honest");
        sp<MemoryHeapBase> heap = new MemoryHeapBase(4096);
        sp<StormService> good = new StormService(new MemoryBase(heap, 0, 64), &tracker);
        tracker.track(good, "the honest service");
        publish(honest, "media.mediacapture", good);
        sp<MediaCapture> c = new MediaCapture();
        tracker.track(c, "the client object after the storm");
        int position = 0;
        EXPECT_EQ(Answers::kPositionStatus, c->getCurrentPosition(&position));
        EXPECT_EQ(Answers::kPosition, position);
        c->disconnect();
    }
    watchdog.note("the release of everything", 0, 0);
    driver->waitIdle();
    retireAllNames();
    driver->waitIdle();
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("[ client   ] %llu requests in %u sessions in %.2f s: %llu answered by the liar, "
           "%llu events heard, %llu frames inside their heap, %llu without a pointer; "
           "%zu objects tracked\n",
           static_cast<unsigned long long>(requestCount), kSessions, seconds,
           static_cast<unsigned long long>(answered),
           static_cast<unsigned long long>(events),
           static_cast<unsigned long long>(seen.framesInside),
           static_cast<unsigned long long>(seen.framesNull), tracker.size());
    EXPECT_GT(events, 0u);
    EXPECT_GT(answered, 0u);

    expectNothingLeft(tracker, fdsBefore);
}

}  // namespace
}  // namespace robustness
}  // namespace android
