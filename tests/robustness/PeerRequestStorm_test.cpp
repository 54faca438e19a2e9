// The request storm: a simulated peer process sends every stub of the
// library and of the platform (a remote capture, the capture service, the
// client object MediaCapture, the service manager, a heap, a piece of it, a
// graphic buffer producer) thousands of random requests through real
// loopback transactions, synchronous and one-way. Every call must come
// back with the status the stub's contract gives (PERMISSION_DENIED for a
// wrong token, UNKNOWN_TRANSACTION for a code it does not own, the
// transport's refusal for what cannot be sent), and afterwards every stub
// must still answer a well-formed request rightly, no descriptor may stay
// open and no object the test made may stay alive.
//
// Each request has its own seed, printed with any failure; the storm is the
// same on every run.

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IServiceManager.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/ProcessState.h>
#include <media/IMediaCapture.h>
#include <media/IMediaCaptureClient.h>
#include <media/IMediaCaptureService.h>
#include <media/MediaCapture.h>

#include "RandomParcel.h"
#include "Rng.h"
#include "StormDoubles.h"
#include "StormHarness.h"

namespace android {
namespace robustness {
namespace {

// With the seven stubs of the table this makes 21000 requests from one thread, and the concurrent
// part adds 4 * 7 * 750 = 21000 more, unless failures stop the storm early.
constexpr uint32_t kRequestsPerStub = 3000;
// Then this many threads of the peer at once, each sending every stub
// kConcurrentRequestsPerStub requests.
constexpr size_t kThreads = 4;
constexpr uint32_t kConcurrentRequestsPerStub = 750;
// One-way requests queue up faster than a binder thread serves them; the
// storm waits for the queues now and then so that what they hold (copies
// of descriptors among it) stays bounded.
constexpr uint32_t kIdleEvery = 64;
// Also the point where the storm gives up: storm() sends nothing more once this many failures are
// counted over all stubs and threads.
constexpr size_t kMaxReportedFailures = 10;

// Three pages, with the frame at the start of the second: it covers bytes 4096 to 4351, so it has
// heap on both sides and a lost offset shows in frame->offset().
constexpr size_t kHeapSize = 3 * 4096;
constexpr ssize_t kFrameOffset = 4096;
constexpr size_t kFrameSize = 256;

// Wraps at 256: index 36 gives 255 and index 37 gives 6. The heap is filled and later compared
// through this one function, so both sides agree by construction.
uint8_t patternAt(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// One stub as the peer reaches it.
struct Stub {
    const char* name;
    sp<IBinder> remote;
    String16 descriptor;
    uint32_t lastCode;  // its own codes are 1..lastCode; none when 0
    // Argument lists by code. A code that is absent here still gets sent, but with random
    // fragments only.
    Signatures signatures;
    std::vector<status_t> answers;  // to one of its own codes with the right token
};

// Twelve draws in twenty fall in 0..lastCode + 2, so most requests aim at the stub's own codes or
// just beside them. The rest go to platform codes and to the edges of the ranges. Overlaps between
// the cases do no harm, since expectedStatuses judges the code itself and not the case that
// produced it.
uint32_t pickCode(Rng& rng, uint32_t lastCode) {
    static const uint32_t kPlatform[] = {IBinder::PING_TRANSACTION, IBinder::DUMP_TRANSACTION,
                                         IBinder::INTERFACE_TRANSACTION,
                                         IBinder::SYSPROPS_TRANSACTION};
    switch (rng.below(20)) {
        case 12: case 13: return kPlatform[rng.below(4)];
        // Starts one past the last code of the stub, because FIRST_CALL_TRANSACTION is 1: for
        // lastCode 1 it gives 2 to 65.
        case 14: return IBinder::FIRST_CALL_TRANSACTION + lastCode + rng.below(64);
        case 15: return IBinder::LAST_CALL_TRANSACTION - 1 + rng.below(3);
        // Keeps the leading '_' of the platform's own codes and randomises the other 24 bits,
        // which gives codes that look like platform ones but mostly are not.
        case 16: return B_PACK_CHARS('_', 0, 0, 0) | (rng.next() & 0xffffff);
        case 17: case 18: case 19: return static_cast<uint32_t>(rng.next());
        default: return rng.below(lastCode + 3);  // the range, 0 and just past it
    }
}

// The statuses a synchronous request that reached `stub` may come back with.
std::vector<status_t> expectedStatuses(const Stub& stub, uint32_t code, bool token) {
    // The platform codes come first because they are answered without looking at a token, so
    // `token` plays no part for them.
    switch (code) {
        case IBinder::PING_TRANSACTION:
        case IBinder::INTERFACE_TRANSACTION:
        case IBinder::DUMP_TRANSACTION:
        case IBinder::SYSPROPS_TRANSACTION:
            return {OK};
    }
    // For a stub with lastCode 0 this range is empty, so its `answers` are not consulted and each
    // code that is not a platform one must be unknown.
    if (code >= IBinder::FIRST_CALL_TRANSACTION && code <= stub.lastCode) {
        return token ? stub.answers : std::vector<status_t>{PERMISSION_DENIED};
    }
    return {UNKNOWN_TRANSACTION};
}

std::string statuses(const std::vector<status_t>& list) {
    std::string out;
    for (status_t s : list) out += (out.empty() ? "" : " or ") + statusToString(s);
    return out;
}

// Plain counters without a lock: each thread needs a Tally of its own, to be summed after the
// join.
struct Tally {
    uint64_t sent = 0;
    uint64_t oneWay = 0;
    uint64_t refused = 0;  // by the transport, before any stub saw them
};

// Sends one random request to `stub`; an empty string when everything came
// back as it must, else what went wrong.
std::string sendOne(Rng& rng, const Stub& stub, const Materials& m, Tally* tally) {
    // Each choice below is drawn from `rng` in a fixed order, so the seed alone rebuilds the
    // request. Adding or moving a draw changes what the later ones give for the same seed.
    const uint32_t code = pickCode(rng, stub.lastCode);
    const bool oneWay = rng.percent(30);
    uint32_t flags = oneWay ? IBinder::FLAG_ONEWAY : 0;
    if (rng.percent(5)) {
        // Random extra flag bits must not change the result. FLAG_ONEWAY is masked out because
        // `oneWay` decides below how the status is judged, and the two have to agree.
        flags |= static_cast<uint32_t>(rng.next()) & ~uint32_t(IBinder::FLAG_ONEWAY);
    }

    Parcel data;
    writeRandomToken(rng, stub.descriptor, m, &data);
    const auto signature = stub.signatures.find(code);
    if (signature != stub.signatures.end() && rng.percent(60)) {
        writeNearly(rng, signature->second, m, &data);
    } else {
        writeFragments(rng, m, &data, 10);
    }
    // Must come before the verdict and the token check: it may cut the parcel, which can remove
    // the token or a closed descriptor, or grow it past the transport's limit. Both answers have
    // to describe the parcel as it is sent.
    finishParcel(rng, &data);
    const status_t verdict = transportVerdict(data, m);
    const bool token = hasToken(data, stub.descriptor);

    Parcel reply;
    // One request in ten passes no reply parcel, which a caller may do even for a synchronous
    // call. The checks of the reply below are skipped then.
    Parcel* const replyOut = rng.percent(10) ? nullptr : &reply;
    const status_t status = stub.remote->transact(code, data, replyOut, flags);
    tally->sent++;
    if (oneWay) tally->oneWay++;
    if (verdict != OK) tally->refused++;

    auto failure = [&](const std::string& what) {
        char head[160];
        snprintf(head, sizeof(head), "code 0x%x flags 0x%x, %s token, %zu bytes, %zu objects: ",
                 code, flags, token ? "right" : "no right", data.dataSize(), data.objectsCount());
        return std::string(head) + what + "\n" + data.toString();
    };

    // Judged before the one-way case, since the transport refuses while sending and so reports the
    // same status for both kinds of request.
    if (verdict != OK) {
        if (status != verdict) {
            return failure("the transport should refuse it with " + statusToString(verdict) +
                           ", got " + statusToString(status));
        }
        if (!oneWay && replyOut != nullptr && reply.dataSize() != 0) {
            return failure("a refused request left a reply");
        }
        return "";
    }
    // The sender of a one-way request does not learn what the stub answered, so OK is the only
    // right status here, even with a wrong token or an unknown code.
    if (oneWay) {
        return status == OK ? "" : failure("one-way send returned " + statusToString(status));
    }
    const std::vector<status_t> expected = expectedStatuses(stub, code, token);
    if (std::find(expected.begin(), expected.end(), status) == expected.end()) {
        return failure("expected " + statuses(expected) + ", got " + statusToString(status));
    }
    // OK alone would not show that the stub wrote anything, so the descriptor is read back and
    // compared.
    if (code == IBinder::INTERFACE_TRANSACTION && replyOut != nullptr) {
        String16 name;
        if (reply.readString16(&name) != OK || name != stub.descriptor) {
            return failure("INTERFACE_TRANSACTION did not answer the descriptor");
        }
    }
    return "";
}

// `count` requests to `stub` from stream `stream`, reporting the first few
// failures of the whole storm (counted in `failures`).
void storm(const Stub& stub, uint64_t stream, uint32_t count, const Materials& m,
           LoopbackDriver& driver, Watchdog* watchdog, Tally* tally,
           std::atomic<size_t>* failures) {
    // `failures` is shared by all threads, so a failure on one stub counts towards stopping the
    // others as well.
    for (uint32_t i = 0; i < count && failures->load() < kMaxReportedFailures; ++i) {
        // The seed depends only on the stream and the index, so one request can be repeated
        // without sending those before it.
        const uint64_t seed = Rng::seedFor(stream, i);
        // Noted before the send, so a request that never comes back has already been named.
        watchdog->note(stub.name, i, seed);
        Rng rng(seed);
        const std::string failure = sendOne(rng, stub, m, tally);
        // fetch_add gives the count before the increment: the tenth failure gets 9 and is printed,
        // while an eleventh, from a thread that had already passed the loop's test, gets 10 and is
        // not.
        if (!failure.empty() && failures->fetch_add(1) < kMaxReportedFailures) {
            ADD_FAILURE() << stub.name << ", request " << i << " of stream " << stream
                          << " (seed 0x" << std::hex << seed << std::dec << "): " << failure;
        }
        // Waits after requests 63, 127 and so on, so one stream adds at most 64 one-way requests
        // between two waits.
        if (i % kIdleEvery == kIdleEvery - 1) driver.waitIdle();
    }
    // The count is rarely a multiple of kIdleEvery (3000 leaves 56 over), so the tail of the queue
    // is drained here before the next stub's turn.
    driver.waitIdle();
}

// --- checks of the stubs after the storm, from the peer ---------------------------

void expectFrameBytes(const sp<IMemory>& frame) {
    // Pointer and size are asserted before the loop so that it cannot read outside the frame. Byte
    // i of the frame is byte 4096 + i of the heap.
    ASSERT_NE(nullptr, frame.get());
    const uint8_t* bytes = static_cast<const uint8_t*>(frame->pointer());
    ASSERT_NE(nullptr, bytes);
    ASSERT_EQ(kFrameSize, frame->size());
    EXPECT_EQ(kFrameOffset, frame->offset());
    for (size_t i = 0; i < kFrameSize; ++i) {
        ASSERT_EQ(patternAt(kFrameOffset + i), bytes[i]) << "frame byte " << i;
    }
}

// Calls the interface through the peer's proxy and compares each status with the one Answers
// builds for the same arguments, so a call that reaches the fake with altered arguments is told
// from a good one. `sourceFd` must be open, as it is sent twice.
void checkCapture(const sp<IBinder>& remote, const sp<IBinder>& producer, int sourceFd) {
    const sp<IMediaCapture> c = interface_cast<IMediaCapture>(remote);
    ASSERT_NE(nullptr, c.get());
    EXPECT_EQ(Answers::source(true, 5, 6), c->setDataSource(sourceFd, 5, 6));
    EXPECT_EQ(Answers::source(true, 0, 0), c->setOutputFile(sourceFd));
    EXPECT_EQ(Answers::surface(true),
              c->setVideoSurfaceTexture(interface_cast<IGraphicBufferProducer>(producer)));
    // A null surface is a valid argument and has an answer of its own, different in its flag from
    // the one for a real producer.
    EXPECT_EQ(Answers::surface(false), c->setVideoSurfaceTexture(nullptr));
    EXPECT_EQ(Answers::pair(kSetStartEndTime, 10, 20), c->setStartEndTime(10, 20));
    EXPECT_EQ(Answers::pair(kSetCaptureRange, 11, 19), c->setCaptureRange(11, 19));
    EXPECT_EQ(Answers::pair(kSetParameter, -3, 4), c->setParameter(-3, 4));
    EXPECT_EQ(Answers::pair(kSeekTo, 500, 0), c->seekTo(500));
    EXPECT_EQ(Answers::plain(kStartCapture), c->startCapture());
    EXPECT_EQ(Answers::plain(kPrepare), c->prepare());
    EXPECT_EQ(Answers::plain(kStart), c->start());
    EXPECT_EQ(Answers::plain(kPause), c->pause());
    EXPECT_EQ(Answers::plain(kStop), c->stop());
    EXPECT_EQ(Answers::plain(kReset), c->reset());
    EXPECT_EQ(Answers::plain(kStopCapture), c->stopCapture());
    int position = 0;
    // The status and the position travel separately in the reply, so both are compared.
    EXPECT_EQ(Answers::kPositionStatus, c->getCurrentPosition(&position));
    EXPECT_EQ(Answers::kPosition, position);
    expectFrameBytes(c->getCaptureFrame(2));
    // The fake has a frame for 2 and none for 3. A null frame must arrive as null and not as an
    // error or an empty object.
    EXPECT_EQ(nullptr, c->getCaptureFrame(3).get());
    c->disconnect();
}

void checkService(const sp<IBinder>& remote) {
    const sp<IMediaCaptureService> service = interface_cast<IMediaCaptureService>(remote);
    ASSERT_NE(nullptr, service.get());
    // The fake refuses -1 with a null capture and accepts 7. The call on the new capture then
    // shows that the returned object really works.
    EXPECT_EQ(nullptr, service->createMediaCapture(-1, nullptr).get());
    const sp<IMediaCapture> capture = service->createMediaCapture(7, nullptr);
    ASSERT_NE(nullptr, capture.get());
    EXPECT_EQ(Answers::pair(kSetParameter, 1, 2), capture->setParameter(1, 2));
}

void checkClient(const sp<IBinder>& remote, const CountingListener& listener) {
    // The storm has delivered notifications of its own, so only the difference counts, not the
    // total.
    const uint64_t before = listener.count();
    Parcel obj;
    obj.writeInt32(33);
    interface_cast<IMediaCaptureClient>(remote)->notify(CAPTURE_MSG_INFO, 11, 22, &obj);
    // Lets the driver finish its queue before counting, because the notification may still be on
    // its way when notify returns.
    loopback()->waitIdle();
    EXPECT_EQ(before + 1, listener.count());
    const CountingListener::Last last = listener.last();
    EXPECT_EQ(CAPTURE_MSG_INFO, last.msg);
    EXPECT_EQ(11, last.ext1);
    EXPECT_EQ(22, last.ext2);
    EXPECT_EQ(33, last.firstValue);
}

void checkManager(const sp<IBinder>& remote, const sp<IBinder>& object) {
    const sp<IServiceManager> sm = interface_cast<IServiceManager>(remote);
    ASSERT_NE(nullptr, sm.get());
    const String16 name("storm.after");
    EXPECT_EQ(OK, sm->addService(name, object));
    // Compares pointers: the peer must get back the very object it published, not merely some
    // binder under that name.
    EXPECT_EQ(object.get(), sm->checkService(name).get());
    const std::vector<String16> names = sm->listServices();
    // Looks for the one name instead of comparing the whole list, since the storm's own requests
    // may have published others.
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name));
}

void checkHeap(const sp<IBinder>& remote) {
    const sp<IMemoryHeap> heap = interface_cast<IMemoryHeap>(remote);
    ASSERT_NE(nullptr, heap.get());
    const uint8_t* base = static_cast<const uint8_t*>(heap->getBase());
    ASSERT_NE(nullptr, base);
    // The size has to be right before the loop, which reads kHeapSize bytes. Comparing the whole
    // heap also shows that no request of the storm changed its content.
    ASSERT_EQ(kHeapSize, heap->getSize());
    for (size_t i = 0; i < kHeapSize; ++i) ASSERT_EQ(patternAt(i), base[i]) << "heap byte " << i;
}

void checkProducer(const sp<IBinder>& remote) {
    EXPECT_EQ(OK, remote->pingBinder());
    Parcel data, reply;
    EXPECT_EQ(OK, remote->transact(IBinder::INTERFACE_TRANSACTION, data, &reply));
    EXPECT_EQ(IGraphicBufferProducer::descriptor, reply.readString16());
    // This stub has no codes of its own in the storm's table, so even the first call code must be
    // unknown to it.
    EXPECT_EQ(UNKNOWN_TRANSACTION, remote->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
}

TEST(PeerRequestStorm, EveryStubSurvivesArbitraryRequests) {
    // Counted before the test creates anything, so that the comparison at the end includes
    // whatever the test opened.
    const int fdsBefore = openFdCount();
    ASSERT_GT(fdsBefore, 0);
    const sp<LoopbackDriver> driver = loopback();
    ASSERT_NE(nullptr, driver.get());
    Watchdog watchdog(std::chrono::seconds(30));
    LeakTracker tracker;
    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    {
        // What the test holds lives in this block, so that leaving it drops the references before
        // the leak check. `tracker` and `watchdog` stay outside because they are still used
        // afterwards. Locals go in reverse order, so `fds`, declared first, outlives all that may
        // still use its descriptors.
        FdKit fds;
        const int peer = driver->createProcess("storm-peer", 4242, 10042);
        const int server = driver->createProcess("storm-service", 4343, 1013);

        // The serving side.
        sp<MemoryHeapBase> heap = new MemoryHeapBase(kHeapSize, 0, "storm-heap");
        ASSERT_NE(nullptr, heap->getBase());
        uint8_t* base = static_cast<uint8_t*>(heap->getBase());
        // Filled before the heap is handed to anyone; checkHeap expects exactly these bytes at the
        // end.
        for (size_t i = 0; i < kHeapSize; ++i) base[i] = patternAt(i);
        sp<MemoryBase> frame = new MemoryBase(heap, kFrameOffset, kFrameSize);
        sp<StormCapture> capture = new StormCapture(frame);
        sp<StormService> service = new StormService(frame, &tracker);
        sp<StormProducer> producer = new StormProducer();
        tracker.track(heap, "the heap");
        tracker.track(frame, "the frame");
        tracker.track(capture, "the capture");
        tracker.track(service, "the service");
        tracker.track(producer, "the producer");
        // Has to be published before the MediaCapture below is made, because that object must find
        // this service for its position query to be answered.
        publish(server, "media.mediacapture", service);

        // The client object, in this process, connected to that service.
        sp<CountingListener> listener = new CountingListener();
        sp<MediaCapture> client = new MediaCapture();
        tracker.track(client, "the client object");
        int position = 0;
        ASSERT_EQ(Answers::kPositionStatus, client->getCurrentPosition(&position))
                << "the client object did not connect to the fake service";
        client->setListener(listener);
        listener->setCapture(client);

        // What the peer holds.
        const sp<IBinder> captureP = handOver(server, peer, capture);
        const sp<IBinder> serviceP = handOver(server, peer, service);
        const sp<IBinder> heapP = handOver(server, peer, heap);
        const sp<IBinder> frameP = handOver(server, peer, frame);
        const sp<IBinder> producerP = handOver(server, peer, producer);
        const sp<IBinder> clientP = handOver(0, peer, client);
        const sp<IBinder> managerP = ProcessState::self()->getContextObject(nullptr);
        sp<IBinder> hostToken = new Token();
        tracker.track(hostToken, "a token of this process");
        const sp<IBinder> hostTokenP = handOver(0, peer, hostToken);
        const int doomed = driver->createProcess("storm-doomed");
        const sp<IBinder> deadP = handOver(doomed, peer, new Token());
        // The token is handed over first and its process killed afterwards, which leaves the peer
        // with a proxy whose owner is gone. The storm sends it like any other binder.
        ASSERT_EQ(OK, driver->killProcess(doomed));
        // A local object here would be called directly, without the loopback driver, and the storm
        // would then test nothing of the transport.
        for (const sp<IBinder>& b :
             {captureP, serviceP, heapP, frameP, producerP, clientP, deadP}) {
            ASSERT_NE(nullptr, b.get());
            ASSERT_NE(nullptr, b->remoteBinder()) << "the peer must hold proxies";
        }

        Materials m;
        m.openFds = fds.open();
        m.closedFds = fds.closed();
        m.binders = {captureP, serviceP, heapP, frameP, producerP,
                     clientP, managerP, hostTokenP, deadP};
        // These tokens stay alive in `m` and are sent again and again, while makeLocal below gives
        // a new object that nothing but the parcel and its receivers keep.
        for (int i = 0; i < 4; ++i) {
            sp<IBinder> token = new Token();
            tracker.track(token, "a token kept by the peer");
            m.binders.push_back(token);
        }
        // Runs on the peer's threads, later on four of them at once, so track() has to bear
        // concurrent calls. It captures `tracker` by reference, which outlives this block.
        m.makeLocal = [&tracker]() {
            sp<IBinder> token = new Token();
            tracker.track(token, "a token sent by the peer");
            return token;
        };
        // Real descriptors, so that a wrong token is often the right token of another stub, and
        // names that a request to the service manager can really find.
        m.strings = {IMediaCapture::descriptor, IMediaCaptureService::descriptor,
                     IMediaCaptureClient::descriptor, IServiceManager::descriptor,
                     IMemoryHeap::descriptor, IMemory::descriptor,
                     IGraphicBufferProducer::descriptor, String16("media.mediacapture"),
                     String16("storm.name"), String16()};
        // Needs the complete list of binders. The addresses go into forged entries as plain
        // numbers; no reference is taken for them.
        for (const sp<IBinder>& b : m.binders) {
            m.addresses.push_back(reinterpret_cast<uintptr_t>(b.get()));
            m.addresses.push_back(reinterpret_cast<uintptr_t>(b->getWeakRefs()));
        }
        // The serving objects themselves too, not only their proxies: a forged entry that names
        // one of these points at a live object.
        m.addresses.push_back(reinterpret_cast<uintptr_t>(capture.get()));
        m.addresses.push_back(reinterpret_cast<uintptr_t>(client.get()));

        using F = Field;
        // The position in this table goes into the stream numbers, so a new entry at the end
        // leaves the requests of the others as they are, while one in the middle changes them for
        // all that follow.
        const std::vector<Stub> stubs = {
                {"IMediaCapture stub", captureP, IMediaCapture::descriptor, kGetCaptureFrame,
                 {{kSetDataSource, {F::kFd, F::kInt64, F::kInt64}},
                  {kSetOutputFile, {F::kFd}},
                  {kSetVideoSurfaceTexture, {F::kBinder}},
                  {kSetStartEndTime, {F::kInt32, F::kInt32}},
                  {kSetCaptureRange, {F::kInt32, F::kInt32}},
                  {kSetParameter, {F::kInt32, F::kInt32}},
                  {kSeekTo, {F::kInt32}},
                  {kGetCaptureFrame, {F::kInt32}}},
                 {OK}},
                {"IMediaCaptureService stub", serviceP, IMediaCaptureService::descriptor, 1,
                 {{1, {F::kInt32, F::kBinder}}}, {OK}},
                {"MediaCapture, the IMediaCaptureClient stub", clientP,
                 IMediaCaptureClient::descriptor, 1, {{1, {F::kInt32, F::kInt32, F::kInt32}}},
                 {OK}},
                {"the service manager", managerP, IServiceManager::descriptor,
                 IServiceManager::LIST_SERVICES_TRANSACTION,
                 {{IServiceManager::GET_SERVICE_TRANSACTION, {F::kString16}},
                  {IServiceManager::CHECK_SERVICE_TRANSACTION, {F::kString16}},
                  {IServiceManager::ADD_SERVICE_TRANSACTION,
                   {F::kString16, F::kBinder, F::kInt32}}},
                 {OK, BAD_VALUE}},
                {"MemoryHeapBase", heapP, IMemoryHeap::descriptor, IMemoryHeap::HEAP_ID, {}, {OK}},
                {"MemoryBase", frameP, IMemory::descriptor, IMemory::GET_MEMORY, {}, {OK}},
                {"BnGraphicBufferProducer", producerP, IGraphicBufferProducer::descriptor, 0, {},
                 {}},
        };

        // Alone: each stub in turn, from one thread of the peer.
        std::atomic<size_t> failures{0};
        // Uses streams 1 to 7. The failure count carries over, so if this part reaches the limit
        // the concurrent part sends nothing.
        runIn(peer, [&] {
            for (size_t s = 0; s < stubs.size(); ++s) {
                storm(stubs[s], s + 1, kRequestsPerStub, m, *driver, &watchdog, &tally, &failures);
            }
        });
        // Together: several threads of the peer at once, each on every stub
        // in an order of its own.
        std::vector<Tally> tallies(kThreads);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it. The rest is captured by
            // reference and must outlive the threads, which the join below ensures.
            threads.emplace_back([&, t] {
                runIn(peer, [&] {
                    for (size_t k = 0; k < stubs.size(); ++k) {
                        // Each thread starts one stub further on: thread 2 goes 2, 3, 4, 5, 6, 0,
                        // 1. Different stubs are thus busy at the same time.
                        const size_t s = (k + t) % stubs.size();
                        // Thread 0 uses streams 100 to 106, thread 3 uses 400 to 406, so no two
                        // threads repeat each other's requests or those of the first part.
                        storm(stubs[s], 100 * (t + 1) + s, kConcurrentRequestsPerStub, m, *driver,
                              &watchdog, &tallies[t], &failures);
                    }
                });
            });
        }
        // The tallies may be read only after this.
        for (std::thread& thread : threads) thread.join();
        driver->waitIdle();
        for (const Tally& t : tallies) {
            tally.sent += t.sent;
            tally.oneWay += t.oneWay;
            tally.refused += t.refused;
        }
        watchdog.note("the checks after the storm", 0, 0);

        // Every stub still answers rightly, and the process still works.
        runIn(peer, [&] {
            checkCapture(captureP, producerP, m.openFds[0]);
            checkService(serviceP);
            checkClient(clientP, *listener);
            // A new object that no request of the storm has seen, so what the manager returns for
            // it cannot be a leftover.
            sp<IBinder> published = new Token();
            tracker.track(published, "a token published after the storm");
            checkManager(managerP, published);
            checkHeap(heapP);
            expectFrameBytes(interface_cast<IMemory>(frameP));
            checkProducer(producerP);
        });
        EXPECT_EQ(Answers::kPositionStatus, client->getCurrentPosition(&position));
        EXPECT_EQ(Answers::kPosition, position);
        EXPECT_GT(capture->calls(), 0u);
        EXPECT_GT(service->created(), 0u);

        // Takes the listener away and disconnects while all objects still exist, then waits so
        // that nothing already queued reaches them during their release.
        client->setListener(nullptr);
        client->disconnect();
        driver->waitIdle();
    }
    watchdog.note("the release of everything", 0, 0);
    loopback()->waitIdle();
    // Published names keep their objects alive after the block has ended, so they have to go
    // before the leak check. The second wait lets the releases this sets off finish as well.
    const size_t names = retireAllNames();
    loopback()->waitIdle();
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("[ storm    ] %llu requests (%llu one-way, %llu refused by the transport) in %.2f s; "
           "%zu objects tracked, %zu names published\n",
           static_cast<unsigned long long>(tally.sent),
           static_cast<unsigned long long>(tally.oneWay),
           static_cast<unsigned long long>(tally.refused), seconds, tracker.size(), names);

    // Comes last, when the queues are empty and the names are gone; any earlier it would count
    // objects and descriptors that are merely still in use.
    expectNothingLeft(tracker, fdsBefore);
}

}  // namespace
}  // namespace robustness
}  // namespace android
