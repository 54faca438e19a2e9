// The publication directory: where it is, who may use it, names, entries
// that outlive their owner, and socket paths longer than sun_path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <binder/IServiceManager.h>

#include "SocketTestSupport.h"
#include "socket/ServiceDirectory.h"

namespace android {
namespace sockettest {
namespace {

// A child that publishes one name in the directory given after '@' and
// holds it until killed.
int holdName(const std::string& arg) {
    // The argument has the form name@directory. "svc/held@/tmp/x/d" splits at the first '@' into
    // the name "svc/held" and the path "/tmp/x/d". The exit codes 2, 3 and 4 tell which step
    // failed.
    const size_t at = arg.find('@');
    ServiceDirectory dir;
    if (dir.open(arg.substr(at + 1)) != OK) return 2;
    UniqueFd lock, sock, sockLock;
    std::string address;
    if (dir.listen(&sock, &sockLock, &address) != OK) return 3;
    if (dir.publish(arg.substr(0, at), address, &lock) != OK) return 4;
    // The function does not return from here, so its descriptors stay open until the process is
    // killed and the kernel closes them. The tests use that moment as the owner's death.
    for (;;) pause();
}
const bool kHolderRole = registerRole("holder", holdName);

class DirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the chosen suffix over the X's, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/directory-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        mRoot = pattern;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + mRoot + "'";
        (void)system(cmd.c_str());
    }
    std::string mRoot;
};

TEST_F(DirectoryTest, TheDirectoryIsMadePrivateAndRefusedWhenOthersCouldUseIt) {
    ServiceDirectory made;
    ASSERT_STATUS(OK, made.open(mRoot + "/binder"));
    struct stat st;
    ASSERT_EQ(0, stat((mRoot + "/binder").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    const std::string open = mRoot + "/open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ServiceDirectory refusedMode;
    EXPECT_STATUS(PERMISSION_DENIED, refusedMode.open(open));
    // A refused open leaves the object unopened, so later use answers NO_INIT instead of working
    // in the refused directory.
    std::string address;
    EXPECT_STATUS(NO_INIT, refusedMode.lookup("a.name", &address));

    // Giving a directory away takes root, so other users skip this part. The mode is a correct
    // 0700 here, which leaves the owner as the one reason to refuse.
    if (geteuid() == 0) {
        const std::string foreign = mRoot + "/foreign";
        ASSERT_EQ(0, mkdir(foreign.c_str(), 0700));
        ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
        ServiceDirectory refusedOwner;
        EXPECT_STATUS(PERMISSION_DENIED, refusedOwner.open(foreign));
    }
    const std::string file = mRoot + "/file";
    close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ServiceDirectory refusedFile;
    EXPECT_STATUS(BAD_VALUE, refusedFile.open(file));

    const std::string link = mRoot + "/link";
    // The link leads to the directory that was accepted above, so the refusal is about the link
    // itself and not its target.
    ASSERT_EQ(0, symlink((mRoot + "/binder").c_str(), link.c_str()));
    ServiceDirectory refusedLink;
    EXPECT_STATUS(PERMISSION_DENIED, refusedLink.open(link));
}

TEST_F(DirectoryTest, TheDefaultFollowsTheEnvironment) {
    const char* saved = getenv("BINDER_SERVICE_DIR");
    // Copied at once, because the setenv() calls below may invalidate the pointer that getenv()
    // returned.
    const std::string keep = saved != nullptr ? saved : "";
    setenv("BINDER_SERVICE_DIR", "/some/dir", 1);
    EXPECT_EQ("/some/dir", ServiceDirectory::defaultPath());
    // Each unsetenv() uncovers the next choice: first BINDER_SERVICE_DIR as it stands, then
    // XDG_RUNTIME_DIR with "/binder" added, then a path in /tmp that carries the effective user
    // id.
    unsetenv("BINDER_SERVICE_DIR");
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ("/run/user/7/binder", ServiceDirectory::defaultPath());
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ("/tmp/binder-" + std::to_string(geteuid()), ServiceDirectory::defaultPath());
    setenv("BINDER_SERVICE_DIR", keep.c_str(), 1);
}

TEST_F(DirectoryTest, NamesAreCheckedByTheDirectoryAndTheServiceManager) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The length limit is tested on both sides: 127 characters pass and 128 fail. The other
    // refused names are empty or hold a space, a percent sign, non-ASCII bytes or a tab.
    const Case cases[] = {
            {"media.mediacapture", true}, {"a", true}, {"A-Z_0.9/x", true},
            {std::string(127, 'n'), true}, {std::string(128, 'n'), false}, {"", false},
            {"with space", false}, {"per%cent", false}, {"caf\xc3\xa9", false}, {"tab\t", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, ServiceDirectory::isValidName(c.name)) << c.name;
        if (!c.valid) {
            EXPECT_STATUS(BAD_VALUE, defaultServiceManager()->addService(String16(c.name.c_str()),
                                                                         new TestService()))
                    << c.name;
        }
    }
    // The name is valid, so BAD_VALUE here comes from the null object.
    EXPECT_STATUS(BAD_VALUE, defaultServiceManager()->addService(String16("null.binder"), nullptr));
}

TEST_F(DirectoryTest, ALiveOwnerKeepsItsNameAndADeadOnesEntryIsFreeAgain) {
    ServiceDirectory dir;
    ASSERT_STATUS(OK, dir.open(mRoot + "/d"));
    UniqueFd sock, sockLock;
    std::string mine;
    ASSERT_STATUS(OK, dir.listen(&sock, &sockLock, &mine));

    const pid_t child = spawnChild("holder", std::string("svc/held") + "@" + mRoot + "/d");
    std::string theirs;
    // The child starts in its own time, so its entry is polled for. This also fills in the child's
    // address, which the checks below depend on.
    ASSERT_TRUE(waitUntil([&] { return dir.lookup("svc/held", &theirs) == OK; }));
    EXPECT_NE(mine, theirs);
    UniqueFd lock;
    EXPECT_STATUS(ALREADY_EXISTS, dir.publish("svc/held", mine, &lock));
    EXPECT_EQ(std::vector<std::string>{"svc/held"}, dir.list());

    // Kept apart because the lookup after our own publish overwrites `theirs` with our address.
    const std::string childAddress = theirs;
    killChild(child);
    // Nothing has been cleaned up yet: the owner's death alone must hide the entry from lookup()
    // and list() and let publish() take the name.
    EXPECT_STATUS(NAME_NOT_FOUND, dir.lookup("svc/held", &theirs));
    EXPECT_TRUE(dir.list().empty());
    ASSERT_STATUS(OK, dir.publish("svc/held", mine, &lock));
    ASSERT_STATUS(OK, dir.lookup("svc/held", &theirs));
    EXPECT_EQ(mine, theirs);
    // Nothing listens at the dead child's address; a newcomer clears its
    // files and keeps the living's.
    UniqueFd refused;
    EXPECT_STATUS(DEAD_OBJECT, dir.connect(childAddress, &refused));
    dir.removeStale();
    struct stat st;
    EXPECT_NE(0, stat((dir.path() + "/" + childAddress).c_str(), &st));
    EXPECT_NE(0, stat((dir.path() + "/" + childAddress + ".lk").c_str(), &st));
    // Our files stay because this process still holds sock and sockLock. Closing either before
    // removeStale() would change what this checks.
    EXPECT_EQ(0, stat((dir.path() + "/" + mine).c_str(), &st));
    EXPECT_EQ(0, stat((dir.path() + "/" + mine + ".lk").c_str(), &st));
}

TEST_F(DirectoryTest, SocketPathsLongerThanSunPathStillWork) {
    std::string deep = mRoot;
    // sun_path holds 108 bytes on Linux. The root has 26 characters and each round adds 29, so
    // five rounds give 171. Each level is made in turn because mkdir() creates one level at a
    // time.
    while (deep.size() < 150) {
        deep += "/a-rather-long-directory-name";
        ASSERT_EQ(0, mkdir(deep.c_str(), 0700));
    }
    ServiceDirectory dir;
    ASSERT_STATUS(OK, dir.open(deep + "/binder"));
    UniqueFd sock, lock;
    std::string address;
    ASSERT_STATUS(OK, dir.listen(&sock, &lock, &address));
    UniqueFd client;
    // Nothing accepts here: connecting to a listening Unix socket completes once the connection is
    // queued.
    ASSERT_STATUS(OK, dir.connect(address, &client));
}

TEST_F(DirectoryTest, NothingIsMadeOrReachedOutsideTheCheckedDirectoryWhateverTakesItsPlace) {
    const std::string path = mRoot + "/binder";
    const std::string moved = mRoot + "/moved";
    const std::string elsewhere = mRoot + "/elsewhere";
    ServiceDirectory dir;
    ASSERT_STATUS(OK, dir.open(path));
    UniqueFd before, beforeLock;
    std::string beforeAddress;
    ASSERT_STATUS(OK, dir.listen(&before, &beforeLock, &beforeAddress));

    // The checked directory moves away and a link to another takes its
    // name, which holds a listener of its own.
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
    ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
    ASSERT_EQ(0, symlink(elsewhere.c_str(), path.c_str()));
    ServiceDirectory other;
    ASSERT_STATUS(OK, other.open(elsewhere));
    UniqueFd decoy, decoyLock;
    std::string decoyAddress;
    ASSERT_STATUS(OK, other.listen(&decoy, &decoyLock, &decoyAddress));

    UniqueFd after, afterLock;
    std::string afterAddress;
    ASSERT_STATUS(OK, dir.listen(&after, &afterLock, &afterAddress));
    struct stat st;
    EXPECT_EQ(0, stat((moved + "/" + afterAddress).c_str(), &st)) << "not in the checked directory";
    EXPECT_NE(0, stat((elsewhere + "/" + afterAddress).c_str(), &st)) << "made through the link";
    EXPECT_NE(0, stat((elsewhere + "/" + afterAddress + ".lk").c_str(), &st));

    UniqueFd sock;
    EXPECT_STATUS(OK, dir.connect(beforeAddress, &sock));
    sock.reset();
    EXPECT_STATUS(DEAD_OBJECT, dir.connect(decoyAddress, &sock)) << "reached through the link";
}

} // namespace
} // namespace sockettest
} // namespace android
