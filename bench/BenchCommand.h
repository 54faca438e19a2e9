// Whole commands timed for media_bench: a program run to its end with its
// output sent to a log file, the wall time from spawn to exit, and the
// median of several runs. For the bench's main thread.
#ifndef MC_BENCH_BENCH_COMMAND_H
#define MC_BENCH_BENCH_COMMAND_H

#include <string>
#include <vector>

namespace mediabench {

struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "NAME=VALUE" over the bench's own environment
};

// Runs `c` to its end. The wall time in ms, or a negative value when it
// could not be run or did not exit 0 (*why then says how, with the end of
// its output from `logPath`).
double timeCommand(const Command& c, const std::string& logPath, std::string* why);

double median(std::vector<double> values);

// The monotonic clock in ms.
double nowMs();

}  // namespace mediabench

#endif  // MC_BENCH_BENCH_COMMAND_H
