// The other process of the cross-process tests, started by them through
// ChildProcess with the test's BINDER_SERVICE_DIR. It uses only the
// platform's API, as any program would, and so runs on the default
// transport. One mode per run:
//
//   service         the scripted capture service, published as
//                   "media.mediacapture", and its control binder
//                   ("test.control"); serves until killed.
//   client-hold     connects a MediaCapture and prints "connected"; then on
//                   its input "disconnect" disconnects it (and prints
//                   "disconnected"), "exit" ends the process with the object
//                   still held; end of input ends it too.
//   client-load N   connects a MediaCapture, prints "connected", waits for
//                   "go", then makes N rounds of requests and echoes,
//                   checking every answer; exits 0 when all were right.
//   client-blocked  connects a MediaCapture, prints "connected" and calls
//                   setDataSource, which the test has the service hold.
//
// Every mode dies with its parent (PR_SET_PDEATHSIG), so a crashed test
// leaves no process behind. Failures are written to stderr.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <media/MediaCapture.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "ChildProcess.h"
#include "FakeMediaCaptureService.h"
#include "IpcControl.h"
#include "MediaCaptureInspector.h"

namespace android {
namespace test {

// Held through a pointer that is never freed, so that "exit" ends the
// process with the object alive, as an application that just exits would.
// Not static, so that it stays a root for the leak checker.
sp<MediaCapture>* gHeldCapture = nullptr;

namespace {

// The control binder: each code drives or reads the scripted service.
class ControlService : public BBinder {
public:
    explicit ControlService(const sp<FakeMediaCaptureService>& fake) : mFake(fake) {}

    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                        uint32_t flags) override {
        switch (code) {
            case CONTROL_SET_STATUS: {
                const Op op = static_cast<Op>(data.readInt32());
                mFake->setStatus(op, data.readInt32());
                break;
            }
            case CONTROL_SET_POSITION: mFake->setPosition(data.readInt32()); break;
            case CONTROL_BLOCK_IN: mFake->blockIn(static_cast<Op>(data.readInt32())); break;
            case CONTROL_WAIT_BLOCKED:
                reply->writeInt32(mFake->waitBlocked(static_cast<Op>(data.readInt32())));
                break;
            case CONTROL_RELEASE: mFake->release(); break;
            case CONTROL_SEND_EVENTS: {
                const int count = data.readInt32();
                const int msg = data.readInt32();
                const int ext1 = data.readInt32();
                const int ext2 = data.readInt32();
                int sent = 0;
                while (sent < count && mFake->sendEvent(msg, ext1 + sent, ext2)) sent++;
                reply->writeInt32(sent);
                break;
            }
            case CONTROL_CALLS: {
                const std::vector<Call> calls = mFake->calls();
                reply->writeInt32(static_cast<int32_t>(calls.size()));
                for (const Call& call : calls) {
                    reply->writeString8(String8(call.text.c_str()));
                    reply->writeInt64(static_cast<int64_t>(call.inode));
                    reply->writeInt64(call.fileSize);
                    reply->writeInt32(call.nonNullBinder);
                }
                break;
            }
            case CONTROL_CLEAR_CALLS: mFake->clearCalls(); break;
            case CONTROL_COUNT:
                reply->writeInt32(
                        static_cast<int32_t>(mFake->count(static_cast<Op>(data.readInt32()))));
                break;
            case CONTROL_WAIT_FOR_COUNT: {
                const Op op = static_cast<Op>(data.readInt32());
                reply->writeInt32(mFake->waitForCount(op, static_cast<size_t>(data.readInt32())));
                break;
            }
            case CONTROL_MAX_CONCURRENT: reply->writeInt32(mFake->maxConcurrentCalls()); break;
            case CONTROL_DROP_CLIENT: mFake->dropClient(); break;
            case CONTROL_HAS_CLIENT: reply->writeInt32(mFake->client() != nullptr); break;
            case CONTROL_WATCH_REMOTE: {
                const sp<IMediaCapture> remote = mFake->remoteCapture();
                {
                    std::lock_guard<std::mutex> lock(mLock);
                    mWatched = remote;
                }
                mFake->forgetRemoteCapture();
                reply->writeInt32(remote != nullptr);
                break;
            }
            case CONTROL_REMOTE_ALIVE: {
                wp<IMediaCapture> watched;
                {
                    std::lock_guard<std::mutex> lock(mLock);
                    watched = mWatched;
                }
                reply->writeInt32(watched.promote() != nullptr);
                break;
            }
            case CONTROL_FD_COUNT: reply->writeInt32(openDescriptorCount()); break;
            case CONTROL_ECHO: {
                const int fd = data.readFileDescriptor();
                const sp<IBinder> binder = data.readStrongBinder();
                if (fd < 0) return BAD_VALUE;
                reply->writeDupFileDescriptor(fd);
                reply->writeStrongBinder(binder);
                reply->writeStrongBinder(new CountedBinder());
                break;
            }
            case CONTROL_LIVE_OBJECTS: reply->writeInt32(CountedBinder::live()); break;
            case CONTROL_CALLER:
                reply->writeInt32(IPCThreadState::self()->getCallingPid());
                reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
                break;
            default: return BBinder::onTransact(code, data, reply, flags);
        }
        return OK;
    }

private:
    const sp<FakeMediaCaptureService> mFake;
    std::mutex mLock;
    wp<IMediaCapture> mWatched;
};

int fail(const char* what) {
    fprintf(stderr, "ipc_test_peer[%d]: %s\n", getpid(), what);
    return 1;
}

void say(const char* line) {
    std::cout << line << std::endl;
}

int runService() {
    sp<FakeMediaCaptureService> fake = new FakeMediaCaptureService(0);
    sp<ControlService> control = new ControlService(fake);
    sp<IServiceManager> sm = defaultServiceManager();
    if (sm->addService(String16(kServiceName), fake) != OK) return fail("cannot publish the service");
    // The control goes last: a test that finds it finds the service too.
    if (sm->addService(String16(kControlName), control) != OK) {
        return fail("cannot publish the control");
    }
    ProcessState::self()->startThreadPool();
    IPCThreadState::self()->joinThreadPool();
    return 0;
}

sp<MediaCapture> connectCapture() {
    sp<MediaCapture> c = new MediaCapture();
    if (MediaCaptureInspector::remoteCapture(*c) == nullptr) return nullptr;
    return c;
}

int runClientHold() {
    gHeldCapture = new sp<MediaCapture>(connectCapture());
    sp<MediaCapture>* held = gHeldCapture;
    if (*held == nullptr) return fail("no remote capture");
    say("connected");
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "disconnect") {
            (*held)->disconnect();
            IPCThreadState::self()->flushCommands();
            say("disconnected");
        } else if (command == "exit") {
            exit(0);
        }
    }
    _exit(0);
}

