// The fixture of the cross-process tests: this test program's private
// publication directory (made before its first binder call), the scripted
// capture service running in a child process (ipc_test_peer service) and
// the control binder that scripts it, and helpers to start more peers and
// to wait, with a deadline, for what another process does.
//
// Each ctest runs one test case in a process of its own (mc_add_test
// EACH_TEST), so each test has a directory of its own; run by hand, the
// cases of one program share one directory, and every test kills and
// reaps the children it started before the next begins.
#ifndef MC_TESTS_IPC_IPC_TEST_SUPPORT_H
#define MC_TESTS_IPC_IPC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <media/MediaCapture.h>

#include "ChildProcess.h"
#include "ClientTestSupport.h"
#include "IpcControl.h"

namespace android {
namespace test {

// Polls `done` until it holds; false at kDeadline.
bool waitUntil(const std::function<bool()>& done);

// Starts ipc_test_peer with `args`; adds a failure when it cannot.
std::unique_ptr<ChildProcess> startPeer(const std::vector<std::string>& args);

class IpcTest : public ::testing::Test {
protected:
    // Names the publication directory first, so that a subclass may touch
    // ProcessState in its SetUp before calling this one's.
    IpcTest();
    void SetUp() override;
    void TearDown() override;

    // Starts the service process and waits until its control is published;
    // false (with a failure added) when it does not come.
    bool startService();
    // A new object connected to the service; adds a failure when it got no
    // remote capture.
    sp<MediaCapture> connect();
    // Waits for the next line of `peer` and compares it with `line`; adds
    // a failure when another line or none comes by kDeadline.
    static bool expectLine(ChildProcess& peer, const std::string& line);

    std::unique_ptr<ChildProcess> mService;
    ControlClient mControl;
    // Every object connect() made: TearDown waits until the last reference
    // (the service's, dropped when it dies) is gone, so that none is
    // destroyed on a binder thread while the program's statics are.
    std::vector<wp<MediaCapture>> mObjects;
};

}  // namespace test
}  // namespace android

#endif  // MC_TESTS_IPC_IPC_TEST_SUPPORT_H
