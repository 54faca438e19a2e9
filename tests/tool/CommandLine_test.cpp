// The tool's argument parsing: every accepted form (options before and
// after FILE, "--opt=value", "--"), and every usage error ending in exit 2.
#include <gtest/gtest.h>

#include <sstream>

#include "CommandLine.h"

namespace android {
namespace tool {
namespace {

// Builds the argument vector the way main would receive it, with the program name in slot 0. Words
// are cut at whitespace, so a table line cannot hold an empty argument or one with a space inside.
// An empty line gives just the program name, which is how the "missing command" case is made.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> args = {"mediacapture"};
    std::istringstream in(line);
    std::string word;
    while (in >> word) args.push_back(word);
    return args;
}

// Rows fill this struct by position, so the field order is tied to the table below. Swapping two
// neighbours of the same type, such as from and to, would still compile and compare the wrong
// options.
struct Accepted {
    const char* line;
    Command command;
    const char* file;
    const char* output;
    // In at, from and to, -1 stands for an option that was not given. For from and to it is
    // compared directly with the parsed value, so it is also the parser's own default; at is
    // turned into a list first. An absent maxSize is 0.
    int32_t at, from, to, maxSize;
    // Without the options, offset is expected to be 0 and length -1, so a length of -1 means that
    // none was given.
    int64_t offset, length;
    bool json, fast;
    ServiceMode service;
    // Compared for clip rows only; in info and frame rows it is a filler value.
    ClipContainer container;
};

TEST(CommandLineTest, AcceptsEachFormOfEveryCommand) {
    // A is also the expected result when --service is absent, so the rows that use it check the
    // default.
    const ServiceMode A = ServiceMode::Auto;
    const ClipContainer M = ClipContainer::Mp4;
    // Besides the order of options, the rows pin some finer rules: a second --at replaces the
    // first (1 then 2 gives 2), a value may be joined to -o, extensions match in any letter case,
    // and a lone "-" is taken as FILE. After "--", the word --json is a file name and the json
    // flag stays false.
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
        // The rows share the same assertions, so the line number of a failure does not tell which
        // row broke; the trace adds its command line.
        SCOPED_TRACE(c.line);
        const ParseResult r = parseCommandLine(split(c.line));
        // Stops the whole test at the first refused row, since its options would not be worth
        // comparing. The parser's message is printed to show why it was refused.
        ASSERT_EQ(r.action, ParseResult::Run) << r.text;
        const Options& o = r.options;
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.file, c.file);
        EXPECT_EQ(o.output, c.output);
        // The test is below zero, not below one, because 0 is a real time: the "--at=0" row
        // expects a list holding 0, while an info row with -1 expects an empty list.
        EXPECT_EQ(o.atTimes, c.at < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.at});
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
    // Number rows fix which complaint comes first: -99999999999999999999 is called negative and
    // 9999999999999999999x malformed, although both are also out of range. The limits are probed
    // just past the edge: 2147483648 is INT32_MAX plus one, and so is 596:31:23.648 in
    // milliseconds. 18446744073709551616 is 2 to the power 64, which would wrap to 0 in an
    // unsigned 64-bit sum.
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
            {"frame a.mp4 --at 5 -o f.gif", "must end in .png, .jpg or .jpeg"},
            {"frame a.mp4 --at 1:60 -o f.png", "the seconds must be from 00 to 59"},
            {"frame a.mp4 --at 1:60:00 -o f.png", "the minutes must be from 00 to 59"},
            {"frame a.mp4 --at 1.5s5 -o f.png", "'1.5s5' is not a time"},
            {"frame a.mp4 --at 1.2345s -o f.png", "whole milliseconds"},
            {"frame a.mp4 --at 1:2:3:4 -o f.png", "at most hours, minutes and seconds"},
            {"frame a.mp4 --at 596:31:23.648 -o f.png", "too large (the largest time is 2147483647 ms, 596:31:23.647)"},
            {"frame a.mp4 --at 2147484s -o f.png", "too large"},
            {"frame a.mp4 --at -1s -o f.png", "a time must not be negative"},
            {"frame a.mp4 --at 1.5ms -o f.png", "not a whole number of milliseconds"},
            {"frame a.mp4 --at 1,,2 -o f-%d.png", "an empty time in '1,,2'"},
            {"frame a.mp4 --at 1,2 -o f.png", "several frames need a name pattern"},
            {"frame a.mp4 --count 3 -o f.jpg", "such as -o 'still-%03d.jpg'"},
            {"frame a.mp4 --every 1s -o f.png", "several frames need a name pattern"},
            {"frame a.mp4 --at 1,2 -o f-%s.png", "has the conversion '%s'"},
            {"frame a.mp4 --at 1,2 -o f-%ld.png", "has the conversion '%l'"},
            {"frame a.mp4 --at 1,2 -o f-%d-%d.png", "has 2 conversions"},
            {"frame a.mp4 --at 1,2 -o f-%123d.png", "one integer conversion"},
            {"frame a.mp4 --at 1,2 -o f-%.png", "has the conversion '%.'"},
            {"frame a.mp4 --at 1 --every 5 -o f-%d.png", "without --every and --count"},
            {"frame a.mp4 --every 0 -o f-%d.png", "at least 1 ms"},
            {"frame a.mp4 --count 0 -o f-%d.png", "from 1 to 10000"},
            {"frame a.mp4 --at 5 -o f.jpg --quality 0", "from 1 to 100"},
            {"frame a.mp4 --at 5 -o f.jpg --quality 101", "from 1 to 100"},
            {"sheet a.mp4", "sheet needs -o"},
            {"sheet a.mp4 -o s.webp", "must end in .png, .jpg or .jpeg"},
            {"sheet a.mp4 -o s.png --grid 4", "is not COLUMNSxROWS"},
            {"sheet a.mp4 -o s.png --grid 0x4", "is not COLUMNSxROWS"},
            {"sheet a.mp4 -o s.png --grid 17x1", "each from 1 to 16"},
            {"sheet a.mp4 -o s.png --width 100", "from 160 to 16384"},
            {"sheet a.mp4 -o s.png --at 5", "--at does not apply to sheet"},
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
        // A non-fatal check, so one run reports every row that went wrong instead of stopping at
        // the first.
        EXPECT_EQ(r.action, ParseResult::Usage);
        // A substring match leaves the rest of the message free to change; rewording the quoted
        // part means changing the row too.
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << "one line: " << r.text;
    }
    // An empty argument cannot be written in the table's lines.
    const ParseResult empty = parseCommandLine({"mediacapture", "info", ""});
    EXPECT_EQ(empty.action, ParseResult::Usage);
    EXPECT_NE(empty.text.find("the FILE name is empty"), std::string::npos) << empty.text;
}