int runClientLoad(int rounds) {
    const sp<IBinder> binder = defaultServiceManager()->getService(String16(kControlName));
    if (binder == nullptr) return fail("no control");
    ControlClient control(binder);
    sp<MediaCapture> c = connectCapture();
    if (c == nullptr) return fail("no remote capture");
    const int source = memfd_create("load source", MFD_CLOEXEC);
    struct stat sourceStat;
    if (source < 0 || fstat(source, &sourceStat) != 0) return fail("no source file");
    say("connected");
    std::string go;
    if (!std::getline(std::cin, go) || go != "go") return fail("no go");

    for (int i = 0; i < rounds; i++) {
        if (c->setParameter(i, -i) != OK) return fail("setParameter failed");
        int position = -1;
        if (c->getCurrentPosition(&position) != OK || position != 4242) {
            return fail("getCurrentPosition answered wrong");
        }
        sp<IBinder> mine = new CountedBinder();
        int returned = -1;
        sp<IBinder> same;
        sp<IBinder> theirs;
        if (control.echo(source, mine, &returned, &same, &theirs) != OK) return fail("echo failed");
        struct stat returnedStat;
        const bool sameFile = returned >= 0 && fstat(returned, &returnedStat) == 0 &&
                              returnedStat.st_ino == sourceStat.st_ino;
        if (returned >= 0) close(returned);
        if (!sameFile) return fail("echo returned another file");
        if (same != mine) return fail("echo returned another binder");
        if (theirs == nullptr || theirs->remoteBinder() == nullptr) {
            return fail("echo returned no proxy");
        }
    }
    close(source);
    c->disconnect();
    say("done");
    return 0;
}

int runClientBlocked() {
    sp<MediaCapture> c = connectCapture();
    if (c == nullptr) return fail("no remote capture");
    const int source = memfd_create("blocked source", MFD_CLOEXEC);
    if (source < 0 || ftruncate(source, 100) != 0) return fail("no source file");
    say("connected");
    c->setDataSource(source, 0, 100);
    return fail("setDataSource returned; it should have been held until the kill");
}

}  // namespace
}  // namespace test
}  // namespace android

int main(int argc, char** argv) {
    using namespace android::test;
    // Dies with the test that started it; a parent gone before this line
    // leaves us to init, which is checked right after.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;

    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "service") return runService();
    if (mode == "client-hold") return runClientHold();
    if (mode == "client-load" && argc > 2) return runClientLoad(atoi(argv[2]));
    if (mode == "client-blocked") return runClientBlocked();
    fprintf(stderr, "usage: ipc_test_peer service|client-hold|client-load N|client-blocked\n");
    return 2;
}
