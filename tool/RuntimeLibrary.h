// RuntimeLibrary: a shared library opened when a command first needs it
// rather than when the tool starts, and the functions taken from it.
//
// The window system (SDL2 and the forty libraries it pulls in) and the font
// renderer cost every command a few milliseconds of loading, though only
// `play` and `sheet` use them: linked as usual they would be mapped and
// relocated before main() of `frame` or `info` runs. Each user keeps one
// RuntimeLibrary for the whole process (a function-local static), so the
// library stays loaded once opened and its functions stay valid.
//
// load() may be called on any thread; open() and take() are for the
// function load() runs (or for one thread alone).
#ifndef MEDIACAPTURE_TOOL_RUNTIME_LIBRARY_H
#define MEDIACAPTURE_TOOL_RUNTIME_LIBRARY_H

#include <functional>
#include <mutex>
#include <string>

namespace android {
namespace tool {

class RuntimeLibrary {
public:
    // `soname` as the dynamic loader looks it up, e.g. "libSDL2-2.0.so.0";
    // `package` names what installs it, for the error.
    RuntimeLibrary(const char* soname, const char* package) : mSoname(soname), mPackage(package) {}
    ~RuntimeLibrary() = default;  // never closed: its functions may still be called at exit
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Opens the library on the first call; false with *error (why, and
    // what to install) when it cannot be opened.
    bool open(std::string* error);

    // Once for the process (later calls only answer): opens the library and
    // lets `take` take its functions with take(). False with *error (may be
    // null) when the library or any of the functions is missing.
    bool load(const std::function<void(RuntimeLibrary&)>& take, std::string* error);

    // Sets *fn to the function `name`, or leaves it null and notes the name
    // in the error open-time checks report (see missing()).
    template <typename Fn>
    void take(Fn** fn, const char* name) {
        *fn = reinterpret_cast<Fn*>(symbol(name));
    }
    // The functions take() did not find, or empty; say so as an error.
    const std::string& missing() const { return mMissing; }

private:
    void* symbol(const char* name);

    const char* const mSoname;
    const char* const mPackage;
    void* mHandle = nullptr;
    bool mTried = false;
    std::string mError;
    std::string mMissing;
    std::once_flag mLoadOnce;
    bool mLoaded = false;
    std::string mLoadError;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_RUNTIME_LIBRARY_H
