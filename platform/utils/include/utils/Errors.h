// status_t and the platform's status values, returned by every operation of
// the platform layer in place of exceptions. Plain values: any thread.
#ifndef MC_PLATFORM_UTILS_ERRORS_H
#define MC_PLATFORM_UTILS_ERRORS_H

#include <errno.h>
#include <stdint.h>

#include <string>

namespace android {

typedef int32_t status_t;

enum {
    OK = 0,
    NO_ERROR = OK,

    UNKNOWN_ERROR = (-2147483647 - 1),  // INT32_MIN

    NO_MEMORY = -ENOMEM,
    INVALID_OPERATION = -ENOSYS,
    BAD_VALUE = -EINVAL,
    BAD_TYPE = (UNKNOWN_ERROR + 1),
    NAME_NOT_FOUND = -ENOENT,
    PERMISSION_DENIED = -EPERM,
    NO_INIT = -ENODEV,
    ALREADY_EXISTS = -EEXIST,
    DEAD_OBJECT = -EPIPE,
    FAILED_TRANSACTION = (UNKNOWN_ERROR + 2),
    BAD_INDEX = -EOVERFLOW,
    NOT_ENOUGH_DATA = -ENODATA,
    WOULD_BLOCK = -EWOULDBLOCK,
    TIMED_OUT = -ETIMEDOUT,
    UNKNOWN_TRANSACTION = -EBADMSG,
    FDS_NOT_ALLOWED = (UNKNOWN_ERROR + 7),
};

// "DEAD_OBJECT (-32)" for a named value, the bare number otherwise; for logs
// and test failure messages.
std::string statusToString(status_t status);

}  // namespace android

#endif  // MC_PLATFORM_UTILS_ERRORS_H
