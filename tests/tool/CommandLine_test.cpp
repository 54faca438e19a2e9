// The tool's argument parsing: every accepted form (options before and
// after FILE, "--opt=value", "--"), and every usage error ending in exit 2.
#include <gtest/gtest.h>

#include <sstream>

#include "CommandLine.h"

namespace android {
namespace tool {
namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> args = {"mediacapture"};
    std::istringstream in(line);
    std::string word;
    while (in >> word) args.push_back(word);
    return args;
}

struct Accepted {
    const char* line;
    Command command;
    const char* file;
    const char* output;
    int32_t at, from, to, maxSize;
    int64_t offset, length;
    bool json, fast;
    ServiceMode service;
    ClipContainer container;
};

TEST(CommandLineTest, AcceptsEachFormOfEveryCommand) {
    const ServiceMode A = ServiceMode::Auto;
    const ClipContainer M = ClipContainer::Mp4;
    const Accepted cases[] = {
            {"info a.mp4", Command::Info, "a.mp4", "", -1, -1, -1, 0, 0, -1, false, false, A, M},
            {"info a.mp4 --json", Command::Info, "a.mp4", "", -1, -1, -1, 0, 0, -1, true, false, A, M},
            {"info --json a.mp4", Command::Info, "a.mp4", "", -1, -1, -1, 0, 0, -1, true, false, A, M},
            {"info --offset 10 a.bin --length=20", Command::Info, "a.bin", "", -1, -1, -1, 0, 10, 20, false, false, A, M},
            {"info a.mp4 --service existing", Command::Info, "a.mp4", "", -1, -1, -1, 0, 0, -1, false, false,
             ServiceMode::Existing, M},
            {"info --service=embedded a.mp4", Command::Info, "a.mp4", "", -1, -1, -1, 0, 0, -1, false, false,
             ServiceMode::Embedded, M},
            {"info -- --json", Command::Info, "--json", "", -1, -1, -1, 0, 0, -1, false, false, A, M},
            {"info -", Command::Info, "-", "", -1, -1, -1, 0, 0, -1, false, false, A, M},
            {"frame a.mp4 --at 1500 -o f.png", Command::Frame, "a.mp4", "f.png", 1500, -1, -1, 0, 0, -1, false, false, A, M},
            {"frame --at=0 -of.PNG a.mp4", Command::Frame, "a.mp4", "f.PNG", 0, -1, -1, 0, 0, -1, false, false, A, M},
            {"frame --output f.png --fast --max-size 320 --at 5 a.mp4", Command::Frame, "a.mp4", "f.png", 5, -1, -1,
             320, 0, -1, false, true, A, M},
            {"frame a.mp4 --at 1 --at 2 -o f.png", Command::Frame, "a.mp4", "f.png", 2, -1, -1, 0, 0, -1, false, false,
             A, M},
            {"clip a.mp4 --from 0 --to 1 -o c.mp4", Command::Clip, "a.mp4", "c.mp4", -1, 0, 1, 0, 0, -1, false, false, A, M},
            {"clip --from 1000 --to 2000 -o c.mkv a.mp4", Command::Clip, "a.mp4", "c.mkv", -1, 1000, 2000, 0, 0, -1, false,
             false, A, ClipContainer::Matroska},
            {"clip -o c.WebM a.webm --to 2147483647 --from 3", Command::Clip, "a.webm", "c.WebM", -1, 3, 2147483647, 0, 0,
             -1, false, false, A, ClipContainer::WebM},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseCommandLine(split(c.line));
        ASSERT_EQ(r.action, ParseResult::Run) << r.text;
        const Options& o = r.options;
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(o.output, c.output);
        EXPECT_EQ(o.atMs, c.at);
        EXPECT_EQ(o.fromMs, c.from);
        EXPECT_EQ(o.toMs, c.to);
        EXPECT_EQ(o.maxSize, c.maxSize);
        EXPECT_EQ(o.offset, c.offset);
        EXPECT_EQ(o.length, c.length);
        EXPECT_EQ(o.json, c.json);
        EXPECT_EQ(o.fast, c.fast);
        EXPECT_EQ(o.service, c.service);
        if (o.command == Command::Clip) {
            EXPECT_EQ(o.container, c.container);
        }
    }
}

TEST(CommandLineTest, EveryUsageErrorIsReportedWithWhatIsWrong) {
    const struct {
        const char* line;
        const char* says;  // part of the message
    } cases[] = {
            {"", "missing command"},
            {"show a.mp4", "unknown command 'show'"},
            {"--json info a.mp4", "comes first"},
            {"info", "missing FILE"},
            {"info a.mp4 b.mp4", "more than one FILE"},
            {"info a.mp4 --bogus", "unknown option '--bogus'"},
            {"info a.mp4 --at 5", "--at does not apply to info"},
            {"info a.mp4 --json=yes", "--json takes no value"},
            {"info a.mp4 --offset", "--offset needs a value"},
            {"info a.mp4 --offset -1", "must not be negative"},
            {"info a.mp4 --offset 1k", "not a whole number of bytes"},
            {"info a.mp4 --offset 99999999999999999999", "99999999999999999999 bytes is too large"},
            {"info a.mp4 --length 18446744073709551616", "18446744073709551616 bytes is too large"},
            {"info a.mp4 --offset -99999999999999999999", "must not be negative"},
            {"info a.mp4 --offset 9999999999999999999x", "not a whole number of bytes"},
            {"info a.mp4 --length 0", "at least 1 byte"},
            {"info a.mp4 --service maybe", "not one of auto, existing, embedded"},
            {"frame a.mp4 -o f.png", "frame needs --at"},
            {"frame a.mp4 --at 5", "frame needs -o"},
            {"frame a.mp4 --at -5 -o f.png", "a time must not be negative"},
            {"frame a.mp4 --at 1.5 -o f.png", "not a whole number of milliseconds"},
            {"frame a.mp4 --at 2147483648 -o f.png", "2147483648 ms is too large"},
            {"frame a.mp4 --at 99999999999999999999 -o f.png", "99999999999999999999 ms is too large"},
            {"frame a.mp4 --at -99999999999999999999 -o f.png", "a time must not be negative"},
            {"frame a.mp4 --at 5 -o a.png -o b.png", "given twice ('a.png' and 'b.png')"},
            {"clip a.mp4 --from 0 --to 5 --output=a.mp4 -o a.mp4", "given twice"},
            {"frame a.mp4 --at 5 -o f.jpg", "must end in .png"},
            {"frame a.mp4 --at 5 -o f.png --max-size 16385", "from 0 to 16384"},
            {"frame a.mp4 --at 5 -o f.png --max-size -1", "from 0 to 16384"},
            {"frame a.mp4 --at 5 -o f.png --from 3", "--from does not apply to frame"},
            {"frame a.mp4 --at 5 -o", "--output needs a value"},
            {"frame a.mp4 --at 5 --output=", "the output name is empty"},
            {"clip a.mp4 --to 5 -o c.mp4", "clip needs --from"},
            {"clip a.mp4 --from 5 -o c.mp4", "clip needs --to"},
            {"clip a.mp4 --from 5 --to 5 -o c.mp4", "must be before --to"},
            {"clip a.mp4 --from 6 --to 5 -o c.mp4", "must be before --to"},
            {"clip a.mp4 --from -1 --to 5 -o c.mp4", "a time must not be negative"},
            {"clip a.mp4 --from 0 --to 5", "clip needs -o"},
            {"clip a.mp4 --from 0 --to 5 -o c.avi", "must end in .mp4, .mkv or .webm"},
            {"clip a.mp4 --from 0 --to 5 -o c.mp4 --json", "--json does not apply to clip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const ParseResult r = parseCommandLine(split(c.line));
        EXPECT_EQ(r.action, ParseResult::Usage);
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << "one line: " << r.text;
    }
    // An empty argument cannot be written in the table's lines.
    const ParseResult empty = parseCommandLine({"mediacapture", "info", ""});
    EXPECT_EQ(empty.action, ParseResult::Usage);
    EXPECT_NE(empty.text.find("the FILE name is empty"), std::string::npos) << empty.text;
}

TEST(CommandLineTest, HelpAndVersionWinOverEverythingElseBeforeTheEndOfOptions) {
    ParseResult r = parseCommandLine(split("frame --at -5 --help"));
    EXPECT_EQ(r.action, ParseResult::Help);
    EXPECT_NE(r.text.find("mediacapture frame FILE --at MS"), std::string::npos);
    EXPECT_NE(r.text.find("Examples:"), std::string::npos);

    r = parseCommandLine(split("-h"));
    EXPECT_EQ(r.action, ParseResult::Help);
    EXPECT_NE(r.text.find("Commands:"), std::string::npos);

    r = parseCommandLine(split("clip --version --bogus"));
    EXPECT_EQ(r.action, ParseResult::Version);
    EXPECT_EQ(r.text.rfind("mediacapture ", 0), 0u);

    // After "--" it is a file name.
    r = parseCommandLine(split("info -- --help"));
    EXPECT_EQ(r.action, ParseResult::Run);
    EXPECT_EQ(r.options.file, "--help");

    for (Command c : {Command::None, Command::Info, Command::Frame, Command::Clip}) {
        EXPECT_NE(helpText(c).find("Exit status:"), std::string::npos) << commandName(c);
    }
}

}  // namespace
}  // namespace tool
}  // namespace android