// Every time option reads the forms people write; a bare number stays
// milliseconds.
TEST(CommandLineTest, TimesAreReadAsPeopleWriteThem) {
    // Worked example: 1:02:03.25 is 3600000 + 120000 + 3000 + 250 = 3723250, so the fraction .25
    // counts as 250 ms, not 25. The leading field may pass 59, as 61:00 gives 3660000, whereas a
    // minutes field behind hours may not (1:60:00 is a usage error above).
    const struct {
        const char* text;
        int32_t ms;
    } cases[] = {
            {"0", 0},
            {"83500", 83500},
            {"+5", 5},
            {"83500ms", 83500},
            {"83.5s", 83500},
            {"83s", 83000},
            {"0.04s", 40},
            {"1.001s", 1001},
            {"1:23.5", 83500},
            {"1:23", 83000},
            {"0:00.040", 40},
            {"61:00", 3660000},
            {"1:02:03", 3723000},
            {"1:02:03.25", 3723250},
            {"596:31:23.647", 2147483647},
            {"2147483647", 2147483647},
            {"2147483647ms", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at a value no row expects, so a parser that returned true without storing a
        // result would fail the comparison below.
        int32_t ms = -1;
        std::string why;
        EXPECT_TRUE(parseTimeMs(c.text, &ms, &why)) << why;
        EXPECT_EQ(ms, c.ms);
        // And through each option that takes a time.
        for (const std::string& line : {std::string("frame a.mp4 -o f.png --at ") + c.text,
                                       std::string("clip a.mp4 -o c.mkv --from ") + c.text + " --to 2147483647ms"}) {
            const ParseResult r = parseCommandLine(split(line));
            // A --from at INT32_MAX equals the --to in this line, and no larger --to can be
            // written, so the clip form is skipped for those rows. The --at form still covers
            // them. Comparing rfind at position 0 with 0 is a prefix test.
            if (line.rfind("clip", 0) == 0 && c.ms == INT32_MAX) continue;  // --from not before --to
            ASSERT_EQ(r.action, ParseResult::Run) << line << ": " << r.text;
            // The two lines store the time in different options: frame in its list of times, clip
            // in fromMs.
            EXPECT_EQ(r.options.command == Command::Frame ? r.options.atTimes.at(0) : r.options.fromMs, c.ms);
        }
    }
    // These go straight to parseTimeMs because split would drop the empty string and cut "1 s" in
    // two. A fraction needs a unit or a colon form: 1.5 is refused while 83.5s and 1:23.5 are
    // read. Each side of a colon needs digits, and there are no minute or hour suffixes.
    for (const char* bad : {"", "s", "ms", "1.5", ":", "1:", ":30", "1::2", "1:.5", "1:2.", "1m", "1h", "1 s",
                            "0x10", "1e3", "1,5s", "1:00:00:00", "abc"}) {
        int32_t ms = -1;
        std::string why;
        EXPECT_FALSE(parseTimeMs(bad, &ms, &why)) << "'" << bad << "' read as " << ms;
        // A refusal must come with a reason, and the reason must fit on one line like the usage
        // errors.
        EXPECT_FALSE(why.empty()) << bad;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

TEST(CommandLineTest, FrameRunsSheetsAndImageFormats) {
    // One --at may carry a comma-separated list that mixes the time forms: 9000 is plain
    // milliseconds, 1s is 1000 and 0:05 is 5000. They are given out of order on purpose, as the
    // parsed list is expected in ascending order.
    ParseResult r = parseCommandLine(split("frame a.mp4 --at 9000,1s,0:05 -o s-%03d.jpeg --quality 75"));
    ASSERT_EQ(r.action, ParseResult::Run) << r.text;
    EXPECT_EQ(r.options.atTimes, (std::vector<int32_t>{1000, 5000, 9000}));  // walked forward
    EXPECT_TRUE(r.options.outputPattern);
    EXPECT_EQ(r.options.image, ImageFormat::Jpeg);
    EXPECT_EQ(r.options.quality, 75);

    r = parseCommandLine(split("frame a.mp4 --every 2.5s --count 4 -o x%d.png"));
    ASSERT_EQ(r.action, ParseResult::Run) << r.text;
    EXPECT_EQ(r.options.everyMs, 2500);
    EXPECT_EQ(r.options.count, 4);
    EXPECT_EQ(r.options.image, ImageFormat::Png);
    // The quality when --quality is not given; it is set even though the output here is PNG.
    EXPECT_EQ(r.options.quality, 90);

    // One frame may have a pattern, or a percent sign written as %%.
    r = parseCommandLine(split("frame a.mp4 --at 1 -o 100%%.PNG"));
    ASSERT_EQ(r.action, ParseResult::Run) << r.text;
    // The doubled percent sign is an escape and not a frame number, so the name does not count as
    // a pattern.
    EXPECT_FALSE(r.options.outputPattern);
    // Parsing keeps the name as typed, with both percent signs; outputName is what turns %% into a
    // single one, as the pattern test below shows.
    EXPECT_EQ(r.options.output, "100%%.PNG");

    // The grid is columns first, then rows, and the separator may be a capital X.
    r = parseCommandLine(split("sheet a.mp4 -o s.JPG --grid 6X3 --width 1920 --fast"));
    ASSERT_EQ(r.action, ParseResult::Run) << r.text;
    EXPECT_EQ(r.options.command, Command::Sheet);
    EXPECT_EQ(r.options.gridColumns, 6);
    EXPECT_EQ(r.options.gridRows, 3);
    EXPECT_EQ(r.options.sheetWidth, 1920);
    EXPECT_TRUE(r.options.fast);
    EXPECT_EQ(r.options.image, ImageFormat::Jpeg);

    r = parseCommandLine(split("sheet a.mp4 -o s.png"));
    ASSERT_EQ(r.action, ParseResult::Run) << r.text;
    // Without --grid and --width a sheet is 4 by 4 and 1280 wide.
    EXPECT_EQ(r.options.gridColumns, 4);
    EXPECT_EQ(r.options.gridRows, 4);
    EXPECT_EQ(r.options.sheetWidth, 1280);
}

TEST(CommandLineTest, OutputPatternsNumberTheFrames) {
    // A width without a leading zero pads with spaces, so %5d with 3 gives four spaces and the
    // digit. A name with no conversion is accepted too and comes back unchanged whatever the
    // number.
    const struct {
        const char* pattern;
        int64_t number;
        const char* name;
    } cases[] = {
            {"still-%03d.png", 7, "still-007.png"},
            {"still-%d.png", 12, "still-12.png"},
            {"%5d.jpg", 3, "    3.jpg"},
            {"100%%-%02d.png", 1, "100%-01.png"},
            {"%d", 10000, "10000"},
            {"plain.png", 4, "plain.png"},
    };
    for (const auto& c : cases) {
        bool pattern = false;
        std::string why;
        // The flag is passed only because the call takes it; this test checks the return value,
        // and the parser test above checks outputPattern.
        EXPECT_TRUE(checkOutputPattern(c.pattern, &pattern, &why)) << c.pattern << ": " << why;
        EXPECT_EQ(outputName(c.pattern, c.number), c.name);
    }
}

// Milliseconds are written with three digits every time here, and hours appear only once there are
// some. Minutes are padded to two digits only behind hours: 83500 gives 1:23.500, but 3723040
// gives 1:02:03.040.
TEST(CommandLineTest, ClockTextReadsAsATime) {
    EXPECT_EQ(clockText(0), "0:00.000");
    EXPECT_EQ(clockText(83500), "1:23.500");
    EXPECT_EQ(clockText(3723040), "1:02:03.040");
    EXPECT_EQ(clockText(INT32_MAX), "596:31:23.647");
}

TEST(CommandLineTest, HelpAndVersionWinOverEverythingElseBeforeTheEndOfOptions) {
    // This line has a negative time, no FILE and no output, each a usage error alone, yet help is
    // the result. The text is the help of the command named before the option.
    ParseResult r = parseCommandLine(split("frame --at -5 --help"));
    EXPECT_EQ(r.action, ParseResult::Help);
    EXPECT_NE(r.text.find("mediacapture frame FILE --at TIME"), std::string::npos);
    EXPECT_NE(r.text.find("Examples:"), std::string::npos);

    // With no command named, the general help with its list of commands is returned.
    r = parseCommandLine(split("-h"));
    EXPECT_EQ(r.action, ParseResult::Help);
    EXPECT_NE(r.text.find("Commands:"), std::string::npos);

    // The unknown option after --version is not reported, so version wins over errors on either
    // side of it.
    r = parseCommandLine(split("clip --version --bogus"));
    EXPECT_EQ(r.action, ParseResult::Version);
    EXPECT_EQ(r.text.rfind("mediacapture ", 0), 0u);

    // After "--" it is a file name.
    r = parseCommandLine(split("info -- --help"));
    EXPECT_EQ(r.action, ParseResult::Run);
    EXPECT_EQ(r.options.file, "--help");

    // Command::None stands for the general help. The commands are listed by hand, so a new one has
    // to be added here to be covered.
    for (Command c : {Command::None, Command::Info, Command::Frame, Command::Clip, Command::Sheet}) {
        EXPECT_NE(helpText(c).find("Exit status:"), std::string::npos) << commandName(c);
    }
    // Wherever a time is taken, the help says how to write one.
    for (Command c : {Command::None, Command::Frame, Command::Clip}) {
        EXPECT_NE(helpText(c).find("1:23.5"), std::string::npos) << commandName(c);
    }
}

}  // namespace
}  // namespace tool
}  // namespace android
