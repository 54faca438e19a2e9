/*
 * Starts programs as child processes, collects how they ended and what they printed, and offers
 * small file helpers for the scratch space they write in. A child is forked with stdout and stderr
 * sent to numbered files, polled until it ends or its time is up, and its files are then read back
 * into a result. A process-wide set holds the pids started here and not yet reaped, so the code
 * that collects a child's status also takes its pid out of that set. Scratch directories are
 * deleted as trees by their owner's destructor, or at exit for the one shared by the program.
 */
#include "Process.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

std::atomic<unsigned> gChildCount{0};

// A pid may be reused by the kernel once its process has been reaped, so an entry must go at the
// same time as the waitpid that collects it.
std::set<pid_t>& ownChildren() {
    static std::set<pid_t> pids;
    return pids;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// FTW_DEPTH visits a directory after its contents, since remove() fails on one that is not empty.
// FTW_PHYS keeps the walk from following symbolic links, so a link is removed and its target left
// alone.
void removeTree(const std::string& path) {
    if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Inherited entries that are unset or overridden are dropped first, then the new ones are
// appended. With A=1 inherited and A=2 in options.env, the child sees only A=2; a name in both
// lists ends up set.
std::vector<std::string> buildEnvironment(const SpawnOptions& options) {
    std::vector<std::string> env;
    auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        for (const std::string& u : options.unset) {
            if (u == name) return true;
        }
        for (const std::string& e : options.env) {
            if (e.substr(0, e.find('=')) == name) return true;
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; e++) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    for (const std::string& e : options.env) env.push_back(e);
    return env;
}

// The result points into the given strings, so they must outlive it and stay unchanged. The
// closing null is the end marker that exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

void writeAll(int fd, const char* text) {
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

}  // namespace

std::string RunResult::describe() const {
    std::ostringstream s;
    if (timedOut) {
        s << "timed out";
    } else if (signal != 0) {
        s << "killed by signal " << signal;
    } else {
        s << "exit " << exitCode;
    }
    std::vector<std::string> lines = splitLines(err);
    const size_t from = lines.size() > 12 ? lines.size() - 12 : 0;
    if (!lines.empty()) s << "; stderr:";
    for (size_t i = from; i < lines.size(); i++) s << "\n    " << lines[i];
    return s.str();
}

Child::~Child() {
    if (mPid > 0 && !mReaped) {
        kill(mPid, SIGKILL);
        int status = 0;
        waitpid(mPid, &status, 0);
        ownChildren().erase(mPid);
    }
}

// The member initialisers run first, so the assignment finds mPid at -1 and has no earlier child
// to kill.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            int status = 0;
            waitpid(mPid, &status, 0);
            ownChildren().erase(mPid);
        }
        mPid = other.mPid;
        mReaped = other.mReaped;
        mStatus = other.mStatus;
        mOutPath = std::move(other.mOutPath);
        mErrPath = std::move(other.mErrPath);
        // Ownership has moved: with no pid left, the source's destructor will not kill the child.
        other.mPid = -1;
        other.mReaped = false;
    }
    return *this;
}

Child Child::spawn(const std::vector<std::string>& argv, const std::string& scratchDir,
                   const SpawnOptions& options) {
    Child child;
    const unsigned n = gChildCount++;
    child.mOutPath = scratchDir + "/child" + std::to_string(n) + ".out";
    child.mErrPath = scratchDir + "/child" + std::to_string(n) + ".err";

    // Everything the child needs is made before fork: between fork and exec
    // it makes system calls only.
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<std::string> env = buildEnvironment(options);
    std::vector<char*> envp = pointers(env);
    const std::string failure = "spawn: cannot run " + argv.at(0) + "\n";

    // The close-on-exec flag keeps these descriptors out of the new program; the copies dup2 makes
    // on 0, 1 and 2 do not carry it and stay open.
    const int out = open(child.mOutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(child.mErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) throw std::runtime_error("spawn: cannot open output files");

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("spawn: fork failed");
    if (pid == 0) {
        // A child never outlives the test that made it, however the test
        // ends; the check closes the race with a parent that died first.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A child is its own process group, so a Ctrl-C test reaches only it.
        setpgid(0, 0);
        // Runs after the redirection, so anything the hook writes to descriptor 2 lands in the
        // child's stderr file.
        if (options.beforeExec != nullptr && options.beforeExec(options.cookie) != 0) _exit(125);
        // The name is looked up on this process's PATH, not the one in envp. The call returns only
        // on failure.
        execvpe(argp[0], argp.data(), envp.data());
        writeAll(2, failure.c_str());
        _exit(127);
    }
    close(out);
    close(err);
    close(in);
    child.mPid = pid;
    ownChildren().insert(pid);
    return child;
}

bool isOwnChild(pid_t pid) { return ownChildren().count(pid) != 0; }

// Call only after waitpid has returned this child's status. From then on mReaped stops signal()
// and the destructor from using a pid that may belong to another process.
void Child::reap(int status) {
    ownChildren().erase(mPid);
    mReaped = true;
    mStatus = status;
}

bool Child::running() {
    if (mPid <= 0 || mReaped) return false;
    int status = 0;
    // WNOHANG makes this return 0 at once while the child is still running.
    const pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        reap(status);
        return false;
    }
    return true;
}

void Child::signal(int sig) {
    if (mPid > 0 && !mReaped) kill(mPid, sig);
}

// Polls with pauses that double from 200 microseconds up to 6.4 ms, so short runs return quickly
// and long ones cost little. The child is checked before the deadline, so one that has already
// ended is not reported as timed out even with a limit of 0.
RunResult Child::wait(int timeoutMs) {
    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto pause = std::chrono::microseconds(200);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(mPid, SIGKILL);
            int status = 0;
            waitpid(mPid, &status, 0);
            reap(status);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(5)) pause *= 2;
    }
    if (WIFEXITED(mStatus)) {
        result.exitCode = WEXITSTATUS(mStatus);
    } else if (WIFSIGNALED(mStatus)) {
        result.signal = WTERMSIG(mStatus);
    }
    result.out = readFile(mOutPath);
    result.err = readFile(mErrPath);
    return result;
}

std::string Child::errSoFar() const { return readFile(mErrPath); }

RunResult run(const std::vector<std::string>& argv, const std::string& scratchDir,
              const SpawnOptions& options, int timeoutMs) {
    Child child = Child::spawn(argv, scratchDir, options);
    return child.wait(timeoutMs);
}

ScratchDir::ScratchDir(const std::string& prefix) {
    const char* tmp = getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, so pattern then holds the
    // real path.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
    mPath = pattern;
}

ScratchDir::~ScratchDir() {
    // The variable only has to exist, even with an empty value, for the directory to be kept.
    if (getenv("MC_E2E_KEEP") == nullptr) removeTree(mPath);
}

const std::string& programScratch() {
    static ScratchDir* dir = new ScratchDir("mc-e2e");
    // The initialiser of a static runs once, so the exit handler is registered a single time
    // however often the path is asked for.
    static bool registered = [] {
        atexit([] { delete dir; });
        return true;
    }();
    (void)registered;
    return dir->path();
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

long long fileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return (long long)st.st_size;
}

bool onPath(const std::string& name) {
    const char* path = getenv("PATH");
    if (path == nullptr) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\r\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace e2e
