#include "SocketTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <binder/IPCThreadState.h>
#include <binder/IMemory.h>
#include <binder/IServiceManager.h>
#include <binder/MemoryBase.h>
#include <binder/MemoryHeapBase.h>
#include <binder/ProcessState.h>

extern char** environ;

namespace android {
namespace sockettest {

namespace {

constexpr const char* kRoleVariable = "SOCKET_TEST_ROLE";
constexpr const char* kNameVariable = "SOCKET_TEST_NAME";
constexpr const char* kParentVariable = "SOCKET_TEST_PARENT";

// Built on first use, so registration works from another source file's static initialiser whatever
// order those run in, and never freed, so no exit-time destructor takes it away.
std::map<std::string, Role>& roles() {
    static auto* made = new std::map<std::string, Role>();
    return *made;
}

// Before main: a child runs its role and never reaches the tests; the
// parent gets a private service directory that its children inherit, and
// removes it when it ends (its files lie flat in it).
struct Startup {
    Startup() {
        const char* role = getenv(kRoleVariable);
        if (role != nullptr) return;  // the role runs once registered
        const char* dir = getenv("BINDER_SERVICE_DIR");
        if (dir == nullptr || *dir == '\0') {
            char pattern[] = "/tmp/socket-test-XXXXXX";
            if (mkdtemp(pattern) == nullptr) abort();
            setenv("BINDER_SERVICE_DIR", pattern, 1);
            mMade = pattern;
        }
    }
    ~Startup() {
        // mMade stays empty in a role child and when BINDER_SERVICE_DIR was already set, so only a
        // directory made here is emptied and removed.
        if (mMade.empty()) return;
        if (DIR* dir = opendir(mMade.c_str())) {
            while (dirent* e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                    unlinkat(dirfd(dir), e->d_name, 0);
                }
            }
            closedir(dir);
        }
        rmdir(mMade.c_str());
    }
    std::string mMade;
} gStartup;

std::mutex gRecordLock;
std::vector<int32_t> gRecorded;
sp<IBinder> gHeld;
std::mutex gHeldLock;

} // namespace

bool registerRole(const char* roleName, Role role) {
    roles()[roleName] = role;
    const char* wanted = getenv(kRoleVariable);
    if (wanted != nullptr && std::string(wanted) == roleName) {
        // Dies with the test program, even one that gave up on it; one
        // already gone before this line ends the child here.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char* parent = getenv(kParentVariable);
        if (parent == nullptr || getppid() != static_cast<pid_t>(atoi(parent))) _exit(9);
        const char* name = getenv(kNameVariable);
        _exit(role(name != nullptr ? name : ""));
    }
    return true;
}

pid_t spawnChild(const char* roleName, const std::string& name) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, kRoleVariable, strlen(kRoleVariable)) == 0) continue;
        if (strncmp(*e, kNameVariable, strlen(kNameVariable)) == 0) continue;
        if (strncmp(*e, kParentVariable, strlen(kParentVariable)) == 0) continue;
        env.push_back(*e);
    }
    env.push_back(std::string(kRoleVariable) + "=" + roleName);
    env.push_back(std::string(kNameVariable) + "=" + name);
    env.push_back(std::string(kParentVariable) + "=" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

void killChild(pid_t pid) {
    // The -1 of a failed spawnChild must not reach kill, where it means every process we may
    // signal; 0 would mean our own process group.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitChild(pid);
}

int waitChild(pid_t pid) {
    int status = 0;
    // EINTR only means a signal broke into the wait, so it tries again. A child ended by a signal,
    // as in killChild, gives -1, the same as a failed wait.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sp<IBinder> waitService(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        sp<IBinder> binder = defaultServiceManager()->checkService(String16(name.c_str()));
        if (binder != nullptr || std::chrono::steady_clock::now() > deadline) return binder;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The pid separates programs running at once and the counter separates calls within one: in
// process 1234 a second call, with "holder", gives test.holder.1234.2.
std::string uniqueName(const char* base) {
    static std::atomic<int> counter{0};
    return std::string("test.") + base + "." + std::to_string(getpid()) + "." +
           std::to_string(++counter);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it is tried at least once even with a zero
    // timeout, and again after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

const String16& TestService::getInterfaceDescriptor() const {
    static const String16* const kDescriptor = new String16("test.TestService");
    return *kDescriptor;
}

TestService::~TestService() {
    // Calling an empty std::function would throw, and the default callback is empty.
    if (mOnDestroyed) mOnDestroyed();
}

status_t TestService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                 uint32_t flags) {
    switch (code) {
        case ECHO: {
            reply->writeInt32(data.readInt32());
            return reply->writeString16(data.readString16());
        }
        case CALLER:
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            return reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
        case CALL_BACK: {
            sp<IBinder> other = data.readStrongBinder();
            const int32_t depth = data.readInt32();
            if (other == nullptr) return BAD_VALUE;
            if (depth <= 0) return reply->writeInt32(0);
            Parcel request, answer;
            // Passing this object along lets two services bounce the call between them, each
            // waiting in transact for the nested answer. With depth 2 the calls carry 2, 1 and 0;
            // the last replies 0, and the replies grow to 1 and then 2 on the way back.
            request.writeStrongBinder(this);
            request.writeInt32(depth - 1);
            const status_t status = other->transact(CALL_BACK, request, &answer);
            if (status != OK) return status;
            return reply->writeInt32(answer.readInt32() + 1);
        }
        case HOLD: {
            std::lock_guard<std::mutex> lock(gHeldLock);
            gHeld = data.readStrongBinder();
            return gHeld != nullptr ? OK : BAD_VALUE;
        }
        case DROP: {
            // The reference is moved out under the lock and released after it, so no destructor
            // runs with gHeldLock held. flushCommands then sends the queued release now, not with
            // this thread's next call.
            sp<IBinder> dropped;
            {
                std::lock_guard<std::mutex> lock(gHeldLock);
                dropped = std::move(gHeld);
                gHeld.clear();
            }
            dropped.clear();
            IPCThreadState::self()->flushCommands();
            return OK;
        }
        case RETURN:
            return reply->writeStrongBinder(data.readStrongBinder());
        case ANSWER_DEAD:
            return DEAD_OBJECT;
        case BLOCK:
            for (;;) pause();
        case COUNT_FDS: {
            const int32_t n = data.readInt32();
            int32_t open = 0;
            for (int32_t i = 0; i < n; i++) {
                // The parcel keeps ownership of the descriptors it yields, so none is closed here.
                const int fd = data.readFileDescriptor();
                if (fd >= 0 && fcntl(fd, F_GETFD) >= 0) open++;
            }
            return reply->writeInt32(open);
        }
        case BIG_REPLY: {
            const int32_t n = data.readInt32();
            if (n < 0) return BAD_VALUE;
            void* bytes = reply->writeInplace(static_cast<size_t>(n));
            if (bytes == nullptr) return NO_MEMORY;
            memset(bytes, 0x5a, static_cast<size_t>(n));
            return OK;
        }
        case RECORD: {
            std::lock_guard<std::mutex> lock(gRecordLock);
            gRecorded.push_back(data.readInt32());
            return OK;
        }
        case RECORDED: {
            std::lock_guard<std::mutex> lock(gRecordLock);
            reply->writeInt32(static_cast<int32_t>(gRecorded.size()));
            for (int32_t v : gRecorded) reply->writeInt32(v);
            return OK;
        }
        case MAKE_OBJECT:
            return reply->writeStrongBinder(new TestService());
        case DIE:
            // The process ends before any reply is sent, so the caller sees the service die in
            // mid-call.
            _exit(0);
        case GATHER: {
            static std::mutex lock;
            static std::condition_variable changed;
            static int inside = 0;
            const int32_t n = data.readInt32();
            std::unique_lock<std::mutex> l(lock);
            // The count only grows, which is why one process can gather once. With n = 3 the first
            // two calls wait, and wait_for releases the lock so others can enter; the third raises
            // the count to 3, wakes them and finds its own condition true.
            inside++;
            changed.notify_all();
            const bool met = changed.wait_for(l, std::chrono::seconds(10), [&] { return inside >= n; });
            return met ? OK : TIMED_OUT;
        }
        case FORK: {
            // The child ends in an orderly exit() (running the exit
            // handlers it inherited) after the given time.
            const int32_t ms = data.readInt32();
            const pid_t child = fork();
            if (child == 0) {
                usleep(static_cast<useconds_t>(ms) * 1000);
                exit(0);
            }
            if (child < 0) return UNKNOWN_ERROR;
            return reply->writeInt32(child);
        }
        case MEMORY:
        case POKE: {
            // Made on the first MEMORY or POKE and shared from then on. The window is 65536 bytes
            // starting 4096 into the heap, so POKE offset 0 changes heap byte 4096 and 65535 is
            // the last offset accepted.
            static sp<IMemory> memory = [] {
                sp<MemoryHeapBase> heap = new MemoryHeapBase(1 << 20, 0, "socket-test");
                memset(heap->getBase(), 0x42, heap->getSize());
                return sp<IMemory>(new MemoryBase(heap, 4096, 65536));
            }();
            if (code == MEMORY) return reply->writeStrongBinder(IInterface::asBinder(memory));
            const int32_t offset = data.readInt32();
            const int32_t value = data.readInt32();
            if (offset < 0 || offset >= 65536) return BAD_VALUE;
            static_cast<uint8_t*>(memory->pointer())[offset] = static_cast<uint8_t>(value);
            return OK;
        }
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

} // namespace sockettest
} // namespace android
