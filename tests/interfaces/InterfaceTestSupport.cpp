/*
 * Lets one test process play both ends of a binder call and check what was carried. A Peer is a
 * process inside the loopback driver: an object registered under its identity and looked up from
 * the test's own comes back as a remote binder. RecordingBinder and the fakes store what arrives
 * under their own locks, since calls may land on other threads. The Field functions describe an
 * expected Parcel, and hasFields and isRequest compare it by reading, which moves the Parcel's
 * position.
 */
#include "InterfaceTestSupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/LoopbackDriver.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/ProcessState.h>

namespace android {
namespace test {

// --- descriptors and files ---------------------------------------------------

TestFd::~TestFd() {
    if (mFd >= 0) close(mFd);
}

// Closes the descriptor held so far and takes over the other's. Without the self check, a move
// onto itself would close the descriptor and then lose its number.
TestFd& TestFd::operator=(TestFd&& other) noexcept {
    if (this != &other) {
        if (mFd >= 0) close(mFd);
        mFd = other.mFd;
        // The other object must give up the number, or its destructor would close the descriptor
        // now owned here.
        other.mFd = -1;
    }
    return *this;
}

// Gives an open file with the contents and no name. On failure the test is marked failed and the
// returned TestFd may hold -1, so callers can still be handed an invalid descriptor.
TestFd makeTempFile(const std::string& contents) {
    const char* dir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the file would be made in the root directory.
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") +
                       "/mc-interfaces-XXXXXX";
    // mkstemp replaces the X characters in the string itself, so path holds the real name for the
    // unlink below.
    TestFd fd(mkstemp(&path[0]));
    EXPECT_GE(fd.get(), 0) << "mkstemp: " << strerror(errno);
    if (fd.get() < 0) return fd;
    // The file lives on until its last descriptor is closed, so nothing is left on disk even if a
    // test crashes.
    unlink(path.c_str());
    // The write leaves the file offset at the end of the contents, and duplicates of the
    // descriptor share that offset; a plain read has to seek first.
    EXPECT_EQ(static_cast<ssize_t>(contents.size()),
              write(fd.get(), contents.data(), contents.size()));
    return fd;
}

// fcntl fails for a number that is not open. A number closed and since reused for another file
// still counts as open; sameFile tells those apart.
bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Compares device and inode, so a duplicate with another number matches, which is what a
// descriptor sent through a Parcel usually becomes.
bool sameFile(int a, int b) {
    struct stat sa;
    struct stat sb;
    if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// --- the peer process ----------------------------------------------------------

namespace {

sp<LoopbackDriver> loopback() {
    // This has to come before LoopbackDriver::get(), which has nothing to find until the process
    // has made its driver.
    ProcessState::self();  // makes the process's driver: the loopback
    const sp<LoopbackDriver> driver = LoopbackDriver::get();
    // EXPECT marks the failure but goes on, so null can be returned and callers check for it.
    EXPECT_NE(nullptr, driver.get()) << "the process's binder driver is not the loopback";
    return driver;
}

}  // namespace

// A valid id is above 0. If creation fails, mId is not positive and kill() leaves the driver
// alone.
Peer::Peer(const char* name) : mId(-1) {
    const sp<LoopbackDriver> driver = loopback();
    if (driver != nullptr) mId = driver->createProcess(name);
    EXPECT_GT(mId, 0);
}

Peer::~Peer() { kill(); }

// Runs fn with the peer's identity. A failed ASSERT returns from this method only, so the caller
// goes on and must not assume that fn ran.
void Peer::run(const std::function<void()>& fn) {
    const sp<LoopbackDriver> driver = loopback();
    ASSERT_NE(nullptr, driver.get());
    ASSERT_EQ(OK, driver->runAs(mId, fn));
}

sp<IBinder> Peer::exportBinder(const sp<IBinder>& local) {
    // Shared by all Peers, so each export has a name of its own and the lookup cannot find an
    // object from an earlier one.
    static std::atomic<int> serial{0};
    const String16 name(("test.object." + std::to_string(serial++)).c_str());
    // Stays an error if run() gives up before calling the function, so the check below still
    // fails.
    status_t added = UNKNOWN_ERROR;
    // Registering as the peer makes the object belong to that process. The lookup below runs as
    // the test's process, and that crossing is what turns the object into a remote binder.
    run([&] { added = defaultServiceManager()->addService(name, local); });
    EXPECT_EQ(OK, added);
    sp<IBinder> remote = defaultServiceManager()->checkService(name);
    EXPECT_NE(nullptr, remote.get());
    if (remote != nullptr) {
        // A local binder here would let calls skip the driver, and tests of the remote path would
        // pass without using it.
        EXPECT_EQ(nullptr, remote->localBinder()) << "the exported object did not become remote";
        EXPECT_NE(nullptr, remote->remoteBinder());
    }
    return remote;
}

void Peer::kill() {
    if (mKilled || mId <= 0) return;
    // Set before the work so that a second call, such as the destructor's after an explicit kill,
    // does nothing.
    mKilled = true;
    const sp<LoopbackDriver> driver = loopback();
    if (driver == nullptr) return;
    // The first wait lets calls in flight finish before the process goes; the second lets whatever
    // its death sets off settle before the test looks.
    driver->waitIdle();
    EXPECT_EQ(OK, driver->killProcess(mId));
    driver->waitIdle();
}

void waitIdle() {
    const sp<LoopbackDriver> driver = loopback();
    if (driver != nullptr) driver->waitIdle();
}

// --- telling which object a received binder refers to ----------------------

bool reaches(const sp<IBinder>& binder, const ProbeCounter& target) {
    if (binder == nullptr) return false;
    // A received binder may be a proxy, so its pointer cannot be compared with the target. The
    // target's own counter is watched instead: one probe has to raise it by exactly one, say from
    // 4 to 5, while a probe that lands on another object leaves it at 4.
    const int before = target.probes();
    Parcel data, reply;
    binder->transact(kProbeCode, data, &reply, 0);
    return target.probes() == before + 1;
}

// --- checking a Parcel ----------------------------------------------------------

Field i32(int32_t value) {
    Field f(Field::kInt32);
    f.value = value;
    return f;
}

Field i64(int64_t value) {
    Field f(Field::kInt64);
    f.value = value;
    return f;
}

// Keeps the number without duplicating it, so the descriptor must still be open when the Parcel is
// checked.
Field fdOf(int fd) {
    Field f(Field::kFd);
    f.fd = fd;
    return f;
}

Field nullBinder() { return Field(Field::kNullBinder); }

// Stores the target's address, so the target must outlive the Field.
Field binderTo(const ProbeCounter& target) {
    Field f(Field::kBinder);
    f.target = &target;
    return f;
}

// Leaves the target unset, so the given function alone decides whether a non-null binder is the
// right one.
Field binderWhere(std::function<bool(const sp<IBinder>&)> check) {
    Field f(Field::kBinder);
    f.check = std::move(check);
    return f;
}

std::string str(const String16& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s.c_str()[i];
        // Works on UTF-16 units, not characters: a unit of 0x80 or above becomes one '?', so a
        // surrogate pair gives two.
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

namespace {

const flat_binder_object* objectAtPosition(const Parcel& parcel) {
    size_t offset = 0;
    // objectAt gives null past the last entry, which ends the loop. Only an entry that starts
    // exactly at the position counts.
    for (size_t i = 0; const flat_binder_object* obj = parcel.objectAt(i, &offset); ++i) {
        if (offset == parcel.dataPosition()) return obj;
    }
    return nullptr;
}

// Checks one field at the position and moves past it.
::testing::AssertionResult readField(const Parcel& parcel, const Field& field) {
    const size_t pos = parcel.dataPosition();
    const flat_binder_object* obj = objectAtPosition(parcel);
    const bool wantsObject = field.kind == Field::kFd || field.kind == Field::kNullBinder ||
                             field.kind == Field::kBinder;
    // Checked both ways. Without it, the start of an object entry could be read as a plain
    // integer, or plain data as an object. A null binder counts as an object too, since it is
    // written as an entry.
    if (wantsObject != (obj != nullptr)) {
        return ::testing::AssertionFailure()
               << (wantsObject ? "no object entry" : "an unexpected object entry") << " at " << pos;
    }
    switch (field.kind) {
        case Field::kInt32: {
            // The length is checked first, so a value missing from the end is reported as missing
            // and not compared as if it had been read.
            if (parcel.dataAvail() < 4) return ::testing::AssertionFailure() << "no int32 at " << pos;
            const int32_t v = parcel.readInt32();
            if (v != field.value) {
                return ::testing::AssertionFailure()
                       << "int32 at " << pos << " is " << v << ", expected " << field.value;
            }
            return ::testing::AssertionSuccess();
        }
        case Field::kInt64: {
            if (parcel.dataAvail() < 8) return ::testing::AssertionFailure() << "no int64 at " << pos;
            const int64_t v = parcel.readInt64();
            if (v != field.value) {
                return ::testing::AssertionFailure()
                       << "int64 at " << pos << " is " << v << ", expected " << field.value;
            }
            return ::testing::AssertionSuccess();
        }
        case Field::kFd: {
            if (obj->hdr.type != BINDER_TYPE_FD) {
                return ::testing::AssertionFailure() << "the entry at " << pos << " is no descriptor";
            }
            const int fd = parcel.readFileDescriptor();
            // A good read moves by exactly one entry; any other distance would put the following
            // fields out of step.
            if (parcel.dataPosition() != pos + sizeof(flat_binder_object)) {
                return ::testing::AssertionFailure()
                       << "readFileDescriptor at " << pos << " left the position at "
                       << parcel.dataPosition();
            }
            if (!sameFile(fd, field.fd)) {
                return ::testing::AssertionFailure()
                       << "descriptor " << fd << " at " << pos << " is not the expected file";
            }
            return ::testing::AssertionSuccess();
        }
        case Field::kNullBinder:
        case Field::kBinder: {
            // A binder is written as BINDER when it is local to the holder and as HANDLE when it
            // is remote; either can be right here.
            if (obj->hdr.type != BINDER_TYPE_BINDER && obj->hdr.type != BINDER_TYPE_HANDLE) {
                return ::testing::AssertionFailure() << "the entry at " << pos << " is no binder";
            }
            const sp<IBinder> binder = parcel.readStrongBinder();
            if (parcel.dataPosition() != pos + sizeof(flat_binder_object)) {
                return ::testing::AssertionFailure()
                       << "readStrongBinder at " << pos << " left the position at "
                       << parcel.dataPosition();
            }
            if (field.kind == Field::kNullBinder) {
                // A null result is not enough, because a refused entry could read as null too. A
                // true null is a BINDER entry with a zero cookie.
                if (binder != nullptr || obj->hdr.type != BINDER_TYPE_BINDER || obj->cookie != 0) {
                    return ::testing::AssertionFailure() << "the binder at " << pos << " is not null";
                }
                return ::testing::AssertionSuccess();
            }
            if (binder == nullptr) {
                return ::testing::AssertionFailure() << "the binder at " << pos << " is null";
            }
            if (field.target != nullptr && !reaches(binder, *field.target)) {
                return ::testing::AssertionFailure()
                       << "the binder at " << pos << " does not reach the expected object";
            }
            if (field.check && !field.check(binder)) {
                return ::testing::AssertionFailure()
                       << "the binder at " << pos << " fails its check";
            }
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "unknown field kind";
}

}  // namespace

::testing::AssertionResult hasFields(const Parcel& parcel, const std::vector<Field>& fields) {
    // Counts the entries the fields account for, to be compared with the Parcel's own total at the
    // end.
    size_t objects = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        if (field.kind == Field::kFd || field.kind == Field::kNullBinder ||
            field.kind == Field::kBinder) {
            ++objects;
        }
        ::testing::AssertionResult result = readField(parcel, field);
        // Stops at the first mismatch, since the position is no longer reliable after it.
        if (!result) return result << " (field " << i << ")\n" << parcel.toString();
    }
    if (parcel.dataAvail() != 0) {
        return ::testing::AssertionFailure()
               << parcel.dataAvail() << " bytes after the expected fields\n" << parcel.toString();
    }
    // objectsCount covers the whole Parcel, so reading must start before its first entry. This
    // catches an entry at an offset where no field begins, such as one in the middle of an int64.
    if (parcel.objectsCount() != objects) {
        return ::testing::AssertionFailure()
               << parcel.objectsCount() << " object entries, expected " << objects << "\n"
               << parcel.toString();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult isRequest(const Parcel& parcel, const String16& descriptor,
                                     const std::vector<Field>& fields) {
    // Starts from the front whatever was read before. The token is an int32 header followed by the
    // descriptor, and hasFields goes on from right behind it.
    parcel.setDataPosition(0);
    const int32_t header = parcel.readInt32();
    if (header != Parcel::STRICT_MODE_PENALTY_GATHER) {
        return ::testing::AssertionFailure()
               << "token header " << header << ", expected " << Parcel::STRICT_MODE_PENALTY_GATHER
               << "\n" << parcel.toString();
    }
    String16 name;
    if (parcel.readString16(&name) != OK || name != descriptor) {
        return ::testing::AssertionFailure()
               << "token \"" << str(name) << "\", expected \"" << str(descriptor) << "\"\n"
               << parcel.toString();
    }
    return hasFields(parcel, fields);
}

::testing::AssertionResult sameBytes(const Parcel& a, const Parcel& b) {
    // The size test keeps memcmp away from the data pointer of an empty Parcel. Only the bytes are
    // compared, not the object tables.
    if (a.dataSize() != b.dataSize() ||
        (a.dataSize() != 0 && memcmp(a.data(), b.data(), a.dataSize()) != 0)) {
        return ::testing::AssertionFailure() << "different data:\n"
                                             << a.toString() << "\n" << b.toString();
    }
    return ::testing::AssertionSuccess();
}

// --- a recording binder ------------------------------------------------------------

void RecordingBinder::setScript(Script script) {
    Mutex::Autolock lock(mLock);
    mScript = std::move(script);
}

size_t RecordingBinder::count() const {
    Mutex::Autolock lock(mLock);
    return mTransactions.size();
}

const RecordingBinder::Transaction& RecordingBinder::at(size_t i) const {
    Mutex::Autolock lock(mLock);
    // The reference stays good after the lock is released: transactions are held by pointer, so a
    // growing vector does not move them, and they are complete before they are added.
    return *mTransactions.at(i);
}

status_t RecordingBinder::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                     uint32_t flags) {
    auto t = std::make_unique<Transaction>();
    t->code = code;
    t->flags = flags;
    t->thread = std::this_thread::get_id();
    // The incoming Parcel belongs to the caller and may be gone after the call, so the test gets a
    // copy, rewound to the start.
    EXPECT_EQ(OK, t->data.appendFrom(&data, 0, data.dataSize()));
    t->data.setDataPosition(0);
    Script script;
    {
        Mutex::Autolock lock(mLock);
        mTransactions.push_back(std::move(t));
        // The script is copied so that it can run outside the lock, where it may call count() or
        // setScript() without deadlock. The transaction is already recorded by then.
        script = mScript;
    }
    // A one-way call may come without a reply; the script then writes into this Parcel, which is
    // dropped.
    Parcel discarded;
    if (script) script(code, reply != nullptr ? reply : &discarded);
    return OK;
}

// --- fakes -------------------------------------------------------------------------

void FakeCapture::setPosition(int position) {
    Mutex::Autolock lock(mLock);
    // Until this is set, getCurrentPosition leaves the caller's value as it was.
    mSetsPosition = true;
    mPosition = position;
}

void FakeCapture::setFrame(const sp<IMemory>& frame) {
    Mutex::Autolock lock(mLock);
    mFrame = frame;
}

std::vector<std::string> FakeCapture::calls() const {
    Mutex::Autolock lock(mLock);
    return mCalls;
}

std::vector<int> FakeCapture::fds() const {
    Mutex::Autolock lock(mLock);
    return mFds;
}

sp<IGraphicBufferProducer> FakeCapture::producer() const {
    Mutex::Autolock lock(mLock);
    return mProducer;
}

status_t FakeCapture::record(const std::string& call) {
    Mutex::Autolock lock(mLock);
    mCalls.push_back(call);
    // The result set by the test, returned alike by the methods that report a status; disconnect
    // and getCaptureFrame drop it.
    return mResult.load();
}

std::string FakeCapture::fdText(int fd) {
    Mutex::Autolock lock(mLock);
    // The number is kept even when it is not open, so a test can see exactly what arrived.
    mFds.push_back(fd);
    // An open descriptor's number varies between runs, so the text just says "fd"; an invalid one
    // is spelled out, as in "setOutputFile(-1)".
    if (!isOpen(fd)) return std::to_string(fd);
    mOwnedFds.emplace_back(fd);  // the implementation owns what it is given
    return "fd";
}

void FakeCapture::disconnect() { record("disconnect()"); }

status_t FakeCapture::setDataSource(int fd, int64_t offset, int64_t length) {
    // fdText and record each take the lock, so they run one after the other and neither is called
    // with it held.
    const std::string fdName = fdText(fd);
    return record("setDataSource(" + fdName + ", " + std::to_string(offset) + ", " +
                  std::to_string(length) + ")");
}

status_t FakeCapture::setOutputFile(int fd) {
    const std::string fdName = fdText(fd);
    return record("setOutputFile(" + fdName + ")");
}

status_t FakeCapture::setVideoSurfaceTexture(const sp<IGraphicBufferProducer>& bufferProducer) {
    {
        // The block ends before record(), which takes the same lock and would otherwise wait for
        // itself.
        Mutex::Autolock lock(mLock);
        mProducer = bufferProducer;
    }
    return record(std::string("setVideoSurfaceTexture(") +
                  (bufferProducer != nullptr ? "producer" : "null") + ")");
}

namespace {
std::string call2(const char* name, int a, int b) {
    // call2("setParameter", 3, -1) gives "setParameter(3, -1)", the form tests compare with.
    return std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}
}  // namespace

status_t FakeCapture::setStartEndTime(int startTime, int endTime) {
    return record(call2("setStartEndTime", startTime, endTime));
}
status_t FakeCapture::setCaptureRange(int startTime, int endTime) {
    return record(call2("setCaptureRange", startTime, endTime));
}
status_t FakeCapture::setParameter(int key, int value) {
    return record(call2("setParameter", key, value));
}
status_t FakeCapture::startCapture() { return record("startCapture()"); }
status_t FakeCapture::prepare() { return record("prepare()"); }
status_t FakeCapture::start() { return record("start()"); }
status_t FakeCapture::pause() { return record("pause()"); }
status_t FakeCapture::stop() { return record("stop()"); }
status_t FakeCapture::reset() { return record("reset()"); }
status_t FakeCapture::stopCapture() { return record("stopCapture()"); }
status_t FakeCapture::seekTo(int msec) {
    return record("seekTo(" + std::to_string(msec) + ")");
}

status_t FakeCapture::getCurrentPosition(int* msec) {
    // Built before the value is overwritten, so the recorded call shows what the stub passed in.
    const std::string call = "getCurrentPosition(" + std::to_string(*msec) + ")";
    {
        Mutex::Autolock lock(mLock);
        if (mSetsPosition) *msec = mPosition;
    }
    return record(call);
}

sp<IMemory> FakeCapture::getCaptureFrame(int msec) {
    // The return type has no room for a status, so the one from record() is dropped. The frame is
    // null until setFrame() provides one.
    record("getCaptureFrame(" + std::to_string(msec) + ")");
    Mutex::Autolock lock(mLock);
    return mFrame;
}

size_t FakeClient::count() const {
    Mutex::Autolock lock(mLock);
    return mEvents.size();
}

const FakeClient::Event& FakeClient::at(size_t i) const {
    Mutex::Autolock lock(mLock);
    return *mEvents.at(i);
}

void FakeClient::notify(int msg, int ext1, int ext2, const Parcel* obj) {
    auto e = std::make_unique<Event>();
    e->msg = msg;
    e->ext1 = ext1;
    e->ext2 = ext2;
    // Kept apart from the copy, because a null obj and an empty Parcel would both leave e->obj
    // empty.
    e->objNull = obj == nullptr;
    e->thread = std::this_thread::get_id();
    if (obj != nullptr) {
        // Saved because the copy is rewound; it shows where the stub left the position when it
        // handed the Parcel over.
        e->objPosition = obj->dataPosition();
        if (obj->dataSize() != 0) {
            EXPECT_EQ(OK, e->obj.appendFrom(obj, 0, obj->dataSize()));
        }
        e->obj.setDataPosition(0);
    }
    // Taken only once the event is complete, so at() cannot return a half-filled one.
    Mutex::Autolock lock(mLock);
    mEvents.push_back(std::move(e));
}

void FakeService::setResult(const sp<IMediaCapture>& result) {
    Mutex::Autolock lock(mLock);
    mResult = result;
}

size_t FakeService::count() const {
    Mutex::Autolock lock(mLock);
    return mCount;
}

pid_t FakeService::lastPid() const {
    Mutex::Autolock lock(mLock);
    return mLastPid;
}

sp<IMediaCaptureClient> FakeService::lastClient() const {
    Mutex::Autolock lock(mLock);
    return mLastClient;
}

sp<IMediaCapture> FakeService::createMediaCapture(pid_t pid,
                                                  const sp<IMediaCaptureClient>& client) {
    Mutex::Autolock lock(mLock);
    ++mCount;
    mLastPid = pid;
    mLastClient = client;
    // Copied while the lock is still held, so a setResult() on another thread cannot change it
    // midway.
    return mResult;
}

// --- frames ----------------------------------------------------------------------

sp<IMemory> makeFrame(const std::string& bytes) {
    const sp<MemoryHeapBase> heap = new MemoryHeapBase(bytes.size(), 0, "test-frame");
    EXPECT_NE(nullptr, heap->getBase());
    if (heap->getBase() == nullptr) return nullptr;
    memcpy(heap->getBase(), bytes.data(), bytes.size());
    // The MemoryBase holds a reference to the heap, so the memory stays mapped for as long as the
    // frame is in use.
    return new MemoryBase(heap, 0, bytes.size());
}

std::string frameBytes(const sp<IMemory>& frame) {
    // A missing or unmapped frame reads as "", just like an empty one; tests that care must check
    // for null themselves. Otherwise the length comes from size(), so zero bytes inside the frame
    // are kept.
    if (frame == nullptr || frame->pointer() == nullptr) return "";
    return std::string(static_cast<const char*>(frame->pointer()), frame->size());
}

}  // namespace test
}  // namespace android
