// Parsing of the tool's arguments. Every check that needs no file and no
// service is made here, so that a bad command line costs nothing and always
// ends with exit 2.
#include "CommandLine.h"

#include <string.h>

#include <media/MediaCaptureTypes.h>

#include "PlayControls.h"

namespace android {
namespace tool {

namespace {

enum OptionId { kJson, kAt, kOutput, kMaxSize, kFast, kFrom, kTo, kOffset, kLength, kService, kSize };

enum CommandBit : unsigned { kInfoBit = 1, kFrameBit = 2, kClipBit = 4, kPlayBit = 8, kAllBits = 15 };

struct OptionDef {
    OptionId id;
    const char* longName;
    const char* shortName;  // or null
    bool takesValue;
    unsigned commands;
};

const OptionDef kOptions[] = {
        {kJson, "--json", nullptr, false, kInfoBit},
        {kAt, "--at", nullptr, true, kFrameBit | kPlayBit},
        {kOutput, "--output", "-o", true, kFrameBit | kClipBit | kPlayBit},
        {kMaxSize, "--max-size", nullptr, true, kFrameBit},
        {kFast, "--fast", nullptr, false, kFrameBit},
        {kFrom, "--from", nullptr, true, kClipBit},
        {kTo, "--to", nullptr, true, kClipBit},
        {kOffset, "--offset", nullptr, true, kAllBits},
        {kLength, "--length", nullptr, true, kAllBits},
        {kService, "--service", nullptr, true, kAllBits},
        {kSize, "--size", nullptr, true, kPlayBit},
};

unsigned commandBit(Command command) {
    switch (command) {
        case Command::Info: return kInfoBit;
        case Command::Frame: return kFrameBit;
        case Command::Clip: return kClipBit;
        case Command::Play: return kPlayBit;
        case Command::None: break;
    }
    return 0;
}

Command commandFromName(const std::string& name) {
    if (name == "info") return Command::Info;
    if (name == "frame") return Command::Frame;
    if (name == "clip") return Command::Clip;
    if (name == "play") return Command::Play;
    return Command::None;
}

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }
bool isVersion(const std::string& a) { return a == "--version" || a == "-V"; }

// Finds the option that `arg` names: "--at", "--at=5", "-o", "-oOUT". On a
// match, *inlineValue holds what followed '=' (or a short option's letter)
// and *hasInline whether there was such a part.
const OptionDef* findOption(const std::string& arg, std::string* inlineValue, bool* hasInline) {
    *hasInline = false;
    for (const OptionDef& option : kOptions) {
        const size_t n = strlen(option.longName);
        if (arg.compare(0, n, option.longName) == 0) {
            if (arg.size() == n) return &option;
            if (arg[n] == '=') {
                *inlineValue = arg.substr(n + 1);
                *hasInline = true;
                return &option;
            }
        }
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
    if (tooLarge != nullptr) *tooLarge = false;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) return false;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const uint64_t digit = uint64_t(c - '0');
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

bool endsWithNoCase(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    if (text.size() < n) return false;
    return strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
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
    bool readBytes(const std::string& name, const std::string& value, int64_t* out);
    bool checkComplete();

    const std::vector<std::string>& mArgs;
    ParseResult mResult;
    bool mFailed = false;
    bool mHaveFile = false;
};

bool Parser::fail(const std::string& text) {
    if (!mFailed) {
        mFailed = true;
        mResult.action = ParseResult::Usage;
        mResult.text = text;
        const char* name = commandName(mResult.options.command);
        mResult.text += *name != '\0' ? std::string(" (see 'mediacapture ") + name + " --help')"
                                      : std::string(" (see 'mediacapture --help')");
    }
    return false;
}

bool Parser::readTime(const std::string& name, const std::string& value, int32_t* out) {
    int64_t v = 0;
    bool tooLarge = false;
    const std::string largest = " ms is too large (the largest time is " + std::to_string(INT32_MAX) + " ms)";
    if (!parseInteger(value, &v, &tooLarge)) {
        if (tooLarge && value[0] == '-') return fail(name + ": a time must not be negative (got " + value + ")");
        if (tooLarge) return fail(name + ": " + value + largest);
        return fail(name + ": '" + value + "' is not a whole number of milliseconds");
    }
    if (v < 0) return fail(name + ": a time must not be negative (got " + value + ")");
    if (v > INT32_MAX) return fail(name + ": " + value + largest);
    *out = int32_t(v);
    return true;
}

bool Parser::readBytes(const std::string& name, const std::string& value, int64_t* out) {
    bool tooLarge = false;
    if (!parseInteger(value, out, &tooLarge)) {
        if (tooLarge && value[0] != '-') return fail(name + ": " + value + " bytes is too large");
        if (tooLarge) return fail(name + ": '" + value + "' must not be negative");
        return fail(name + ": '" + value + "' is not a whole number of bytes");
    }
    return true;
}

bool Parser::setOption(const OptionDef& option, const std::string& name, const std::string& value) {
    Options& o = mResult.options;
    switch (option.id) {
        case kJson: o.json = true; return true;
        case kFast: o.fast = true; return true;
        case kAt: return readTime(name, value, &o.atMs);
        case kFrom: return readTime(name, value, &o.fromMs);
        case kTo: return readTime(name, value, &o.toMs);
        case kOutput:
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
        case kLength:
            if (!readBytes(name, value, &o.length)) return false;
            if (o.length < 1) return fail(name + ": a length must be at least 1 byte (got " + value + ")");
            return true;
        case kService:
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

bool Parser::checkComplete() {
    Options& o = mResult.options;
    if (!mHaveFile) return fail("missing FILE");
    switch (o.command) {
        case Command::Info:
            return true;
        case Command::Frame:
            if (o.atMs < 0) return fail("frame needs --at MS");
            if (o.output.empty()) return fail("frame needs -o OUT.png");
            if (!endsWithNoCase(o.output, ".png")) {
                return fail("frame writes PNG: the output name must end in .png (got '" + o.output + "')");
            }
            return true;
        case Command::Clip:
            if (o.fromMs < 0) return fail("clip needs --from MS");
            if (o.toMs < 0) return fail("clip needs --to MS");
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

ParseResult Parser::run() {
    Options& o = mResult.options;
    const size_t n = mArgs.size();

    // --help and --version win over everything else before "--"; the
    // command, when one is named first, chooses which help.
    const Command first = n > 1 ? commandFromName(mArgs[1]) : Command::None;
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

    if (n < 2) {
        fail("missing command (info, frame, clip or play)");
        return mResult;
    }
    if (first == Command::None) {
        fail(mArgs[1][0] == '-' ? "the command (info, frame, clip or play) comes first, before '" + mArgs[1] + "'"
                                : "unknown command '" + mArgs[1] + "' (commands: info, frame, clip, play)");
        return mResult;
    }
    o.command = first;

    bool optionsEnded = false;
    for (size_t i = 2; i < n; ++i) {
        const std::string& arg = mArgs[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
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
        const std::string name = option->longName;
        if ((option->commands & commandBit(o.command)) == 0) {
            fail(name + " does not apply to " + commandName(o.command));
            return mResult;
        }
        if (option->takesValue && !hasInline) {
            if (i + 1 >= n) {
                fail(name + " needs a value");
                return mResult;
            }
            value = mArgs[++i];
        } else if (!option->takesValue && hasInline) {
            fail(name + " takes no value");
            return mResult;
        }
        if (!setOption(*option, name, value)) return mResult;
    }

    if (checkComplete()) mResult.action = ParseResult::Run;
    return mResult;
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args) {
    return Parser(args).run();
}

const char* commandName(Command command) {
    switch (command) {
        case Command::Info: return "info";
        case Command::Frame: return "frame";
        case Command::Clip: return "clip";
        case Command::Play: return "play";
        case Command::None: break;
    }
    return "";
}

std::string versionText() {
    return std::string("mediacapture ") + MEDIACAPTURE_TOOL_VERSION + "\n";
}

namespace {

const char kCommonOptions[] =
        "  --offset BYTES     the source starts this many bytes into FILE (default 0)\n"
        "  --length BYTES     the source is this many bytes long (default: to the end)\n"
        "  --service MODE     auto (default): a running service, else one started for\n"
        "                     this run; existing: only a running one; embedded: always\n"
        "                     one started for this run\n"
        "  -h, --help         this help\n"
        "  -V, --version      the tool's version\n";

const char kExitCodes[] =
        "Exit status:\n"
        "  0 done, 2 usage, 3 file missing or unreadable, 4 not media or unsupported\n"
        "  (also a wrong --offset), 5 time or window outside the source, 6 output not\n"
        "  writable, 7 service unavailable, failed or died, 130/143 interrupted.\n";

}  // namespace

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
            text = "Usage: mediacapture frame FILE --at MS -o OUT.png [OPTIONS]\n"
                   "\n"
                   "Writes the frame on screen at MS milliseconds as a PNG image.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  --at MS            the time of the frame, in milliseconds from the start\n"
                   "  -o, --output FILE  the PNG to write (created or replaced)\n"
                   "  --max-size N       scale down so the larger side is at most N pixels\n"
                   "                     (0, the default, keeps the source size)\n"
                   "  --fast             the keyframe at or before MS: faster, not exact\n";
            text += kCommonOptions;
            text += "\nExamples:\n"
                    "  mediacapture frame holiday.mp4 --at 12500 -o still.png\n"
                    "  mediacapture frame --at 0 --max-size 320 -o thumb.png holiday.mp4\n";
            break;
        case Command::Clip:
            text = "Usage: mediacapture clip FILE --from MS --to MS -o OUT.mp4|OUT.mkv|OUT.webm\n"
                   "\n"
                   "Copies the window [--from, --to) of the source into a new file without\n"
                   "re-encoding. MP4 starts exactly at --from (through an edit list); Matroska\n"
                   "and WebM start at the keyframe at or before --from. A window that runs past\n"
                   "the end of the source is cut at the end.\n"
                   "\n"
                   "Options (before or after FILE):\n"
                   "  --from MS          the window's start, in milliseconds\n"
                   "  --to MS            the window's end (exclusive), after --from\n"
                   "  -o, --output FILE  the clip to write; its extension picks the container\n";
            text += kCommonOptions;
            text += "\nOn a terminal a progress bar is drawn on stderr; otherwise progress is\n"
                    "reported in plain lines. NO_COLOR turns colour off.\n"
                    "\nExamples:\n"
                    "  mediacapture clip holiday.mp4 --from 60000 --to 75000 -o best.mp4\n"
                    "  mediacapture clip --from 0 --to 5000 -o start.mkv holiday.mp4\n";
            break;
        case Command::Play:
            text = playHelpText(kCommonOptions);
            break;
        case Command::None:
            text = "Usage: mediacapture COMMAND FILE [OPTIONS]\n"
                   "\n"
                   "Reads media through the capture service. Unless --service existing is\n"
                   "given, a service is started for the run when none is running.\n"
                   "\n"
                   "Commands:\n"
                   "  info FILE [--json]                      describe the file\n"
                   "  frame FILE --at MS -o OUT.png           write the frame shown at MS\n"
                   "  clip FILE --from MS --to MS -o OUT.mp4  copy a window into a new file\n"
                   "  play FILE [--at MS] [--size WxH]        show it in a window; mark and capture\n"
                   "\n"
                   "Options common to every command:\n";
            text += kCommonOptions;
            text += "\n'mediacapture COMMAND --help' describes one command.\n"
                    "\nExamples:\n"
                    "  mediacapture info holiday.mp4\n"
                    "  mediacapture frame holiday.mp4 --at 12500 -o still.png\n"
                    "  mediacapture clip holiday.mp4 --from 60000 --to 75000 -o best.mp4\n";
            break;
    }
    text += "\n";
    text += kExitCodes;
    return text;
}

}  // namespace tool
}  // namespace android
