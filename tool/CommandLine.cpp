// Parsing of the tool's arguments. Every check that needs no file and no
// service is made here, so that a bad command line costs nothing and always
// ends with exit 2.
#include "CommandLine.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <media/MediaCaptureTypes.h>

#include "PlayControls.h"

namespace android {
namespace tool {

namespace {

// An id ties a row of kOptions to its case in Parser::setOption. An id without a case there would
// be accepted and then dropped without a word, since setOption returns true after its switch.
enum OptionId {
    kJson, kAt, kEvery, kCount, kOutput, kMaxSize, kFast, kQuality, kGrid, kWidth, kFrom, kTo, kOffset, kLength,
    kService, kSize
};

// One bit per command, so that a row of kOptions can name several at once: --at carries 2 | 16 =
// 18. kAllBits is the sum 1 + 2 + 4 + 8 + 16 = 31 and has to grow with a new command.
enum CommandBit : unsigned { kInfoBit = 1, kFrameBit = 2, kClipBit = 4, kSheetBit = 8, kPlayBit = 16, kAllBits = 31 };

// More frames than this in one run is a slip of the finger (--every 1 on a
// film), not a request.
constexpr int32_t kMaxFrames = 10000;
// Bounds each side of --grid, so a sheet holds at most 16 x 16 = 256 pictures.
constexpr int32_t kMaxGridSide = 16;
// Both ends of this range are accepted by --width.
constexpr int32_t kMinSheetWidth = 160;
constexpr int32_t kMaxSheetWidth = 16384;

// What the parser must know of an option before it looks at the value: its spelling, whether a
// value follows, and which commands accept it.
struct OptionDef {
    OptionId id;
    const char* longName;
    const char* shortName;  // or null
    bool takesValue;
    unsigned commands;
};

// findOption walks this table from top to bottom and returns a pointer into it. A new option needs
// an id, a row here, a case in setOption and a line in the help text. --help and --version have no
// row because run() looks for them before it reads any option.
const OptionDef kOptions[] = {
        {kJson, "--json", nullptr, false, kInfoBit},
        {kAt, "--at", nullptr, true, kFrameBit | kPlayBit},
        {kEvery, "--every", nullptr, true, kFrameBit},
        {kCount, "--count", nullptr, true, kFrameBit},
        {kOutput, "--output", "-o", true, kFrameBit | kClipBit | kSheetBit | kPlayBit},
        {kMaxSize, "--max-size", nullptr, true, kFrameBit},
        {kFast, "--fast", nullptr, false, kFrameBit | kSheetBit},
        {kQuality, "--quality", nullptr, true, kFrameBit | kSheetBit},
        {kGrid, "--grid", nullptr, true, kSheetBit},
        {kWidth, "--width", nullptr, true, kSheetBit},
        {kFrom, "--from", nullptr, true, kClipBit},
        {kTo, "--to", nullptr, true, kClipBit},
        {kOffset, "--offset", nullptr, true, kAllBits},
        {kLength, "--length", nullptr, true, kAllBits},
        {kService, "--service", nullptr, true, kAllBits},
        {kSize, "--size", nullptr, true, kPlayBit},
};

// Gives the bit that run() tests against OptionDef::commands. None gives 0, which matches no row.
unsigned commandBit(Command command) {
    switch (command) {
        case Command::Info: return kInfoBit;
        case Command::Frame: return kFrameBit;
        case Command::Clip: return kClipBit;
        case Command::Sheet: return kSheetBit;
        case Command::Play: return kPlayBit;
        case Command::None: break;
    }
    return 0;
}

// The match is exact and case-sensitive. None means that the name is not a command, which run()
// turns into a usage error.
Command commandFromName(const std::string& name) {
    if (name == "info") return Command::Info;
    if (name == "frame") return Command::Frame;
    if (name == "clip") return Command::Clip;
    if (name == "sheet") return Command::Sheet;
    if (name == "play") return Command::Play;
    return Command::None;
}

// Both tests want the whole argument, so "--help=x" is not help and ends as an unknown option.
bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }
bool isVersion(const std::string& a) { return a == "--version" || a == "-V"; }

// Finds the option that `arg` names: "--at", "--at=5", "-o", "-oOUT". On a
// match, *inlineValue holds what followed '=' (or a short option's letter)
// and *hasInline whether there was such a part.
const OptionDef* findOption(const std::string& arg, std::string* inlineValue, bool* hasInline) {
    *hasInline = false;
    for (const OptionDef& option : kOptions) {
        const size_t n = strlen(option.longName);
        // A matching prefix is not enough: "--atlas" starts with "--at" but is followed by neither
        // the end nor '=', so the search moves on and finally returns null.
        if (arg.compare(0, n, option.longName) == 0) {
            if (arg.size() == n) return &option;
            if (arg[n] == '=') {
                *inlineValue = arg.substr(n + 1);
                *hasInline = true;
                return &option;
            }
        }
        // The value may follow the letter directly: "-oa.png" and "-o=a.png" both give "a.png".
        // Long options are not caught here, as their second character is '-'.
        if (option.shortName != nullptr) {
            const size_t s = strlen(option.shortName);
            if (arg.compare(0, s, option.shortName) == 0) {
                if (arg.size() == s) return &option;
                *inlineValue = arg.substr(arg[s] == '=' ? s + 1 : s);
                *hasInline = true;
                return &option;
            }
        }
    }
    return nullptr;
}

// A decimal integer, optionally negative, with nothing around it. False
// when it is not one or does not fit in 64 bits (then *tooLarge, if given,
// tells the two apart).
bool parseInteger(const std::string& text, int64_t* out, bool* tooLarge = nullptr) {
    // Cleared first, so that a caller finds a definite answer after the early returns for
    // malformed text too.
    if (tooLarge != nullptr) *tooLarge = false;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    // Catches both empty text and a sign standing alone.
    if (i == text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
        // Asks whether value * 10 + digit would pass INT64_MAX before computing it: after
        // 922337203685477580 a 7 still fits and an 8 does not. The sign plays no part, so
        // INT64_MIN counts as too large and the negation at the end cannot overflow.
        if (value > (uint64_t(INT64_MAX) - digit) / 10) {
            // Still a number if the rest are digits: too large, not malformed.
            bool digits = true;
            for (size_t j = i; j < text.size(); ++j) digits = digits && text[j] >= '0' && text[j] <= '9';
            if (tooLarge != nullptr) *tooLarge = digits;
            return false;
        }
        value = value * 10 + digit;
    }
    *out = negative ? -int64_t(value) : int64_t(value);
    return true;
}

// Compares only the tail, so "Clip.MP4" ends with ".mp4". The length test keeps the pointer
// arithmetic inside the string.
bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    if (text.size() < n) return false;
    return strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Takes no sign, unlike parseInteger. Empty text is refused, and secondsToMs relies on that to
// turn away ".5" and "83.".
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Digits as a number, saturating well past INT32_MAX so that the caller
// can call it too large.
int64_t digitsValue(const std::string& digits) {
    // Expects digits only; the callers test with allDigits first.
    int64_t v = 0;
    for (char c : digits) {
        v = v * 10 + (c - '0');
        // 2^40 is about 1.1e12, far over INT32_MAX yet small enough for callers to multiply by
        // 1000 or 3600000 within 64 bits. Stopping here also keeps v * 10 from overflowing on a
        // long run of digits.
        if (v > int64_t(1) << 40) return int64_t(1) << 40;
    }
    return v;
}

// "SS" or "SS.fff" (at most three decimals) in milliseconds; -1 when it is
// not one, -2 for finer than a millisecond.
int64_t secondsToMs(const std::string& text) {
    // Without a dot this is npos, and substr(0, npos) is then the whole text.
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    // The form is judged before the precision, so "1.abcd" gives -1 and only a well-formed
    // "1.2345" gives -2.
    if (!allDigits(whole) || (dot != std::string::npos && !allDigits(fraction))) return -1;
    if (fraction.size() > 3) return -2;
    // Zeros added on the right turn the decimals into milliseconds: "5" becomes "500", so "83.5"
    // gives 83 * 1000 + 500 = 83500.
    std::string ms = fraction;
    while (ms.size() < 3) ms += '0';
    return digitsValue(whole) * 1000 + digitsValue(ms);
}

// Collects the parse's outcome; the first error wins.
class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) : mArgs(args) {}
    ParseResult run();

private:
    bool fail(const std::string& text);
    bool setOption(const OptionDef& option, const std::string& name, const std::string& value);
    bool readTime(const std::string& name, const std::string& value, int32_t* out);
    bool readTimes(const std::string& name, const std::string& value, std::vector<int32_t>* out);
    bool readCount(const std::string& name, const std::string& value, int32_t low, int32_t high, int32_t* out);
    bool readImageName(const std::string& what);
    bool readBytes(const std::string& name, const std::string& value, int64_t* out);
    bool checkComplete();

