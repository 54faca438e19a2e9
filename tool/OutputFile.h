// OutputFile: the file a command writes, opened so that a failed run
// leaves neither a half-written file nor a destroyed one behind it.
//
// open() creates the file (mode 0644 less the umask) or opens an existing
// regular one without truncating it; an existing file keeps its contents
// until beginWrite(), which is called only once there is something to
// write. Until commit(), the file is removed again on failure (discard(),
// or the destructor) when this run created it or has truncated it, and only
// if the name still refers to this very file.
//
// Owned by the command that writes it; discard() may also be called from
// the tool's signal thread (it takes the lock the other operations take).
#ifndef MEDIACAPTURE_TOOL_OUTPUT_FILE_H
#define MEDIACAPTURE_TOOL_OUTPUT_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "UniqueFd.h"

namespace android {
namespace tool {

class OutputFile {
public:
    // Opens `path` for writing. `source` (may be null): the stat of the
    // input, which the output must not be. Null with *error set to a
    // one-line reason: a directory, not a regular file, the source itself,
    // not writable, or the open's own error.
    static std::unique_ptr<OutputFile> open(const std::string& path, const struct stat* source,
                                            std::string* error);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The descriptor, still owned by this object (the service gets a
    // duplicate when it is passed on).
    int fd() const { return mFd.get(); }
    const std::string& path() const { return mPath; }

    // Empties the file and rewinds it: from here on it holds this run's
    // output. False with *error on failure.
    bool beginWrite(std::string* error);
    // Writes all of `data` at the current position. False with *error.
    bool writeAll(const void* data, size_t size, std::string* error);
    // The file's size now, or -1.
    long long size() const;
    // Keeps the file: closes it, reporting a failed close. After this the
    // file is never removed.
    bool commit(std::string* error);
    // Removes the file if this run created or truncated it (see above).
    // The descriptor is closed only when the object goes.
    void discard();

private:
    OutputFile(std::string path, UniqueFd fd, bool created, dev_t dev, ino_t ino);

    const std::string mPath;
    std::mutex mLock;
    UniqueFd mFd;
    bool mOurs;  // created by this run, or truncated by it
    bool mDone = false;  // committed or discarded
    const dev_t mDev;
    const ino_t mIno;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_OUTPUT_FILE_H
