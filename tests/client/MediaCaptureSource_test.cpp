// The source, the output and the surface: setDataSource's range clamping
// and descriptor handling, setOutputFile and setVideoSurfaceTexture, as
// tables through the loopback transport. The service sees each descriptor
// as a duplicate of its own, which it compares with the caller's file.
#include <limits.h>

#include <gui/IGraphicBufferProducer.h>

#include "RequestTable.h"

namespace android {
namespace test {
namespace {

using SourceTest = RequestTableTest;

// What a row hands setDataSource or setOutputFile as its descriptor.
enum Descriptor {
    kOpenFile,  // a file of the row's size
    kNotOpen,   // a number with no open file behind it
    kNegative,  // -1
};

// The row loop asserts that nothing is open under this number before it hands it over, so a
// kNotOpen row cannot reach a real file by accident.
constexpr int kUnusedFd = 987;

// Gives the text the fake service records for the call, offset first: dataSourceCall(100, 400) is
// "setDataSource(100, 400)". The rows use it to state the range as the service received it, after
// any clamping, not as the caller passed it.
std::string dataSourceCall(long long offset, long long length) {
    return "setDataSource(" + std::to_string(offset) + ", " + std::to_string(length) + ")";
}

// A length that runs past the end of the file is cut to size minus offset before it is forwarded:
// 500 bytes with offset 100 and length 1000 give 400, and 50 bytes with offset -10 and length 100
// give 60. Once the remote capture has been called the state is INITIALIZED whatever it answers; a
// request refused before that leaves the state alone.
TEST_F(SourceTest, SetDataSource) {
    struct Row {
        std::string name;
        Given before;
        Descriptor descriptor;
        // The file is made for every row, also for those that pass some other number as the
        // descriptor. Its size is compared again with what the service measures on its own copy.
        off_t size;
        long long offset;
        long long length;
        status_t remote;
        status_t expected;
        // An empty list means the request must be refused before anything reaches the service.
        std::vector<std::string> calls;
        bool closed;  // setDataSource closes the caller's descriptor
        Given after;
        std::vector<Line> lines;  // after the entry line; "{fd}" is the descriptor
    };
    // Stream, capture, pending flag and window all differ from their idle values here, so a
    // setDataSource that cleared one of them along with moving the state would show in the
    // comparison.
    const Given busy = at(kStarted)
                               .withStream(STREAM_READY)
                               .withCapture(CAPTURE_RUNNING)
                               .withPending()
                               .withWindow(100, 500);
    // Expected when the offset is not below the file size, as with 500 in a file of 500 bytes or 0
    // in an empty one.
    const Line offsetError = E("offset error");
    // The extreme rows guard the arithmetic. 100 + LLONG_MAX does not fit in 64 bits, yet the
    // range must still be cut to 400. LLONG_MIN + LLONG_MAX is -1, which lies before the end, so
    // that length goes through unchanged, while 500 - LLONG_MIN would itself overflow. A negative
    // descriptor is refused with CAPTURE_BAD_VALUE only if there is a remote capture; without one
    // the missing capture is reported first.
    const std::vector<Row> rows = {
            {"a range past the end is clamped", at(kIdle), kOpenFile, 500, 100, 1000, OK, OK,
             {dataSourceCall(100, 400)}, false, at(kInitialized), {V("calculated length = 400")}},
            {"a range ending at the end is kept", at(kIdle), kOpenFile, 500, 100, 400, OK, OK,
             {dataSourceCall(100, 400)}, false, at(kInitialized), {}},
            {"the largest length is clamped without overflow", at(kIdle), kOpenFile, 500, 100,
             LLONG_MAX, OK, OK, {dataSourceCall(100, 400)}, false, at(kInitialized),
             {V("calculated length = 400")}},
            {"a negative offset with the largest length", at(kIdle), kOpenFile, 500, -10, LLONG_MAX,
             OK, OK, {dataSourceCall(-10, 510)}, false, at(kInitialized),
             {V("calculated length = 510")}},
            {"the smallest offset with the largest length ends before the end", at(kIdle),
             kOpenFile, 500, LLONG_MIN, LLONG_MAX, OK, OK, {dataSourceCall(LLONG_MIN, LLONG_MAX)},
             false, at(kInitialized), {}},
            {"a negative length is forwarded", at(kIdle), kOpenFile, 500, 100, -5, OK, OK,
             {dataSourceCall(100, -5)}, false, at(kInitialized), {}},
            {"a negative offset counts in the clamping", at(kIdle), kOpenFile, 50, -10, 100, OK, OK,
             {dataSourceCall(-10, 60)}, false, at(kInitialized), {V("calculated length = 60")}},
            {"offset at the end: the descriptor is closed", at(kIdle), kOpenFile, 500, 500, 10, OK,
             CAPTURE_UNKNOWN_ERROR, {}, true, at(kIdle), {offsetError}},
            {"an empty file: the descriptor is closed", at(kIdle), kOpenFile, 0, 0, 0, OK,
             CAPTURE_UNKNOWN_ERROR, {}, true, at(kIdle), {offsetError}},
            {"a descriptor that is not open", at(kIdle), kNotOpen, 0, 0, 10, OK,
             CAPTURE_UNKNOWN_ERROR, {}, false, at(kIdle), {E("fstat({fd}) failed: -1")}},
            {"a negative descriptor", at(kIdle), kNegative, 0, 0, 10, OK, CAPTURE_BAD_VALUE, {},
             false, at(kIdle), {E("MediaCapture({p})::setDataSource (fd) -fd < 0 ")}},
            {"a negative descriptor without a remote capture", at(kIdle).withoutRemote(),
             kNegative, 0, 0, 10, OK, CAPTURE_UNKNOWN_ERROR, {}, false,
             at(kIdle).withoutRemote(), {E("mMediaCapture is null")}},
            {"without a remote capture", at(kIdle).withoutRemote(), kOpenFile, 500, 0, 10, OK,
             CAPTURE_UNKNOWN_ERROR, {}, false, at(kIdle).withoutRemote(),
             {E("mMediaCapture is null")}},
            {"remote refuses: its status, INITIALIZED all the same", at(kPrepared), kOpenFile, 500,
             0, 10, kRemoteError, kRemoteError, {dataSourceCall(0, 10)}, false, at(kInitialized),
             {}},
            {"from STARTED only the state moves", busy, kOpenFile, 500, 0, 10, OK, OK,
             {dataSourceCall(0, 10)}, false, busy.withState(kInitialized), {}},
            {"from ERROR", at(kError), kOpenFile, 500, 0, 10, OK, OK, {dataSourceCall(0, 10)},
             false, at(kInitialized), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
        sp<MediaCapture> c = connect();
        bring(*c, row.before);
        mService->setStatus(Op::SetDataSource, row.remote);
        SourceFile file(row.size);
        int fd = file.fd();
        if (row.descriptor == kNotOpen) fd = kUnusedFd;
        if (row.descriptor == kNegative) fd = -1;
        // If the number happened to be open, fstat would succeed and the row would test something
        // else.
        ASSERT_TRUE(row.descriptor != kNotOpen || !isOpen(fd));
        // On the offset error the descriptor is the client's to close.
        if (row.closed) file.release();
        // Connecting and bringing the object to its starting state may leave calls and lines of
        // their own; they are dropped so that the comparisons below see this one request.
        mService->clearCalls();
        mLog.clear();

        EXPECT_STATUS(row.expected, c->setDataSource(fd, row.offset, row.length));
        mDriver->waitIdle();

        EXPECT_EQ(row.calls, mService->callTexts());
        EXPECT_EQ(describe(row.after), describe(observe(*c)));
        // The entry line comes first in every row, refused ones included, and shows the range as
        // the caller gave it. A clamped length appears only in the "calculated length" line after
        // it.
        std::vector<Line> lines = {
                V(format("MediaCapture::setDataSource(fd : %d, offset : %lld,  length : %lld)", fd,
                         row.offset, row.length))};
        // Each line is copied because the table is const and the descriptor's number is known only
        // now. With 987, "fstat({fd}) failed: -1" becomes "fstat(987) failed: -1".
        for (Line line : row.lines) {
            // Inside this loop the name is a position in the text and hides the at() helper that
            // builds the rows.
            const size_t at = line.text.find("{fd}");
            if (at != std::string::npos) line.text.replace(at, 4, std::to_string(fd));
            lines.push_back(line);
        }
        EXPECT_EQ(expectedLines(lines, c.get()), capturedLines(mLog));
        // The other two kinds never stood for an open file, so there is no descriptor whose fate
        // could be checked.
        if (row.descriptor == kOpenFile) {
            EXPECT_EQ(!row.closed, isOpen(fd)) << "descriptor " << fd;
            // The file object has given this descriptor up, so if the client failed to close it,
            // it is closed here and does not stay open during the rows that follow.
            if (row.closed && isOpen(fd)) close(fd);
        }
        // The copy may have another number, so the inode is what shows that it refers to the
        // caller's file. Rows that forward nothing skip this loop.
        for (const Call& call : mService->calls()) {
            EXPECT_EQ(file.inode(), call.inode) << "the service got another file";
            EXPECT_EQ(row.size, call.fileSize);
            if (call.fd >= 0) {
                EXPECT_TRUE(call.closeOnExec) << "the service's copy is inherited";
            }
        }

        // All rows share one service; without this a scripted refusal would carry over into the
        // next row.
        mService->resetScript();
        release(c);
    }
}

// Here the descriptor is checked before the remote capture, the reverse of setDataSource, so -1
// gives CAPTURE_BAD_VALUE even without one. The remote status is dropped: a refusing service and a
// missing one both give OK.
TEST_F(SourceTest, SetOutputFile) {
    // Only the percent fields are filled in here; "{p}" stays in the text until expectedLines is
    // given the object.
    auto entry = [](int fd, int32_t state) {
        return V(format("MediaCapture({p})::setOutputFile(%d) (status : %d)", fd, state));
    };
    // There is no column for the state afterwards because no row may change it: the loop compares
    // with the starting state.
    struct Row {
        std::string name;
        Given before;
        Descriptor descriptor;
        status_t remote;
        status_t expected;
        std::vector<std::string> calls;
    };
    const std::vector<Row> rows = {
            {"forwarded", at(kStarted), kOpenFile, OK, OK, {"setOutputFile()"}},
            {"remote refuses: 0", at(kIdle), kOpenFile, kRemoteError, OK, {"setOutputFile()"}},
            {"without a remote capture: 0", at(kIdle).withoutRemote(), kOpenFile, OK, OK, {}},
            {"a negative descriptor", at(kPrepared), kNegative, OK, CAPTURE_BAD_VALUE, {}},
            {"a negative descriptor without a remote capture", at(kIdle).withoutRemote(),
             kNegative, OK, CAPTURE_BAD_VALUE, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
        sp<MediaCapture> c = connect();
        bring(*c, row.before);
        mService->setStatus(Op::SetOutputFile, row.remote);
        SourceFile file(64);
        const int fd = row.descriptor == kNegative ? -1 : file.fd();
        mService->clearCalls();
        mLog.clear();

        EXPECT_STATUS(row.expected, c->setOutputFile(fd));
        mDriver->waitIdle();

        EXPECT_EQ(row.calls, mService->callTexts());
        EXPECT_EQ(describe(row.before), describe(observe(*c)));
        std::vector<Line> lines = {entry(fd, row.before.state)};
        // A missing remote capture adds no line of its own, so only a negative descriptor is told
        // apart in the log.
        if (fd < 0) lines.push_back(E("MediaCapture({p})::setOutputFile (fd) -fd < 0 "));
        EXPECT_EQ(expectedLines(lines, c.get()), capturedLines(mLog));
        if (fd >= 0) {
            EXPECT_TRUE(isOpen(fd)) << "the caller's descriptor was closed";
        }
        for (const Call& call : mService->calls()) {
            EXPECT_EQ(file.inode(), call.inode) << "the service got another file";
            EXPECT_TRUE(call.closeOnExec) << "the service's copy is inherited";
        }

        mService->resetScript();
        release(c);
    }
}

// A service in this process is called directly, with no transaction to
// duplicate the descriptor on the way: the object hands it a close-on-exec
// copy of its own, which the service owns (the fake closes it), and the
// caller's descriptor stays open and is never the one the service got.
using SameProcessSourceTest = SameProcessCaptureTest;

TEST_F(SameProcessSourceTest, TheServiceOwnsACopyAndTheCallerKeepsItsDescriptor) {
    sp<MediaCapture> c = connect();
    // Shows that the object holds the service's own capture and not a proxy. Through a proxy the
    // transport would make the duplicate, and the test would say nothing about the copy the object
    // makes.
    ASSERT_EQ(mService->remoteCapture().get(), MediaCaptureInspector::remoteCapture(*c).get());
    SourceFile source(500);
    SourceFile output(64);
    // Read before the requests, so that the check at the end can tell if a descriptor was closed
    // and its number reused for another file.
    const ino_t sourceInode = source.inode();
    const ino_t outputInode = output.inode();
    mService->clearCalls();

    EXPECT_STATUS(OK, c->setDataSource(source.fd(), 0, 500));
    EXPECT_STATUS(OK, c->setOutputFile(output.fd()));

    const std::vector<Call> calls = mService->calls();
    // The loop below uses the index of a call to look up its expected entry, so exactly two calls
    // are required before it runs.
    ASSERT_EQ(2u, calls.size());
    struct Expected {
        const char* name;
        const SourceFile& file;
        ino_t inode;
    };
    const Expected expected[] = {{"setDataSource", source, sourceInode},
                                 {"setOutputFile", output, outputInode}};
    for (size_t n = 0; n < calls.size(); n++) {
        SCOPED_TRACE(expected[n].name);
        // The caller's descriptor is still open, so an equal number could only mean that the
        // service was handed that very descriptor.
        EXPECT_NE(expected[n].file.fd(), calls[n].fd) << "the service got the caller's descriptor";
        EXPECT_TRUE(calls[n].closeOnExec);
        EXPECT_EQ(expected[n].inode, calls[n].inode);
        ASSERT_TRUE(isOpen(expected[n].file.fd())) << "the caller's descriptor was closed";
        EXPECT_EQ(expected[n].inode, expected[n].file.inode());
    }
    release(c);
}

// Adds no behaviour: the rows need only a binder whose interface name the service can record.
class Surface : public BnGraphicBufferProducer {};

// A null producer is a valid argument and is passed on, not refused. The remote status comes back
// unchanged, and a missing remote capture has its own status here, CAPTURE_NOT_CONNECTED. The
// state stays as it was in each case.
TEST_F(SourceTest, SetVideoSurfaceTexture) {
    struct Row {
        std::string name;
        Given before;
        bool producer;
        status_t remote;
        status_t expected;
        std::vector<std::string> calls;
        bool missing;  // writes "mediacapture is null"
    };
    const std::vector<Row> rows = {
            {"the producer reaches the service", at(kPrepared), true, OK, OK,
             {"setVideoSurfaceTexture(android.gui.IGraphicBufferProducer)"}, false},
            {"a null producer is forwarded; the remote status returned", at(kIdle), false,
             kRemoteError, kRemoteError, {"setVideoSurfaceTexture(null)"}, false},
            {"without a remote capture", at(kStarted).withoutRemote(), true, OK,
             CAPTURE_NOT_CONNECTED, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("row \"" + row.name + "\" from " + describe(row.before));
        sp<MediaCapture> c = connect();
        bring(*c, row.before);
        mService->setStatus(Op::SetVideoSurfaceTexture, row.remote);
        // Stays null unless the row asks for a producer, which is how the null row gets its
        // argument.
        sp<IGraphicBufferProducer> producer;
        if (row.producer) producer = new Surface();
        mService->clearCalls();
        mLog.clear();

        EXPECT_STATUS(row.expected, c->setVideoSurfaceTexture(producer));
        mDriver->waitIdle();

        EXPECT_EQ(row.calls, mService->callTexts());
        EXPECT_EQ(describe(row.before), describe(observe(*c)));
        std::vector<Line> lines = {V(format(
                "MediaCapture({p})::setVideoSurfaceTexture (status : %d)", row.before.state))};
        if (row.missing) lines.push_back(E("mediacapture is null"));
        EXPECT_EQ(expectedLines(lines, c.get()), capturedLines(mLog));

        mService->resetScript();
        release(c);
    }
}

}  // namespace
}  // namespace test
}  // namespace android
