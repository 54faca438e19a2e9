// CommandLine: the arguments of the mediacapture tool, parsed into the
// request of one command, and the help and version texts. Pure functions of
// their inputs: no I/O, no state, callable from any thread.
#ifndef MEDIACAPTURE_TOOL_COMMAND_LINE_H
#define MEDIACAPTURE_TOOL_COMMAND_LINE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace android {
namespace tool {

enum class Command { None, Info, Frame, Clip, Sheet, Play };

// How the tool reaches the capture service.
enum class ServiceMode {
    Auto,      // a running one if published, else one started for the run
    Existing,  // only a running one
    Embedded,  // always one started for the run
};

// What the output file's name asks the clip to be.
enum class ClipContainer { Mp4, Matroska, WebM };

// What the output file's name asks a picture (frame, sheet) to be.
enum class ImageFormat { Png, Jpeg };

struct Options {
    Command command = Command::None;
    std::string file;
    std::string output;
    ServiceMode service = ServiceMode::Auto;
    int64_t offset = 0;
    int64_t length = -1;  // -1: to the end of the file
    // info
    bool json = false;
    // frame and sheet
    ImageFormat image = ImageFormat::Png;
    int32_t quality = 90;  // JPEG only, 1..100
    bool fast = false;
    // frame: the times of --at in increasing order (empty with --every or
    // --count alone), or every everyMs from 0, at most `count` of them; or
    // `count` evenly spaced over the duration.
    std::vector<int32_t> atTimes;
    int32_t everyMs = 0;
    int32_t count = 0;
    int32_t maxSize = 0;  // 0: the source size
    // The output name holds an integer conversion (%d, %03d): one file per
    // frame, numbered from 1 in the order of their times.
    bool outputPattern = false;
    // sheet
    int32_t gridColumns = 4;
    int32_t gridRows = 4;
    int32_t sheetWidth = 1280;
    // clip
    int32_t fromMs = -1;
    int32_t toMs = -1;
    ClipContainer container = ClipContainer::Mp4;
    // play (--at is where it starts; -o, when given, is every capture's
    // name and picks its container as for clip)
    int32_t windowWidth = 0;  // --size; 0: from the video
    int32_t windowHeight = 0;
};

struct ParseResult {
    enum Action {
        Run,      // options holds a complete, checked request
        Help,     // print text on stdout, exit 0
        Version,  // print text on stdout, exit 0
        Usage,    // print "mediacapture: <text>" and a hint on stderr, exit 2
    };
    Action action = Usage;
    Options options;
    std::string text;
};

// argv[0] is the program name and is not read. Options may stand before or
// after FILE; "--" ends the options. --help and --version win over any
// other argument (the command's own help when a command is named).
ParseResult parseCommandLine(const std::vector<std::string>& args);

// A time as people write it: a bare whole number of milliseconds, "83500ms",
// "83.5s", "1:23.5" (minutes and seconds), "1:02:03" (hours, minutes and
// seconds; a fraction of a second may follow). False with *why, one line
// without the option's name, for anything else: a negative time, a bare
// fraction, a field of 60 or more, more than millisecond precision, a time
// past INT32_MAX ms.
bool parseTimeMs(const std::string& text, int32_t* out, std::string* why);

// Whether the output name `name` is a pattern: true in *isPattern when it
// holds one integer conversion (%d, %5d, %05d), false when it holds none.
// '%%' is a percent sign. False with *why for any other conversion, or
// more than one.
bool checkOutputPattern(const std::string& name, bool* isPattern, std::string* why);

// The name of frame `number` under the output pattern `pattern` (one
// %d-style conversion, %% for a percent sign), checked by the parse.
std::string outputName(const std::string& pattern, int64_t number);

// The time as the tool prints it: "1:23.500", "1:02:03.000", "0:00.040".
std::string clockText(int64_t ms);

// The help of one command, or the overview for Command::None.
std::string helpText(Command command);
std::string versionText();

const char* commandName(Command command);

}  // namespace tool
}  // namespace android

#endif  // MEDIACAPTURE_TOOL_COMMAND_LINE_H
