// A program outside the project, built against an installed mediacapture.
// It compiling shows the public and platform headers are installed and
// self-contained; it running shows the libraries load from the prefix and the
// interface descriptors are made at load time.

#include <binder/Parcel.h>
#include <media/IMediaCapture.h>
#include <utils/String8.h>

#include <cstdio>

int main() {
    const android::String8 descriptor(android::IMediaCapture::descriptor);
    std::printf("descriptor: %s\n", descriptor.c_str());
    return 0;
}
