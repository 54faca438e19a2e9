// Ends the process with a fatal log message when called.
#define LOG_TAG "StrongPointer"

#include <utils/StrongPointer.h>

#include <log/log.h>

namespace android {

void sp_report_race() {
    LOG_ALWAYS_FATAL("sp<> assignment detected data race");
}

}  // namespace android
