// A peer that floods one-way calls at a busy receiver: what is queued for
// it stays bounded (the sender is held back once its connection is full),
// and every call still arrives, in order, once the receiver catches up.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <log/log_capture.h>

#include "SocketTestSupport.h"

namespace android {
namespace sockettest {
namespace {

constexpr int kCalls = 20000;
constexpr size_t kPayload = 4096;  // 80 MB in all, far beyond any buffer

long residentKb() {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f != nullptr && fgets(line, sizeof(line), f) != nullptr) {
        if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, nullptr, 10);
    }
    if (f != nullptr) fclose(f);
    return kb;
}

int flood(const std::string& name) {
    sp<IBinder> sink;
    // Generous: a loaded machine may start this child slowly.
    for (int i = 0; i < 6 && sink == nullptr; i++) sink = waitService(name);
    if (sink == nullptr) return 2;
    std::vector<uint8_t> payload(kPayload, 0x33);
    for (int i = 0; i < kCalls; i++) {
        Parcel data;
        data.writeInt32(i);
        data.write(payload.data(), payload.size());
        if (sink->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY) != OK) {
            return 3;
        }
    }
    return 0;
}
const bool kFlooderRole = registerRole("flooder", flood);

constexpr int kLastWords = 24;

// Sends one-way calls, lets go of the receiver (a release after them on
// the same connection) and exits at once: all of it is on its way when its
// death can be seen.
int lastWords(const std::string& name) {
    sp<IBinder> sink = waitService(name);
    if (sink == nullptr) return 2;
    // Small enough that all of it fits in the connection without waiting.
    std::vector<uint8_t> payload(256, 0x44);
    for (int i = 0; i < kLastWords; i++) {
        Parcel data;
        data.writeInt32(i);
        data.write(payload.data(), payload.size());
        if (sink->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY) != OK) {
            return 3;
        }
    }
    return 0;
}
const bool kLastWordsRole = registerRole("last-words", lastWords);

class Sink : public BBinder {
public:
    std::atomic<int> mCount{0};
    std::atomic<bool> mInOrder{true};
    std::atomic<long> mGrowthKb{-1};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        const int n = data.readInt32();
        if (n != mCount.load()) mInOrder = false;
        if (n == 0) {
            // Busy long enough for the whole flood to pile up if nothing
            // held the sender back; what this process gains meanwhile is
            // what waits for it.
            const long before = residentKb();
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            mGrowthKb = residentKb() - before;
        }
        mCount++;
        return OK;
    }
};

TEST(FloodTest, OneWayCallsFromOnePeerQueueBoundedAndAllArriveInOrder) {
    sp<Sink> sink = new Sink();
    const std::string name = uniqueName("sink");
    ASSERT_STATUS(OK, defaultServiceManager()->addService(String16(name.c_str()), sink));
    const pid_t child = spawnChild("flooder", name);
    ASSERT_TRUE(waitUntil([&] { return sink->mCount.load() == kCalls; }, std::chrono::seconds(120)))
            << sink->mCount.load() << " arrived";
    EXPECT_TRUE(sink->mInOrder.load());
    EXPECT_EQ(0, waitChild(child));
    // The flood was 80 MB; what waited for the busy receiver is a few
    // socket buffers and one read buffer.
    EXPECT_LT(sink->mGrowthKb.load(), 16 * 1024) << "kB grown while busy";
}

// The receiver is held in its first call until the sender has exited and
// its death has been seen; what the sender wrote before it died is still
// handled, in order, and its release counts as one.
class HeldSink : public BBinder {
public:
    std::atomic<int> mCount{0};
    std::atomic<bool> mInOrder{true};
    std::atomic<bool> mEntered{false};
    std::atomic<bool> mGo{false};

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        const int n = data.readInt32();
        if (n != mCount.load()) mInOrder = false;
        if (n == 0) {
            mEntered = true;
            waitUntil([&] { return mGo.load(); }, std::chrono::seconds(30));
        }
        mCount++;
        return OK;
    }
};

TEST(FloodTest, WhatAPeerSentBeforeItExitedIsAllHandled) {
    sp<HeldSink> sink = new HeldSink();
    const std::string name = uniqueName("held");
    ASSERT_STATUS(OK, defaultServiceManager()->addService(String16(name.c_str()), sink));
    LogCapture log("SocketDriver");
    const pid_t child = spawnChild("last-words", name);
    ASSERT_TRUE(waitUntil([&] { return sink->mEntered.load(); }, std::chrono::seconds(20)));
    EXPECT_EQ(0, waitChild(child));
    // Time for a binder thread to see the exit (its process descriptor).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sink->mGo = true;
    EXPECT_TRUE(waitUntil([&] { return sink->mCount.load() == kLastWords; }, std::chrono::seconds(20)))
            << sink->mCount.load() << " arrived";
    EXPECT_TRUE(sink->mInOrder.load());
    for (const std::string& line : log.messages()) ADD_FAILURE() << line;
}

// A binder thread never waits for a peer: what it sends while the peer is
// behind waits in this process. A process that exits right after still
// delivers all of it.
std::atomic<bool> gSent{false};

class Sender : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        sp<IBinder> sink = data.readStrongBinder();
        if (sink == nullptr) return BAD_VALUE;
        std::vector<uint8_t> payload(64 * 1024, 0x55);
        for (int i = 0; i < kLastWords; i++) {
            Parcel call;
            call.writeInt32(i);
            call.write(payload.data(), payload.size());
            // Far more than a socket holds while the receiver is held.
            if (sink->transact(FIRST_CALL_TRANSACTION, call, nullptr, FLAG_ONEWAY) != OK) {
                return UNKNOWN_ERROR;
            }
        }
        gSent = true;
        return OK;
    }
};

int sendFromABinderThreadAndExit(const std::string& name) {
    if (defaultServiceManager()->addService(String16(name.c_str()), new Sender()) != OK) return 2;
    waitUntil([] { return gSent.load(); }, std::chrono::seconds(60));
    exit(gSent.load() ? 0 : 3);
}
const bool kSenderRole = registerRole("binder-thread-sender", sendFromABinderThreadAndExit);

TEST(FloodTest, WhatABinderThreadSentBeforeItsProcessExitedIsDelivered) {
    sp<HeldSink> sink = new HeldSink();
    const std::string name = uniqueName("sender");
    const pid_t child = spawnChild("binder-thread-sender", name);
    sp<IBinder> sender = waitService(name);
    ASSERT_NE(nullptr, sender.get());
    Parcel data, reply;
    data.writeStrongBinder(sink);
    ASSERT_STATUS(OK, sender->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    ASSERT_TRUE(waitUntil([&] { return sink->mEntered.load(); }, std::chrono::seconds(20)));
    // Held in the first call while the sender is already on its way out:
    // what the socket does not hold waits in the sender, which waits for
    // it at exit.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sink->mGo = true;
    EXPECT_TRUE(waitUntil([&] { return sink->mCount.load() == kLastWords; }, std::chrono::seconds(20)))
            << sink->mCount.load() << " arrived";
    EXPECT_TRUE(sink->mInOrder.load());
    EXPECT_EQ(0, waitChild(child));
}

} // namespace
} // namespace sockettest
} // namespace android
