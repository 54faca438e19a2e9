// The stderr side of the logger: the threadtime line format, the
// ANDROID_LOG_TAGS filter and fatal lines. The filter is read once per
// process, so each case runs this binary again as a child with its own
// environment and reads the child's stderr.
#include <log/log.h>
#include <log/log_capture.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Spawns a fresh copy of the running test binary for a single child case, collects what it writes
// to stderr and checks it line by line. A parent test calls runChild, which sets a marker variable
// and the filter, drains a pipe until the child ends and reaps it. The LogChild cases emit
// messages when they find the marker and skip otherwise, so an ordinary run passes over them. The
// parent then turns the text into ParsedLine records and compares them with a table or fixed
// positions. The final test stays in this process and looks at return values.
extern char** environ;

namespace android {
namespace {

constexpr char kChildMarker[] = "MC_LOG_TEST_CHILD";

bool inChild() {
    // Presence decides, not the value, so the "=1" that runChild appends is arbitrary.
    return getenv(kChildMarker) != nullptr;
}

// The status is the raw waitpid value and has to be read through WIFEXITED, WIFSIGNALED and their
// companions.
struct ChildResult {
    pid_t pid = -1;
    int status = 0;
    std::string err;
};

// Runs the child test LogChild.<name> with ANDROID_LOG_TAGS set to tags (unset
// when null) and returns its stderr.
ChildResult runChild(const char* name, const char* tags) {
    ChildResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // 17 is the length of "ANDROID_LOG_TAGS=". An inherited value is dropped so that a null
        // tags really means unset and a given one is not a second entry.
        if (strncmp(*e, "ANDROID_LOG_TAGS=", 17) == 0) continue;
        env.emplace_back(*e);
    }
    env.push_back(std::string(kChildMarker) + "=1");
    // An empty tags still adds the variable, set to nothing; a null one leaves it out. The case
    // table tests both.
    if (tags != nullptr) env.push_back(std::string("ANDROID_LOG_TAGS=") + tags);
    // The pointers are taken after the last push_back: growing env could move its strings and
    // leave earlier pointers dangling. env must stay unchanged until the spawn.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    std::string filter = std::string("--gtest_filter=LogChild.") + name;
    // argv takes pointers to non-const char, hence a local array instead of a literal. The path is
    // resolved before the new image is loaded, so it still names this binary.
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, &filter[0], nullptr};

