// The control channel of the cross-process tests: the test service
// (ipc_test_peer service) publishes, beside the scripted capture service,
// a plain binder under kControlName through which a test in another
// process scripts that service, reads its record, and makes it send
// events, echo descriptors and binders, or park a call. Every control call
// is a real synchronous transaction.
//
// ControlClient is the test side: made from the binder the service manager
// returns, held by value; any thread may call it, each call is one
// transaction. A call that fails at the transport reads as 0/false/empty.
#ifndef MC_TESTS_IPC_IPC_CONTROL_H
#define MC_TESTS_IPC_IPC_CONTROL_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <utils/Errors.h>

#include "FakeMediaCaptureService.h"

namespace android {
namespace test {

constexpr const char kServiceName[] = "media.mediacapture";
constexpr const char kControlName[] = "test.control";

enum ControlCode : uint32_t {
    CONTROL_SET_STATUS = IBinder::FIRST_CALL_TRANSACTION,  // op, status
    CONTROL_SET_POSITION,    // position
    CONTROL_BLOCK_IN,        // op
    CONTROL_WAIT_BLOCKED,    // op -> bool
    CONTROL_RELEASE,
    CONTROL_SEND_EVENTS,     // count, msg, first ext1 (+1 per event), ext2 -> events sent
    CONTROL_CALLS,           // -> count, then per call: text, inode, file size, non-null binder
    CONTROL_CLEAR_CALLS,
    CONTROL_COUNT,           // op -> calls of op
    CONTROL_WAIT_FOR_COUNT,  // op, n -> bool
    CONTROL_MAX_CONCURRENT,  // -> most operations inside the service at once
    CONTROL_DROP_CLIENT,
    CONTROL_HAS_CLIENT,      // -> bool
    CONTROL_WATCH_REMOTE,    // -> bool: the service now holds its latest remote capture weakly
    CONTROL_REMOTE_ALIVE,    // -> bool: the watched remote capture still exists
    CONTROL_FD_COUNT,        // -> descriptors open in the service process
    CONTROL_ECHO,            // fd, binder -> dup of the fd, the same binder, a new binder
    CONTROL_LIVE_OBJECTS,    // -> binders made by ECHO still alive in the service
    CONTROL_CALLER,          // -> calling pid, calling uid
};

// What CONTROL_CALLS reports of one recorded call.
struct RemoteCall {
    std::string text;
    int64_t inode = 0;
    int64_t fileSize = -1;
    bool nonNullBinder = false;
};

// A binder of the test process whose instances are counted, to see when
// every reference another process held has gone.
class CountedBinder : public BBinder {
public:
    CountedBinder();
    ~CountedBinder() override;
    static int live();
};

class ControlClient {
public:
    ControlClient() = default;
    explicit ControlClient(const sp<IBinder>& binder) : mBinder(binder) {}

    const sp<IBinder>& binder() const { return mBinder; }

    void setStatus(Op op, status_t status);
    void setPosition(int position);
    void blockIn(Op op);
    bool waitBlocked(Op op);
    void release();
    int sendEvents(int count, int msg, int firstExt1, int ext2);
    std::vector<RemoteCall> calls();
    std::vector<std::string> callTexts();
    void clearCalls();
    int count(Op op);
    bool waitForCount(Op op, int n);
    int maxConcurrentCalls();
    void dropClient();
    bool hasClient();
    bool watchRemote();
    bool remoteAlive();
    int fdCount();
    // Sends `fd` and `binder`; *returnedFd gets a dup of the descriptor the
    // service received (the caller closes it), *same the binder it sent
    // back, *theirs a new binder of the service. The transaction's status.
    status_t echo(int fd, const sp<IBinder>& binder, int* returnedFd, sp<IBinder>* same,
                  sp<IBinder>* theirs);
    int liveObjects();
    bool caller(pid_t* pid, uid_t* uid);

private:
    // One synchronous call; `reply` positioned at its start.
    status_t call(uint32_t code, const Parcel& data, Parcel* reply);
    int32_t callInt(uint32_t code, const std::vector<int32_t>& args);

    sp<IBinder> mBinder;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_IPC_IPC_CONTROL_H
