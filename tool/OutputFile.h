// OutputFile: the file a command writes, made so that a failed run leaves
// neither a half-written file nor a destroyed one behind it.
//
// open() checks the name (not a directory, a regular file if it exists, not
// the source itself, writable) and creates a temporary file beside it, in
// the same directory so that rename() can put it in place. Everything is
// written to the temporary; commit() renames it over the name, so the name
// holds either the old file, untouched, or the complete new one, and other
// names of the old file (hard links) keep the old contents. On failure
// (discard(), or the destructor) only the temporary is removed.
//
// A new file gets mode 0644 less the umask; a file that is replaced keeps
// its permission bits, and its owner and group where this user may set them.
// A name that is a symbolic link has the file it points to replaced.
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
    // Prepares to write `path`. `source` (may be null): the stat of the
    // input, which the output must not be. Null with *error set to a
    // one-line reason: a directory, not a regular file, the source itself,
    // not writable, or the failing call's own error.
    static std::unique_ptr<OutputFile> open(const std::string& path, const struct stat* source,
                                            std::string* error);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary's descriptor, still owned by this object (the service
    // gets a duplicate when it is passed on).
    int fd() const { return mFd.get(); }
    const std::string& path() const { return mPath; }
    // The temporary's name (for tests and messages).
    const std::string& temporaryPath() const { return mTemp; }

    // Empties the temporary and rewinds it. False with *error on failure.
    bool beginWrite(std::string* error);
    // Writes all of `data` at the current position. False with *error.
    bool writeAll(const void* data, size_t size, std::string* error);
    // The temporary's size now, or -1.
    long long size() const;
    // Closes the temporary, reporting a failed close, and renames it over
    // the name. On failure the temporary is removed and the old file stays.
    bool commit(std::string* error);
    // Removes the temporary. The descriptor is closed only when the object
    // goes.
    void discard();

private:
    OutputFile(std::string path, std::string target, std::string temp, UniqueFd fd, dev_t dev, ino_t ino);
    void removeTemporary_l();

    const std::string mPath;    // as the user named it
    const std::string mTarget;  // what rename() replaces (a link's target)
    const std::string mTemp;
    std::mutex mLock;
    UniqueFd mFd;
    bool mDone = false;  // committed or discarded
    const dev_t mDev;    // the temporary's identity
    const ino_t mIno;
};

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_OUTPUT_FILE_H
