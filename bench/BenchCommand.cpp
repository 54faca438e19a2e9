/*
 * Spawns a child with a merged environment, blocks until it is reaped and turns the outcome into
 * one number or an error text. In timeCommand(), nowMs() brackets the run and the log is read back
 * only after a bad exit. median() condenses figures the caller has collected.
 */
#include "BenchCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace mediabench {

namespace {

// Inherited entries whose name is also in `extra` are dropped: with PATH=/x the old PATH goes but
// PATHS stays. Duplicates within `extra` are all kept.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    // A 1000-byte log gives its bytes 400 to 999; a file that cannot be opened gives an empty
    // string.
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

double nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double timeCommand(const Command& c, const std::string& logPath, std::string* why) {
    std::vector<std::string> args = c.argv;
    std::vector<std::string> env = environmentWith(c.env);
    std::vector<char*> argp, envp;
    // These pointers reach into args and env, so neither may change until the spawn returns.
    for (std::string& a : args) argp.push_back(&a[0]);
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams share one open file and its offset, so they do not overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    pid_t pid = -1;
    const double start = nowMs();
    const int err = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message uses err and not errno.
    if (err != 0) {
        *why = "cannot run " + c.argv[0] + ": " + strerror(err);
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double elapsed = nowMs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ostringstream s;
        s << c.argv[0] << " ";
        if (WIFEXITED(status)) {
            s << "exited " << WEXITSTATUS(status);
        } else {
            s << "was killed by signal " << WTERMSIG(status);
        }
        s << ": " << tail(logPath);
        *why = s.str();
        return -1;
    }
    return elapsed;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For 1, 2, 4, 9 the middle pair is 2 and 4, giving 3.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace mediabench
