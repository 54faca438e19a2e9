// The in-client side of media_bench: a MediaCapture driven directly, as an
// application would, against the running service, with the time each step
// takes. For the bench's main thread; events arrive on binder threads and
// are handed over through the listener's lock.
#ifndef MC_BENCH_BENCH_CLIENT_H
#define MC_BENCH_BENCH_CLIENT_H

#include <string>

#include <media/MediaCapture.h>
#include <utils/RefBase.h>

namespace mediabench {

class BenchListener;

class BenchClient {
public:
    BenchClient();
    ~BenchClient();

    // Makes a MediaCapture, hands it the file, prepares it and waits for
    // the prepared event. The time from the object's creation to that
    // event in ms, or negative with *why.
    double open(const std::string& path, std::string* why);
    // Sets the frame mode (a capture_frame_mode), starts the stream and
    // waits until it is ready (unless `wait` is false, as the tool's frame
    // command does not wait). False with *why.
    bool start(int frameMode, std::string* why, bool wait = true);
    // One getCaptureFrame; its time in ms, or negative when no frame came.
    double grab(int ms);
    void close();

private:
    android::sp<android::MediaCapture> mCapture;
    android::sp<BenchListener> mListener;
    int mFd = -1;
};

}  // namespace mediabench

#endif  // MC_BENCH_BENCH_CLIENT_H