    // A reference, not a copy: the arguments must outlive the parser.
    const std::vector<std::string>& mArgs;
    // Filled while the arguments are read, so after an error the options may be set in part. The
    // action tells whether they can be used.
    ParseResult mResult;
    bool mFailed = false;
    // Lets a second FILE be noticed and a missing one be reported by checkComplete.
    bool mHaveFile = false;
};

// Returns false so that a check can report and leave in one statement. The parser's usage errors
// all pass through here, which gives each message its hint about --help.
bool Parser::fail(const std::string& text) {
    if (!mFailed) {
        mFailed = true;
        mResult.action = ParseResult::Usage;
        mResult.text = text;
        // Depends on what run() has stored so far: once the command is frame, the hint names
        // 'mediacapture frame --help'. An empty name leads to the general help.
        const char* name = commandName(mResult.options.command);
        mResult.text += *name != '\0' ? std::string(" (see 'mediacapture ") + name + " --help')"
                                      : std::string(" (see 'mediacapture --help')");
    }
    return false;
}

// parseTimeMs gives its reason without knowing the option, so the option's name is put in front
// here.
bool Parser::readTime(const std::string& name, const std::string& value, int32_t* out) {
    std::string why;
    if (!parseTimeMs(value, out, &why)) return fail(name + ": " + why);
    return true;
}

