// A program outside the project, built against an installed mediacapture.
// It compiling shows the public and platform headers are installed and
// self-contained, and come before any other headers of the same names in
// the prefix; it running shows the libraries load from the prefix and the
// interface descriptors are made at load time. It names the file that its
// log function came from, so that the test can tell the package's liblog
// from another one of the same name.

#include <dlfcn.h>

#include <binder/Parcel.h>
#include <log/log.h>
#include <media/IMediaCapture.h>
#include <utils/String8.h>

#include <cstdio>

int main() {
    const android::String8 descriptor(android::IMediaCapture::descriptor);
    std::printf("descriptor: %s\n", descriptor.c_str());
    Dl_info info = {};
    const void* logFunction = reinterpret_cast<const void*>(&__android_log_print);
    if (dladdr(logFunction, &info) == 0 || info.dli_fname == nullptr) {
        std::printf("log library: unknown\n");
        return 1;
    }
    std::printf("log library: %s\n", info.dli_fname);
    return 0;
}
