/*
 * Carries encoded frames and their descriptors over a stream socket. On the way out, sendFrame()
 * loops until its frame is gone, polling while the socket is full, whereas FrameWriter keeps what
 * the socket would not take and resumes it in flush(); both write through sendSome(). On the way
 * in, FrameReader collects bytes in receive(), and next() cuts the first whole frame from the
 * buffer and matches descriptors to it by stream offset. readFrame() alternates next() and
 * receive(), with a wait between them where one is needed.
 */
#include "FrameChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>

namespace android {
namespace wire {

namespace {

// What a reader keeps for reading between frames; a larger buffer, taken
// for a large frame, is given back once that frame is out.
constexpr size_t kChunk = 16 * 1024;

// A peer that went away can show up as any of these three, so callers test for DEAD_OBJECT alone.
status_t errnoStatus(int error) {
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return DEAD_OBJECT;
    return -error;
}

// Monotonic, so a change of the wall clock neither shortens nor stretches a deadline.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll() for one descriptor, through EINTR. The poll result.
int waitFor(int socket, short events, int timeoutMs) {
    struct pollfd pfd = {socket, events, 0};
    int ready;
    // The deadline is fixed before the loop, so a signal does not restart the wait: 500 ms
    // interrupted after 200 goes on for 300. A negative timeoutMs waits without limit.
    const int64_t until = timeoutMs >= 0 ? nowMs() + timeoutMs : -1;
    for (;;) {
        int timeout = -1;
        if (until >= 0) timeout = static_cast<int>(std::max<int64_t>(0, until - nowMs()));
        ready = poll(&pfd, 1, timeout);
        if (ready >= 0 || errno != EINTR) return ready;
    }
}

// One sendmsg without waiting: the bytes sent, 0 when the socket took none
// now, or a status below 0.
ssize_t sendSome(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct iovec iov;
    iov.iov_base = const_cast<uint8_t*>(bytes);
    iov.iov_len = size;
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fdCount > 0) {
        memset(control, 0, CMSG_SPACE(sizeof(int) * fdCount));
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
        struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the padding after the data, while CMSG_SPACE above includes it: one
        // describes the message, the other the room it takes.
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
        memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
    }
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE where SIGPIPE would by default end the
        // process. MSG_DONTWAIT keeps even a blocking socket from stalling here, so waiting stays
        // with the callers and their timeouts.
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return errnoStatus(errno);
    }
}

} // namespace

status_t sendFrame(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount,
                   int stallTimeoutMs) {
    if (fdCount > kMaxFds) return BAD_VALUE;
    size_t sent = 0;
    while (sent < size) {
        // The descriptors go with the first byte only; attached again to a later chunk, they would
        // reach the peer twice. A try that took nothing leaves sent at 0, so the next one offers
        // them again.
        const bool first = sent == 0;
        const ssize_t n = sendSome(socket, bytes + sent, size - sent, first ? fds : nullptr,
                                   first ? fdCount : 0);
        if (n < 0) return static_cast<status_t>(n);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // The limit applies to each wait, not to the whole frame, so a slow peer that keeps
        // reading may take longer in total.
        const int ready = waitFor(socket, POLLOUT, stallTimeoutMs);
        if (ready == 0) return TIMED_OUT;
        if (ready < 0) return -errno;
    }
    return OK;
}

// --- FrameWriter ------------------------------------------------------------------

status_t FrameWriter::queue(const uint8_t* bytes, size_t size, const int* fds, size_t fdCount) {
    if (fdCount > kMaxFds) return BAD_VALUE;
    Waiting waiting;
    waiting.fds.reserve(fdCount);
    for (size_t i = 0; i < fdCount; i++) {
        // The queue is still untouched here, so a failure closes the copies made so far and leaves
        // earlier frames and the counters as they were.
        UniqueFd copy(fcntl(fds[i], F_DUPFD_CLOEXEC, 0));
        if (!copy.ok()) return -errno;
        waiting.fds.push_back(std::move(copy));
    }
    waiting.bytes.assign(bytes, bytes + size);
    mPendingBytes += size;
    mQueued += size;
    mWaiting.push_back(std::move(waiting));
    return OK;
}

status_t FrameWriter::send(int socket, const uint8_t* bytes, size_t size, const int* fds,
                           size_t fdCount) {
    if (fdCount > kMaxFds) return BAD_VALUE;
    // Direct writing needs an empty queue; otherwise these bytes would overtake a waiting frame or
    // land in the middle of one.
    if (mWaiting.empty()) {
        const ssize_t n = sendSome(socket, bytes, size, fds, fdCount);
        if (n < 0) return static_cast<status_t>(n);
        const size_t sent = static_cast<size_t>(n);
        if (sent == size) {
            mQueued += size;
            return OK;
        }
        if (sent > 0) {
            // The descriptors went with the first byte.
            Waiting rest;
            // The entry holds only the tail, so its own sent starts at 0. If 300 of 1000 bytes
            // went, mQueued grows by 1000 and mPendingBytes by 700, and written() advances by 300.
            rest.bytes.assign(bytes + sent, bytes + size);
            mQueued += size;
            mPendingBytes += rest.bytes.size();
            mWaiting.push_back(std::move(rest));
            return OK;
        }
    }
    status_t status = queue(bytes, size, fds, fdCount);
    if (status != OK) return status;
    return flush(socket);
}