    int pipeFds[2];
    // With O_CLOEXEC both original pipe ends close in the child at exec. Its stderr, made by dup2
    // without that flag, is then the one write end it holds.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // The gtest report of the child goes to stdout, and discarding it keeps it out of the parent's
    // own report.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns the error number instead of setting errno, which is why the message
    // below uses the returned value.
    const int spawnError = posix_spawn(&result.pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its write end before reading; while it stayed open, read would
    // never report end of file and the loop would hang.
    close(pipeFds[1]);
    if (spawnError != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "posix_spawn: " << strerror(spawnError);
        return result;
    }
    char buffer[4096];
    // The pipe is drained before waitpid, since a child that filled it would block in write while
    // the parent waited for its exit. An interrupted read is repeated; another error ends the loop
    // with what has arrived.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        if (n > 0) {
            result.err.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeFds[0]);
    while (waitpid(result.pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// A final newline adds no empty line: "a\nb\n" gives "a" and "b". Empty lines in between are kept,
// and parseLine then refuses them.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The contents count only when parseLine returned true; after a refusal some fields may be filled
// and the numbers unset.
struct ParsedLine {
    int pid;
    int tid;
    char priority;
    std::string tag;
    std::string message;
    std::string pidField;  // as printed, with its padding
    std::string tidField;
};

// Compares ranges directly because the library's isdigit is undefined for negative char values,
// which bytes outside ASCII can have.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "MM-DD HH:MM:SS.mmm PID TID P TAG: message", PID and TID padded on the left.
bool parseLine(const std::string& line, ParsedLine* out) {
    // In this pattern 'd' stands for one digit and other characters for themselves, the closing
    // space included. It is 19 characters long.
    static const char kStamp[] = "dd-dd dd:dd:dd.ddd ";
    const size_t stampLength = sizeof(kStamp) - 1;
    if (line.size() < stampLength) return false;
    for (size_t i = 0; i < stampLength; ++i) {
        if (kStamp[i] == 'd' ? !isDigit(line[i]) : line[i] != kStamp[i]) return false;
    }
    // stoi cannot throw here, as the pattern check has already proved that these positions hold
    // two digits each.
    const int month = std::stoi(line.substr(0, 2)), day = std::stoi(line.substr(3, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // Seconds may reach 60, which admits a leap second.
    if (std::stoi(line.substr(6, 2)) > 23 || std::stoi(line.substr(9, 2)) > 59 ||
        std::stoi(line.substr(12, 2)) > 60) {
        return false;
    }
    size_t pos = stampLength;
    // A number padded with spaces on the left, followed by one space.
    auto field = [&](std::string* text) {
        // The text starts before the padding so that the caller can check the width. For "  123
        // 456 " the first call yields "  123" and leaves pos on the 4.
        const size_t start = pos;
        while (pos < line.size() && line[pos] == ' ') ++pos;
        const size_t digits = pos;
        while (pos < line.size() && isDigit(line[pos])) ++pos;
        // Refuses a field without digits (pos has not moved past digits), one that ends the line
        // and one followed by something other than a space.
        if (pos == digits || pos >= line.size() || line[pos] != ' ') return false;
        *text = line.substr(start, pos - start);
        // Steps over exactly one separator; further spaces belong to the padding of the next
        // field.
        ++pos;
        return true;
    };
    if (!field(&out->pidField) || !field(&out->tidField)) return false;
    // The length test comes first because both line[pos] and line[pos + 1] are read after it.
    if (pos + 2 > line.size() || strchr("VDIWEF", line[pos]) == nullptr || line[pos + 1] != ' ') {
        return false;
    }
    out->priority = line[pos];
    pos += 2;
    // The first colon followed by a space ends the tag, so "Media:Capture" would stay whole and a
    // message may contain ": " itself. With an empty tag the match is at pos and the tag comes out
    // empty.
    const size_t colon = line.find(": ", pos);
    if (colon == std::string::npos) return false;
    out->tag = line.substr(pos, colon - pos);
    out->message = line.substr(colon + 2);
    // stoi skips the leading spaces, so the padded text converts as it is.
    out->pid = std::stoi(out->pidField);
    out->tid = std::stoi(out->tidField);
    return true;
}

// Parses every line of text, failing the test on one that does not match.
std::vector<ParsedLine> parseLines(const std::string& text) {
    std::vector<ParsedLine> parsed;
    for (const std::string& line : splitLines(text)) {
        ParsedLine entry;
        if (!parseLine(line, &entry)) {
            // A non-fatal failure: the bad line is reported and left out, and the remaining ones
            // are still parsed.
            ADD_FAILURE() << "not a threadtime line: '" << line << "'";
            continue;
        }
        parsed.push_back(entry);
    }
    return parsed;
}

// Pads to five columns without cutting: 123 becomes "  123", while 1234567 keeps its seven digits.
std::string rightAligned(int value) {
    char field[32];
    snprintf(field, sizeof(field), "%5d", value);
    return field;
}

const char* const kFilterTags[] = {"MediaCapture", "Other"};
// Ordered from lowest to highest priority. The child indexes it by distance from
// ANDROID_LOG_VERBOSE and the parent walks it from a minimum upwards, so the order must follow the
// priority constants.
const char kLetters[] = "VDIWEF";

// ---- Child side: does nothing unless started by runChild. ----

TEST(LogChild, EmitAllPriorities) {
    if (!inChild()) GTEST_SKIP() << "runs as a child of the LogTags tests";
    for (const char* tag : kFilterTags) {
        // Twelve messages, six for each tag, such as "Other at W". The loop includes FATAL, and
        // the parent expects exit code 0, so printing at that priority must not abort.
        for (int prio = ANDROID_LOG_VERBOSE; prio <= ANDROID_LOG_FATAL; ++prio) {
            __android_log_print(prio, tag, "%s at %c", tag, kLetters[prio - ANDROID_LOG_VERBOSE]);
        }
    }
}

TEST(LogChild, EmitFormatted) {
    if (!inChild()) GTEST_SKIP() << "runs as a child of the LogFormat tests";
    __android_log_print(ANDROID_LOG_INFO, "MediaCapture", "main tid=%ld", syscall(SYS_gettid));
    // The join before the next message fixes the worker's line as the second one; the parent looks
    // lines up by index.
    std::thread([] {
        __android_log_print(ANDROID_LOG_WARN, "MediaCapture", "worker tid=%ld", syscall(SYS_gettid));
    }).join();
    // The parent expects two lines from this, so the trailing newline must not produce a third,
    // empty one.
    __android_log_write(ANDROID_LOG_ERROR, "Multi", "first\nsecond\n");
    __android_log_write(ANDROID_LOG_DEBUG, nullptr, "null tag");
    __android_log_write(ANDROID_LOG_VERBOSE, "Long", std::string(10000, 'x').c_str());
}

TEST(LogChild, FatalIf) {
    if (!inChild()) GTEST_SKIP() << "runs as a child of the LogFatal tests";
    // A false condition must neither log nor abort; otherwise the parent would find this text
    // instead of "fatal 42".
    LOG_ALWAYS_FATAL_IF(1 + 1 == 3, "not this one");
    LOG_ALWAYS_FATAL_IF(1 + 1 == 2, "fatal %d", 42);
}

// ---- Parent side. ----

TEST(LogTags, FilterFromEnvironment) {
    // The lowest priority expected on stderr for MediaCapture and Other;
    // 'S' when nothing is.
    struct Case {
        const char* tags;  // null: unset
        char mediaCapture;
        char other;
    };
    // The rows show that a tag's own entry beats "*" in either order, that the later of two
    // entries for one tag wins, and that the priority letter may be in either case. "*:e
    // MediaCapture:d" gives D for MediaCapture and E for Other.
    const Case cases[] = {
            {nullptr, 'W', 'W'},
            {"", 'W', 'W'},
            {"*:v", 'V', 'V'},
            {"MediaCapture:v *:w", 'V', 'W'},
            {"*:s", 'S', 'S'},
            {"MediaCapture:s", 'S', 'W'},
            {"*:e MediaCapture:d", 'D', 'E'},
            {" \tMediaCapture:i \t *:f\n", 'I', 'F'},
            {"MediaCapture:D", 'D', 'W'},
            {"MediaCapture:v MediaCapture:e", 'E', 'W'},
            {"mediacapture:v", 'W', 'W'},          // tags are case-sensitive
            {"MediaCapture:x *:v", 'V', 'V'},      // unknown letter ignored
            {"MediaCapture *:e", 'E', 'E'},        // no priority
            {":v *:e", 'E', 'E'},                  // no tag
            {"MediaCapture:vv Other:", 'W', 'W'},  // not one letter
            {"Media:Capture:v", 'W', 'W'},         // another tag, "Media:Capture"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags != nullptr ? std::string("ANDROID_LOG_TAGS='") + c.tags + "'"
                                       : std::string("ANDROID_LOG_TAGS unset"));
        const ChildResult child = runChild("EmitAllPriorities", c.tags);
        ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;

        std::set<std::pair<std::string, char>> expected;
        const std::pair<const char*, char> mins[] = {{"MediaCapture", c.mediaCapture},
                                                     {"Other", c.other}};
        for (const auto& min : mins) {
            // 'S' is not in kLetters, so strchr would return null for it and the loop below would
            // dereference that.
            if (min.second == 'S') continue;
            // Adds the minimum and what lies above it: 'W' yields W, E and F.
            for (const char* p = strchr(kLetters, min.second); *p != '\0'; ++p) {
                expected.insert({min.first, *p});
            }
        }
        std::set<std::pair<std::string, char>> seen;
        for (const ParsedLine& line : parseLines(child.err)) {
            // The child put tag and letter into the message too, so a prefix that disagrees with
            // the call is caught here.
            EXPECT_EQ(line.tag + " at " + line.priority, line.message);
            seen.insert({line.tag, line.priority});
        }
        EXPECT_EQ(expected, seen) << child.err;
    }
}

TEST(LogFormat, ThreadtimeLines) {
    const ChildResult child = runChild("EmitFormatted", "*:v");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.err;
    const std::vector<ParsedLine> lines = parseLines(child.err);
    // One line each from the main thread and the worker, two from "Multi", one without a tag and
    // one from "Long".
    ASSERT_EQ(6u, lines.size()) << child.err;

    for (const ParsedLine& line : lines) {
        EXPECT_EQ(child.pid, line.pid);
        EXPECT_EQ(rightAligned(line.pid), line.pidField);
        EXPECT_EQ(rightAligned(line.tid), line.tidField);
    }
    EXPECT_EQ('I', lines[0].priority);
    EXPECT_EQ("MediaCapture", lines[0].tag);
    // On Linux the main thread's id equals the process id, so the pid from posix_spawn predicts
    // it.
    EXPECT_EQ("main tid=" + std::to_string(child.pid), lines[0].message);
    EXPECT_EQ(child.pid, lines[0].tid);

    EXPECT_EQ('W', lines[1].priority);
    EXPECT_EQ("worker tid=" + std::to_string(lines[1].tid), lines[1].message);
    EXPECT_NE(child.pid, lines[1].tid);

    // A multi-line message: one prefixed line per line, the same prefix.
    EXPECT_EQ("first", lines[2].message);
    EXPECT_EQ("second", lines[3].message);
    EXPECT_EQ('E', lines[3].priority);
    EXPECT_EQ("Multi", lines[3].tag);
    const std::vector<std::string> raw = splitLines(child.err);
    // The colons of the time are not followed by a space, so find stops at the end of the tag.
    // Both lines must therefore share even their milliseconds.
    EXPECT_EQ(raw[2].substr(0, raw[2].find(": ")), raw[3].substr(0, raw[3].find(": ")));

    EXPECT_EQ('D', lines[4].priority);
    EXPECT_EQ("", lines[4].tag);
    EXPECT_EQ("null tag", lines[4].message);

    EXPECT_EQ("Long", lines[5].tag);
    // The child sent 10000 characters; the line must be cut to exactly 4068.
    EXPECT_EQ(std::string(4068, 'x'), lines[5].message);
}

TEST(LogFatal, FatalIfLogsWhateverTheFilterAndAborts) {
    // The filter silences both tags in the table above, yet the fatal line has to come through.
    const ChildResult child = runChild("FatalIf", "*:s");
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
    EXPECT_EQ(SIGABRT, WTERMSIG(child.status));
    const std::vector<ParsedLine> lines = parseLines(child.err);
    // Exactly one line also proves that the false condition printed nothing.
    ASSERT_EQ(1u, lines.size()) << child.err;
    EXPECT_EQ('F', lines[0].priority);
    EXPECT_EQ("fatal 42", lines[0].message);
}

// ---- In process: return values for bad input. ----

TEST(LogWrite, BadInputIsRejectedWithoutCrashing) {
    LogCapture capture("LogWriteTest");
    struct Case {
        const char* name;
        int prio;
        const char* text;
    };
    const Case rejected[] = {
            {"unknown", ANDROID_LOG_UNKNOWN, "x"}, {"default", ANDROID_LOG_DEFAULT, "x"},
            {"silent", ANDROID_LOG_SILENT, "x"},   {"negative", -1, "x"},
            {"too large", 99, "x"},                {"null text", ANDROID_LOG_ERROR, nullptr},
    };
    for (const Case& c : rejected) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-EINVAL, __android_log_write(c.prio, "LogWriteTest", c.text));
        // Passing null for %s is undefined, so the null row is tried with the plain write alone.
        if (c.text != nullptr) {
            EXPECT_EQ(-EINVAL, __android_log_print(c.prio, "LogWriteTest", "%s", c.text));
        }
    }
    // Through a pointer, which hides the null format from the compiler.
    int (*print)(int, const char*, const char*, ...) = __android_log_print;
    EXPECT_EQ(-EINVAL, print(ANDROID_LOG_ERROR, "LogWriteTest", nullptr));
    // A refused call must leave no trace in the capture either, besides returning -EINVAL.
    EXPECT_TRUE(capture.lines().empty());

    // A capture made with a null tag has to receive the message written with a null tag.
    LogCapture untagged(nullptr);
    EXPECT_GE(__android_log_write(ANDROID_LOG_VERBOSE, nullptr, "untagged"), 0);
    EXPECT_EQ(std::vector<std::string>({"untagged"}), untagged.messages());
}

}  // namespace
}  // namespace android
