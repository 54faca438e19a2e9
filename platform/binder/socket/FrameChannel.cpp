/*
 * Carries whole frames over a byte stream that keeps no message boundaries. Sending loops until
 * the kernel has taken every byte, with the descriptors riding on the first successful send.
 * Receiving appends whatever arrives to one growing buffer and queues its descriptors by stream
 * position; readFrame() calls fill() until a header and then its body are complete, copies the
 * frame out and claims the descriptors positioned inside it. Bytes of later frames stay buffered
 * between calls, so one reader has to stay with a connection throughout.
 */
#include "FrameChannel.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>

namespace android {
namespace wire {

namespace {

// Must not be zero, because fill() grows the buffer by doubling its size.
constexpr size_t kInitialBuffer = 64 * 1024;

// Folds the errors that mean the peer is gone into one status, so that callers test a single
// value.
status_t errnoStatus(int error) {
    if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) return DEAD_OBJECT;
    return -error;
}

// Monotonic, so setting the wall clock cannot stretch or cut short a deadline.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

status_t sendFrame(int socket, const uint8_t* bytes, size_t size, const int* fds, size_t fdCount) {
    // The control buffer has room for kMaxFds descriptors, so a larger count must be refused
    // before the memcpy below.
    if (fdCount > kMaxFds) return BAD_VALUE;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    size_t sent = 0;
    bool first = true;
    while (sent < size) {
        struct iovec iov;
        iov.iov_base = const_cast<uint8_t*>(bytes + sent);
        iov.iov_len = size - sent;
        struct msghdr msg;
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        // An EINTR failure leaves `first` set, so the retry attaches the descriptors again. Once
        // any byte has gone out they must not be attached a second time, or the peer would receive
        // duplicates.
        if (first && fdCount > 0) {
            memset(control, 0, sizeof(control));
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
            struct cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
            cmsg->cmsg_level = SOL_SOCKET;
            cmsg->cmsg_type = SCM_RIGHTS;
            cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
            memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errnoStatus(errno);
        }
        first = false;
        sent += static_cast<size_t>(n);
    }
    return OK;
}

FrameReader::FrameReader() : mBuffer(kInitialBuffer) {}

status_t FrameReader::fill(int socket, int timeoutMs, const char** why, bool mayTimeOut) {
    // Unread bytes move to the front only when the buffer's end is reached. If it is still full
    // after that, it doubles. Either way recvmsg gets a length above zero; a zero-length read
    // would look like the end of the stream.
    if (mStart == mEnd) {
        mStart = mEnd = 0;
    } else if (mEnd == mBuffer.size() && mStart > 0) {
        memmove(mBuffer.data(), mBuffer.data() + mStart, mEnd - mStart);
        mEnd -= mStart;
        mStart = 0;
    }
    if (mEnd == mBuffer.size()) mBuffer.resize(mBuffer.size() * 2);

    // A negative timeout skips the poll, leaving only the socket's own receive timeout to
    // interrupt the wait in recvmsg.
    if (timeoutMs >= 0) {
        struct pollfd pfd = {socket, POLLIN, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return TIMED_OUT;
    }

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
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
        if (n >= 0 || errno == EINTR) {
            if (n >= 0) break;
            continue;
        }
        // The socket's receive timeout.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (mayTimeOut) return WOULD_BLOCK;
            // recvmsg uses this field for input and output, so the full capacity is set again
            // before the retry.
            msg.msg_controllen = sizeof(control);
            continue;
        }
        return errnoStatus(errno);
    }