// Splits the value at commas and reads each piece as a time of its own, so the forms may be mixed:
// "1s,1:05,9000" ends as 1000, 9000, 65000. Equal times are kept.
bool Parser::readTimes(const std::string& name, const std::string& value, std::vector<int32_t>* out) {
    // The last --at counts, as for every other option given twice.
    out->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string one = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // An empty value and a leading, doubled or trailing comma all land here: after "1s," start
        // equals the length and substr returns nothing.
        if (one.empty()) return fail(name + ": an empty time in '" + value + "'");
        int32_t ms = 0;
        if (!readTime(name, one, &ms)) return false;
        out->push_back(ms);
        // Tested as the list grows, so an overlong one stops at the first time past the limit.
        if (int32_t(out->size()) > kMaxFrames) {
            return fail(name + ": more than " + std::to_string(kMaxFrames) + " times");
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The service is walked forward through the source, once.
    std::sort(out->begin(), out->end());
    return true;
}

// Accepts low and high themselves. The range is tested on 64 bits and the narrowing comes after
// it, so a value too wide for int32_t is refused, not wrapped.
bool Parser::readCount(const std::string& name, const std::string& value, int32_t low, int32_t high,
                       int32_t* out) {
    int64_t v = 0;
    if (!parseInteger(value, &v) || v < low || v > high) {
        return fail(name + ": '" + value + "' is not a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    }
    *out = int32_t(v);
    return true;
}

// Judges only whether the text is a number that fits. A small negative number is a success here,
// and setOption then refuses it with the bound of its option.
bool Parser::readBytes(const std::string& name, const std::string& value, int64_t* out) {
    bool tooLarge = false;
    if (!parseInteger(value, out, &tooLarge)) {
        // value[0] exists, because tooLarge is set only after a digit was met. A huge number with
        // a minus is reported for its sign, not its size.
        if (tooLarge && value[0] != '-') return fail(name + ": " + value + " bytes is too large");
        if (tooLarge) return fail(name + ": '" + value + "' must not be negative");
        return fail(name + ": '" + value + "' is not a whole number of bytes");
    }
    return true;
}

// Stores one value after checking it as far as it can be judged alone. Rules between options wait
// for checkComplete, because options may come in any order. A repeated option overwrites the
// earlier value, except --output, which is refused.
bool Parser::setOption(const OptionDef& option, const std::string& name, const std::string& value) {
    Options& o = mResult.options;
    switch (option.id) {
        case kJson: o.json = true; return true;
        case kFast: o.fast = true; return true;
        case kAt: return readTimes(name, value, &o.atTimes);
        case kEvery:
            if (!readTime(name, value, &o.everyMs)) return false;
            if (o.everyMs == 0) return fail(name + ": the step must be at least 1 ms");
            return true;
        case kCount: return readCount(name, value, 1, kMaxFrames, &o.count);
        case kQuality: return readCount(name, value, 1, 100, &o.quality);
        case kWidth: return readCount(name, value, kMinSheetWidth, kMaxSheetWidth, &o.sheetWidth);
        case kGrid: {
            // Splits at the first x of either case, so "6x3" gives 6 columns and 3 rows. In
            // "4x4x4" the second half is "4x4", which parseInteger refuses.
            const size_t x = value.find_first_of("xX");
            int64_t columns = 0, rows = 0;
            // parseInteger takes a leading '+', which the last two tests turn away. They can index
            // value there because both halves have parsed by then and so are not empty.
            if (x == std::string::npos || !parseInteger(value.substr(0, x), &columns) ||
                !parseInteger(value.substr(x + 1), &rows) || columns < 1 || rows < 1 || columns > kMaxGridSide ||
                rows > kMaxGridSide || value[0] == '+' || value[x + 1] == '+') {
                return fail(name + ": '" + value + "' is not COLUMNSxROWS, each from 1 to " +
                            std::to_string(kMaxGridSide) + " (such as 4x4)");
            }
            o.gridColumns = int32_t(columns);
            o.gridRows = int32_t(rows);
            return true;
        }
        case kFrom: return readTime(name, value, &o.fromMs);
        case kTo: return readTime(name, value, &o.toMs);
        case kOutput:
            // An empty output must remain the mark of one not given, both for the test below and
            // in checkComplete.
            if (value.empty()) return fail(name + ": the output name is empty");
            // Which of two outputs was meant cannot be guessed, and taking
            // the last could overwrite a file named only by mistake.
            if (!o.output.empty()) {
                return fail(name + ": given twice ('" + o.output + "' and '" + value + "'); name one output");
            }
            o.output = value;
            return true;
        case kMaxSize: {
            int64_t v = 0;
            if (!parseInteger(value, &v) || v < 0 || v > kCaptureMaxFrameSide) {
                return fail(name + ": '" + value + "' is not a size from 0 to " +
                            std::to_string(kCaptureMaxFrameSide) + " pixels");
            }
            o.maxSize = int32_t(v);
            return true;
        }
        case kOffset:
            if (!readBytes(name, value, &o.offset)) return false;
            if (o.offset < 0) return fail(name + ": an offset must not be negative (got " + value + ")");
            return true;
        // Zero bytes cannot be asked for. To read up to the end of FILE the option is left out.
        case kLength:
            if (!readBytes(name, value, &o.length)) return false;
            if (o.length < 1) return fail(name + ": a length must be at least 1 byte (got " + value + ")");
            return true;
        case kService:
            // These names must match exactly, while the extensions of output names may be in
            // either case.
            if (value == "auto") {
                o.service = ServiceMode::Auto;
            } else if (value == "existing") {
                o.service = ServiceMode::Existing;
            } else if (value == "embedded") {
                o.service = ServiceMode::Embedded;
            } else {
                return fail(name + ": '" + value + "' is not one of auto, existing, embedded");
            }
            return true;
        case kSize:
            if (!parseWindowSize(value, &o.windowWidth, &o.windowHeight)) {
                return fail(name + ": '" + value + "' is not a size WxH, each side from 1 to " +
                            std::to_string(kMaxWindowSide) + " pixels");
            }
            return true;
    }
    return true;
}

// The output of a picture: PNG or JPEG by its extension.
bool Parser::readImageName(const std::string& what) {
    // Sets the image format as well as testing the name; `what` only opens the message.
    Options& o = mResult.options;
    if (endsWithNoCase(o.output, ".png")) {
        o.image = ImageFormat::Png;
    } else if (endsWithNoCase(o.output, ".jpg") || endsWithNoCase(o.output, ".jpeg")) {
        o.image = ImageFormat::Jpeg;
    } else {
        return fail(what + " writes PNG or JPEG: the output name must end in .png, .jpg or .jpeg (got '" +
                    o.output + "')");
    }
    return true;
}

// Runs once, after the last argument, when the order of the options no longer matters. It also
// fills in the fields that no option sets directly: image, container and outputPattern all follow
// from the output's name.
bool Parser::checkComplete() {
    Options& o = mResult.options;
    if (!mHaveFile) return fail("missing FILE");
    switch (o.command) {
        case Command::Info:
            return true;
        case Command::Frame: {
            // Empty and zero mean "not given". setOption accepts no empty list and no zero for
            // these three, so a value from the user cannot be mistaken for a missing one.
            if (o.atTimes.empty() && o.everyMs == 0 && o.count == 0) return fail("frame needs --at MS");
            // --every and --count may stand together, the count then capping the number of steps;
            // --at excludes both.
            if (!o.atTimes.empty() && (o.everyMs != 0 || o.count != 0)) {
                return fail("--at names the times itself: give it without --every and --count");
            }
            if (o.output.empty()) return fail("frame needs -o OUT.png");
            if (!readImageName("frame")) return false;
            std::string why;
            // Runs for a single frame too, so a stray '%' is refused there as well and a literal
            // one has to be written as %%.
            if (!checkOutputPattern(o.output, &o.outputPattern, &why)) return fail("-o: " + why);
            // --every counts as several frames even beside --count 1, while --count 1 by itself is
            // one frame and may have a plain name.
            const bool many = o.atTimes.size() > 1 || o.everyMs != 0 || o.count > 1;
            if (many && !o.outputPattern) {
                // rfind is sure to find a dot because readImageName has already passed the
                // extension. Without that order substr could be given npos and throw. For "a.jpg"
                // the hint shows 'still-%03d.jpg'.
                return fail("several frames need a name pattern with a number, such as -o 'still-%03d" +
                            o.output.substr(o.output.rfind('.')) + "' (got '" + o.output + "')");
            }
            return true;
        }
        case Command::Sheet:
            if (o.output.empty()) return fail("sheet needs -o OUT.png or OUT.jpg");
            return readImageName("sheet");
        case Command::Clip:
            // parseTimeMs yields no negative time, so a negative value here can only be an option
            // that was not given.
            if (o.fromMs < 0) return fail("clip needs --from MS");
            if (o.toMs < 0) return fail("clip needs --to MS");
            // Equal times are refused too, as the end is exclusive and the window would be empty.
            // decideClipWindow expects this order of its arguments.
            if (o.fromMs >= o.toMs) {
                return fail("--from (" + std::to_string(o.fromMs) + ") must be before --to (" +
                            std::to_string(o.toMs) + ")");
            }
            if (o.output.empty()) return fail("clip needs -o OUT.mp4, OUT.mkv or OUT.webm");
            if (endsWithNoCase(o.output, ".mp4")) {
                o.container = ClipContainer::Mp4;
            } else if (endsWithNoCase(o.output, ".mkv")) {
                o.container = ClipContainer::Matroska;
            } else if (endsWithNoCase(o.output, ".webm")) {
                o.container = ClipContainer::WebM;
            } else {
                return fail("the clip's name must end in .mp4, .mkv or .webm (got '" + o.output + "')");
            }
            return true;
        case Command::Play:
            // readTimes takes a list because --at is shared with frame; play narrows it to one
            // here.
            if (o.atTimes.size() > 1) return fail("play starts at one time: give one --at");
            // The output is optional for play, and a container is worked out only when one is
            // named.
            if (o.output.empty()) return true;
            if (!isCaptureName(o.output)) {
                return fail("a capture's name must end in .mp4, .mkv or .webm (got '" + o.output + "')");
            }
            o.container = captureContainer(o.output);
            return true;
        case Command::None:
            break;
    }
    return fail("missing command");
}

// Works in stages: a scan for help or version, the command, the arguments after it, then the rules
// between options. A failure returns at once with the action that fail() has set, so the later
// stages can build on the earlier ones.
ParseResult Parser::run() {
    Options& o = mResult.options;
    const size_t n = mArgs.size();

    // --help and --version win over everything else before "--"; the
    // command, when one is named first, chooses which help.
    const Command first = n > 1 ? commandFromName(mArgs[1]) : Command::None;
    // Looks at each argument without regard to its role, so "frame -o --help" shows the help
    // although --help stands where a value would. A file of that name can be given after "--".
    for (size_t i = 1; i < n && mArgs[i] != "--"; ++i) {
        if (isHelp(mArgs[i])) {
            mResult.action = ParseResult::Help;
            mResult.text = helpText(first);
            return mResult;
        }
        if (isVersion(mArgs[i])) {
            mResult.action = ParseResult::Version;
            mResult.text = versionText();
            return mResult;
        }
    }

    // Index 0 is never read: the arguments are expected to begin with the program's name, as argv
    // does. An empty vector ends here too.
    if (n < 2) {
        fail("missing command (info, frame, clip, sheet or play)");
        return mResult;
    }
    // For an empty first argument mArgs[1][0] is '\0', so it is reported as an unknown command and
    // not as a misplaced option.
    if (first == Command::None) {
        fail(mArgs[1][0] == '-' ? "the command (info, frame, clip, sheet or play) comes first, before '" + mArgs[1] + "'"
                                : "unknown command '" + mArgs[1] + "' (commands: info, frame, clip, sheet, play)");
        return mResult;
    }
    // Stored before any option is read, because the test of option->commands and the hint in
    // fail() both depend on it.
    o.command = first;

    bool optionsEnded = false;
    for (size_t i = 2; i < n; ++i) {
        const std::string& arg = mArgs[i];
        // Only the first "--" ends the options; a second one is taken as a FILE name.
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is too short to be an option and counts as a FILE name. An empty argument
        // comes this way as well and is refused below.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (mHaveFile) {
                fail("more than one FILE: '" + o.file + "' and '" + arg + "'");
                return mResult;
            }
            if (arg.empty()) {
                fail("the FILE name is empty");
                return mResult;
            }
            o.file = arg;
            mHaveFile = true;
            continue;
        }

        std::string value;
        bool hasInline = false;
        const OptionDef* option = findOption(arg, &value, &hasInline);
        if (option == nullptr) {
            fail("unknown option '" + arg + "'");
            return mResult;
        }
        // Messages use the long name whichever form was typed, so an error in -o speaks of
        // --output.
        const std::string name = option->longName;
        // Tested before the value is taken, so an option of another command is reported as such
        // and not for what follows it.
        if ((option->commands & commandBit(o.command)) == 0) {
            fail(name + " does not apply to " + commandName(o.command));
            return mResult;
        }
        // An inline part counts even when empty: "--at=" does not reach for the next argument.
        if (option->takesValue && !hasInline) {
            if (i + 1 >= n) {
                fail(name + " needs a value");
                return mResult;
            }
            // Takes the next argument whatever it looks like, so "--offset -5" reaches the message
            // about negative numbers. The increment keeps the loop from reading the value again as
            // an argument.
            value = mArgs[++i];
        } else if (!option->takesValue && hasInline) {
            fail(name + " takes no value");
            return mResult;
        }
        if (!setOption(*option, name, value)) return mResult;
    }

    // The one place that sets Run. When checkComplete fails, the action is already Usage.
    if (checkComplete()) mResult.action = ParseResult::Run;
    return mResult;
}

}  // namespace

