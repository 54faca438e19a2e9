// Helpers shared by the Parcel and binder object tests: a local binder that
// reports its own destruction, descriptor probes, and byte access to a
// Parcel's data.
#ifndef MC_TESTS_PARCEL_TEST_SUPPORT_H
#define MC_TESTS_PARCEL_TEST_SUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {
namespace test {

// A local binder that sets *destroyed when it goes, so a test can see who
// keeps it alive.
class ProbeBinder : public BBinder {
public:
    explicit ProbeBinder(std::atomic<bool>* destroyed = nullptr,
                         const char* descriptor = "test.IProbe")
        : mDestroyed(destroyed), mDescriptor(descriptor) {}

    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

protected:
    ~ProbeBinder() override {
        if (mDestroyed != nullptr) *mDestroyed = true;
    }

private:
    std::atomic<bool>* const mDestroyed;
    const String16 mDescriptor;
};

inline bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A fresh descriptor the test owns (the read end of a pipe whose write end
// is closed at once).
inline int openDescriptor() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    close(fds[1]);
    return fds[0];
}

inline std::vector<uint8_t> bytesOf(const Parcel& p) {
    if (p.dataSize() == 0) return {};
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

// The flat_binder_object stored in the data at `offset`.
inline flat_binder_object objectBytesAt(const Parcel& p, size_t offset) {
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    if (offset + sizeof(obj) <= p.dataSize()) memcpy(&obj, p.data() + offset, sizeof(obj));
    return obj;
}

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_PARCEL_TEST_SUPPORT_H