    // Every descriptor that arrived is owned before anything is checked, so
    // that a refusal closes them all.
    std::vector<UniqueFd> fds;
    bool foreign = false;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // cmsg_len includes the control header, which CMSG_LEN(0) takes off: 12 bytes of
            // payload give 3 descriptors of 4 bytes.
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
    if (n == 0) {
        if (!fds.empty()) {
            *why = "descriptors without data";
            return BAD_VALUE;
        }
        return DEAD_OBJECT;
    }
    // With mStreamPos 100, 20 bytes buffered and n = 50, the new bytes are 120 to 169, so the
    // batch is filed under 169. A frame ending at 170 claims it; one ending at 150 leaves it for
    // the next.
    const uint64_t firstByte = mStreamPos + (mEnd - mStart);
    mEnd += static_cast<size_t>(n);
    if (!fds.empty()) {
        mBatches.push_back(FdBatch{firstByte + static_cast<uint64_t>(n) - 1, std::move(fds)});
    }
    return OK;
}

status_t FrameReader::readFrame(int socket, int restTimeoutMs, ReceivedFrame* out,
                                const char** why, bool mayTimeOut) {
    const char* ignored = nullptr;
    if (why == nullptr) why = &ignored;
    int64_t until = -1;
    // Waits for the rest of a frame that has begun.
    auto more = [&]() -> status_t {
        int timeout = -1;
        if (restTimeoutMs >= 0) {
            // The deadline is fixed at the first wait, so a peer that trickles bytes cannot extend
            // it: with a limit of 500 ms and 200 gone, the next wait gets 300. The clamp to zero
            // matters because fill() takes a negative timeout as no limit.
            if (until < 0) until = nowMs() + restTimeoutMs;
            timeout = static_cast<int>(std::max<int64_t>(0, until - nowMs()));
        }
        const status_t status = fill(socket, timeout, why);
        if (status == OK) return OK;
        if (status == BAD_VALUE) return status;
        *why = status == TIMED_OUT ? "frame not completed in time" : "connection ended inside a frame";
        return BAD_VALUE;
    };

    while (mEnd - mStart == 0) {
        const status_t status = fill(socket, -1, why, mayTimeOut);
        if (status != OK) return status;
    }
    while (mEnd - mStart < kHeaderSize) {
        const status_t status = more();
        if (status != OK) return status;
    }
    FrameHeader header;
    size_t bodySize = 0;
    status_t status = decodeHeader(mBuffer.data() + mStart, &header, &bodySize, why);
    if (status != OK) return status;
    const size_t total = kHeaderSize + bodySize;
    // The frame must lie in one run from mStart. After this step the buffer can hold all of it, so
    // the loop below needs no further move or growth.
    if (mBuffer.size() - mStart < total) {
        if (mStart > 0) {
            memmove(mBuffer.data(), mBuffer.data() + mStart, mEnd - mStart);
            mEnd -= mStart;
            mStart = 0;
        }
        if (mBuffer.size() < total) mBuffer.resize(total);
    }
    while (mEnd - mStart < total) {
        status = more();
        if (status != OK) return status;
    }

    // The descriptors that came with this frame's bytes.
    out->fds.clear();
    const uint64_t frameEnd = mStreamPos + total;
    size_t batches = 0;
    while (!mBatches.empty() && mBatches.front().lastByte < frameEnd) {
        for (UniqueFd& fd : mBatches.front().fds) out->fds.push_back(std::move(fd));
        mBatches.pop_front();
        batches++;
    }
    // Copied out because out->frame points into these bytes and must outlast the reuse of mBuffer.
    out->bytes.assign(mBuffer.begin() + static_cast<ptrdiff_t>(mStart),
                      mBuffer.begin() + static_cast<ptrdiff_t>(mStart + total));
    // Both advance together, which keeps mStreamPos the offset of mBuffer[mStart]. They do so even
    // when a check below refuses the frame.
    mStart += total;
    mStreamPos += total;
    // A sender attaches descriptors once per frame, so a second batch inside one frame breaks the
    // protocol.
    if (batches > 1) {
        *why = "descriptors sent apart from their frame";
        return BAD_VALUE;
    }
    return decodeBody(header, out->bytes.data() + kHeaderSize, bodySize, out->fds.size(),
                      &out->frame, why);
}

} // namespace wire
} // namespace android
