// The libraries only some commands need are loaded when those commands
// run: a missing library or function is an error that says what to
// install, never a crash at the first call.
#include <gtest/gtest.h>

#include <string>

#include "RuntimeLibrary.h"

namespace android {
namespace tool {
namespace {

// Two attempts, each with a fresh string, show that a second open fails with the full message
// again and not with an empty one.
TEST(RuntimeLibraryTest, AMissingLibrarySaysWhatToInstallEveryTimeItIsAsked) {
    RuntimeLibrary lib("libmediacapture-absent.so.9", "some-package");
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string error;
        EXPECT_FALSE(lib.open(&error));
        EXPECT_NE(error.find("libmediacapture-absent.so.9"), std::string::npos) << error;
        EXPECT_NE(error.find("install some-package"), std::string::npos) << error;
    }
    // Taking from a library that did not open must not crash: the pointer stays null and the name
    // is listed as missing.
    int (*fn)() = nullptr;
    lib.take(&fn, "anything");
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(lib.missing(), "anything");
}

TEST(RuntimeLibraryTest, FunctionsComeFromTheLibraryAndMissingOnesAreNamed) {
    RuntimeLibrary lib("libz.so.1", "zlib1g");
    std::string error;
    ASSERT_TRUE(lib.open(&error)) << error;
    const char* (*version)() = nullptr;
    lib.take(&version, "zlibVersion");
    ASSERT_NE(version, nullptr);
    // Calling through the pointer shows it reached the real function, since zlib 1.x version
    // strings begin with '1'.
    EXPECT_EQ(version()[0], '1');
    EXPECT_TRUE(lib.missing().empty());
    void (*absent)() = nullptr;
    void (*alsoAbsent)() = nullptr;
    lib.take(&absent, "mc_no_such_function");
    lib.take(&alsoAbsent, "mc_nor_this_one");
    EXPECT_EQ(absent, nullptr);
    // Names are joined by a comma and a space in the order they were taken; the earlier
    // zlibVersion, which was found, is not among them.
    EXPECT_EQ(lib.missing(), "mc_no_such_function, mc_nor_this_one");
}

TEST(RuntimeLibraryTest, LoadTakesTheFunctionsOnceAndFailsOnAnyMissingOne) {
    const char* (*version)() = nullptr;
    int takes = 0;
    RuntimeLibrary complete("libz.so.1", "zlib1g");
    for (int attempt = 0; attempt < 2; attempt++) {
        std::string error;
        EXPECT_TRUE(complete.load(
                [&](RuntimeLibrary& lib) {
                    takes++;
                    lib.take(&version, "zlibVersion");
                },
                &error))
                << error;
    }
    // Two loads but one run of the callback: the second load answers from the first one's result.
    EXPECT_EQ(takes, 1);
    ASSERT_NE(version, nullptr);

    void (*absent)() = nullptr;
    RuntimeLibrary lacking("libz.so.1", "zlib1g");
    std::string error;
    EXPECT_FALSE(lacking.load([&](RuntimeLibrary& lib) { lib.take(&absent, "mc_no_such_function"); }, &error));
    EXPECT_EQ(error, "libz.so.1 lacks mc_no_such_function");
    error.clear();
    // This callback takes nothing, so running it afresh could add no missing name. The same text
    // in the cleared string therefore comes from the failure remembered by the first load.
    EXPECT_FALSE(lacking.load([](RuntimeLibrary&) {}, &error));
    EXPECT_EQ(error, "libz.so.1 lacks mc_no_such_function") << "a later call answers as the first";
}

}  // namespace
}  // namespace tool
}  // namespace android
