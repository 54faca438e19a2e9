// fake_mediacaptured: a stand-in for the capture service's program in the
// tests of how the tool starts, uses and stops a service of its own. It
// publishes "media.mediacapture" on the socket transport and behaves as
// FAKE_MODE says:
//   (unset)  every request succeeds; a clip of 4 bytes is written with
//            progress events over about 200 ms
//   slow     a clip reaches 10 % at once, then takes about 18 s more
//            (for interrupting it)
//   die      the process exits in the middle of a clip
//   exit     exits with status 3 before publishing anything
//   render   draws into the surface it is given (the consumer's default
//            size): pixel (x, y) of the frame at T ms is {x, y, T / 40, 255}
//            (each modulo 256), a frame every 40 ms while playing, and the
//            frame at the new time after a seek; the clock runs from 0 to
//            60 s as start, pause and seekTo say; with FAKE_READY_MS the
//            stream is reported ready that long after a start, and, as the
//            real service does, not at all when it was paused meanwhile
//   leaving  the first process to start with FAKE_ONCE naming a file that
//            does not exist yet (it makes the file) refuses every session,
//            as a lingering service does at the end of its idle time, and
//            exits 300 ms after its first refusal; later ones act as unset
// It writes its pid to FAKE_PID_FILE when that is set, and "started" lines
// to FAKE_LOG (one per start) so a test can count them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/ProcessState.h>
#include <gui/Surface.h>
#include <media/MediaCapture.h>
#include <media/MediaCaptureTypes.h>

using namespace android;

namespace {

std::string mode() {
    const char* m = getenv("FAKE_MODE");
    return m != nullptr ? m : "";
}

// The clock and the picture of FAKE_MODE=render, shared by the capture's
// binder calls and its drawing thread.
class FakeRenderer {
public:
    void start() {
        std::lock_guard<std::mutex> l(mLock);
        mPlaying = true;
        mDirty = true;
    }
    void pause() {
        std::lock_guard<std::mutex> l(mLock);
        mPlaying = false;
    }
    void seekTo(int ms) {
        std::lock_guard<std::mutex> l(mLock);
        mPositionMs = ms < 0 ? 0 : ms > 60000 ? 60000 : ms;
        mDirty = true;
    }
    int position() {
        std::lock_guard<std::mutex> l(mLock);
        return mPositionMs;
    }
    bool playing() {
        std::lock_guard<std::mutex> l(mLock);
        return mPlaying;
    }
    void end() { mEnded = true; }

    // Draws until end() or until the queue refuses.
    void run(const sp<IGraphicBufferProducer>& producer) {
        sp<Surface> surface = new Surface(producer);
        while (!mEnded) {
            int at = 0;
            bool draw = false;
            {
                std::lock_guard<std::mutex> l(mLock);
                if (mPlaying && mPositionMs < 60000) {
                    mPositionMs += 40;
                    mDirty = true;
                }
                draw = mDirty;
                mDirty = false;
                at = mPositionMs;
            }
            if (draw && !drawFrame(surface, at)) return;
            usleep(40000);
        }
        surface->disconnect(NATIVE_WINDOW_API_CPU);
    }

private:
    static bool drawFrame(const sp<Surface>& surface, int atMs) {
        ANativeWindow_Buffer buffer;
        if (surface->lock(&buffer, nullptr) != OK) return false;
        uint8_t* bits = static_cast<uint8_t*>(buffer.bits);
        for (int32_t y = 0; y < buffer.height; ++y) {
            for (int32_t x = 0; x < buffer.width; ++x) {
                uint8_t* p = bits + (size_t(y) * size_t(buffer.stride) + size_t(x)) * 4;
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(atMs / 40);
                p[3] = 255;
            }
        }
        return surface->unlockAndPost() == OK;
    }

