/*
 * Two process-wide hooks work on shared atomics. closeInChild() claims a slot for a descriptor,
 * and the handler run in a forked child closes what the slots hold. markExiting() raises the flag
 * that exiting() reads, then takes the callback out by exchange, so that it runs at most once.
 */
#include "ProcessExit.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace android {
namespace processexit {

namespace {

constexpr size_t kForkClosed = 64;
std::atomic<int> gForkClosed[kForkClosed];

std::atomic<bool> gExiting{false};
std::atomic<void (*)(void*)> gAtExit{nullptr};
std::atomic<void*> gContext{nullptr};

void closeInForkedChild() {
    // The parent's files are not the child's to remove at its exit.
    gAtExit.store(nullptr);
    for (std::atomic<int>& slot : gForkClosed) {
        const int fd = slot.load();
        if (fd >= 0) close(fd);
    }
}

void installForkHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Static storage starts the slots at 0, a valid descriptor number, so they become -1
        // (empty) before the handler that closes them is registered.
        for (std::atomic<int>& slot : gForkClosed) slot.store(-1);
        pthread_atfork(nullptr, nullptr, closeInForkedChild);
    });
}

void markExiting() {
    gExiting.store(true);
    void (*atExit)(void*) = gAtExit.exchange(nullptr);
    if (atExit != nullptr) atExit(gContext.load());
}

} // namespace

bool exiting() {
    return gExiting.load();
}

void watch(void (*atExit)(void* context), void* context) {
    installForkHandler();
    // Stored before the callback, so that whoever finds the callback finds its context too.
    gContext.store(context);
    gAtExit.store(atExit);
    atexit(markExiting);
}

void closeInChild(int fd) {
    installForkHandler();
    for (std::atomic<int>& slot : gForkClosed) {
        int expected = -1;
        if (slot.compare_exchange_strong(expected, fd)) return;
    }
}

} // namespace processexit
} // namespace android