// A parser serves one parse, as its result and flags are never reset, so each call makes a new
// one.
ParseResult parseCommandLine(const std::vector<std::string>& args) {
    return Parser(args).run();
}

// Tries the forms in a fixed order: bare digits, "ms", "s", colons, and last a bare decimal, which
// only earns a more helpful refusal. *out is written only on success and *why only on failure.
bool parseTimeMs(const std::string& text, int32_t* out, std::string* why) {
    // Ends up as "the largest time is 2147483647 ms, 596:31:23.647".
    const std::string largest = "the largest time is " + std::to_string(INT32_MAX) + " ms, " + clockText(INT32_MAX);
    // Comes first, so that a negative time in any form gets this message instead of failing as
    // unreadable.
    if (!text.empty() && text[0] == '-') {
        *why = "a time must not be negative (got " + text + ")";
        return false;
    }
    int64_t ms = -1;
    std::string body = text;
    // Drops a single plus; after "++5" the remaining "+5" fits none of the forms.
    if (!body.empty() && body[0] == '+') body.erase(0, 1);
    if (allDigits(body)) {
        // A bare number is milliseconds, as the tool has always read it.
        bool tooLarge = false;
        int64_t v = 0;
        // The text is known to be digits, so only its size can make this fail. 2^40 then trips the
        // INT32_MAX test below.
        if (!parseInteger(body, &v, &tooLarge)) v = int64_t(1) << 40;
        ms = v;
        if (ms > INT32_MAX) {
            *why = text + " ms is too large (" + largest + ")";
            return false;
        }
        *out = int32_t(ms);
        return true;
    }
    // Keeps the list of accepted forms in one place, and returns false so that a branch can end
    // with it.
    const auto bad = [&](const std::string& detail) {
        *why = "'" + text + "' is not a time" + detail +
               " (write milliseconds as 83500 or 83500ms, seconds as 83.5s, or 1:23.5, 1:02:03)";
        return false;
    };
    // Has to come before the test for "s": "500ms" ends in s as well and would be refused there
    // for its seconds "500m".
    if (body.size() > 2 && body.compare(body.size() - 2, 2, "ms") == 0) {
        const std::string digits = body.substr(0, body.size() - 2);
        if (!allDigits(digits)) {
            *why = "'" + text + "' is not a whole number of milliseconds";
            return false;
        }
        ms = digitsValue(digits);
    } else if (body.size() > 1 && body.back() == 's') {
        ms = secondsToMs(body.substr(0, body.size() - 1));
        // Tested before the general ms < 0, which would hide the more exact reason.
        if (ms == -2) return bad(": a time is counted in whole milliseconds");
        if (ms < 0) return bad("");
    } else if (body.find(':') != std::string::npos) {
        // The last field is the seconds and may have decimals; those before it are whole numbers.
        // "1:02:03" gives 3000 + 2 * 60000 + 1 * 3600000 = 3723000.
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            const size_t colon = body.find(':', start);
            fields.push_back(body.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        if (fields.size() > 3) return bad(": at most hours, minutes and seconds");
        const int64_t seconds = secondsToMs(fields.back());
        if (seconds == -2) return bad(": a time is counted in whole milliseconds");
        if (seconds < 0) return bad("");
        // Every field after the first counts within the one before it.
        if (seconds >= 60000 || fields.back().find('.') == 0) return bad(": the seconds must be from 00 to 59");
        int64_t total = seconds;
        int64_t scale = 60000;
        // Goes from the minutes back to the first field while the scale grows from 60000 to
        // 3600000. The decrement in the condition steps over the seconds before the first round.
        for (size_t i = fields.size() - 1; i-- > 0;) {
            if (!allDigits(fields[i])) return bad("");
            const int64_t v = digitsValue(fields[i]);
            // Only a field with another before it is limited, so "90:00" is 90 minutes, 5400000
            // ms.
            if (i > 0 && v >= 60) return bad(": the minutes must be from 00 to 59");
            total += v * scale;
            scale *= 60;
            if (total > (int64_t(1) << 40)) total = int64_t(1) << 40;
        }
        ms = total;
    } else if (body.find('.') != std::string::npos && secondsToMs(body) != -1) {
        *why = "'" + text + "' is not a whole number of milliseconds (a bare number is milliseconds; write " +
               body + "s for seconds)";
        return false;
    } else {
        // Empty text ends here too, since no form above accepts it.
        return bad("");
    }
    // Serves the forms with a unit or colons, and catches the values that digitsValue has capped.
    if (ms > INT32_MAX) {
        *why = "'" + text + "' is too large (" + largest + ")";
        return false;
    }
    *out = int32_t(ms);
    return true;
}

// Accepts a name with no conversion, or with one such as %d, %5d or %03d, and steps over %% as a
// literal. *isPattern is written only when the name is accepted.
bool checkOutputPattern(const std::string& name, bool* isPattern, std::string* why) {
    int conversions = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') continue;
        if (i + 1 < name.size() && name[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < name.size() && name[j] == '0') ++j;
        // The 0 flag is already skipped, so "%03d" has a width of one digit.
        const size_t widthStart = j;
        while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
        if (j - widthStart > 2 || j >= name.size() || name[j] != 'd') {
            // Cuts the refused part out for the message, up to the character that broke the form:
            // "a%5x.png" shows '%5x', and a '%' at the very end is shown alone.
            const size_t end = std::min(name.size(), std::max(j + 1, i + 2));
            *why = "'" + name + "' has the conversion '" + name.substr(i, end - i) +
                   "'; a name pattern holds one integer conversion such as %d or %03d (%% for a percent sign)";
            return false;
        }
        ++conversions;
        i = j;
    }
    // Tested after the whole name was read, so that the message can give the total.
    if (conversions > 1) {
        *why = "'" + name + "' has " + std::to_string(conversions) +
               " conversions; a name pattern holds one integer conversion such as %d or %03d";
        return false;
    }
    *isPattern = conversions == 1;
    return true;
}

// Expects a pattern that checkOutputPattern has accepted, since it runs to the next 'd' without
// checking what lies between. For "still-%03d.png" and 7 the conversion is rebuilt as "%03lld",
// where ll fits the long long argument, and the result is "still-007.png".
std::string outputName(const std::string& pattern, int64_t number) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            name += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            name += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < pattern.size() && pattern[j] != 'd') ++j;
        // Built from the checked conversion alone, so no other directive
        // can reach snprintf.
        const std::string conversion = "%" + pattern.substr(i + 1, j - i - 1) + "lld";
        char digits[48];
        snprintf(digits, sizeof(digits), conversion.c_str(), static_cast<long long>(number));
        name += digits;
        i = j;
    }
    return name;
}

