/*
 * Turns a status value into readable text by walking a fixed table and joining the first matching
 * name with the number.
 */
#include <utils/Errors.h>

namespace android {

namespace {

// The name points at a string literal, so an entry owns nothing.
struct StatusName {
    status_t status;
    const char* name;
};

// NO_ERROR is OK and so prints as OK.
const StatusName kStatusNames[] = {
        {OK, "OK"},
        {UNKNOWN_ERROR, "UNKNOWN_ERROR"},
        {NO_MEMORY, "NO_MEMORY"},
        {INVALID_OPERATION, "INVALID_OPERATION"},
        {BAD_VALUE, "BAD_VALUE"},
        {BAD_TYPE, "BAD_TYPE"},
        {NAME_NOT_FOUND, "NAME_NOT_FOUND"},
        {PERMISSION_DENIED, "PERMISSION_DENIED"},
        {NO_INIT, "NO_INIT"},
        {ALREADY_EXISTS, "ALREADY_EXISTS"},
        {DEAD_OBJECT, "DEAD_OBJECT"},
        {FAILED_TRANSACTION, "FAILED_TRANSACTION"},
        {BAD_INDEX, "BAD_INDEX"},
        {NOT_ENOUGH_DATA, "NOT_ENOUGH_DATA"},
        {WOULD_BLOCK, "WOULD_BLOCK"},
        {TIMED_OUT, "TIMED_OUT"},
        {UNKNOWN_TRANSACTION, "UNKNOWN_TRANSACTION"},
        {FDS_NOT_ALLOWED, "FDS_NOT_ALLOWED"},
};

}  // namespace

std::string statusToString(status_t status) {
    for (const StatusName& entry : kStatusNames) {
        if (entry.status == status) {
            return std::string(entry.name) + " (" + std::to_string(status) + ")";
        }
    }
    // Reached when no entry matched: 7, for example, prints as just 7, so an unlisted code still
    // shows up in a log.
    return std::to_string(status);
}

}  // namespace android
