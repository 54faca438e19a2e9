#include "RuntimeLibrary.h"

#include <dlfcn.h>

namespace android {
namespace tool {

bool RuntimeLibrary::open(std::string* error) {
    if (!mTried) {
        mTried = true;
        mHandle = dlopen(mSoname, RTLD_NOW | RTLD_LOCAL);
        if (mHandle == nullptr) {
            const char* why = dlerror();
            mError = std::string("cannot load ") + mSoname + " (" + (why != nullptr ? why : "unknown error") +
                     "; install " + mPackage + ")";
        }
    }
    if (mHandle == nullptr && error != nullptr) *error = mError;
    return mHandle != nullptr;
}

void* RuntimeLibrary::symbol(const char* name) {
    void* fn = mHandle != nullptr ? dlsym(mHandle, name) : nullptr;
    if (fn == nullptr) {
        if (!mMissing.empty()) mMissing += ", ";
        mMissing += name;
    }
    return fn;
}

}  // namespace tool
}  // namespace android