status_t FrameWriter::flush(int socket, bool* progressed) {
    if (progressed != nullptr) *progressed = false;
    while (!mWaiting.empty()) {
        Waiting& front = mWaiting.front();
        std::vector<int> fds;
        if (front.sent == 0) {
            for (const UniqueFd& fd : front.fds) fds.push_back(fd.get());
        }
        const ssize_t n = sendSome(socket, front.bytes.data() + front.sent,
                                   front.bytes.size() - front.sent, fds.data(), fds.size());
        if (n < 0) return static_cast<status_t>(n);
        if (n == 0) return OK;
        if (progressed != nullptr) *progressed = true;
        // The kernel holds its own references to the files in flight, so the duplicates can close.
        // This must come before sent changes, as sent == 0 is what marks the first write.
        if (front.sent == 0) front.fds.clear();
        front.sent += static_cast<size_t>(n);
        mPendingBytes -= static_cast<size_t>(n);
        if (front.sent == front.bytes.size()) mWaiting.pop_front();
    }
    return OK;
}

void FrameWriter::clear() {
    mWaiting.clear();
    mPendingBytes = 0;
}

// --- FrameReader ------------------------------------------------------------------

status_t FrameReader::frameSize(size_t* total, const char** why) const {
    *total = 0;
    // OK with a total of 0 means the header is not complete yet, which callers must tell apart
    // from a known size.
    if (mEnd - mStart < kHeaderSize) return OK;
    FrameHeader header;
    size_t bodySize = 0;
    const status_t status = decodeHeader(mBuffer.data() + mStart, &header, &bodySize, why);
    if (status != OK) return status;
    *total = kHeaderSize + bodySize;
    return OK;
}

bool FrameReader::inFrame() const {
    if (!hasBuffered()) return false;
    size_t total = 0;
    const char* ignored = nullptr;
    if (frameSize(&total, &ignored) != OK) return false;
    // A partial header leaves total at 0 and counts as being inside a frame.
    return total == 0 || mEnd - mStart < total;
}

size_t FrameReader::heldDescriptors() const {
    size_t count = 0;
    for (const FdBatch& batch : mBatches) count += batch.fds.size();
    return count;
}

status_t FrameReader::receive(int socket, const char** why, bool wait) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    size_t total = 0;
    status_t status = frameSize(&total, why);
    if (status != OK) return status;
    // Room for the frame that has begun (whose size the header gives), or
    // for a chunk: the buffer grows only as far as a frame needs.
    const size_t want = std::max(total, kChunk);
    // An empty buffer starts over at the front at no cost; otherwise bytes are moved only when the
    // room from mStart on is less than want. mStreamPos does not change, as it names the same byte
    // in its new place.
    if (mStart == mEnd) {
        mStart = mEnd = 0;
    } else if (mStart > 0 && mBuffer.size() - mStart < want) {
        memmove(mBuffer.data(), mBuffer.data() + mStart, mEnd - mStart);
        mEnd -= mStart;
        mStart = 0;
    }
    if (mBuffer.size() - mStart < want) mBuffer.resize(mStart + want);

    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    struct iovec iov;
    iov.iov_base = mBuffer.data() + mEnd;
    iov.iov_len = mBuffer.size() - mEnd;
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    for (;;) {
        // MSG_CMSG_CLOEXEC marks the descriptors as they are installed, leaving no moment in which
        // a fork and exec on another thread could inherit them.
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | (wait ? 0 : MSG_DONTWAIT));
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WOULD_BLOCK;
        if (hasBuffered()) {
            *why = "connection ended inside a frame";
            return BAD_VALUE;
        }
        return errnoStatus(errno);
    }

    // Every descriptor that arrived is owned before anything is checked, so
    // that a refusal closes them all.
    std::vector<UniqueFd> fds;
    bool foreign = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // cmsg_len covers the header too, so CMSG_LEN(0) is taken off first: 12 bytes of data
            // with 4-byte ints are 3 descriptors.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                fds.emplace_back(fd);
            }
        } else {
            foreign = true;
        }
    }
    if ((msg.msg_flags & MSG_CTRUNC) != 0) {
        *why = "ancillary data truncated";
        return BAD_VALUE;
    }
    if (foreign) {
        *why = "unexpected ancillary data";
        return BAD_VALUE;
    }
    // On a stream socket a read of 0 bytes is the peer's close, which is orderly only when nothing
    // is left in the buffer.
    if (n == 0) {
        if (!fds.empty()) {
            *why = "descriptors without data";
            return BAD_VALUE;
        }
        if (hasBuffered()) {
            *why = "connection ended inside a frame";
            return BAD_VALUE;
        }
        return DEAD_OBJECT;
    }
    // Offsets count from the start of the stream, so a batch stays matched when the buffer is
    // moved or replaced. With mStreamPos at 100, 20 bytes buffered and 50 just read, firstByte is
    // 120 and lastByte 169.
    const uint64_t firstByte = mStreamPos + (mEnd - mStart);
    mEnd += static_cast<size_t>(n);
    if (!fds.empty()) {
        mBatches.push_back(FdBatch{firstByte + static_cast<uint64_t>(n) - 1, std::move(fds)});
    }
    // A header no peer may send is refused as soon as it is there.
    return frameSize(&total, why);
}

