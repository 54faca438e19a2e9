// Linked into the test programs that simulate every process inside one:
// chooses the loopback driver before any test touches binder, since a
// program that chooses nothing gets the socket transport.
#include <stdio.h>
#include <stdlib.h>

#include <binder/LoopbackDriver.h>
#include <binder/ProcessState.h>

namespace {

const bool kLoopbackChosen = [] {
    if (android::ProcessState::initWithDriver(android::LoopbackDriver::create()) != android::OK) {
        fprintf(stderr, "UseLoopback: binder was in use before the loopback could be chosen\n");
        abort();
    }
    return true;
}();

} // namespace
