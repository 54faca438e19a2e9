// What one request of the capture interface costs: a plain virtual call on
// a local stub (the floor), the same request marshalled into Parcels and
// dispatched by the stub in-process, and the same request through the
// loopback transport from another simulated process (copy, translation,
// process switch). All three run in the same binary and the same run, so
// the ratios are the figures to read.
#include <benchmark/benchmark.h>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <media/IMediaCapture.h>

namespace android {
namespace {

class NullCapture : public BnMediaCapture {
public:
    void disconnect() override {}
    status_t setDataSource(int, int64_t, int64_t) override { return OK; }
    status_t setOutputFile(int) override { return OK; }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>&) override { return OK; }
    status_t setStartEndTime(int, int) override { return OK; }
    status_t setCaptureRange(int, int) override { return OK; }
    status_t setParameter(int, int) override { return OK; }
    status_t startCapture() override { return OK; }
    status_t prepare() override { return OK; }
    status_t start() override { return OK; }
    status_t pause() override { return OK; }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int msec) override { return msec < 0 ? BAD_VALUE : OK; }
    status_t getCurrentPosition(int* msec) override {
        *msec = 42;
        return OK;
    }
    sp<IMemory> getCaptureFrame(int) override { return nullptr; }
};

// A proxy in this process on a capture published by another simulated
// process, made once for the whole run.
sp<IMediaCapture> remoteCapture() {
    static sp<IMediaCapture> capture = [] {
        // The simulated service process lives in this one, on the loopback.
        ProcessState::initWithDriver(LoopbackDriver::create());
        sp<LoopbackDriver> driver = LoopbackDriver::get();
        const int service = driver->createProcess("bench-service");
        driver->runAs(service, [] {
            defaultServiceManager()->addService(String16("bench.capture"), new NullCapture());
        });
        return interface_cast<IMediaCapture>(
                defaultServiceManager()->checkService(String16("bench.capture")));
    }();
    return capture;
}

void BM_LocalVirtualCall(benchmark::State& state) {
    sp<IMediaCapture> capture = new NullCapture();
    int msec = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture->seekTo(msec++));
    }
}
BENCHMARK(BM_LocalVirtualCall);

void BM_InProcessMarshalled(benchmark::State& state) {
    sp<NullCapture> stub = new NullCapture();
    int msec = 0;
    for (auto _ : state) {
        Parcel data, reply;
        data.writeInterfaceToken(IMediaCapture::descriptor);
        data.writeInt32(msec++);
        stub->transact(15 /* seekTo */, data, &reply, 0);
        benchmark::DoNotOptimize(reply.readInt32());
    }
}
BENCHMARK(BM_InProcessMarshalled);

void BM_LoopbackSeekTo(benchmark::State& state) {
    sp<IMediaCapture> capture = remoteCapture();
    int msec = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture->seekTo(msec++));
    }
}
BENCHMARK(BM_LoopbackSeekTo);

void BM_LoopbackGetCurrentPosition(benchmark::State& state) {
    sp<IMediaCapture> capture = remoteCapture();
    int msec = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture->getCurrentPosition(&msec));
    }
}
BENCHMARK(BM_LoopbackGetCurrentPosition);

}  // namespace
}  // namespace android

BENCHMARK_MAIN();