void FrameReader::shrink() {
    const size_t left = mEnd - mStart;
    if (mBuffer.capacity() <= kChunk) return;
    if (left == 0) {
        // Swapping with an empty vector frees the memory; clear() would keep the capacity.
        std::vector<uint8_t>().swap(mBuffer);
        mStart = mEnd = 0;
        return;
    }
    if (left > kChunk) return;
    std::vector<uint8_t> smaller(kChunk);
    memcpy(smaller.data(), mBuffer.data() + mStart, left);
    mBuffer.swap(smaller);
    mStart = 0;
    mEnd = left;
}

status_t FrameReader::next(ReceivedFrame* out, const char** why) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    size_t total = 0;
    status_t status = frameSize(&total, why);
    if (status != OK) return status;
    if (total == 0 || mEnd - mStart < total) return WOULD_BLOCK;

    // The descriptors that came with this frame's bytes.
    out->fds.clear();
    const uint64_t frameEnd = mStreamPos + total;
    size_t batches = 0;
    // For a frame of 60 bytes at offset 100, frameEnd is 160: a batch ending at 159 is taken, one
    // ending at 169 waits for a later frame.
    while (!mBatches.empty() && mBatches.front().lastByte < frameEnd) {
        for (UniqueFd& fd : mBatches.front().fds) out->fds.push_back(std::move(fd));
        mBatches.pop_front();
        batches++;
    }
    out->bytes.assign(mBuffer.begin() + static_cast<ptrdiff_t>(mStart),
                      mBuffer.begin() + static_cast<ptrdiff_t>(mStart + total));
    // The frame is consumed before the checks below, so a refused one is not met again by the next
    // call. out->bytes is a copy, which shrink() cannot disturb.
    mStart += total;
    mStreamPos += total;
    shrink();
    // Descriptors attached to one first byte arrive in one recvmsg, so a second batch within the
    // same frame shows they were sent separately.
    if (batches > 1) {
        *why = "descriptors sent apart from their frame";
        return BAD_VALUE;
    }
    FrameHeader header;
    size_t bodySize = 0;
    // Decoded from the copy, because out->frame points into the bytes it was decoded from and
    // mBuffer is reused.
    status = decodeHeader(out->bytes.data(), &header, &bodySize, why);
    if (status != OK) return status;
    return decodeBody(header, out->bytes.data() + kHeaderSize, bodySize, out->fds.size(),
                      &out->frame, why);
}

status_t FrameReader::readFrame(int socket, int restTimeoutMs, ReceivedFrame* out,
                                const char** why, int beginTimeoutMs) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    // Set once, when the frame is first seen to have begun, so a peer that trickles single bytes
    // cannot extend restTimeoutMs.
    int64_t until = -1;
    for (;;) {
        // Tried before any wait: an earlier read may have brought several frames, and the socket
        // need not become readable again for them.
        status_t status = next(out, why);
        if (status != WOULD_BLOCK) return status;
        int timeout = beginTimeoutMs;
        const bool begun = hasBuffered();
        if (!begun && beginTimeoutMs < 0) {
            // Nothing to time: one blocking read where the socket blocks.
            status = receive(socket, why, true);
            // A non-blocking socket answers WOULD_BLOCK at once and goes on to the poll below,
            // there without a limit.
            if (status != WOULD_BLOCK) {
                if (status != OK) return status;
                continue;
            }
        }
        if (begun) {
            timeout = -1;
            if (restTimeoutMs >= 0) {
                if (until < 0) until = nowMs() + restTimeoutMs;
                timeout = static_cast<int>(std::max<int64_t>(0, until - nowMs()));
            }
        }
        const int ready = waitFor(socket, POLLIN, timeout);
        if (ready == 0) {
            if (!begun) return WOULD_BLOCK;
            *why = "frame not completed in time";
            return BAD_VALUE;
        }
        if (ready < 0) return -errno;
        status = receive(socket, why);
        if (status != OK && status != WOULD_BLOCK) return status;
    }
}

} // namespace wire
} // namespace android
