// The status values are an ABI shared with peers: each must have the
// platform's number, and print with its name.
#include <utils/Errors.h>

#include <gtest/gtest.h>

#include <climits>

namespace android {
namespace {

// Compares the constants with literal numbers, so renumbering one fails here even if the code
// using it still agrees with itself.
TEST(Errors, ValuesAndNames) {
    struct Case {
        status_t status;
        int32_t value;
        const char* printed;
    };
    // NO_ERROR and OK share the value 0, so the text can only give one name, "OK". Offsets from
    // INT32_MIN are worked out in the printed column: INT32_MIN + 2 is -2147483646. The last three
    // rows have no name, among them the unassigned INT32_MIN + 3 and a positive number, and must
    // print as the bare decimal.
    const Case cases[] = {
            {OK, 0, "OK (0)"},
            {NO_ERROR, 0, "OK (0)"},
            {UNKNOWN_ERROR, INT32_MIN, "UNKNOWN_ERROR (-2147483648)"},
            {NO_MEMORY, -12, "NO_MEMORY (-12)"},
            {INVALID_OPERATION, -38, "INVALID_OPERATION (-38)"},
            {BAD_VALUE, -22, "BAD_VALUE (-22)"},
            {BAD_TYPE, INT32_MIN + 1, "BAD_TYPE (-2147483647)"},
            {NAME_NOT_FOUND, -2, "NAME_NOT_FOUND (-2)"},
            {PERMISSION_DENIED, -1, "PERMISSION_DENIED (-1)"},
            {NO_INIT, -19, "NO_INIT (-19)"},
            {ALREADY_EXISTS, -17, "ALREADY_EXISTS (-17)"},
            {DEAD_OBJECT, -32, "DEAD_OBJECT (-32)"},
            {FAILED_TRANSACTION, INT32_MIN + 2, "FAILED_TRANSACTION (-2147483646)"},
            {BAD_INDEX, -75, "BAD_INDEX (-75)"},
            {NOT_ENOUGH_DATA, -61, "NOT_ENOUGH_DATA (-61)"},
            {WOULD_BLOCK, -11, "WOULD_BLOCK (-11)"},
            {TIMED_OUT, -110, "TIMED_OUT (-110)"},
            {UNKNOWN_TRANSACTION, -74, "UNKNOWN_TRANSACTION (-74)"},
            {FDS_NOT_ALLOWED, INT32_MIN + 7, "FDS_NOT_ALLOWED (-2147483641)"},
            {-9999, -9999, "-9999"},
            {INT32_MIN + 3, INT32_MIN + 3, "-2147483645"},
            {1, 1, "1"},
    };
    for (const Case& c : cases) {
        // Puts the expected text in a failure message, since the loop shares one line among the
        // rows.
        SCOPED_TRACE(c.printed);
        EXPECT_EQ(c.value, c.status);
        EXPECT_EQ(c.printed, statusToString(c.status));
    }
}

}  // namespace
}  // namespace android