// 83500 gives "1:23.500" and 3723004 gives "1:02:03.004": minutes are padded only when hours stand
// before them. Up to INT32_MAX, parseTimeMs reads either form back to the same value.
std::string clockText(int64_t ms) {
    // Without this the remainders below would be negative and each would print a sign of its own.
    if (ms < 0) ms = 0;
    const long long h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
    char buf[48];
    if (h > 0) {
        snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld.%03lld", h, m, s, f);
    } else {
        snprintf(buf, sizeof(buf), "%lld:%02lld.%03lld", m, s, f);
    }
    return buf;
}

// The reverse of commandFromName, and the two must agree because the hints show these names for
// the user to type. None gives an empty string, not null, as fail() reads its first character.
const char* commandName(Command command) {
    switch (command) {
        case Command::Info: return "info";
        case Command::Frame: return "frame";
        case Command::Clip: return "clip";
        case Command::Sheet: return "sheet";
        case Command::Play: return "play";
        case Command::None: break;
    }
    return "";
}

// The macro has to expand to something a std::string can append, such as a string literal.
std::string versionText() {
    return std::string("mediacapture ") + MEDIACAPTURE_TOOL_VERSION + "\n";
}

namespace {

// Describes the options that carry kAllBits in kOptions, so a new one of that kind belongs here
// too.
const char kCommonOptions[] =
        "  --offset BYTES     the source starts this many bytes into FILE (default 0)\n"
        "  --length BYTES     the source is this many bytes long (default: to the end)\n"
        "  --service MODE     auto (default): a running service, else one started\n"
        "                     that stays MEDIACAPTURE_LINGER s after its last client\n"
        "                     (default 30; 0: stopped when this run ends); existing:\n"
        "                     only a running one; embedded: always one of this run's own\n"
        "  -h, --help         this help\n"
        "  -V, --version      the tool's version\n";

// Added to the pages of commands with time options; info and sheet have none and go without it.
const char kTimes[] =
        "\nTimes: a bare number is milliseconds (83500); also 83500ms, 83.5s, 1:23.5\n"
        "(minutes:seconds) and 1:02:03 (hours:minutes:seconds), with up to three\n"
        "decimals of a second.\n";

// The numbers are plain text and must be changed together with the exit codes they describe.
const char kExitCodes[] =
        "Exit status:\n"
        "  0 done, 2 usage, 3 file missing or unreadable, 4 not media or unsupported\n"
        "  (also a wrong --offset), 5 time or window outside the source, 6 output not\n"
        "  writable, 7 service unavailable, failed or died, 130/143 interrupted.\n";

}  // namespace

