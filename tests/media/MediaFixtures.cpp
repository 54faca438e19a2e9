/*
 * Runs external commands and keeps generated media in one temporary directory, so that tests can
 * share it. The directory belongs to a function-local static: the first fixtureDir() call creates
 * it and normal process exit deletes it. makeFixture() completes an ffmpeg command line, passes it
 * to runCommand() and remembers the outcome by name. Call ffmpegAvailable() before making
 * fixtures, because it also checks that the directory could be created. The byte helpers load,
 * store and generate file contents, and embedInPadding() combines them to place a media file
 * between random bytes.
 */
#include "MediaFixtures.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

extern char** environ;

namespace android {
namespace media_test {

const char kNoFFmpegMessage[] =
        "the ffmpeg command is not installed (bash scripts/install-deps.sh installs it)";

namespace {

// Removes the directory when the test process ends.
struct TempDir {
    std::string path;
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mc-media-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkdtemp() overwrites the X's in place, hence the writable, NUL-terminated copy. On
        // failure the path stays empty, which the destructor and ffmpegAvailable() both test for.
        if (mkdtemp(buf.data()) != nullptr) path = buf.data();
    }
    ~TempDir() {
        if (path.empty()) return;
        // FTW_DEPTH visits a directory's contents before the directory itself, since remove()
        // fails on one that is not empty. FTW_PHYS keeps the walk from following symbolic links
        // out of the tree.
        nftw(path.c_str(),
             [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
    }
};

TempDir& tempDir() {
    static TempDir dir;
    return dir;
}

}  // namespace

const std::string& fixtureDir() { return tempDir().path; }

bool runCommand(const std::vector<std::string>& argv, std::string* out) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (out != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    const std::string log = fixtureDir() + "/commands.log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out != nullptr) {
        // The parent must drop its write end before reading, or read() would wait forever for an
        // end of file. Reading to the end comes before waitpid(), because a child that filled the
        // pipe would block and not exit.
        close(pipeFds[1]);
        out->clear();
        if (spawned == 0) {
            char buf[65536];
            ssize_t n;
            while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0) out->append(buf, size_t(n));
            }
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    // A child killed by a signal counts as failed, just like one with a nonzero status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ffmpegAvailable() {
    static const bool available = !fixtureDir().empty() && runCommand({"ffmpeg", "-version"}) &&
                                  runCommand({"ffprobe", "-version"});
    return available;
}

std::string makeFixture(const std::string& name, const std::vector<std::string>& args) {
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string path = fixtureDir() + "/" + name;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    const std::string result = runCommand(argv) ? path : std::string();
    // A failure is remembered too, as an empty string, so a broken command is not run again for
    // the same name. The name alone is the key: a second call with other arguments gets the first
    // file.
    made[name] = result;
    return result;
}

std::string h264Mp4() {
    // Both generators are endless, so "-t 2" sets the length: 2 s at 25 fps gives 50 frames, with
    // keyframes at 0, 12, 24, 36 and 48.
    return makeFixture("h264.mp4",
                       {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264",
                        "-preset", "veryfast", "-g", "12", "-bf", "2", "-x264-params",
                        "scenecut=0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

std::string randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = char(rng() & 0xff);
    return bytes;
}

std::string embedInPadding(const std::string& path, const std::string& name, size_t before,
                           size_t after) {
    const std::string media = readFile(path);
    if (media.empty()) return std::string();
    const std::string out = fixtureDir() + "/" + name;
    // Different fixed seeds give the two sides different padding that is the same on every run.
    if (!writeFile(out, randomBytes(before, 1) + media + randomBytes(after, 2))) return std::string();
    return out;
}

}  // namespace media_test
}  // namespace android
