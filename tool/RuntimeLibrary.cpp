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

bool RuntimeLibrary::load(const std::function<void(RuntimeLibrary&)>& take, std::string* error) {
    std::call_once(mLoadOnce, [&] {
        if (!open(&mLoadError)) return;
        take(*this);
        if (!mMissing.empty()) {
            mLoadError = std::string(mSoname) + " lacks " + mMissing;
            return;
        }
        mLoaded = true;
    });
    if (!mLoaded && error != nullptr) *error = mLoadError;
    return mLoaded;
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