// Joins a command's own text, the shared blocks and the exit codes into one page. Limits and
// defaults are written out in the strings and do not follow the constants above, so a change to
// kMaxGridSide, for one, has to be repeated here.
std::string helpText(Command command) {
    std::string text;
    switch (command) {
        case Command::Info:
            text = "Usage: mediacapture info FILE [--json] [OPTIONS]\n"
                   "\n"
                   "Describes a media file: its container, duration and streams.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  --json             one JSON object: duration_ms, format, streams[] with\n"
                   "                     index, type, codec, and width/height/fps (video) or\n"
                   "                     sample_rate/channels (audio)\n";
            text += kCommonOptions;
            text += "\nExamples:\n"
                    "  mediacapture info holiday.mp4\n"
                    "  mediacapture info --json holiday.mp4 | jq .duration_ms\n"
                    "  mediacapture info bundle.bin --offset 4096 --length 1048576\n";
            break;
        case Command::Frame:
            // The text is only appended to a string here, not used as a format, so %% stays two
            // signs, as the user has to type it.
            text = "Usage: mediacapture frame FILE --at TIME[,TIME...] -o OUT.png|OUT.jpg [OPTIONS]\n"
                   "       mediacapture frame FILE --every TIME|--count N -o 'OUT-%03d.png' [OPTIONS]\n"
                   "\n"
                   "Writes the frame on screen at each TIME as a PNG or JPEG image (by the\n"
                   "extension of the output's name), all from one opening of the source.\n"
                   "Several frames need a name pattern with one integer conversion (%d,\n"
                   "%03d; %% for a percent sign): the frames are numbered from 1 in the\n"
                   "order of their times.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  --at TIME,...      the times of the frames, from the start\n"
                   "  --every TIME       a frame every TIME from 0 to the end (with --count N,\n"
                   "                     at most N of them)\n"
                   "  --count N          N frames evenly spaced over the duration (each in the\n"
                   "                     middle of its Nth of the source)\n"
                   "  -o, --output FILE  the image to write (created or replaced)\n"
                   "  --quality Q        JPEG quality from 1 to 100 (default 90)\n"
                   "  --max-size N       scale down so the larger side is at most N pixels\n"
                   "                     (0, the default, keeps the source size)\n"
                   "  --fast             the keyframe at or before each time: faster, not exact\n";
            text += kCommonOptions;
            text += kTimes;
            text += "\nExamples:\n"
                    "  mediacapture frame holiday.mp4 --at 12500 -o still.png\n"
                    "  mediacapture frame holiday.mp4 --at 1:23.5 -o still.jpg --quality 80\n"
                    "  mediacapture frame holiday.mp4 --at 1s,5s,9s -o 'still-%03d.png'\n"
                    "  mediacapture frame holiday.mp4 --count 20 --max-size 320 -o 'thumb-%02d.jpg'\n"
                    "  mediacapture frame --at 0 --max-size 320 -o thumb.png holiday.mp4\n";
            break;
        case Command::Clip:
            text = "Usage: mediacapture clip FILE --from TIME --to TIME -o OUT.mp4|OUT.mkv|OUT.webm\n"
                   "\n"
                   "Copies the window [--from, --to) of the source into a new file without\n"
                   "re-encoding. MP4 starts exactly at --from (through an edit list); Matroska\n"
                   "and WebM start at the keyframe at or before --from. A window that runs past\n"
                   "the end of the source is cut at the end.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  --from TIME        the window's start\n"
                   "  --to TIME          the window's end (exclusive), after --from\n"
                   "  -o, --output FILE  the clip to write; its extension picks the container\n";
            text += kCommonOptions;
            text += kTimes;
            text += "\nOn a terminal a progress bar is drawn on stderr; otherwise progress is\n"
                    "reported in plain lines. NO_COLOR turns colour off.\n"
                    "\nExamples:\n"
                    "  mediacapture clip holiday.mp4 --from 60000 --to 75000 -o best.mp4\n"
                    "  mediacapture clip holiday.mp4 --from 1:00 --to 1:15.5 -o best.mkv\n"
                    "  mediacapture clip --from 0 --to 5s -o start.mkv holiday.mp4\n";
            break;
        case Command::Sheet:
            text = "Usage: mediacapture sheet FILE -o OUT.png|OUT.jpg [--grid CxR] [--width PX] [OPTIONS]\n"
                   "\n"
                   "Writes a contact sheet: COLUMNS x ROWS frames evenly spaced over the\n"
                   "source, each with its time under it, and the file's name, duration, picture\n"
                   "size and file size on top.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  -o, --output FILE  the sheet to write, PNG or JPEG by its extension\n"
                   "  --grid CxR         columns and rows, each 1 to 16 (default 4x4)\n"
                   "  --width PX         the sheet's width in pixels (default 1280)\n"
                   "  --quality Q        JPEG quality from 1 to 100 (default 90)\n"
                   "  --fast             the keyframe at or before each time: faster, not exact\n";
            text += kCommonOptions;
            text += "\nExamples:\n"
                    "  mediacapture sheet holiday.mp4 -o sheet.png\n"
                    "  mediacapture sheet holiday.mp4 --grid 6x3 --width 1920 -o sheet.jpg\n";
            break;
        case Command::Play:
            // The play page is worded by playHelpText, which is handed the common options so that
            // their text is kept only once.
            text = playHelpText(kCommonOptions);
            break;
        // Also the page for "foo --help" and "--help frame", because run() looks for the command
        // in the first argument alone.
        case Command::None:
            text = "Usage: mediacapture COMMAND FILE [OPTIONS]\n"
                   "\n"
                   "Reads media through the capture service. Unless --service existing is\n"
                   "given, a service is started when none is running; in auto mode it stays\n"
                   "for MEDIACAPTURE_LINGER seconds (default 30) after its last client, so\n"
                   "the next command finds it ready.\n"
                   "\n"
                   "Commands:\n"
                   "  info FILE [--json]                      describe the file\n"
                   "  frame FILE --at TIME -o OUT.png         write the frame shown at TIME\n"
                   "  clip FILE --from TIME --to TIME -o OUT.mp4  copy a window into a new file\n"
                   "  sheet FILE -o OUT.png                   a contact sheet of the file\n"
                   "  frame FILE --at MS -o OUT.png           write the frame shown at MS\n"
                   "  clip FILE --from MS --to MS -o OUT.mp4  copy a window into a new file\n"
                   "  play FILE [--at TIME] [--size WxH]      show it in a window; mark and capture\n"
                   "\n"
                   "Options common to every command:\n";
            text += kCommonOptions;
            text += kTimes;
            text += "\n'mediacapture COMMAND --help' describes one command.\n"
                    "\nExamples:\n"
                    "  mediacapture info holiday.mp4\n"
                    "  mediacapture frame holiday.mp4 --at 12500 -o still.png\n"
                    "  mediacapture clip holiday.mp4 --from 1:00 --to 1:15 -o best.mp4\n"
                    "  mediacapture sheet holiday.mp4 -o sheet.jpg\n";
            break;
    }
    // The texts built above end in a newline, so this one leaves an empty line before the exit
    // codes.
    text += "\n";
    text += kExitCodes;
    return text;
}

}  // namespace tool
}  // namespace android