    std::mutex mLock;
    int mPositionMs = 0;
    bool mPlaying = false;
    bool mDirty = false;
    std::atomic<bool> mEnded{false};
};

class FakeCapture : public BnMediaCapture {
public:
    explicit FakeCapture(const sp<IMediaCaptureClient>& client) : mClient(client) {}
    ~FakeCapture() override {
        if (mOutput >= 0) close(mOutput);
        mRenderer->end();
    }
    void disconnect() override {
        mClient.clear();
        mRenderer->end();
    }
    status_t setDataSource(int fd, int64_t, int64_t) override {
        close(fd);
        return OK;
    }
    status_t setOutputFile(int fd) override {
        mOutput = fd;
        return OK;
    }
    status_t setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& producer) override {
        if (mode() == "render" && producer != nullptr) {
            std::shared_ptr<FakeRenderer> renderer = mRenderer;
            std::thread([renderer, producer] { renderer->run(producer); }).detach();
        }
        return OK;
    }
    status_t setStartEndTime(int, int) override { return OK; }
    status_t setCaptureRange(int, int) override { return OK; }
    status_t setParameter(int, int) override { return OK; }
    status_t prepare() override {
        CaptureMediaInfo info;
        info.durationMs = 60000;
        info.format = String8("fake");
        CaptureStreamInfo v;
        v.type = CAPTURE_STREAM_VIDEO;
        v.codec = String8("h264");
        v.width = 2;
        v.height = 2;
        info.streams = {v};
        Parcel p;
        info.writeToParcel(&p);
        if (mClient != nullptr) mClient->notify(CAPTURE_MSG_PREPARED, 0, 0, &p);
        return OK;
    }
    status_t start() override {
        mRenderer->start();
        const char* delay = getenv("FAKE_READY_MS");
        if (delay != nullptr && mClient != nullptr) {
            const sp<IMediaCaptureClient> client = mClient;
            const std::shared_ptr<FakeRenderer> renderer = mRenderer;
            const int ms = atoi(delay);
            std::thread([client, renderer, ms] {
                usleep(useconds_t(ms) * 1000);
                if (renderer->playing()) client->notify(CAPTURE_MSG_STREAM_READY, 0, 0, nullptr);
            }).detach();
            return OK;
        }
        if (mClient != nullptr) mClient->notify(CAPTURE_MSG_STREAM_READY, 0, 0, nullptr);
        return OK;
    }
    status_t startCapture() override {
        const sp<IMediaCaptureClient> client = mClient;
        const int output = dup(mOutput);
        const std::string m = mode();
        std::thread([client, output, m] {
            const int steps = m == "slow" ? 1000 : 10;
            for (int i = 0; i <= steps; ++i) {
                if (m == "die" && i == steps / 2) _exit(9);
                const int permille = i * 1000 / steps;
                client->notify(CAPTURE_MSG_INFO, CAPTURE_INFO_PROGRESS, permille, nullptr);
                // slow: the first tenth at once, then 20 ms per step
                if (m != "slow" || permille > 100) usleep(20000);
            }
            if (write(output, "clip", 4) != 4) {
                client->notify(CAPTURE_MSG_ERROR, CAPTURE_ERROR_OUTPUT, 0, nullptr);
            } else {
                client->notify(CAPTURE_MSG_CAPTURE_COMPLETE, 0, 0, nullptr);
            }
            close(output);
        }).detach();
        return OK;
    }
    status_t pause() override {
        mRenderer->pause();
        return OK;
    }
    status_t stop() override { return OK; }
    status_t reset() override { return OK; }
    status_t stopCapture() override { return OK; }
    status_t seekTo(int ms) override {
        mRenderer->seekTo(ms);
        return OK;
    }
    status_t getCurrentPosition(int* msec) override {
        *msec = mRenderer->position();
        return OK;
    }
    sp<IMemory> getCaptureFrame(int) override {
        sp<MemoryHeapBase> heap = new MemoryHeapBase(4096);
        uint8_t* base = static_cast<uint8_t*>(heap->getBase());
        writeCaptureFrameHeader(base, 2, 2, 8, 0);
        memset(base + kCaptureFrameHeaderSize, 0xff, 16);
        return new MemoryBase(heap, 0, kCaptureFrameHeaderSize + 16);
    }

private:
    sp<IMediaCaptureClient> mClient;
    int mOutput = -1;
    const std::shared_ptr<FakeRenderer> mRenderer = std::make_shared<FakeRenderer>();
};

class FakeService : public BnMediaCaptureService {
public:
    explicit FakeService(bool leaving) : mLeaving(leaving) {}
    sp<IMediaCapture> createMediaCapture(pid_t, const sp<IMediaCaptureClient>& client) override {
        if (mLeaving) {
            if (!mExitArmed.exchange(true)) {
                std::thread([] {
                    usleep(300000);
                    exit(0);  // the transport's exit handler removes the publication
                }).detach();
            }
            return nullptr;
        }
        return new FakeCapture(client);
    }

private:
    const bool mLeaving;
    std::atomic<bool> mExitArmed{false};
};

// FAKE_MODE=leaving: whether this process is the first, which leaves.
bool leavingOnce() {
    const char* once = getenv("FAKE_ONCE");
    if (mode() != "leaving" || once == nullptr) return false;
    const int fd = open(once, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void appendLine(const char* path, const std::string& line) {
    if (path == nullptr) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) perror("fake_mediacaptured");
    close(fd);
}

}  // namespace

int main() {
    appendLine(getenv("FAKE_LOG"), "started " + std::to_string(getpid()));
    if (mode() == "exit") return 3;
    if (const char* pidFile = getenv("FAKE_PID_FILE")) {
        unlink(pidFile);
        appendLine(pidFile, std::to_string(getpid()));
    }
    defaultServiceManager()->addService(String16("media.mediacapture"), new FakeService(leavingOnce()));
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}
