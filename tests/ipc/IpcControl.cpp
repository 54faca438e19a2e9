/*
 * Turns typed requests into transactions on the control binder and decodes the replies. Requests
 * made of plain integers go through callInt, while those that carry or return anything else build
 * their own parcels and use call directly. Arguments and results have no tags, so the order of
 * writes and reads here is the protocol and must match the service's. The file also keeps the
 * count of live CountedBinder objects in this process.
 */
#include "IpcControl.h"

#include <unistd.h>

#include <atomic>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String8.h>

namespace android {
namespace test {

namespace {
// Atomic because the last reference to a binder may be dropped on a binder thread while a test
// thread reads the count.
std::atomic<int> gLiveCounted{0};
}  // namespace

CountedBinder::CountedBinder() {
    gLiveCounted++;
}

CountedBinder::~CountedBinder() {
    gLiveCounted--;
}

int CountedBinder::live() {
    return gLiveCounted.load();
}

status_t ControlClient::call(uint32_t code, const Parcel& data, Parcel* reply) {
    // A default-made client has no binder. It fails here before any transaction, and reply is left
    // untouched.
    if (mBinder == nullptr) return NO_INIT;
    const status_t status = mBinder->transact(code, data, reply, 0);
    reply->setDataPosition(0);
    return status;
}

// Writes the arguments in list order and reads one integer back. A failed call gives 0, the same
// value as a real 0 or false, so callers that must tell them apart need call and its status.
int32_t ControlClient::callInt(uint32_t code, const std::vector<int32_t>& args) {
    Parcel data;
    Parcel reply;
    for (int32_t arg : args) data.writeInt32(arg);
    if (call(code, data, &reply) != OK) return 0;
    return reply.readInt32();
}

void ControlClient::setStatus(Op op, status_t status) {
    // The result is dropped: a setter that fails at the transport gives the test no sign of it.
    callInt(CONTROL_SET_STATUS, {static_cast<int32_t>(op), status});
}

void ControlClient::setPosition(int position) {
    callInt(CONTROL_SET_POSITION, {position});
}

void ControlClient::blockIn(Op op) {
    callInt(CONTROL_BLOCK_IN, {static_cast<int32_t>(op)});
}

bool ControlClient::waitBlocked(Op op) {
    return callInt(CONTROL_WAIT_BLOCKED, {static_cast<int32_t>(op)}) != 0;
}

void ControlClient::release() {
    callInt(CONTROL_RELEASE, {});
}

// The four integers travel in parameter order. By the protocol, a count of 3 with firstExt1 5 asks
// for events with ext1 5, 6 and 7.
int ControlClient::sendEvents(int count, int msg, int firstExt1, int ext2) {
    return callInt(CONTROL_SEND_EVENTS, {count, msg, firstExt1, ext2});
}

std::vector<RemoteCall> ControlClient::calls() {
    Parcel data;
    Parcel reply;
    std::vector<RemoteCall> out;
    if (call(CONTROL_CALLS, data, &reply) != OK) return out;
    const int32_t n = reply.readInt32();
    // Bounded by the data as well as by the count: a reply that announces 3 records but holds 2
    // yields 2, not a made-up third.
    for (int32_t i = 0; i < n && reply.dataAvail() > 0; i++) {
        RemoteCall c;
        // The fields must be read in the order the service wrote them. The text is copied into the
        // record, so it does not depend on the reply parcel.
        c.text = reply.readString8().c_str();
        c.inode = reply.readInt64();
        c.fileSize = reply.readInt64();
        c.nonNullBinder = reply.readInt32() != 0;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> ControlClient::callTexts() {
    std::vector<std::string> out;
    // Makes one transaction: the returned vector is kept alive for the whole loop.
    for (const RemoteCall& c : calls()) out.push_back(c.text);
    return out;
}

void ControlClient::clearCalls() {
    callInt(CONTROL_CLEAR_CALLS, {});
}

int ControlClient::count(Op op) {
    return callInt(CONTROL_COUNT, {static_cast<int32_t>(op)});
}

bool ControlClient::waitForCount(Op op, int n) {
    return callInt(CONTROL_WAIT_FOR_COUNT, {static_cast<int32_t>(op), n}) != 0;
}

int ControlClient::maxConcurrentCalls() {
    return callInt(CONTROL_MAX_CONCURRENT, {});
}

void ControlClient::dropClient() {
    callInt(CONTROL_DROP_CLIENT, {});
}

bool ControlClient::hasClient() {
    return callInt(CONTROL_HAS_CLIENT, {}) != 0;
}

bool ControlClient::watchRemote() {
    return callInt(CONTROL_WATCH_REMOTE, {}) != 0;
}

bool ControlClient::remoteAlive() {
    return callInt(CONTROL_REMOTE_ALIVE, {}) != 0;
}

int ControlClient::fdCount() {
    return callInt(CONTROL_FD_COUNT, {});
}

status_t ControlClient::echo(int fd, const sp<IBinder>& binder, int* returnedFd,
                             sp<IBinder>* same, sp<IBinder>* theirs) {
    Parcel data;
    Parcel reply;
    data.writeFileDescriptor(fd);
    data.writeStrongBinder(binder);
    const status_t status = call(CONTROL_ECHO, data, &reply);
    // The parcel owns this descriptor and closes it when reply is destroyed, so the caller gets a
    // duplicate. The two binders follow in the reply, first the one sent, then the service's own.
    const int received = reply.readFileDescriptor();
    *returnedFd = received >= 0 ? dup(received) : -1;
    *same = reply.readStrongBinder();
    *theirs = reply.readStrongBinder();
    return status;
}

int ControlClient::liveObjects() {
    return callInt(CONTROL_LIVE_OBJECTS, {});
}

bool ControlClient::caller(pid_t* pid, uid_t* uid) {
    Parcel data;
    Parcel reply;
    // On failure the outputs keep whatever the caller had in them.
    if (call(CONTROL_CALLER, data, &reply) != OK) return false;
    *pid = reply.readInt32();
    *uid = static_cast<uid_t>(reply.readInt32());
    return true;
}

}  // namespace test
}  // namespace android
